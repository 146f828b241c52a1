/*
 * Records a path as a list of elements, each a type with room for three points, and turns it into
 * a QPainterPath on request. Rectangles, ellipses and arcs are broken down into the same moves,
 * lines, curves and closes, so queries, transforms and conversion handle just five types. The
 * start of the latest subpath is kept beside the list, since a close element carries no points of
 * its own. How many of the three points count depends on the type, and code that reads them has to
 * respect that.
 */
#include "ArcGeometry.h"

#include <pfui/GraphicsPath.h>

#include <algorithm>
#include <ostream>

namespace pfui {

void GraphicsPath::moveTo(QPointF point)
{
    m_elements.push_back({ElementType::MoveToPoint, {point, {}, {}}});
    // currentPoint() answers with this after a close.
    m_subpathStart = point;
}

void GraphicsPath::addLineTo(QPointF point)
{
    // With nothing to start from, the path begins at the line's own end, which gives a line of no
    // length. The curves below begin at their first control point in the same case.
    if (m_elements.empty())
        moveTo(point);
    m_elements.push_back({ElementType::AddLineToPoint, {point, {}, {}}});
}

void GraphicsPath::addQuadCurveTo(QPointF control, QPointF end)
{
    if (m_elements.empty())
        moveTo(control);
    m_elements.push_back({ElementType::AddQuadCurveToPoint, {control, end, {}}});
}

void GraphicsPath::addCurveTo(QPointF control1, QPointF control2, QPointF end)
{
    if (m_elements.empty())
        moveTo(control1);
    m_elements.push_back({ElementType::AddCurveToPoint, {control1, control2, end}});
}

void GraphicsPath::closeSubpath()
{
    // Kept even on an empty path, so a walk over the elements sees it.
    m_elements.push_back({ElementType::CloseSubpath, {}});
}

void GraphicsPath::addRect(const QRectF &rect)
{
    moveTo(rect.topLeft());
    addLineTo(rect.topRight());
    addLineTo(rect.bottomRight());
    addLineTo(rect.bottomLeft());
    closeSubpath();
}

void GraphicsPath::addEllipseInRect(const QRectF &rect)
{
    QPainterPath ellipse;
    ellipse.addEllipse(rect);
    for (int i = 0; i < ellipse.elementCount(); ++i) {
        const auto e = ellipse.elementAt(i);
        if (e.isMoveTo()) {
            moveTo(e);
        } else if (e.isCurveTo()) {
            // Qt stores a cubic curve as three elements in a row: the first control point, the
            // second and the end. The two after this one are consumed here, hence the extra step
            // of 2.
            addCurveTo(e, ellipse.elementAt(i + 1), ellipse.elementAt(i + 2));
            i += 2;
        } else if (e.isLineTo()) {
            addLineTo(e);
        }
    }
    closeSubpath();
}

void GraphicsPath::addArc(QPointF center, double radius, double startAngle, double endAngle,
                          bool clockwise)
{
    const auto arc = detail::arcCurves(center, radius, startAngle, endAngle, clockwise);
    // An arc added to a path that has elements is joined to it by a straight line; call moveTo()
    // with the arc's start first to keep it separate.
    if (m_elements.empty())
        moveTo(arc.start);
    else
        addLineTo(arc.start);
    for (const auto &curve : arc.curves)
        addCurveTo(curve[0], curve[1], curve[2]);
}

std::optional<QPointF> GraphicsPath::currentPoint() const
{
    if (m_elements.empty())
        return std::nullopt;
    const Element &last = m_elements.back();
    switch (last.type) {
    case ElementType::MoveToPoint:
    case ElementType::AddLineToPoint:
        return last.points[0];
    case ElementType::AddQuadCurveToPoint:
        return last.points[1];
    case ElementType::AddCurveToPoint:
        return last.points[2];
    case ElementType::CloseSubpath:
        // Closing goes back to where the subpath began: after addRect() this is the rectangle's
        // top left corner.
        return m_subpathStart;
    }
    return std::nullopt;
}

// Covers control points as well as end points, so the box can be larger than the drawn curve. A
// quad curve from (0,0) to (10,0) with its control at (5,10) gives a height of 10, though the
// curve itself rises only to 5.
QRectF GraphicsPath::boundingBox() const
{
    // Needed because the zeros below are no real point: without it, a path far from the origin
    // would get a box stretching back to it.
    bool any = false;
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    auto include = [&](QPointF p) {
        if (!any) {
            minX = maxX = p.x();
            minY = maxY = p.y();
            any = true;
            return;
        }
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    };
    for (const auto &e : m_elements) {
        // Unused places in an element hold (0,0) and must not be counted, or a line from (10,10)
        // to (20,20) would get a box starting at the origin.
        const int count = e.type == ElementType::AddCurveToPoint ? 3
            : e.type == ElementType::AddQuadCurveToPoint         ? 2
            : e.type == ElementType::CloseSubpath                ? 0
                                                                 : 1;
        for (int i = 0; i < count; ++i)
            include(e.points[static_cast<std::size_t>(i)]);
    }
    return any ? QRectF(QPointF(minX, minY), QPointF(maxX, maxY)) : QRectF();
}

GraphicsPath GraphicsPath::transformed(const QTransform &transform) const
{
    GraphicsPath result = *this;
    for (auto &e : result.m_elements)
        for (auto &p : e.points)
            p = transform.map(p);
    // Has to move with the elements; otherwise currentPoint() on a closed path would give the
    // place from before the transform.
    result.m_subpathStart = transform.map(m_subpathStart);
    return result;
}

QPainterPath GraphicsPath::toPainterPath(Qt::FillRule rule) const
{
    QPainterPath path;
    // The path itself has no fill rule, so the same elements can be converted once for each rule.
    path.setFillRule(rule);
    for (const auto &e : m_elements) {
        switch (e.type) {
        case ElementType::MoveToPoint:
            path.moveTo(e.points[0]);
            break;
        case ElementType::AddLineToPoint:
            path.lineTo(e.points[0]);
            break;
        case ElementType::AddQuadCurveToPoint:
            path.quadTo(e.points[0], e.points[1]);
            break;
        case ElementType::AddCurveToPoint:
            path.cubicTo(e.points[0], e.points[1], e.points[2]);
            break;
        case ElementType::CloseSubpath:
            path.closeSubpath();
            break;
        }
    }
    return path;
}

std::ostream &operator<<(std::ostream &out, const GraphicsPath &path)
{
    // Indexed by the value of ElementType, so the names must stay in the order of its enumerators.
    static const char *names[] = {"move", "line", "quad", "curve", "close"};
    out << "GraphicsPath{";
    for (const auto &e : path.elements()) {
        out << names[static_cast<int>(e.type)];
        // Prints the first point only, which for a curve is a control point and not its end.
        if (e.type != GraphicsPath::ElementType::CloseSubpath)
            out << "(" << e.points[0].x() << "," << e.points[0].y() << ")";
        out << " ";
    }
    return out << "}";
}

} // namespace pfui
