/*
 * Records a path as a list of move, line, curve and close elements and draws it through the
 * current graphics context. The shape builders reduce to the four basic calls, which keep the
 * subpath's start up to date and put a move before a segment that needs one. Measuring, hit
 * testing, filling, stroking and clipping convert the list to a QPainterPath anew on each call.
 * The last part offers the same operations by selector name, through a method table built on first
 * use.
 */
#include "ArcGeometry.h"
#include "DashPattern.h"

#include <pfui/BezierPath.h>
#include <pfui/GraphicsContext.h>

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pfui {

std::shared_ptr<BezierPath> BezierPath::bezierPath()
{
    return make<BezierPath>();
}

std::shared_ptr<BezierPath> BezierPath::bezierPathWithRect(const QRectF &rect)
{
    auto path = bezierPath();
    path->appendBezierPathWithRect(rect);
    return path;
}

std::shared_ptr<BezierPath> BezierPath::bezierPathWithOvalInRect(const QRectF &rect)
{
    auto path = bezierPath();
    path->appendBezierPathWithOvalInRect(rect);
    return path;
}

std::shared_ptr<BezierPath> BezierPath::bezierPathWithRoundedRect(const QRectF &rect,
                                                                  double xRadius, double yRadius)
{
    auto path = bezierPath();
    path->appendBezierPathWithRoundedRect(rect, xRadius, yRadius);
    return path;
}

void BezierPath::ensureMoveBeforeDrawing(QPointF fallback)
{
    // A segment after a close starts a new subpath at the closed one's
    // start; with no current point at all it starts at its own end.
    if (m_elements.empty())
        moveToPoint(fallback);
    else if (m_elements.back().type == ElementType::ClosePath)
        moveToPoint(m_subpathStart);
}

void BezierPath::moveToPoint(QPointF point)
{
    // An element has room for three points; a move or line uses the first and leaves the others at
    // zero.
    m_elements.push_back({ElementType::MoveTo, {point, {}, {}}});
    m_subpathStart = point;
}

void BezierPath::lineToPoint(QPointF point)
{
    // On an empty path a line to (5, 5) becomes a move to (5, 5) and a line of no length, so the
    // list does not begin with a segment.
    ensureMoveBeforeDrawing(point);
    m_elements.push_back({ElementType::LineTo, {point, {}, {}}});
}

void BezierPath::curveToPoint(QPointF end, QPointF control1, QPointF control2)
{
    ensureMoveBeforeDrawing(end);
    // Stored in the order control, control, end, while the parameters put the end first. Code that
    // replays or reads a curve has to swap them accordingly.
    m_elements.push_back({ElementType::CurveTo, {control1, control2, end}});
}

void BezierPath::closePath()
{
    if (m_elements.empty())
        return;
    // The subpath's start is kept with the element and m_subpathStart stays unchanged, so
    // currentPoint and a following segment both continue from there. Closing an empty path records
    // nothing.
    m_elements.push_back({ElementType::ClosePath, {m_subpathStart, {}, {}}});
}

void BezierPath::relativeMoveToPoint(QPointF offset)
{
    // On an empty path the current point is the origin, so the offset then serves as an absolute
    // position.
    moveToPoint(currentPoint() + offset);
}

void BezierPath::relativeLineToPoint(QPointF offset)
{
    // On an empty path this adds a move to the offset itself and a line of no length, not a line
    // from the origin.
    lineToPoint(currentPoint() + offset);
}

void BezierPath::removeAllPoints()
{
    // Clears the geometry only: line width, dash, joins and winding rule stay for the next shape.
    m_elements.clear();
    m_subpathStart = QPointF();
}

void BezierPath::appendBezierPath(const BezierPath &path)
{
    const auto elements = path.m_elements; // the path may be this one
    // Replayed through the public calls rather than copied in bulk, so that m_subpathStart follows
    // the appended elements and a later close returns to the right point.
    for (const auto &e : elements) {
        switch (e.type) {
        case ElementType::MoveTo:
            moveToPoint(e.points[0]);
            break;
        case ElementType::LineTo:
            lineToPoint(e.points[0]);
            break;
        case ElementType::CurveTo:
            // The end is in the third slot but is the first parameter.
            curveToPoint(e.points[2], e.points[0], e.points[1]);
            break;
        case ElementType::ClosePath:
            closePath();
            break;
        }
    }
}

void BezierPath::appendBezierPathWithRect(const QRectF &rect)
{
    // Begins with a move of its own, so the rectangle is a separate subpath and is not joined to
    // what came before.
    moveToPoint(rect.topLeft());
    lineToPoint(rect.topRight());
    lineToPoint(rect.bottomRight());
    lineToPoint(rect.bottomLeft());
    closePath();
}

void BezierPath::appendBezierPathWithOvalInRect(const QRectF &rect)
{
    const QPointF center = rect.center();
    const double rx = rect.width() / 2.0;
    const double ry = rect.height() / 2.0;
    // The control distance, as a share of the radius, with which a cubic curve closely follows a
    // quarter circle; it equals 4/3 tan(22.5 degrees), the value arcCurves reaches for a quarter
    // turn.
    const double k = 0.5522847498307936;
    // Starts at the right-hand end of the horizontal axis and goes by way of the largest y. In a
    // 100 by 50 rectangle at the origin that is (100, 25), with the first control point at y = 25
    // + 0.552 * 25, about 38.8.
    moveToPoint(QPointF(center.x() + rx, center.y()));
    curveToPoint(QPointF(center.x(), center.y() + ry),
                 QPointF(center.x() + rx, center.y() + k * ry),
                 QPointF(center.x() + k * rx, center.y() + ry));
    curveToPoint(QPointF(center.x() - rx, center.y()),
                 QPointF(center.x() - k * rx, center.y() + ry),
                 QPointF(center.x() - rx, center.y() + k * ry));
    curveToPoint(QPointF(center.x(), center.y() - ry),
                 QPointF(center.x() - rx, center.y() - k * ry),
                 QPointF(center.x() - k * rx, center.y() - ry));
    curveToPoint(QPointF(center.x() + rx, center.y()),
                 QPointF(center.x() + k * rx, center.y() - ry),
                 QPointF(center.x() + rx, center.y() - k * ry));
    closePath();
}

void BezierPath::appendBezierPathWithRoundedRect(const QRectF &rect, double xRadius, double yRadius)
{
    // Half the side is the limit, or opposite corners would overlap: a radius of 30 on a width of
    // 40 becomes 20, and the straight part between the corners shrinks to no length.
    const double rx = std::clamp(xRadius, 0.0, rect.width() / 2.0);
    const double ry = std::clamp(yRadius, 0.0, rect.height() / 2.0);
    // A corner with either radius zero has no curve, so the plain rectangle is used, starting at
    // the top left.
    if (rx <= 0.0 || ry <= 0.0) {
        appendBezierPathWithRect(rect);
        return;
    }
    const double k = 0.5522847498307936;
    const double l = rect.left(), t = rect.top(), r = rect.right(), b = rect.bottom();
    // Starts after the top left corner and alternates an edge with a corner; the last curve ends
    // on this same point before the close.
    moveToPoint(QPointF(l + rx, t));
    lineToPoint(QPointF(r - rx, t));
    curveToPoint(QPointF(r, t + ry), QPointF(r - rx + k * rx, t), QPointF(r, t + ry - k * ry));
    lineToPoint(QPointF(r, b - ry));
    curveToPoint(QPointF(r - rx, b), QPointF(r, b - ry + k * ry), QPointF(r - rx + k * rx, b));
    lineToPoint(QPointF(l + rx, b));
    curveToPoint(QPointF(l, b - ry), QPointF(l + rx - k * rx, b), QPointF(l, b - ry + k * ry));
    lineToPoint(QPointF(l, t + ry));
    curveToPoint(QPointF(l + rx, t), QPointF(l, t + ry - k * ry), QPointF(l + rx - k * rx, t));
    closePath();
}

void BezierPath::appendBezierPathWithArcWithCenter(QPointF center, double radius, double startAngle,
                                                   double endAngle, bool clockwise)
{
    // Angles come in degrees here, while arcCurves works in radians.
    const double toRadians = std::numbers::pi / 180.0;
    const auto arc = detail::arcCurves(center, radius, startAngle * toRadians, endAngle * toRadians,
                                       clockwise);
    // On a path that already has elements the arc is joined on by a straight line. After a close
    // that line leaves from the closed subpath's start, because lineToPoint puts a move there.
    if (m_elements.empty())
        moveToPoint(arc.start);
    else
        lineToPoint(arc.start);
    // Equal start and end angles give no curves, so just the start point has been added. From 0 to
    // 90 degrees, counter-clockwise with radius 10 about the origin, a single curve ends at (0,
    // 10).
    for (const auto &curve : arc.curves)
        curveToPoint(curve[2], curve[0], curve[1]);
}

BezierPath::ElementType BezierPath::elementAtIndex(long index, QPointF *points) const
{
    // An index out of range reports a move and leaves the caller's points untouched, so check
    // against elementCount first.
    if (index < 0 || index >= elementCount())
        return ElementType::MoveTo;
    const Element &e = m_elements[static_cast<std::size_t>(index)];
    if (points) {
        // The caller's array needs room for three points when the element may be a curve. For a
        // close, the one point written is the subpath's start.
        const int count = e.type == ElementType::CurveTo ? 3 : 1;
        for (int i = 0; i < count; ++i)
            points[i] = e.points[static_cast<std::size_t>(i)];
    }
    return e.type;
}

QPointF BezierPath::currentPoint() const
{
    if (m_elements.empty())
        return QPointF();
    const Element &last = m_elements.back();
    switch (last.type) {
    case ElementType::CurveTo:
        // The curve's end, not its first control point.
        return last.points[2];
    case ElementType::ClosePath:
        return m_subpathStart;
    default:
        return last.points[0];
    }
}

QRectF BezierPath::bounds() const
{
    // The box of the curve itself. A curve from (0, 0) to (10, 0) with controls (0, 10) and (10,
    // 10) is 7.5 high here, but 10 high in controlPointBounds.
    return toPainterPath().boundingRect();
}

QRectF BezierPath::controlPointBounds() const
{
    return toPainterPath().controlPointRect();
}

bool BezierPath::containsPoint(QPointF point) const
{
    // Depends on the winding rule, which toPainterPath passes on: a hole under the even-odd rule
    // may count as inside under the other.
    return toPainterPath().contains(point);
}

void BezierPath::transformUsingAffineTransform(const QTransform &transform)
{
    // Slots that an element does not use are mapped too; they are not read. Line width and dash
    // lengths are not scaled.
    for (auto &e : m_elements)
        for (auto &p : e.points)
            p = transform.map(p);
    // Without this a later close, or a segment after one, would go back to the point's old place.
    m_subpathStart = transform.map(m_subpathStart);
}

void BezierPath::setLineDash(std::vector<double> pattern, double phase)
{
    m_dashPattern = std::move(pattern);
    m_dashPhase = phase;
}

QPainterPath BezierPath::toPainterPath() const
{
    QPainterPath path;
    // Set explicitly, since a new QPainterPath fills by the odd-even rule.
    path.setFillRule(m_windingRule == WindingRule::EvenOdd ? Qt::OddEvenFill : Qt::WindingFill);
    for (const auto &e : m_elements) {
        switch (e.type) {
        case ElementType::MoveTo:
            path.moveTo(e.points[0]);
            break;
        case ElementType::LineTo:
            path.lineTo(e.points[0]);
            break;
        case ElementType::CurveTo:
            // Same order as stored: both controls, then the end.
            path.cubicTo(e.points[0], e.points[1], e.points[2]);
            break;
        case ElementType::ClosePath:
            path.closeSubpath();
            break;
        }
    }
    return path;
}

QPen BezierPath::strokePen(const QColor &color) const
{
    QPen pen(color);
    pen.setWidthF(m_lineWidth);
    pen.setMiterLimit(m_miterLimit);
    // Join and cap are both set in full because QPen starts out with a bevel join and a square
    // cap.
    switch (m_lineJoin) {
    case LineJoinStyle::Miter:
        pen.setJoinStyle(Qt::MiterJoin);
        break;
    case LineJoinStyle::Round:
        pen.setJoinStyle(Qt::RoundJoin);
        break;
    case LineJoinStyle::Bevel:
        pen.setJoinStyle(Qt::BevelJoin);
        break;
    }
    switch (m_lineCap) {
    case LineCapStyle::Butt:
        pen.setCapStyle(Qt::FlatCap);
        break;
    case LineCapStyle::Round:
        pen.setCapStyle(Qt::RoundCap);
        break;
    case LineCapStyle::Square:
        pen.setCapStyle(Qt::SquareCap);
        break;
    }
    // Qt counts dash lengths in pen widths, so keep this after setWidthF, where the pen already
    // has its width.
    detail::setDashPattern(pen, m_dashPattern, m_dashPhase);
    return pen;
}

void BezierPath::fill() const
{
    // With no current context the drawing and clipping calls do nothing.
    if (auto *context = GraphicsContext::current())
        context->fillPath(toPainterPath());
}

void BezierPath::stroke() const
{
    // The colour comes from the context; width, joins, caps and dash come from the path.
    if (auto *context = GraphicsContext::current())
        context->strokePath(toPainterPath(), strokePen(context->strokeColor().toQColor()));
}

void BezierPath::addClip() const
{
    if (auto *context = GraphicsContext::current())
        context->clipToPath(toPainterPath());
}

void BezierPath::setClip() const
{
    // Goes straight to the painter to replace its clip, so areas clipped earlier no longer limit
    // the drawing.
    if (auto *context = GraphicsContext::current())
        context->painter().setClipPath(toPainterPath(), Qt::ReplaceClip);
}

void BezierPath::copySettingsTo(BezierPath &other) const
{
    // Takes the elements and the subpath's start along with the line settings, so the other path's
    // own geometry is overwritten. A new field must be added here or copies lose it.
    other.m_elements = m_elements;
    other.m_subpathStart = m_subpathStart;
    other.m_lineWidth = m_lineWidth;
    other.m_lineJoin = m_lineJoin;
    other.m_lineCap = m_lineCap;
    other.m_miterLimit = m_miterLimit;
    other.m_windingRule = m_windingRule;
    other.m_dashPattern = m_dashPattern;
    other.m_dashPhase = m_dashPhase;
}

std::shared_ptr<BezierPath> BezierPath::copy() const
{
    auto path = make<BezierPath>();
    copySettingsTo(*path);
    return path;
}

// --- Messages ---------------------------------------------------------------

namespace {
using Kind = MethodTable::Kind;

template<typename T>
T arg(const MessageArguments &arguments, std::size_t index)
{
    return messageArgument<T>(arguments, index);
}

BezierPath *self(Object *receiver)
{
    // Null when the receiver is absent or is some other kind of object.
    return dynamic_cast<BezierPath *>(receiver);
}

void addInstance(MethodTable &table, const char *selector,
                 std::function<std::any(BezierPath &, const MessageArguments &)> body)
{
    table.addMethod(Kind::Instance, selector,
                    [body = std::move(body)](Object *receiver, const MessageArguments &args) {
                        // A receiver that is no BezierPath gets an empty result and the body is
                        // not run, so the bodies can take a reference.
                        BezierPath *path = self(receiver);
                        return path ? body(*path, args) : std::any();
                    });
}

void registerPrimitives(MethodTable &t)
{
    // In the selectors below each colon stands for one argument, read by its position from 0.
    // Methods without a result return an empty std::any.
    addInstance(t, "moveToPoint:", [](BezierPath &p, const MessageArguments &a) {
        p.moveToPoint(arg<QPointF>(a, 0));
        return std::any();
    });
    addInstance(t, "lineToPoint:", [](BezierPath &p, const MessageArguments &a) {
        p.lineToPoint(arg<QPointF>(a, 0));
        return std::any();
    });
    addInstance(t, "curveToPoint:controlPoint1:controlPoint2:",
                [](BezierPath &p, const MessageArguments &a) {
                    // Here the selector, the arguments and the method agree on the order: end
                    // first, then the controls.
                    p.curveToPoint(arg<QPointF>(a, 0), arg<QPointF>(a, 1), arg<QPointF>(a, 2));
                    return std::any();
                });
    addInstance(t, "closePath", [](BezierPath &p, const MessageArguments &) {
        p.closePath();
        return std::any();
    });
    addInstance(t, "removeAllPoints", [](BezierPath &p, const MessageArguments &) {
        p.removeAllPoints();
        return std::any();
    });
    addInstance(t, "appendBezierPath:", [](BezierPath &p, const MessageArguments &a) {
        // A null path is ignored, as the call below dereferences it.
        if (auto other = arg<std::shared_ptr<BezierPath>>(a, 0))
            p.appendBezierPath(*other);
        return std::any();
    });
    addInstance(t, "appendBezierPathWithRect:", [](BezierPath &p, const MessageArguments &a) {
        p.appendBezierPathWithRect(arg<QRectF>(a, 0));
        return std::any();
    });
    addInstance(t, "appendBezierPathWithOvalInRect:", [](BezierPath &p, const MessageArguments &a) {
        p.appendBezierPathWithOvalInRect(arg<QRectF>(a, 0));
        return std::any();
    });
    addInstance(t, "appendBezierPathWithRoundedRect:xRadius:yRadius:",
                [](BezierPath &p, const MessageArguments &a) {
                    p.appendBezierPathWithRoundedRect(arg<QRectF>(a, 0), arg<double>(a, 1),
                                                      arg<double>(a, 2));
                    return std::any();
                });
    addInstance(t, "appendBezierPathWithArcWithCenter:radius:startAngle:endAngle:clockwise:",
                [](BezierPath &p, const MessageArguments &a) {
                    p.appendBezierPathWithArcWithCenter(arg<QPointF>(a, 0), arg<double>(a, 1),
                                                        arg<double>(a, 2), arg<double>(a, 3),
                                                        arg<bool>(a, 4));
                    return std::any();
                });
    addInstance(t, "transformUsingAffineTransform:", [](BezierPath &p, const MessageArguments &a) {
        p.transformUsingAffineTransform(arg<QTransform>(a, 0));
        return std::any();
    });
    addInstance(t, "fill", [](BezierPath &p, const MessageArguments &) {
        p.fill();
        return std::any();
    });
    addInstance(t, "stroke", [](BezierPath &p, const MessageArguments &) {
        p.stroke();
        return std::any();
    });
    addInstance(t, "addClip", [](BezierPath &p, const MessageArguments &) {
        p.addClip();
        return std::any();
    });
    addInstance(t, "setClip", [](BezierPath &p, const MessageArguments &) {
        p.setClip();
        return std::any();
    });
    addInstance(t, "elementCount",
                [](BezierPath &p, const MessageArguments &) { return std::any(p.elementCount()); });
    addInstance(t, "isEmpty",
                [](BezierPath &p, const MessageArguments &) { return std::any(p.isEmpty()); });
    addInstance(t, "currentPoint",
                [](BezierPath &p, const MessageArguments &) { return std::any(p.currentPoint()); });
    addInstance(t, "bounds",
                [](BezierPath &p, const MessageArguments &) { return std::any(p.bounds()); });
    addInstance(t, "lineWidth",
                [](BezierPath &p, const MessageArguments &) { return std::any(p.lineWidth()); });
    addInstance(t, "setLineWidth:", [](BezierPath &p, const MessageArguments &a) {
        p.setLineWidth(arg<double>(a, 0));
        return std::any();
    });
    addInstance(t, "windingRule", [](BezierPath &p, const MessageArguments &) {
        // Passed as a long in both directions. The setter does not check the number: toPainterPath
        // treats whatever is not EvenOdd as winding.
        return std::any(static_cast<long>(p.windingRule()));
    });
    addInstance(t, "setWindingRule:", [](BezierPath &p, const MessageArguments &a) {
        p.setWindingRule(static_cast<BezierPath::WindingRule>(arg<long>(a, 0)));
        return std::any();
    });
    // The result holds a shared pointer to BezierPath, the same type that appendBezierPath: asks
    // for.
    addInstance(t, "copy",
                [](BezierPath &p, const MessageArguments &) { return std::any(p.copy()); });

    // Class methods ignore the receiver, which performClassMethod passes as null.
    t.addMethod(Kind::Class, "bezierPath", [](Object *, const MessageArguments &) {
        return std::any(BezierPath::bezierPath());
    });
    t.addMethod(Kind::Class, "bezierPathWithRect:", [](Object *, const MessageArguments &a) {
        return std::any(BezierPath::bezierPathWithRect(arg<QRectF>(a, 0)));
    });
    t.addMethod(Kind::Class, "bezierPathWithOvalInRect:", [](Object *, const MessageArguments &a) {
        return std::any(BezierPath::bezierPathWithOvalInRect(arg<QRectF>(a, 0)));
    });
    t.addMethod(Kind::Class, "bezierPathWithRoundedRect:xRadius:yRadius:",
                [](Object *, const MessageArguments &a) {
                    return std::any(BezierPath::bezierPathWithRoundedRect(
                        arg<QRectF>(a, 0), arg<double>(a, 1), arg<double>(a, 2)));
                });
}
} // namespace

MethodTable &BezierPath::methodTable()
{
    // Built once, on the first call, and never deleted, so references to it stay valid even while
    // static objects are destroyed at exit.
    static MethodTable *table = [] {
        auto *t = new MethodTable("NSBezierPath");
        registerPrimitives(*t);
        return t;
    }();
    return *table;
}

bool BezierPath::respondsToSelector(const std::string &selector) const
{
    // Asks about instance methods; the factories are registered under Kind::Class and are reached
    // through performClassMethod.
    return classMethodTable().respondsTo(Kind::Instance, selector);
}

std::optional<std::any> BezierPath::perform(const std::string &selector,
                                            const MessageArguments &args)
{
    return classMethodTable().send(this, Kind::Instance, selector, args);
}

std::optional<std::any> BezierPath::performClassMethod(const std::string &selector,
                                                       const MessageArguments &args)
{
    return methodTable().send(nullptr, Kind::Class, selector, args);
}

} // namespace pfui
