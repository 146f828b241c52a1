/*
 * Checks the pfui drawing layer against Qt: small QImages are painted and single pixels read back,
 * path element lists are compared, and text output is held against QPainter and QFontMetricsF
 * results. The state that ties the calls together is the current GraphicsContext: colour setters,
 * RectFill, path fill and stroke, and text drawing take no context argument, so a context on a
 * painter, or lockFocus() on an image, must come first. Painting tests therefore nest painter and
 * context in a block and read pixels once it has closed. The two tests that compare text with Qt
 * directly start the Qt application before touching fonts.
 */
#include <pfui/Application.h>
#include <pfui/BezierPath.h>
#include <pfui/Color.h>
#include <pfui/GraphicsContext.h>
#include <pfui/GraphicsPath.h>
#include <pfui/Image.h>
#include <pfui/TextAttributes.h>

#include <QDir>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

namespace {

using pfui::BezierPath;
using Element = BezierPath::ElementType;

// Drops the points and keeps just the element kinds, in order, so a path's structure can be
// compared in one expectation without spelling out coordinates.
std::vector<Element> types(const BezierPath &path)
{
    std::vector<Element> result;
    for (const auto &e : path.elements())
        result.push_back(e.type);
    return result;
}

// The fill is needed because a QImage built from a size has uninitialised pixels. With the default
// transparent fill, an alpha of 0 means a pixel was not painted; tests that erase pass an opaque
// colour instead.
QImage blank(int width, int height, QColor fill = Qt::transparent)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    return image;
}

TEST(Colour, ComponentsFromValuesAndConversions)
{
    // The top byte, 0xAB, takes no part: red comes from 0x16, and alpha from the second argument,
    // not from the value. rgbValue() accordingly returns the lower 24 bits.
    const pfui::Color c = pfui::Color::fromRgbValue(0xAB166F9D, 0.25);
    EXPECT_DOUBLE_EQ(c.redComponent(), 0x16 / 255.0);
    EXPECT_DOUBLE_EQ(c.alphaComponent(), 0.25);
    EXPECT_EQ(c.rgbValue(), 0x166F9Du);
    // 0.25 * 255 is 63.75, so the conversion must round to 64 rather than cut down to 63.
    EXPECT_EQ(c.toQColor().alpha(), 64);
    EXPECT_EQ(pfui::Color::clear().alphaComponent(), 0.0);
    EXPECT_EQ(pfui::Color::orange().rgbValue(), 0xFF8000u);
    EXPECT_EQ(pfui::Color::fromQColor(QColor(255, 0, 0)), pfui::Color::red());
}

TEST(GraphicsContextState, SaveRestoreAndTheCurrentContext)
{
    // Holds only if nothing earlier in the process left a context current, so a context that
    // outlives its test would show up here.
    EXPECT_EQ(pfui::GraphicsContext::current(), nullptr);
    QImage image = blank(10, 10);
    QPainter painter(&image);
    {
        pfui::GraphicsContext outer(painter);
        EXPECT_EQ(pfui::GraphicsContext::current(), &outer);
        // set() changes fill and stroke together. The stroke colour checked further down is still
        // this red, although the fill has become blue by then.
        pfui::Color::red().set();
        // Fill colour and blend mode are both changed after this point, and the one
        // restoreGState() must bring both back.
        outer.saveGState();
        pfui::Color::blue().setFill();
        outer.setBlendMode(pfui::BlendMode::Multiply);
        EXPECT_EQ(outer.fillColor(), pfui::Color::blue());
        EXPECT_EQ(outer.strokeColor(), pfui::Color::red());
        outer.restoreGState();
        EXPECT_EQ(outer.fillColor(), pfui::Color::red());
        EXPECT_EQ(outer.blendMode(), pfui::BlendMode::Normal);
        {
            // Contexts nest: the newest is current, and its destruction makes the one before it
            // current again. Locals are destroyed in reverse order, so the inner context goes
            // before its painter, and the painter before its image.
            QImage other = blank(2, 2);
            QPainter otherPainter(&other);
            pfui::GraphicsContext inner(otherPainter);
            EXPECT_EQ(pfui::GraphicsContext::current(), &inner);
        }
        EXPECT_EQ(pfui::GraphicsContext::current(), &outer);
    }
    EXPECT_EQ(pfui::GraphicsContext::current(), nullptr);
}

TEST(GraphicsContextState, RectFillCopiesAndOperationsCompose)
{
    // Opaque blue, painted over in three bands 10 pixels wide; the pixels at x = 5, 15 and 25
    // sample one band each.
    QImage image = blank(30, 10, QColor(0, 0, 255));
    {
        QPainter painter(&image);
        pfui::GraphicsContext context(painter);
        // A fully transparent colour tells copying from blending: blended over blue it would leave
        // the blue with alpha 255, while a copy leaves alpha 0.
        pfui::Color::red().withAlphaComponent(0.0).setFill();
        pfui::RectFill(QRectF(0, 0, 10, 10)); // copy: replaces, alpha too
        pfui::Color::red().withAlphaComponent(0.5).setFill();
        pfui::RectFillUsingOperation(QRectF(10, 0, 10, 10), pfui::CompositingOperation::SourceOver);
        // Clear empties the band whatever the fill colour, which is still the half-transparent red
        // here.
        pfui::RectFillUsingOperation(QRectF(20, 0, 10, 10), pfui::CompositingOperation::Clear);
    }
    EXPECT_EQ(qAlpha(image.pixel(5, 5)), 0);
    const QColor blended = QColor::fromRgba(image.pixel(15, 5));
    // Half of red over blue gives 0.5 * 255 = 127.5 for either channel; the tolerance of 2 absorbs
    // rounding of the alpha and of the premultiplied values.
    EXPECT_NEAR(blended.red(), 128, 2);
    EXPECT_NEAR(blended.blue(), 127, 2);
    EXPECT_EQ(qAlpha(image.pixel(25, 5)), 0);
}

TEST(Paths, ElementListsKeepClosesAndImplicitMoves)
{
    auto path = BezierPath::bezierPath();
    path->moveToPoint(QPointF(0, 0));
    path->lineToPoint(QPointF(10, 0));
    path->closePath();
    // After a close there is no open subpath, so this call adds two elements: a move to (0, 0),
    // where the closed subpath began, and then the line. That makes five elements from four calls.
    path->lineToPoint(QPointF(0, 10));
    EXPECT_EQ(types(*path),
              (std::vector<Element> {Element::MoveTo, Element::LineTo, Element::ClosePath,
                                     Element::MoveTo, Element::LineTo}));
    EXPECT_EQ(path->elements()[3].points[0], QPointF(0, 0))
        << "a new subpath at the closed one's start";
    // Room for three points, the most an element carries (a curve with two control points). A line
    // fills just the first.
    QPointF points[3];
    EXPECT_EQ(path->elementAtIndex(1, points), Element::LineTo);
    EXPECT_EQ(points[0], QPointF(10, 0));
    EXPECT_EQ(path->currentPoint(), QPointF(0, 10));

    auto rect = BezierPath::bezierPathWithRect(QRectF(1, 2, 3, 4));
    EXPECT_EQ(rect->elementCount(), 5);
    EXPECT_EQ(rect->bounds(), QRectF(1, 2, 3, 4));
    // The copy owns its elements: emptying the original afterwards must leave the copy's five in
    // place.
    auto copy = rect->copy();
    rect->removeAllPoints();
    EXPECT_TRUE(rect->isEmpty());
    EXPECT_EQ(copy->elementCount(), 5);
}

TEST(Paths, ArcsTurnTheWayTheFlagSays)
{
    // Angles are in degrees and y grows downwards, so 90 lies at (50, 60), 180 at (40, 50) and 270
    // at (50, 40). From 0 to 180 the flag decides between passing 90 (false) and 270 (true). From
    // 90 to 0 without the flag the angle still increases, through 180 and 270 up to 360, which is
    // why that arc passes (40, 50).
    struct Case
    {
        double start, end;
        bool clockwise;
        QPointF middle; // a point the arc passes
    };
    // In flipped coordinates, increasing angles run clockwise on screen.
    const Case cases[] = {
        {0, 180, false, QPointF(50, 60)},
        {0, 180, true, QPointF(50, 40)},
        {90, 0, false, QPointF(40, 50)},
    };
    for (const Case &c : cases) {
        auto arc = BezierPath::bezierPath();
        arc->appendBezierPathWithArcWithCenter(QPointF(50, 50), 10, c.start, c.end, c.clockwise);
        const QPainterPath outline = arc->toPainterPath();
        bool passes = false;
        // The samples must lie closer together than the tolerance. The longest arc, 270 degrees at
        // radius 10, is about 47 units long, so a hundred steps are roughly 0.47 apart and one of
        // them falls within 0.5 of the point.
        for (double t = 0; t <= 1.0; t += 0.01)
            passes |= QLineF(outline.pointAtPercent(t), c.middle).length() < 0.5;
        EXPECT_TRUE(passes) << c.start << "→" << c.end << " clockwise " << c.clockwise;
    }
    auto joined = BezierPath::bezierPath();
    joined->moveToPoint(QPointF(0, 0));
    // With a current point present, the arc first draws a line to its own start, which for angle 0
    // is (50 + 10, 50) = (60, 50).
    joined->appendBezierPathWithArcWithCenter(QPointF(50, 50), 10, 0, 90);
    EXPECT_EQ(joined->elements()[1].type, Element::LineTo) << "joined to the current point";
    EXPECT_EQ(joined->elements()[1].points[0], QPointF(60, 50));
}

TEST(Paths, FillAndStrokeUseTheContextsColours)
{
    QImage image = blank(40, 20);
    {
        QPainter painter(&image);
        pfui::GraphicsContext context(painter);
        pfui::Color::red().setFill();
        pfui::Color::blue().setStroke();
        BezierPath::bezierPathWithRect(QRectF(0, 0, 20, 20))->fill();
        auto line = BezierPath::bezierPath();
        // Starts at x = 25, clear of the filled square that ends at 20, so the pixel at x = 30
        // shows the stroke colour alone.
        line->moveToPoint(QPointF(25, 10));
        line->lineToPoint(QPointF(40, 10));
        // Centred on y = 10, the stroke covers y from 8 to 12: the pixel at y = 10 is painted and
        // the one at y = 4 stays transparent.
        line->setLineWidth(4);
        line->stroke();
    }
    EXPECT_EQ(QColor::fromRgba(image.pixel(10, 10)), QColor(Qt::red));
    EXPECT_EQ(QColor::fromRgba(image.pixel(30, 10)), QColor(Qt::blue));
    EXPECT_EQ(qAlpha(image.pixel(30, 4)), 0) << "4 points wide";
}

TEST(Paths, OperationsAreReachableByName)
{
    auto path = BezierPath::bezierPath();
    EXPECT_TRUE(path->respondsToSelector("lineToPoint:"));
    EXPECT_FALSE(path->respondsToSelector("noSuchOperation"));
    // An unknown name gives an empty optional instead of throwing, so a caller has to test the
    // result before using it.
    EXPECT_FALSE(path->perform("noSuchOperation").has_value());
    path->perform("moveToPoint:", {QPointF(1, 1)});
    // Arguments follow the order of the name's parts: the end point comes first, then the two
    // control points.
    path->perform("curveToPoint:controlPoint1:controlPoint2:",
                  {QPointF(9, 9), QPointF(1, 5), QPointF(5, 9)});
    path->perform("closePath");
    EXPECT_EQ(types(*path),
              (std::vector<Element> {Element::MoveTo, Element::CurveTo, Element::ClosePath}));
    // any_cast needs the exact stored type and throws on another, so the count must be held as a
    // long, not an int.
    EXPECT_EQ(std::any_cast<long>(*path->perform("elementCount")), 3);
    auto made = BezierPath::performClassMethod("bezierPathWithRect:", {QRectF(0, 0, 2, 2)});
    // Stops the test on an empty result, because the next line dereferences it.
    ASSERT_TRUE(made);
    EXPECT_EQ(std::any_cast<std::shared_ptr<BezierPath>>(*made)->elementCount(), 5);
}

TEST(Paths, LowLevelPathsKeepQuadraticCurvesAndCloses)
{
    using G = pfui::GraphicsPath::ElementType;
    pfui::GraphicsPath path;
    path.closeSubpath();
    EXPECT_EQ(path.elements().size(), 1u) << "a close is kept even on an empty path";
    path.moveTo(QPointF(0, 0));
    // The control point comes first and the end point second, so the current point becomes (10,
    // 0).
    path.addQuadCurveTo(QPointF(5, 10), QPointF(10, 0));
    EXPECT_EQ(path.elements().back().type, G::AddQuadCurveToPoint);
    EXPECT_EQ(path.currentPoint(), QPointF(10, 0));
    // The curve itself rises only to y = 5, at its midpoint (0.5 * 10 from the control point). The
    // height of 10 comes from counting the control point, so the box can be larger than the
    // visible shape.
    EXPECT_EQ(path.boundingBox(), QRectF(0, 0, 10, 10)) << "control points included";
    EXPECT_EQ(path.transformed(QTransform::fromTranslate(1, 1)).currentPoint(), QPointF(11, 1));
}

TEST(Images, DrawingIntoAnImageAndTinting)
{
    pfui::Image image = pfui::Image::withSize(QSizeF(10, 10));
    EXPECT_TRUE(image.bitmap().isNull()) << "no pixels until drawn";
    // Makes the image the target of the drawing calls that follow, up to unlockFocus(); they take
    // no context and would otherwise have none to draw into.
    image.lockFocus();
    pfui::Color::black().setFill();
    // Fills the left half only, so x = 2 samples a drawn pixel and x = 7 an untouched one.
    pfui::RectFill(QRectF(0, 0, 5, 10));
    image.unlockFocus();
    EXPECT_EQ(QColor::fromRgba(image.bitmap().pixel(2, 5)), QColor(Qt::black));
    EXPECT_EQ(qAlpha(image.bitmap().pixel(7, 5)), 0);

    // Tinting replaces the colour but keeps the alpha: black becomes green and the transparent
    // half stays transparent.
    const pfui::Image tinted = image.tintedCopy(pfui::Color::green());
    EXPECT_EQ(QColor::fromRgba(tinted.bitmap().pixel(2, 5)), QColor(Qt::green));
    EXPECT_EQ(qAlpha(tinted.bitmap().pixel(7, 5)), 0);
    EXPECT_EQ(QColor::fromRgba(image.bitmap().pixel(2, 5)), QColor(Qt::black)) << "original kept";

    pfui::Image alias = image;
    EXPECT_EQ(alias, image) << "copies of the handle name the same image";
    // Equality goes by identity, not by pixels: a copy() with the same content compares unequal to
    // its source.
    EXPECT_NE(image.copy(), image);
    EXPECT_TRUE(pfui::Image().isNull());
    // A default-made image is null, but one made with a size is not, even when that size is
    // invalid as QSizeF() is.
    EXPECT_FALSE(pfui::Image::withSize(QSizeF()).isNull());
}

TEST(Images, NamedImagesComeFromResourceDirectoriesAndAreCached)
{
    EXPECT_TRUE(pfui::Image::named("no such picture").isNull());
    const std::string directory = testing::TempDir() + "pfui-images";
    QDir().mkpath(QString::fromStdString(directory));
    QImage picture = blank(4, 6, Qt::red);
    ASSERT_TRUE(picture.save(QString::fromStdString(directory + "/pfui_test_red.png")));
    pfui::Image::addResourceDirectory(directory);
    // Looked up without a suffix, and only after the directory has been added; the .png file must
    // be found from the bare name.
    const pfui::Image found = pfui::Image::named("pfui_test_red");
    ASSERT_FALSE(found.isNull());
    EXPECT_EQ(found.size(), QSizeF(4, 6));
    EXPECT_EQ(found.name(), "pfui_test_red");
    // Since images compare by identity, this shows that the second lookup returns the same image
    // and not a fresh one read from the file.
    EXPECT_EQ(pfui::Image::named("pfui_test_red"), found);

    // Read as the suffix says, else as the contents say: a file without a
    // suffix, or under another format's, still gives its picture.
    ASSERT_TRUE(picture.save(QString::fromStdString(directory + "/pfui_test_plain"), "PNG"));
    // This file was written after the directory was added, so a lookup has to see files that
    // appear later.
    EXPECT_EQ(pfui::Image::named("pfui_test_plain").size(), QSizeF(4, 6));
    // The explicit format overrides the suffix, so the file named .jpg really holds PNG data.
    ASSERT_TRUE(picture.save(QString::fromStdString(directory + "/mislabelled.jpg"), "PNG"));
    EXPECT_EQ(pfui::Image::fromDirectory(directory, "mislabelled", "jpg").size(), QSizeF(4, 6));
    EXPECT_TRUE(pfui::Image::fromDirectory(directory, "absent", "png").isNull());
}

TEST(Text, MeasuringTruncatingAndErasing)
{
    pfui::TextAttributes attributes;
    attributes.font = pfui::Font::systemFontOfSize(13);
    const QSizeF one = pfui::sizeWithAttributes("Hello", attributes);
    const QSizeF two = pfui::sizeWithAttributes("Hello\nHello", attributes);
    EXPECT_GT(one.width(), 20);
    // The width of several lines is that of the widest one, here the same word twice.
    EXPECT_EQ(two.width(), one.width());
    // Not tested as exactly twice, because the distance between lines need not equal the height of
    // one line.
    EXPECT_GT(two.height(), 1.8 * one.height());
    EXPECT_EQ(pfui::sizeWithAttributes("", attributes).width(), 0);
    // Empty text has no width but still takes up one line's height.
    EXPECT_EQ(pfui::sizeWithAttributes("", attributes).height(), one.height());
    EXPECT_EQ(pfui::Font::systemFontOfSize(13).toQFont().pixelSize(), 13) << "a point is a pixel";

    // The limit is the width of "Hello", far too narrow for the address, so the text has to be
    // cut.
    const std::string cut = pfui::elidedText("192.168.100.200", one.width(), attributes.font,
                                             pfui::LineBreakMode::ByTruncatingTail);
    // The ellipsis takes three bytes in UTF-8, hence the last three bytes. A result shorter than
    // that would wrap the unsigned subtraction and make substr() throw.
    EXPECT_EQ(cut.substr(cut.size() - 3), "\u2026");
    EXPECT_EQ(pfui::elidedText("ab", 500, attributes.font, pfui::LineBreakMode::ByTruncatingTail),
              "ab");

    // Text drawn in clear mode erases what lies under its letters.
    QImage image = blank(60, 20, Qt::red);
    {
        QPainter painter(&image);
        pfui::GraphicsContext context(painter);
        context.setBlendMode(pfui::BlendMode::Clear);
        attributes.font = pfui::Font::boldSystemFontOfSize(16);
        pfui::drawAtPoint("WW", QPointF(2, 0), attributes);
    }
    // Counts only fully erased pixels. Smoothed letter edges keep part of their alpha and do not
    // count, which is why the text is bold and large and the bound is modest.
    int erased = 0;
    for (int x = 0; x < 60; ++x)
        for (int y = 0; y < 20; ++y)
            erased += qAlpha(image.pixel(x, y)) == 0;
    EXPECT_GT(erased, 30);
    EXPECT_EQ(qAlpha(image.pixel(58, 10)), 255) << "only under the letters";
}

// A line drawn a second time comes from a layout kept from the first: both
// must give the pixels QPainter::drawText() gives, in every alignment, for
// the characters it treats apart and whether the painter goes left to right
// or follows the text.
TEST(Text, KeptLayoutsDrawAsQtDraws)
{
    // Qt's font classes need a running QGuiApplication, and this test uses them through QPainter
    // as well as through pfui.
    pfui::Application::ensureQtApplication();
    const struct
    {
        const char *name;
        std::string text;
        pfui::TextAlignment alignment;
        Qt::Alignment qtAlignment;
    } cases[] = {
        {"left", "192.168.100.200", pfui::TextAlignment::Left, Qt::AlignLeft},
        {"right, trailing spaces", "12.5 ms  ", pfui::TextAlignment::Right, Qt::AlignRight},
        {"centred", "Packets lost", pfui::TextAlignment::Center, Qt::AlignHCenter},
        {"justified", "a b c", pfui::TextAlignment::Justified, Qt::AlignJustify},
        {"tab and carriage return", "a\tb\rc", pfui::TextAlignment::Left, Qt::AlignLeft},
        {"right to left", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d 42", pfui::TextAlignment::Right,
         Qt::AlignRight},
        {"right to left, trailing spaces", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d  ",
         pfui::TextAlignment::Right, Qt::AlignRight},
        {"wider than its box", "host-with-a-rather-long-name.example.test",
         pfui::TextAlignment::Center, Qt::AlignHCenter},
        {"empty", "", pfui::TextAlignment::Left, Qt::AlignLeft},
    };
    // The fractional origin makes differences in rounding visible. The box ends at x = 113.5 and y
    // = 22.25, inside the 120 by 26 image, so what is cut off is cut by the box and not by the
    // image edge.
    const QRectF box(3.5, 2.25, 110, 20);
    for (const auto &each : cases)
        for (const bool leftToRight : {false, true}) {
            SCOPED_TRACE(std::string(each.name) + (leftToRight ? ", left to right" : ""));
            pfui::TextAttributes attributes;
            attributes.font = pfui::Font::systemFontOfSize(13);
            attributes.foregroundColor = pfui::Color::fromRGBA(0.1, 0.3, 0.8, 1.0);
            attributes.alignment = each.alignment;
            attributes.lineBreakMode = pfui::LineBreakMode::ByClipping;
            // Qt's drawing with its own clip and flags, or ours in a context.
            const auto render = [&](const std::function<void(QPainter &)> &draw, bool qt) {
                QImage image = blank(120, 26, Qt::white);
                QPainter painter(&image);
                if (leftToRight)
                    painter.setLayoutDirection(Qt::LeftToRight);
                if (qt) {
                    // drawText() takes font and pen from the painter, so the Qt side sets them by
                    // hand; the pfui side gets them from the attributes.
                    painter.setFont(attributes.font.toQFont());
                    painter.setPen(attributes.foregroundColor->toQColor());
                    draw(painter);
                } else {
                    // The pfui functions find the painter through the current context, which must
                    // be gone again before the painter ends.
                    pfui::GraphicsContext context(painter);
                    draw(painter);
                }
                // Painting has to end before the image is returned: the painter's destructor would
                // run only after the return value has been made.
                painter.end();
                return image;
            };
            const QString text = QString::fromStdString(each.text);
            const QImage expected = render(
                [&](QPainter &painter) {
                    painter.setClipRect(box);
                    painter.drawText(box, int(each.qtAlignment | Qt::AlignTop), text);
                },
                true);
            // At a point: unclipped, from the top-left corner.
            const QPointF point(4.5, 3.25);
            // The rectangle is just as large as the measured text, and clipping is off so that
            // rounding cannot shave a glyph. Left alignment is used for all cases: drawing at a
            // point must not depend on attributes.alignment.
            const QImage atPoint = render(
                [&](QPainter &painter) {
                    painter.drawText(QRectF(point, pfui::sizeWithAttributes(each.text, attributes)),
                                     Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
                },
                true);
            // In the second layout direction even the first drawing follows earlier ones of the
            // same text and attributes, so a layout reused without regard to the direction would
            // fail here.
            for (int time = 0; time < 2; ++time) {
                EXPECT_TRUE(
                    render([&](QPainter &) { pfui::drawInRect(each.text, box, attributes); }, false)
                    == expected)
                    << "in a rectangle, drawing " << time + 1;
                EXPECT_TRUE(
                    render([&](QPainter &) { pfui::drawAtPoint(each.text, point, attributes); },
                           false)
                    == atPoint)
                    << "at a point, drawing " << time + 1;
            }
        }
}

// Widths are remembered per font and text: what comes back the first time,
// the second (remembered) time and on another thread must be what Qt's own
// measuring and eliding give, at the edges of fitting too.
TEST(Text, RememberedMeasuresAgreeWithQt)
{
    pfui::Application::ensureQtApplication();
    // Built from Qt alone rather than from the pfui font, so the comparison also checks that the
    // bold system font is Qt's general font at 13 pixels and bold weight.
    QFont reference = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    reference.setPixelSize(13);
    reference.setWeight(QFont::Bold);
    const QFontMetricsF qtMetrics(reference);
    const pfui::Font font = pfui::Font::boldSystemFontOfSize(13);
    const QString address = QStringLiteral("192.168.100.200");
    // The exact width is the edge of fitting: the first case gets precisely this much room and the
    // second 0.01 less.
    const double fits = qtMetrics.horizontalAdvance(address);
    const struct
    {
        const char *name;
        std::string text;
        double width;
        pfui::LineBreakMode mode;
    } cases[] = {
        {"exactly its width", "192.168.100.200", fits, pfui::LineBreakMode::ByTruncatingTail},
        {"a hair short", "192.168.100.200", fits - 0.01, pfui::LineBreakMode::ByTruncatingTail},
        {"cut in the middle", "192.168.100.200", fits / 2, pfui::LineBreakMode::ByTruncatingMiddle},
        {"cut at the head", "192.168.100.200", fits / 2, pfui::LineBreakMode::ByTruncatingHead},
        {"only its first line", "12 ms\nsecond line", 500, pfui::LineBreakMode::ByTruncatingTail},
        {"invalid UTF-8", "ab\xff\xfe", 500, pfui::LineBreakMode::ByTruncatingTail},
        {"length variants", "a long variant\xc2\x9cshort", 500,
         pfui::LineBreakMode::ByTruncatingTail},
        {"not cut at all", "192.168.100.200\nx", 1, pfui::LineBreakMode::ByClipping},
        {"empty", "", 0, pfui::LineBreakMode::ByTruncatingTail},
    };
    pfui::TextAttributes attributes;
    attributes.font = font;
    for (const auto &each : cases) {
        SCOPED_TRACE(each.name);
        // Eliding keeps the first line only; section() returns the whole text when there is no
        // newline. Passing through QString also turns invalid UTF-8 into replacement characters,
        // so the expected bytes can differ from the input.
        const QString line = QString::fromStdString(each.text).section(QLatin1Char('\n'), 0, 0);
        const Qt::TextElideMode mode = each.mode == pfui::LineBreakMode::ByTruncatingMiddle
            ? Qt::ElideMiddle
            : each.mode == pfui::LineBreakMode::ByTruncatingHead ? Qt::ElideLeft
            : each.mode == pfui::LineBreakMode::ByClipping       ? Qt::ElideNone
                                                                 : Qt::ElideRight;
        // Clipping returns the line uncut whatever the width, as the case with a width of 1 shows.
        const std::string expected
            = (mode == Qt::ElideNone ? line : qtMetrics.elidedText(line, mode, each.width))
                  .toStdString();
        // Measuring, unlike eliding, takes in all lines: "12 ms\nsecond line" is as wide as its
        // wider line, though only "12 ms" is kept when elided.
        double widest = 0;
        for (const QString &part : QString::fromStdString(each.text).split(QLatin1Char('\n')))
            widest = std::max(widest, qtMetrics.horizontalAdvance(part));
        for (int time = 0; time < 2; ++time) {
            EXPECT_EQ(pfui::elidedText(each.text, each.width, font, each.mode), expected);
            EXPECT_EQ(pfui::sizeWithAttributes(each.text, attributes).width(), widest);
        }
        std::string elsewhere;
        // No real width is negative, so a value that was not written fails even for the empty
        // text, whose width is 0.
        double widthElsewhere = -1;
        // The thread writes to locals captured by reference; join() must finish before they are
        // read or go out of scope.
        std::thread([&] {
            elsewhere = pfui::elidedText(each.text, each.width, font, each.mode);
            widthElsewhere = pfui::sizeWithAttributes(each.text, attributes).width();
        }).join();
        EXPECT_EQ(elsewhere, expected);
        EXPECT_EQ(widthElsewhere, widest);
    }
    // Three lines take one height plus two line spacings, since the spacing counts between lines
    // and not after the last.
    EXPECT_EQ(pfui::sizeWithAttributes("a\nb\nc", attributes).height(),
              qtMetrics.height() + 2 * qtMetrics.lineSpacing());
}

} // namespace
