// Draws every view of the kit's base in the program's theme into PNG files
// under the build tree (ui-renders/<View>.png) for a person to look at, and
// checks the colours and shapes that matter.

#include <Lumenkit/LMBackgroundView.h>
#include <Lumenkit/LMBarButton.h>
#include <Lumenkit/LMBoxView.h>
#include <Lumenkit/LMCollectionViewItemBg.h>
#include <Lumenkit/LMColor.h>
#include <Lumenkit/LMForegroundView.h>
#include <Lumenkit/LMImageView.h>
#include <Lumenkit/LMKeyedLabel.h>
#include <Lumenkit/LMLabel.h>
#include <Lumenkit/LMLineGraphBoxView.h>
#include <Lumenkit/LMLineGraphView.h>
#include <Lumenkit/LMLineProgressView.h>
#include <Lumenkit/LMLogoView.h>
#include <Lumenkit/LMSearchField.h>
#include <Lumenkit/LMThemeManager.h>
#include <Lumenkit/LMToolbar.h>
#include <Lumenkit/LMViewController.h>
#include <Lumenkit/LMWindowController.h>
#include <Lumenkit/_LMLineGraphHeaderLayer.h>

#include <pf/UserDefaults.h>
#include <pf/testing/ProcessTemporaryDirectory.h>
#include <pfui/GraphicsContext.h>
#include <pfui/Window.h>
#include <pfui/testing/ViewRendering.h>

#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

using pfui::testing::colorsClose;
using pfui::testing::countPixels;
using pfui::testing::pixelAt;
using pfui::testing::renderView;

namespace {

// The same numbers as in programTheme below; the pixel checks hold only while the two agree.
const QColor kTint(0xFF, 0x80, 0x00);
const QColor kBackground(0x16, 0x6F, 0x9D);
const QColor kForeground(0x39, 0x84, 0xAC);
const QColor kWhite(0xFF, 0xFF, 0xFF);

// The colours are passed in the order tint, background, foreground, text.
std::shared_ptr<LMTheme> programTheme()
{
    return pfui::make<LMTheme>("default", initWithRgbValue(0xFF8000), initWithRgbValue(0x166F9D),
                               initWithRgbValue(0x3984AC), initWithRgbValue(0xFFFFFF));
}

void save(const QImage &image, const std::string &viewName)
{
    // The file is named after the view, so a second save under the same name goes to the same
    // path.
    const std::string path = std::string(CORVANE_RENDER_DIR) + "/" + viewName + ".png";
    EXPECT_TRUE(pfui::testing::savePng(image, path)) << path;
}

// Draws the view and keeps the picture under the view's name.
QImage renderAndSave(pfui::View &view, const std::string &viewName)
{
    QImage image = renderView(view);
    // Saved before the caller checks any pixel, so the picture is there to look at when a check
    // fails.
    save(image, viewName);
    return image;
}

// Whether a pixel is near white: every channel above the floor.
auto whiterThan(int floor)
{
    // The floor is captured by value because the returned lambda outlives this call's parameter.
    return [floor](QColor c) {
        return c.red() > floor && c.green() > floor && c.blue() > floor;
    };
}

// A black disc with a hole: a template picture of our own.
pfui::Image templateGlyph()
{
    pfui::Image image = pfui::Image::withSize(QSizeF(20, 20));
    image.lockFocus();
    // The current context belongs to the image only between lockFocus and unlockFocus, so the
    // painter must not be used after that.
    QPainter &painter = pfui::GraphicsContext::current()->painter();
    painter.setBrush(Qt::black);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(1, 1, 18, 18));
    // Clear mode erases to transparent instead of painting. The hole has to be real transparency,
    // because a template picture contributes its shape, not its colours.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.drawEllipse(QRectF(7, 7, 6, 6));
    image.unlockFocus();
    image.setTemplate(true);
    return image;
}

// A backdrop in the theme's background colour holding the view, for views
// whose look is translucent.
std::shared_ptr<LMBackgroundView> onBackdrop(const std::shared_ptr<pfui::View> &view, QSizeF size)
{
    // The backdrop starts at the origin, so the frame of a view on it gives the view's pixel
    // position in the picture directly.
    auto backdrop = pfui::make<LMBackgroundView>(QRectF(QPointF(0, 0), size));
    backdrop->addSubview(view);
    return backdrop;
}

class RenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The manager is shared by the whole process, so each test starts by dropping the themes
        // an earlier one left and setting the program's own.
        auto manager = LMThemeManager::defaultManager();
        manager->emptyThemes();
        manager->initDefaults(programTheme());
    }
};

TEST_F(RenderTest, PlainAndThemedPanels)
{
    auto view = pfui::make<LMView>(QRectF(0, 0, 120, 60));
    view->setBackgroundColor(initWithRgbValue(0x3984AC));
    QImage image = renderAndSave(*view, "LMView");
    EXPECT_TRUE(colorsClose(pixelAt(image, {60, 30}), kForeground));

    auto themed = pfui::make<LMThemeView>(QRectF(0, 0, 120, 60));
    image = renderAndSave(*themed, "LMThemeView");
    EXPECT_EQ(pixelAt(image, {60, 30}).alpha(), 0) << "a bare themed view draws nothing";

    auto foreground = pfui::make<LMForegroundView>(QRectF(0, 0, 120, 60));
    image = renderAndSave(*foreground, "LMForegroundView");
    EXPECT_TRUE(colorsClose(pixelAt(image, {0, 0}), kForeground));
    // The first and the last pixel are checked, so the fill must reach both opposite corners.
    EXPECT_TRUE(colorsClose(pixelAt(image, {119, 59}), kForeground));

    auto background = pfui::make<LMBackgroundView>(QRectF(0, 0, 120, 60));
    image = renderAndSave(*background, "LMBackgroundView");
    EXPECT_TRUE(colorsClose(pixelAt(image, {60, 30}), kBackground));

    // Built through a coder, the way a view from an interface file is made, with the frame taken
    // from the coder.
    auto item = pfui::make<LMCollectionViewItemBg>(pfui::Coder(QRectF(0, 0, 120, 60)));
    image = renderAndSave(*item, "LMCollectionViewItemBg");
    EXPECT_TRUE(colorsClose(pixelAt(image, {60, 30}), kForeground));
}

// The views of the ping screen's statistics and graph draw straight onto the
// window: an item's opaque background, a box, a graph with its grid, line
// and labels, and the labels and axes alone give the pixels, up to
// rounding, of a subclass of each drawn through a backing of its own.
TEST_F(RenderTest, ThePingScreensViewsDrawInPlaceAsThroughTheirBackings)
{
    // The four subclasses add nothing but a type of their own. That alone makes the views stop
    // drawing in place, as the checks on the backed views below confirm.
    class OwnItem : public LMCollectionViewItemBg
    {
    public:
        using LMCollectionViewItemBg::LMCollectionViewItemBg;
    };
    class OwnBox : public LMLineGraphBoxView
    {
    public:
        using LMLineGraphBoxView::LMLineGraphBoxView;
    };
    class OwnGraph : public LMLineGraphView
    {
    public:
        using LMLineGraphView::LMLineGraphView;
    };
    class OwnHeader : public _LMLineGraphHeaderLayer
    {
    public:
        using _LMLineGraphHeaderLayer::_LMLineGraphHeaderLayer;
    };
    // The frame is off the origin on purpose: drawing straight onto the window must apply this
    // offset itself, and an error in it would show as a shifted picture.
    const QRectF frame(6, 4, 230, 150);
    auto dressGraph = [](pfui::View &view) {
        // One function dresses both the plain graph and its subclass. The cast to a reference
        // throws if a case pairs it with some other view.
        auto &graph = dynamic_cast<LMLineGraphView &>(view);
        graph.setColor(initWithRgbValue(0xFFFFFF));
        graph.addValues({12, 30, 7, 22});
    };
    auto dressHeader = [](pfui::View &view) {
        auto &header = dynamic_cast<_LMLineGraphHeaderLayer &>(view);
        header.setTextColor(initWithRgbValue(0xFF8000));
        header.setAxisColor(initWithRgbValue(0xFFFFFF));
        header.setYLabels({"0ms", "15", "30"});
        header.setXLabels({"#1", "#2"});
    };
    auto none = [](pfui::View &) {
    };
    struct Case
    {
        const char *name;
        std::shared_ptr<pfui::View> inPlace, backed;
        std::function<void(pfui::View &)> dress;
    };
    const Case cases[] = {
        {"statistics item", pfui::make<LMCollectionViewItemBg>(pfui::Coder(frame)),
         pfui::make<OwnItem>(pfui::Coder(frame)), none},
        {"graph box", pfui::make<LMLineGraphBoxView>(frame), pfui::make<OwnBox>(frame), none},
        {"graph", pfui::make<LMLineGraphView>(frame), pfui::make<OwnGraph>(frame), dressGraph},
        {"labels and axes", pfui::make<_LMLineGraphHeaderLayer>(frame),
         pfui::make<OwnHeader>(frame), dressHeader},
    };
    // A view counts as drawing in place in three ways: it draws nothing itself, it covers its area
    // opaquely, or it only paints over what is already there.
    auto drawsInPlace = [](const pfui::View &view) {
        return view.drawsNothing() || view.drawsOpaquelyInPlace() || view.drawsOnlyOverInPlace();
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each view gets a root of its own, is dressed before it is added, and is laid out before
        // it is drawn, so both pictures of a case come about in the same way.
        auto renderWith = [&](const std::shared_ptr<pfui::View> &view) {
            auto root = pfui::make<pfui::View>(QRectF(0, 0, 250, 170));
            // The ground is half-transparent, so a difference in how the two ways blend would
            // show; on an opaque ground part of it could stay hidden.
            root->layer()->setBackgroundColor(pfui::Color::red().withAlphaComponent(0.5));
            c.dress(*view);
            root->addSubview(view);
            view->layoutSubtreeIfNeeded();
            return renderView(*root);
        };
        const QImage throughBacking = renderWith(c.backed);
        const QImage inPlace = renderWith(c.inPlace);
        // These two checks keep the comparison meaningful: were both views drawn the same way, the
        // images would match without proving anything.
        EXPECT_TRUE(drawsInPlace(*c.inPlace));
        EXPECT_FALSE(drawsInPlace(*c.backed));
        std::string difference;
        EXPECT_TRUE(pfui::testing::imagesClose(inPlace, throughBacking, 2, &difference))
            << difference;
        // The pixel (2, 2) lies outside the frame, which starts at (6, 4), so it is bare ground.
        // Requiring more than 50 other pixels rules out a match between two blank pictures.
        const QColor ground = inPlace.pixelColor(2, 2);
        EXPECT_GT(pfui::testing::countPixels(inPlace, inPlace.rect(),
                                             [&](QColor c) { return c != ground; }),
                  50)
            << "drawn";
    }
}

TEST_F(RenderTest, LabelDrawsOneTruncatedLine)
{
    auto label = pfui::make<LMLabel>(QRectF(10, 10, 160, 20));
    label->setTextColor(pfui::Color::white());
    label->setFont(pfui::Font::systemFontOfSize(13));
    label->setStringValue("A label whose text is far too long for it");
    auto backdrop = onBackdrop(label, QSizeF(180, 40));
    const QImage image = renderAndSave(*backdrop, "LMLabel");
    // The backdrop's red channel is only 0x16, so none of its pixels pass the floor of 200; what
    // is counted comes from the text.
    const auto isWhite = whiterThan(200);
    EXPECT_GT(countPixels(image, QRect(10, 10, 160, 20), isWhite), 40) << "text was drawn";
    // The label ends at row 29, so a second line would put white pixels into the rows from 31
    // down.
    EXPECT_EQ(countPixels(image, QRect(0, 31, 180, 9), isWhite), 0) << "one line only";
    // The ellipsis is looked for in the displayed string, which is the text after truncation; the
    // value that was set contains none.
    EXPECT_NE(label->displayedString().find("\u2026"), std::string::npos);
}

TEST_F(RenderTest, ImageViewCentresItsImage)
{
    auto view = pfui::make<LMImageView>(QRectF(0, 0, 64, 64));
    view->setImage(pfui::Image::fromDirectory(":/Lumenkit/images", "logo_inner", "png"));
    auto backdrop = onBackdrop(view, QSizeF(64, 64));
    const QImage image = renderAndSave(*backdrop, "LMImageView");
    EXPECT_TRUE(colorsClose(pixelAt(image, {2, 2}), kBackground)) << "corner stays clear";
    // A 32-point picture in a 64-point view leaves (64 - 32) ÷ 2 = 16 points on each side.
    EXPECT_EQ(view->imageRect(), QRectF(16, 16, 32, 32));
}

TEST_F(RenderTest, ViewControllerPaintsItsRootInTheBackgroundColour)
{
    class Screen : public LMViewController
    {
    public:
        using LMViewController::LMViewController;
        // The root view gets no colour here, so the background colour found below has to come from
        // the controller.
        void loadView() override { setView(pfui::make<LMView>(QRectF(0, 0, 200, 120))); }
    };
    auto screen = pfui::make<Screen>(pfui::Coder());
    const QImage image = renderView(*screen->view());
    save(image, "LMViewController");
    EXPECT_TRUE(colorsClose(pixelAt(image, {100, 60}), kBackground));
}

TEST_F(RenderTest, WindowControllerShowsAFramelessWindowWithItsOwnButtons)
{
    // The process-wide defaults are written once more at exit.
    const std::string defaults = pf::testing::makeProcessTemporaryDirectory("render-test");
    // An empty path means the directory could not be made; the test stops before it is used as the
    // storage place.
    ASSERT_FALSE(defaults.empty());
    // Has to come before the window controller is made, so that what is stored from then on goes
    // to the temporary directory and not to the user's own settings.
    pf::UserDefaults::setStorageDirectory(defaults);
    class Screen : public LMViewController
    {
    public:
        using LMViewController::LMViewController;
        void loadView() override { setView(pfui::make<LMView>()); }
    };
    class MainWindowController : public LMWindowController
    {
    public:
        using LMWindowController::LMWindowController;
        void loadWindow() override
        {
            auto window = pfui::make<pfui::Window>(QRectF(50, 50, 320, 200));
            window->setTitle("Corvane");
            window->setContentViewController(pfui::make<Screen>(pfui::Coder()));
            setWindow(window);
        }
    };
    auto controller = pfui::make<MainWindowController>(pfui::Coder());
    auto window = controller->window();
    ASSERT_TRUE(window);
    // Set again once the controller has its window, so that the pixel positions below can count on
    // 320 by 200.
    window->setFrame(QRectF(50, 50, 320, 200));
    // Qt then treats the widget as shown without putting it on the screen. The attribute has to be
    // set before the window is ordered front.
    window->widget()->setAttribute(Qt::WA_DontShowOnScreen, true);
    window->makeKeyAndOrderFront();
    // Grabbed while the window is still open; the checks after close work on this copy.
    const QImage image = window->widget()->grab().toImage();
    save(image, "LMWindowController");
    window->close();
    EXPECT_TRUE(window->drawsOwnTitleArea());
    EXPECT_TRUE(colorsClose(pixelAt(image, {200, 150}), kBackground));
    // The grey window buttons sit in the top-left corner.
    EXPECT_FALSE(colorsClose(pixelAt(image, {16, 16}), kBackground, 20));
}

TEST_F(RenderTest, BarButtonShowsItsTemplateInTheTint)
{
    auto button = pfui::make<LMBarButton>(QRectF(4, 4, 32, 32));
    button->setImageTemplate(templateGlyph());
    auto backdrop = onBackdrop(button, QSizeF(40, 40));
    const QImage image = renderAndSave(*backdrop, "LMBarButton");
    // The button's centre is (20, 20) and the glyph's ring reaches from 3 to 9 points around it.
    // The pixel 7 points above the centre is on the ring, and the centre itself is in the hole.
    EXPECT_TRUE(colorsClose(pixelAt(image, {20, 13}), kTint, 6)) << "ring in the tint";
    EXPECT_TRUE(colorsClose(pixelAt(image, {20, 20}), kBackground, 6)) << "hole stays clear";
}

TEST_F(RenderTest, LogoViewShowsBothPictures)
{
    auto logo = pfui::make<LMLogoView>(QRectF(8, 8, 100, 100));
    // The 100 by 100 given above is not kept by the logo. With 48 by 48 at (8, 8) it covers 8 to
    // 56, which puts its centre at (32, 32) in a 64-point backdrop.
    logo->setSize(QSizeF(48, 48));
    logo->prepareForInterfaceBuilder();
    auto backdrop = onBackdrop(logo, QSizeF(64, 64));
    const QImage image = renderAndSave(*backdrop, "LMLogoView");
    EXPECT_TRUE(colorsClose(pixelAt(image, {32, 24}), kWhite, 40)) << "inner disc";
    EXPECT_TRUE(colorsClose(pixelAt(image, {1, 1}), kBackground));
}

TEST_F(RenderTest, BoxViewDrawsHeaderSeparatorAndContent)
{
    auto box = LMBoxView::initWithTitle("Internet");
    // Creation by title takes no frame, so it is set before anything is drawn.
    box->setFrame(QRectF(0, 0, 300, 200));
    box->setHeaderImage(templateGlyph());
    // A theme change shows the header image in the primary text colour.
    LMThemeManager::defaultManager()->setCurrentTheme(programTheme());
    const QImage image = renderAndSave(*box, "LMBoxView");
    EXPECT_TRUE(colorsClose(pixelAt(image, {5, 5}), kForeground)) << "box background";
    EXPECT_TRUE(colorsClose(pixelAt(image, {150, 55}), kWhite)) << "separator 54..57";
    // The content area paints nothing of its own, so the colour of the box shows through.
    EXPECT_TRUE(colorsClose(pixelAt(image, {150, 100}), kForeground)) << "clear content";
    const auto isWhite = whiterThan(200);
    EXPECT_GT(countPixels(image, QRect(10, 10, 236, 44), isWhite), 80) << "title drawn";
    // The glyph was painted black, so white at this place shows that it was tinted again.
    EXPECT_TRUE(colorsClose(pixelAt(image, {268, 24}), kWhite, 10)) << "image re-tinted";
}

TEST_F(RenderTest, SearchFieldIsATranslucentRoundedField)
{
    auto field = pfui::make<LMSearchField>(pfui::Coder(QRectF(10, 10, 200, 32)));
    field->setStringValue("example.com");
    auto backdrop = onBackdrop(field, QSizeF(220, 52));
    const QImage image = renderAndSave(*backdrop, "LMSearchField");
    // White at 15 % over the background.
    const QColor expected(0x16 + (255 - 0x16) * 15 / 100, 0x6F + (255 - 0x6F) * 15 / 100,
                          0x9D + (255 - 0x9D) * 15 / 100);
    // The expected colour works out as (56, 132, 171): for red, 22 + 233 × 15 ÷ 100 = 22 + 34. The
    // integer division drops the fraction, which the tolerance of 4 makes up for.
    EXPECT_TRUE(colorsClose(pixelAt(image, {150, 14}), expected, 4));
    EXPECT_TRUE(colorsClose(pixelAt(image, {10, 10}), kBackground, 20)) << "rounded corner";
    // The field's own fill reaches no more than about 171 in any channel, so only the text can
    // pass a floor of 220.
    const auto isWhite = whiterThan(220);
    EXPECT_GT(countPixels(image, QRect(30, 14, 120, 24), isWhite), 30) << "white text";
}

TEST_F(RenderTest, ToolbarAndLineProgress)
{
    auto toolbar = pfui::make<LMToolbar>(QRectF(0, 0, 240, 64));
    toolbar->setBackgroundColor(initWithRgbValue(0x3984AC));
    QImage image = renderAndSave(*toolbar, "LMToolbar");
    EXPECT_TRUE(colorsClose(pixelAt(image, {120, 32}), kForeground));

    auto progress = pfui::make<LMLineProgressView>(QRectF(0, 0, 200, 4));
    progress->setBackgroundColor(pfui::Color::white());
    progress->setTintColor(initWithRgbValue(0xFF8000));
    progress->setProgress(0.25);
    image = renderAndSave(*progress, "LMLineProgressView");
    // A quarter of 200 points ends at x = 50. The pixels on both sides of that edge are checked
    // and the edge itself is left out.
    EXPECT_TRUE(colorsClose(pixelAt(image, {49, 2}), kTint));
    EXPECT_TRUE(colorsClose(pixelAt(image, {51, 2}), kWhite));
}

TEST_F(RenderTest, KeyedLabelCutsTheKeyOutOfTheFill)
{
    // The frame is far smaller than the text; the label has to size itself to its contents for the
    // parts below to be visible.
    auto label = pfui::make<LMKeyedLabel>(QRectF(10, 10, 10, 10));
    label->setTintColor(initWithRgbValue(0xFF8000));
    label->setFont(pfui::Font::boldSystemFontOfSize(16));
    label->setKeyText("IPv4");
    label->setValueText("192.168.1.10");
    auto backdrop = onBackdrop(label, QSizeF(200, 44));
    const QImage image = renderAndSave(*backdrop, "LMKeyedLabel");
    // Text sizes depend on the font at hand, so the areas to check are derived from the label's
    // own measurements instead of fixed numbers.
    const auto [key, value] = label->measuredSizes();
    // The key part is the key text with 4 points added left and right and 2 above and below, hence
    // 8 and 4 in total.
    const QRect keyPart(10, 10, static_cast<int>(8 + key.width()),
                        static_cast<int>(key.height() + 4));
    // Inside the key part: mostly tint, with the letters showing the backdrop.
    const auto isTint = [](QColor c) {
        return colorsClose(c, kTint, 10);
    };
    const auto isBackdrop = [](QColor c) {
        return colorsClose(c, kBackground, 10);
    };
    EXPECT_GT(countPixels(image, keyPart, isTint), keyPart.width() * keyPart.height() / 2);
    // The margins are taken off again, so that backdrop pixels are counted only where the letters
    // stand and not at the rim of the part.
    EXPECT_GT(countPixels(image, keyPart.adjusted(4, 2, -4, -2), isBackdrop), 20) << "cut-out";
    // The value stands in the tint on the backdrop, right of the key part.
    const QRect valuePart(keyPart.right() + 5, 12, static_cast<int>(value.width()),
                          static_cast<int>(key.height()));
    // QRect's right() is the last column inside the part, so the value area begins after a gap of
    // 4 columns. Its height is taken from the key.
    EXPECT_GT(countPixels(image, valuePart, isTint), 20);
    // More than a third of the area must show the backdrop, which a value drawn on a filled ground
    // would fail.
    EXPECT_GT(countPixels(image, valuePart, isBackdrop),
              valuePart.width() * valuePart.height() / 3);
}

} // namespace
