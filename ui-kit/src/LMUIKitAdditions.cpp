/*
 * Adds operations to the platform's bezier path and converts between it and GraphicsPath. The
 * lmui_ functions do the work and can be called directly. LMUIKitAdditionsLoad() also enters them
 * in the path class's method table, first under their lmui_ names and then under plain aliases, so
 * they can be called by selector. lmui_setCGPath() and lmui_CGPath() are the two directions of the
 * conversion, and the rounded rectangle with chosen corners is built on the first of them.
 */
#include <Lumenkit/LMUIKitAdditions.h>

#include <mutex>

namespace {
using Kind = pfui::MethodTable::Kind;
using pfui::BezierPath;
using pfui::GraphicsPath;
using pfui::MessageArguments;

// The association key: the address of this one constant string.
const char kCGPathKey[] = "LMUIKit_CGPath";

// '+' means a class method; every other character counts as an instance method.
Kind kindFor(char kind)
{
    return kind == '+' ? Kind::Class : Kind::Instance;
}

template<typename T>
T arg(const MessageArguments &arguments, std::size_t index)
{
    return pfui::messageArgument<T>(arguments, index);
}

// Callers by name may pass the mode as a pfui::BlendMode or as a plain number. The typed form is
// tried first, after an index check; everything else is read as a long and cast.
pfui::BlendMode blendArgument(const MessageArguments &arguments, std::size_t index)
{
    if (index < arguments.size())
        if (const auto *mode = std::any_cast<pfui::BlendMode>(&arguments[index]))
            return *mode;
    return static_cast<pfui::BlendMode>(arg<long>(arguments, index));
}

// Shared by the fill and stroke operations. Without a current graphics context nothing is drawn.
void drawWithBlendMode(const BezierPath &path, pfui::BlendMode blendMode, double alpha, bool fill)
{
    auto *context = pfui::GraphicsContext::current();
    if (!context)
        return;
    // Blend mode and alpha are context state, so they are saved and restored around the drawing.
    // Without that, whatever is drawn next would inherit them.
    context->saveGState();
    context->setBlendMode(blendMode);
    context->setAlpha(alpha);
    if (fill)
        path.fill();
    else
        path.stroke();
    context->restoreGState();
}

// Wraps an operation so that its body always gets a real BezierPath. A receiver of another type is
// skipped and the caller gets an empty std::any.
void addInstance(pfui::MethodTable &table, const char *selector,
                 std::function<std::any(BezierPath &, const MessageArguments &)> body)
{
    table.addMethod(Kind::Instance, selector,
                    [body = std::move(body)](pfui::Object *receiver, const MessageArguments &args) {
                        auto *path = dynamic_cast<BezierPath *>(receiver);
                        return path ? body(*path, args) : std::any();
                    });
}

// Enters each operation under its lmui_ selector. Argument indexes follow the colons of the
// selector, so in "lmui_fillWithBlendMode:alpha:" index 0 is the mode and index 1 the alpha. Class
// methods ignore the receiver, and operations without a result return an empty std::any.
void registerOperations(pfui::MethodTable &t)
{
    t.addMethod(Kind::Class, "lmui_bezierPathWithRoundedRect:cornerRadius:",
                [](pfui::Object *, const MessageArguments &a) {
                    return std::any(
                        lmui_bezierPathWithRoundedRect(arg<QRectF>(a, 0), arg<double>(a, 1)));
                });
    t.addMethod(Kind::Class, "lmui_bezierPathWithRoundedRect:byRoundingCorners:cornerRadii:",
                [](pfui::Object *, const MessageArguments &a) {
                    // The corners arrive as one unsigned bit mask of LMUIRectCorner values.
                    return std::any(lmui_bezierPathWithRoundedRect(
                        arg<QRectF>(a, 0), arg<unsigned>(a, 1), arg<QSizeF>(a, 2)));
                });
    t.addMethod(Kind::Class, "lmui_bezierPathWithArcCenter:radius:startAngle:endAngle:clockwise:",
                [](pfui::Object *, const MessageArguments &a) {
                    return std::any(lmui_bezierPathWithArcCenter(
                        arg<QPointF>(a, 0), arg<double>(a, 1), arg<double>(a, 2), arg<double>(a, 3),
                        arg<bool>(a, 4)));
                });
    t.addMethod(Kind::Class,
                "lmui_bezierPathWithCGPath:", [](pfui::Object *, const MessageArguments &a) {
                    return std::any(lmui_bezierPathWithCGPath(arg<GraphicsPath>(a, 0)));
                });
    addInstance(
        t, "lmui_addQuadCurveToPoint:controlPoint:", [](BezierPath &p, const MessageArguments &a) {
            lmui_addQuadCurveToPoint(p, arg<QPointF>(a, 0), arg<QPointF>(a, 1));
            return std::any();
        });
    addInstance(t, "lmui_addArcWithCenter:radius:startAngle:endAngle:clockwise:",
                [](BezierPath &p, const MessageArguments &a) {
                    lmui_addArcWithCenter(p, arg<QPointF>(a, 0), arg<double>(a, 1),
                                          arg<double>(a, 2), arg<double>(a, 3), arg<bool>(a, 4));
                    return std::any();
                });
    addInstance(t, "lmui_applyTransform:", [](BezierPath &p, const MessageArguments &a) {
        lmui_applyTransform(p, arg<QTransform>(a, 0));
        return std::any();
    });
    addInstance(t, "lmui_fillWithBlendMode:alpha:", [](BezierPath &p, const MessageArguments &a) {
        lmui_fillWithBlendMode(p, blendArgument(a, 0), arg<double>(a, 1));
        return std::any();
    });
    addInstance(t, "lmui_strokeWithBlendMode:alpha:", [](BezierPath &p, const MessageArguments &a) {
        lmui_strokeWithBlendMode(p, blendArgument(a, 0), arg<double>(a, 1));
        return std::any();
    });
    addInstance(t, "lmui_setCGPath:", [](BezierPath &p, const MessageArguments &a) {
        lmui_setCGPath(p, arg<GraphicsPath>(a, 0));
        return std::any();
    });
    addInstance(t, "lmui_setUsesEvenOddFillRule:", [](BezierPath &p, const MessageArguments &a) {
        lmui_setUsesEvenOddFillRule(p, arg<bool>(a, 0));
        return std::any();
    });
    addInstance(t, "lmui_usesEvenOddFillRule", [](BezierPath &p, const MessageArguments &) {
        return std::any(lmui_usesEvenOddFillRule(p));
    });
    // The result holds a std::shared_ptr<const GraphicsPath>; a std::any_cast must name exactly
    // that type, const included.
    addInstance(t, "lmui_CGPath",
                [](BezierPath &p, const MessageArguments &) { return std::any(lmui_CGPath(p)); });
}

// Gives operations a second, plain selector. It must run after registerOperations(), because an
// alias is made by looking up the existing name. The last three entries rename methods this code
// does not register, such as lineToPoint: to addLineToPoint:.
void registerPlainNames(pfui::MethodTable &t)
{
    static const struct
    {
        // '+' or '-', as kindFor() reads it.
        char kind;
        const char *existing;
        const char *alias;
    } aliases[] = {
        {'+',
         "lmui_bezierPathWithRoundedRect:cornerRadius:", "bezierPathWithRoundedRect:cornerRadius:"},
        {'+', "lmui_bezierPathWithRoundedRect:byRoundingCorners:cornerRadii:",
         "bezierPathWithRoundedRect:byRoundingCorners:cornerRadii:"},
        {'+', "lmui_bezierPathWithArcCenter:radius:startAngle:endAngle:clockwise:",
         "bezierPathWithArcCenter:radius:startAngle:endAngle:clockwise:"},
        {'+', "lmui_bezierPathWithCGPath:", "bezierPathWithCGPath:"},
        {'-', "lmui_addQuadCurveToPoint:controlPoint:", "addQuadCurveToPoint:controlPoint:"},
        {'-', "lmui_addArcWithCenter:radius:startAngle:endAngle:clockwise:",
         "addArcWithCenter:radius:startAngle:endAngle:clockwise:"},
        {'-', "lmui_applyTransform:", "applyTransform:"},
        {'-', "lmui_fillWithBlendMode:alpha:", "fillWithBlendMode:alpha:"},
        {'-', "lmui_strokeWithBlendMode:alpha:", "strokeWithBlendMode:alpha:"},
        {'-', "lmui_setCGPath:", "setCGPath:"},
        {'-', "lmui_setUsesEvenOddFillRule:", "setUsesEvenOddFillRule:"},
        {'-', "lmui_usesEvenOddFillRule", "usesEvenOddFillRule"},
        {'-', "lineToPoint:", "addLineToPoint:"},
        {'-', "curveToPoint:controlPoint1:controlPoint2:",
         "addCurveToPoint:controlPoint1:controlPoint2:"},
        {'-', "appendBezierPath:", "appendPath:"},
    };
    for (const auto &entry : aliases)
        LMUIAliasMethod(t, entry.kind, entry.existing, entry.alias);
    // The path type of this platform has its own CGPath, as newer platform
    // versions do, so "CGPath" is not aliased to the conversion.
}

// The library's load hook.
[[maybe_unused]] const bool s_loaded = (LMUIKitAdditionsLoad(), true);
} // namespace

// Swaps the implementations of two selectors in one class, so a call to first runs what second had
// and the other way round. Both must be found before anything is touched; otherwise the table
// stays as it was and the result is false. A second call with the same names swaps them back.
bool LMUISwizzleMethod(pfui::MethodTable &cls, char kind, const std::string &first,
                       const std::string &second)
{
    const Kind k = kindFor(kind);
    auto firstImplementation = cls.lookup(k, first);
    auto secondImplementation = cls.lookup(k, second);
    if (!firstImplementation || !secondImplementation)
        return false;
    // Inherited methods are copied down, so the exchange stays in this class.
    cls.addMethod(k, first, *firstImplementation);
    // Both selectors need an entry in this table before the exchange. Swapping an entry found only
    // in a parent's table would change the parent and its other subclasses too.
    cls.addMethod(k, second, *secondImplementation);
    cls.exchangeImplementations(k, first, second);
    return true;
}

// Makes the implementation behind selector reachable under alias as well; the old name keeps
// working. An unknown selector adds nothing and returns false, otherwise the result is what
// addMethod() reports.
bool LMUIAliasMethod(pfui::MethodTable &cls, char kind, const std::string &selector,
                     const std::string &alias)
{
    const Kind k = kindFor(kind);
    auto implementation = cls.lookup(k, selector);
    if (!implementation)
        return false;
    return cls.addMethod(k, alias, *implementation);
}

// Fills the method table once per process, however often and from however many threads it is
// called. The static s_loaded calls it while the library's globals are being initialised, so a
// later explicit call does nothing.
void LMUIKitAdditionsLoad()
{
    // std::once_flag is constant-initialised, so it is ready even for the call made during static
    // initialisation.
    static std::once_flag once;
    std::call_once(once, [] {
        pfui::MethodTable &table = BezierPath::methodTable();
        // The order matters: the aliases look up the names registered here.
        registerOperations(table);
        registerPlainNames(table);
    });
}

// Uses the one radius both horizontally and vertically.
std::shared_ptr<BezierPath> lmui_bezierPathWithRoundedRect(const QRectF &rect, double cornerRadius)
{
    return BezierPath::bezierPathWithRoundedRect(rect, cornerRadius, cornerRadius);
}

// Rounds just the corners named in the bit mask, and the others stay square. The outline runs
// along the top edge, then right, bottom and left. For a 100 by 50 rectangle at (0, 0) with radii
// (10, 5) and only the top left rounded, it starts at (10, 0), goes through (100, 0), (100, 50),
// (0, 50) and (0, 5), and curves back to (10, 0). The radii are used as given, so two rounded
// corners on one side need radii of at most half that side.
std::shared_ptr<BezierPath>
lmui_bezierPathWithRoundedRect(const QRectF &rect, unsigned byRoundingCorners, QSizeF cornerRadii)
{
    const double minX = rect.left(), minY = rect.top();
    const double maxX = rect.left() + rect.width(), maxY = rect.top() + rect.height();
    const double rx = cornerRadii.width(), ry = cornerRadii.height();
    // Each corner is tested on its own bit, so values can be combined with |.
    const bool topLeft = byRoundingCorners & LMUIRectCornerTopLeft;
    const bool topRight = byRoundingCorners & LMUIRectCornerTopRight;
    const bool bottomLeft = byRoundingCorners & LMUIRectCornerBottomLeft;
    const bool bottomRight = byRoundingCorners & LMUIRectCornerBottomRight;

    GraphicsPath cg;
    // A rounded top left corner is drawn last, so the outline starts where that curve will end.
    cg.moveTo(topLeft ? QPointF(minX + rx, minY) : QPointF(minX, minY));
    if (topRight) {
        cg.addLineTo(QPointF(maxX - rx, minY));
        // The first control point is the corner itself and the second equals the end point. The
        // curve leaves along the top edge, is pulled towards the corner, and ends ry below it. The
        // other three corners follow the same pattern.
        cg.addCurveTo(QPointF(maxX, minY), QPointF(maxX, minY + ry), QPointF(maxX, minY + ry));
    } else {
        cg.addLineTo(QPointF(maxX, minY));
    }
    if (bottomRight) {
        cg.addLineTo(QPointF(maxX, maxY - ry));
        cg.addCurveTo(QPointF(maxX, maxY), QPointF(maxX - rx, maxY), QPointF(maxX - rx, maxY));
    } else {
        cg.addLineTo(QPointF(maxX, maxY));
    }
    if (bottomLeft) {
        cg.addLineTo(QPointF(minX + rx, maxY));
        cg.addCurveTo(QPointF(minX, maxY), QPointF(minX, maxY - ry), QPointF(minX, maxY - ry));
    } else {
        cg.addLineTo(QPointF(minX, maxY));
    }
    if (topLeft) {
        cg.addLineTo(QPointF(minX, minY + ry));
        cg.addCurveTo(QPointF(minX, minY), QPointF(minX + rx, minY), QPointF(minX + rx, minY));
    } else {
        cg.addLineTo(QPointF(minX, minY));
    }
    // The last segment has already returned to the starting point; closing joins the two ends, so
    // a stroke shows a proper corner there instead of two loose line ends.
    cg.closeSubpath();
    auto path = BezierPath::bezierPath();
    // The outline was built as a GraphicsPath, so it is converted into the bezier path that
    // callers get.
    lmui_setCGPath(*path, cg);
    return path;
}

std::shared_ptr<BezierPath> lmui_bezierPathWithArcCenter(QPointF center, double radius,
                                                         double startAngle, double endAngle,
                                                         bool clockwise)
{
    auto path = BezierPath::bezierPath();
    path->appendBezierPathWithArcWithCenter(center, radius, startAngle, endAngle, clockwise);
    return path;
}

std::shared_ptr<BezierPath> lmui_bezierPathWithCGPath(const GraphicsPath &cgPath)
{
    auto path = BezierPath::bezierPath();
    lmui_setCGPath(*path, cgPath);
    return path;
}

// Draws a quadratic curve as a cubic one of exactly the same shape, by placing each cubic control
// point two thirds of the way from an end point to the quadratic control point. From (0, 0) to
// (90, 0) with control point (30, 60), the cubic control points are (20, 40) and (50, 40).
void lmui_addQuadCurveToPoint(BezierPath &path, QPointF point, QPointF controlPoint)
{
    // The curve starts at the path's current point, so the path needs one. It must be read before
    // curveToPoint() moves it to the end of the new curve.
    const QPointF start = path.currentPoint();
    const QPointF control1 = start + (controlPoint - start) * (2.0 / 3.0);
    const QPointF control2 = point + (controlPoint - point) * (2.0 / 3.0);
    path.curveToPoint(point, control1, control2);
}

// Adds to what the path already holds, whereas lmui_bezierPathWithArcCenter() starts from an empty
// path.
void lmui_addArcWithCenter(BezierPath &path, QPointF center, double radius, double startAngle,
                           double endAngle, bool clockwise)
{
    path.appendBezierPathWithArcWithCenter(center, radius, startAngle, endAngle, clockwise);
}

void lmui_applyTransform(BezierPath &path, const QTransform &transform)
{
    path.transformUsingAffineTransform(transform);
}

void lmui_fillWithBlendMode(const BezierPath &path, pfui::BlendMode blendMode, double alpha)
{
    drawWithBlendMode(path, blendMode, alpha, true);
}

void lmui_strokeWithBlendMode(const BezierPath &path, pfui::BlendMode blendMode, double alpha)
{
    drawWithBlendMode(path, blendMode, alpha, false);
}

// Replaces the path's elements with those of cgPath, one by one and in order. An empty cgPath
// leaves the path empty.
void lmui_setCGPath(BezierPath &path, const GraphicsPath &cgPath)
{
    // Old points go first; otherwise the new outline would be appended to the old one.
    path.removeAllPoints();
    if (cgPath.isEmpty())
        return;
    for (const auto &element : cgPath.elements()) {
        switch (element.type) {
        case GraphicsPath::ElementType::MoveToPoint:
            path.moveToPoint(element.points[0]);
            break;
        case GraphicsPath::ElementType::AddLineToPoint:
            path.lineToPoint(element.points[0]);
            break;
        case GraphicsPath::ElementType::AddQuadCurveToPoint:
            // Elements list their points with the end point last, but the path's functions take
            // the end point first. Here points[0] is the control point and points[1] the end; for
            // the cubic case below, points[2] is the end.
            lmui_addQuadCurveToPoint(path, element.points[1], element.points[0]);
            break;
        case GraphicsPath::ElementType::AddCurveToPoint:
            path.curveToPoint(element.points[2], element.points[0], element.points[1]);
            break;
        case GraphicsPath::ElementType::CloseSubpath:
            path.closePath();
            break;
        }
    }
}

// Builds a GraphicsPath from the path's elements and closes its last subpath if it was left open.
// A move and two lines gain a closing step, while a path that already ends with one gets no
// second. Open subpaths before the last stay open. The path is not const because the result is
// attached to it.
std::shared_ptr<const GraphicsPath> lmui_CGPath(BezierPath &path)
{
    GraphicsPath working;
    // Tells whether the latest line, curve or close was a close. A move leaves it alone, since a
    // bare move after a close has drawn nothing that needs closing.
    bool lastWasClose = false;
    for (const auto &element : path.elements()) {
        switch (element.type) {
        case BezierPath::ElementType::MoveTo:
            working.moveTo(element.points[0]);
            break;
        case BezierPath::ElementType::LineTo:
            working.addLineTo(element.points[0]);
            lastWasClose = false;
            break;
        case BezierPath::ElementType::CurveTo:
            working.addCurveTo(element.points[0], element.points[1], element.points[2]);
            lastWasClose = false;
            break;
        case BezierPath::ElementType::ClosePath:
            working.closeSubpath();
            lastWasClose = true;
            break;
        }
    }
    if (path.isEmpty() || !lastWasClose)
        working.closeSubpath();
    // The result is a constant snapshot: later edits to the bezier path do not reach it, and each
    // call converts again instead of reusing the stored one.
    auto stored = std::make_shared<const GraphicsPath>(std::move(working));
    // Attaching it lets the path share ownership of its latest conversion; the caller's pointer
    // keeps it alive as well.
    path.setAssociatedObject(kCGPathKey, stored);
    return stored;
}

void lmui_setUsesEvenOddFillRule(BezierPath &path, bool usesEvenOddFillRule)
{
    path.setWindingRule(usesEvenOddFillRule ? BezierPath::WindingRule::EvenOdd
                                            : BezierPath::WindingRule::NonZero);
}

// True for the even-odd rule only; every other winding rule reads as false.
bool lmui_usesEvenOddFillRule(const BezierPath &path)
{
    return path.windingRule() == BezierPath::WindingRule::EvenOdd;
}
