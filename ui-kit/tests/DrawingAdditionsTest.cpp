/*
 * Checks the drawing helpers added to pfui's paths: method names registered in class tables,
 * shapes built with rounded corners or arcs, conversion to and from low-level paths, and filling
 * with a blend mode. Paths are first reduced to their element kinds by types() and then compared
 * at chosen points. Table entries are stand-alone functions that return a number, so the number
 * read back tells which one a name leads to. Tests that add or exchange entries use tables of
 * their own, because the path class's table is shared by the whole process.
 */
#include <Lumenkit/LMUIBezierPath.h>
#include <Lumenkit/LMUIKitAdditions.h>

#include <pfui/GraphicsContext.h>

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

using Kind = pfui::MethodTable::Kind;
using Element = pfui::BezierPath::ElementType;

// Keeps the order of the elements and drops their points, so a test can compare the outline of a
// path in one line.
std::vector<Element> types(const pfui::BezierPath &path)
{
    std::vector<Element> result;
    for (const auto &e : path.elements())
        result.push_back(e.type);
    return result;
}

std::vector<pfui::GraphicsPath::ElementType> types(const pfui::GraphicsPath &path)
{
    std::vector<pfui::GraphicsPath::ElementType> result;
    for (const auto &e : path.elements())
        result.push_back(e.type);
    return result;
}

// A class table of its own, so exchanges do not touch the shared path table.
pfui::MethodTable &testTable(pfui::MethodTable &base)
{
    // Built once, on the first call: later calls get the same table, with the methods already
    // added, and their `base` argument has no effect.
    static pfui::MethodTable table("TestPath", &base);
    return table;
}

// Gives -1 both when no method is found and when the result is not an int, so test methods must
// return other numbers. The pointer form of any_cast yields null on a wrong type instead of
// throwing.
int resultOf(const pfui::MethodTable &table, Kind kind, const std::string &selector)
{
    auto result = table.send(nullptr, kind, selector);
    return result && std::any_cast<int>(&*result) ? std::any_cast<int>(*result) : -1;
}

// Ignores the receiver and the arguments, which is why resultOf() can send with a null object.
pfui::MethodImplementation returning(int value)
{
    return [value](pfui::Object *, const pfui::MessageArguments &) {
        return std::any(value);
    };
}

TEST(DrawingAdditions, PlainNamesAreRegisteredWhenTheLibraryLoads)
{
    // Nothing is set up beforehand: the names must already be there when the table is first read.
    const pfui::MethodTable &table = pfui::BezierPath::methodTable();
    for (const char *name :
         {"addQuadCurveToPoint:controlPoint:",
          "addArcWithCenter:radius:startAngle:endAngle:clockwise:", "applyTransform:",
          "fillWithBlendMode:alpha:", "strokeWithBlendMode:alpha:", "setCGPath:",
          "setUsesEvenOddFillRule:", "usesEvenOddFillRule", "addLineToPoint:",
          "addCurveToPoint:controlPoint1:controlPoint2:", "appendPath:", "lmui_CGPath"})
        EXPECT_TRUE(table.respondsTo(Kind::Instance, name)) << name;
    for (const char *name :
         {"bezierPathWithRoundedRect:cornerRadius:",
          "bezierPathWithRoundedRect:byRoundingCorners:cornerRadii:",
          "bezierPathWithArcCenter:radius:startAngle:endAngle:clockwise:", "bezierPathWithCGPath:"})
        EXPECT_TRUE(table.respondsTo(Kind::Class, name)) << name;
    // The path class has the conversion only under its prefixed name. The unprefixed one belongs
    // to LMUIBezierPath.
    EXPECT_FALSE(table.respondsTo(Kind::Instance, "CGPath"));
    EXPECT_TRUE(LMUIBezierPath::methodTable().respondsTo(Kind::Instance, "CGPath"));

    // A plain name behaves as the operation it names.
    auto path = pfui::BezierPath::bezierPath();
    path->moveToPoint(QPointF(0, 0));
    ASSERT_TRUE(path->perform("addLineToPoint:", {QPointF(5, 5)}));
    // Arguments follow the order of the selector, end point first and control point second. The
    // quadratic curve is stored as one cubic element, hence CurveTo below.
    ASSERT_TRUE(
        path->perform("addQuadCurveToPoint:controlPoint:", {QPointF(30, 0), QPointF(15, 30)}));
    EXPECT_EQ(types(*path),
              (std::vector<Element> {Element::MoveTo, Element::LineTo, Element::CurveTo}));
}

TEST(DrawingAdditions, AliasNeverReplacesAndNeedsAnExistingMethod)
{
    pfui::MethodTable &table = testTable(pfui::BezierPath::methodTable());
    table.addMethod(Kind::Instance, "own", returning(1));
    table.addMethod(Kind::Instance, "other", returning(2));
    // The existing name comes first and the new one second; '-' selects instance methods and '+'
    // class methods. An unknown source adds nothing.
    EXPECT_FALSE(LMUIAliasMethod(table, '-', "missing", "alias"));
    EXPECT_FALSE(table.respondsTo(Kind::Instance, "alias"));
    // Here the new name is already taken, so the call fails and "other" still gives 2.
    EXPECT_FALSE(LMUIAliasMethod(table, '-', "own", "other"));
    EXPECT_EQ(resultOf(table, Kind::Instance, "other"), 2);
    EXPECT_TRUE(LMUIAliasMethod(table, '-', "own", "ownAlias"));
    EXPECT_EQ(resultOf(table, Kind::Instance, "ownAlias"), 1);
    EXPECT_FALSE(LMUIAliasMethod(table, '+', "own", "classAlias"))
        << "no class method of that name";
}

TEST(DrawingAdditions, SwizzleExchangesWithinTheChosenClassOnly)
{
    pfui::MethodTable base("Base");
    pfui::MethodTable derived("Derived", &base);
    base.addMethod(Kind::Class, "first", returning(1));
    base.addMethod(Kind::Class, "second", returning(2));
    // The same name on the instance side, with a different number, would reveal an exchange made
    // in the wrong kind.
    base.addMethod(Kind::Instance, "first", returning(10));

    // Both methods are inherited, so they are copied into the derived table and exchanged there.
    // "first" then gives 2 and "second" 1, while the base keeps its own order.
    EXPECT_TRUE(LMUISwizzleMethod(derived, '+', "first", "second"));
    EXPECT_EQ(resultOf(derived, Kind::Class, "first"), 2);
    EXPECT_EQ(resultOf(derived, Kind::Class, "second"), 1);
    EXPECT_EQ(resultOf(base, Kind::Class, "first"), 1) << "inherited methods were copied down";
    EXPECT_EQ(resultOf(derived, Kind::Instance, "first"), 10) << "instance methods untouched";

    EXPECT_FALSE(LMUISwizzleMethod(derived, '-', "first", "missing"));
    EXPECT_EQ(resultOf(derived, Kind::Instance, "first"), 10);
    // hasOwnMethod() leaves out inherited entries, whereas the lookup above still reaches the
    // base's 10. Both names must therefore be found before anything is copied.
    EXPECT_FALSE(derived.hasOwnMethod(Kind::Instance, "first")) << "nothing copied on failure";
}

TEST(DrawingAdditions, RoundedRectangleWithChosenCorners)
{
    const QRectF rect(10, 20, 100, 50);
    // With no corner chosen the radii have no effect: the path is a plain rectangle from the top
    // left, and its third element is the bottom right, (10 + 100, 20 + 50).
    auto plain = lmui_bezierPathWithRoundedRect(rect, 0u, QSizeF(8, 6));
    EXPECT_EQ(types(*plain),
              (std::vector<Element> {Element::MoveTo, Element::LineTo, Element::LineTo,
                                     Element::LineTo, Element::LineTo, Element::ClosePath}));
    EXPECT_EQ(plain->elements()[0].points[0], QPointF(10, 20));
    EXPECT_EQ(plain->elements()[2].points[0], QPointF(110, 70));

    auto all = lmui_bezierPathWithRoundedRect(rect, LMUIRectCornerAllCorners, QSizeF(8, 6));
    int curves = 0;
    for (const auto &e : all->elements())
        curves += e.type == Element::CurveTo;
    EXPECT_EQ(curves, 4);
    // The path starts after the top-left corner, one horizontal radius in: 10 + 8 = 18.
    EXPECT_EQ(all->elements()[0].points[0], QPointF(18, 20));
    // Top-right corner: line to (maxX − rx, minY), then a curve ending at (maxX, minY + ry).
    EXPECT_EQ(all->elements()[1].points[0], QPointF(102, 20));
    // For a curve, points[0] is the first control point, here the corner itself, and points[2] is
    // the end, one vertical radius down: 20 + 6 = 26.
    EXPECT_EQ(all->elements()[2].points[0], QPointF(110, 20));
    EXPECT_EQ(all->elements()[2].points[2], QPointF(110, 26));

    auto left = lmui_bezierPathWithRoundedRect(
        rect, LMUIRectCornerTopLeft | LMUIRectCornerBottomLeft, QSizeF(4, 4));
    curves = 0;
    for (const auto &e : left->elements())
        curves += e.type == Element::CurveTo;
    EXPECT_EQ(curves, 2);
    // Rounding cuts into the rectangle and never reaches past it, so the bounds stay the same.
    EXPECT_EQ(lmui_bezierPathWithRoundedRect(rect, 5.0)->bounds(), rect);
}

TEST(DrawingAdditions, ConversionToALowLevelPathClosesEverySubpath)
{
    using G = pfui::GraphicsPath::ElementType;
    auto open = pfui::BezierPath::bezierPath();
    open->moveToPoint(QPointF(0, 0));
    open->lineToPoint(QPointF(10, 0));
    // The path was left open, yet the low-level one ends with a close.
    EXPECT_EQ(types(*lmui_CGPath(*open)),
              (std::vector<G> {G::MoveToPoint, G::AddLineToPoint, G::CloseSubpath}));

    auto empty = pfui::BezierPath::bezierPath();
    // Even a path without elements gets that close, so the result is not empty.
    EXPECT_EQ(types(*lmui_CGPath(*empty)), (std::vector<G> {G::CloseSubpath}));

    auto closed = pfui::BezierPath::bezierPathWithRect(QRectF(0, 0, 4, 4));
    const auto converted = lmui_CGPath(*closed);
    EXPECT_EQ(converted->elements().back().type, G::CloseSubpath);
    // A rectangle already ends with a close of its own, so the element count must stay equal.
    EXPECT_EQ(types(*converted).size(), closed->elements().size()) << "no second close";

    // Asked twice: equal paths; the path object keeps only the newest.
    const auto again = lmui_CGPath(*closed);
    // Equal in content but separate objects. The test's own pointer keeps the first one alive
    // after the second call.
    EXPECT_EQ(*again, *converted);
    EXPECT_NE(again.get(), converted.get());
}

TEST(DrawingAdditions, LowLevelPathsComeBackAsPaths)
{
    pfui::GraphicsPath cg;
    cg.moveTo(QPointF(0, 0));
    // The control point comes first here and the end point second, the reverse of the selector
    // used earlier.
    cg.addQuadCurveTo(QPointF(15, 30), QPointF(30, 0));
    cg.addCurveTo(QPointF(30, 10), QPointF(40, 10), QPointF(40, 0));
    cg.addLineTo(QPointF(50, 0));
    cg.closeSubpath();
    auto path = lmui_bezierPathWithCGPath(cg);
    EXPECT_EQ(types(*path),
              (std::vector<Element> {Element::MoveTo, Element::CurveTo, Element::CurveTo,
                                     Element::LineTo, Element::ClosePath}));
    // The quadratic curve as a cubic: controls two thirds of the way to C.
    EXPECT_EQ(path->elements()[1].points[0], QPointF(10, 20));
    // The second control is measured from the end point: (30, 0) plus two thirds of (-15, 30) is
    // (20, 20).
    EXPECT_EQ(path->elements()[1].points[1], QPointF(20, 20));
    EXPECT_EQ(path->elements()[1].points[2], QPointF(30, 0));

    auto cleared = pfui::BezierPath::bezierPathWithRect(QRectF(0, 0, 5, 5));
    // Setting replaces the content instead of appending, so an empty source leaves an empty path.
    lmui_setCGPath(*cleared, pfui::GraphicsPath());
    EXPECT_TRUE(cleared->isEmpty());
}

TEST(DrawingAdditions, TransformArcAndFillRule)
{
    auto path = pfui::BezierPath::bezierPathWithRect(QRectF(0, 0, 10, 10));
    // Scales by 2 across and 3 down, then moves by (5, 7): the corner (10, 10) goes to (25, 37),
    // which gives bounds of 20 by 30.
    lmui_applyTransform(*path, QTransform(2, 0, 0, 3, 5, 7));
    EXPECT_EQ(path->bounds(), QRectF(5, 7, 20, 30));

    // A quarter turn from 0° to 90° counter-clockwise in flipped
    // coordinates ends below the centre.
    auto arc = lmui_bezierPathWithArcCenter(QPointF(50, 50), 10, 0, 90, false);
    // Angle 0 points to the right of the centre: 50 + 10 = 60.
    EXPECT_EQ(arc->elements().front().points[0], QPointF(60, 50));
    const QPointF end = arc->currentPoint();
    // Compared with a tolerance, because the end comes from trigonometry and need not be exactly
    // 50 and 60.
    EXPECT_NEAR(end.x(), 50, 1e-9);
    EXPECT_NEAR(end.y(), 60, 1e-9);
    auto clockwise = lmui_bezierPathWithArcCenter(QPointF(50, 50), 10, 0, 90, true);
    // The same two angles the other way round span 270° instead of 90°, which takes more curve
    // elements.
    EXPECT_GT(clockwise->elementCount(), arc->elementCount()) << "the long way round";

    EXPECT_FALSE(lmui_usesEvenOddFillRule(*path));
    lmui_setUsesEvenOddFillRule(*path, true);
    EXPECT_TRUE(lmui_usesEvenOddFillRule(*path));
    // The flag is another view of the path's winding rule, not a value stored beside it.
    EXPECT_EQ(path->windingRule(), pfui::BezierPath::WindingRule::EvenOdd);
}

TEST(DrawingAdditions, FillWithBlendModeUsesTheCurrentContextAndRestoresIt)
{
    // The format needs an alpha channel, since the Clear fill is recognised by an alpha of 0.
    QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(255, 0, 0));
    {
        // The context uses this painter and so is declared after it. Both end with the block,
        // before the pixels are read.
        QPainter painter(&image);
        pfui::GraphicsContext context(painter);
        pfui::Color::blue().setFill();
        auto hole = pfui::BezierPath::bezierPathWithRect(QRectF(0, 0, 10, 20));
        // Clear erases the left half whatever the fill colour. If the mode were left set, the blue
        // fill that follows would erase as well.
        lmui_fillWithBlendMode(*hole, pfui::BlendMode::Clear, 1.0);
        EXPECT_EQ(context.blendMode(), pfui::BlendMode::Normal) << "state restored";
        auto half = pfui::BezierPath::bezierPathWithRect(QRectF(10, 0, 10, 20));
        lmui_fillWithBlendMode(*half, pfui::BlendMode::Normal, 0.5);
    }
    EXPECT_EQ(qAlpha(image.pixel(5, 10)), 0);
    const QColor mixed = QColor::fromRgba(image.pixel(15, 10));
    // Half of 255 is 127.5 for red and for blue alike; the tolerance of 3 allows for rounding.
    EXPECT_NEAR(mixed.red(), 128, 3);
    EXPECT_NEAR(mixed.blue(), 127, 3);
}

TEST(DrawingAdditions, SubclassPathsConvertThroughTheirOwnName)
{
    auto path = pfui::make<LMUIBezierPath>();
    path->appendBezierPathWithRect(QRectF(0, 0, 3, 3));
    auto result = path->perform("CGPath");
    ASSERT_TRUE(result);
    // any_cast needs exactly the stored type, including the const, and throws on any other.
    auto cg = std::any_cast<std::shared_ptr<const pfui::GraphicsPath>>(*result);
    EXPECT_EQ(*cg, *lmui_CGPath(*path));
    // The copy has to remain an LMUIBezierPath, or it would no longer answer to "CGPath".
    EXPECT_TRUE(std::dynamic_pointer_cast<LMUIBezierPath>(path->copy()));
}

} // namespace
