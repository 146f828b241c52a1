#pragma once

#include "pfui/PlatformUIExport.h"

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QTransform>

#include <array>
#include <iosfwd>
#include <optional>
#include <vector>

namespace pfui {

// A path as the platform's low-level drawing layer keeps it: an element list
// of moves, lines, quadratic and cubic curves and closes. Unlike
// QPainterPath it keeps quadratic curves and close elements as elements, so
// code that walks a path sees what was built.
class PFUI_EXPORT GraphicsPath
{
public:
    enum class ElementType {
        MoveToPoint,
        AddLineToPoint,
        AddQuadCurveToPoint,
        AddCurveToPoint,
        CloseSubpath
    };

    struct Element
    {
        ElementType type = ElementType::MoveToPoint;
        // Move and line: points[0]. Quadratic: control, end. Cubic: control
        // 1, control 2, end.
        std::array<QPointF, 3> points {};
        bool operator==(const Element &other) const = default;
    };

    GraphicsPath() = default;

    void moveTo(QPointF point);
    void addLineTo(QPointF point);
    void addQuadCurveTo(QPointF control, QPointF end);
    void addCurveTo(QPointF control1, QPointF control2, QPointF end);
    void closeSubpath();
    void addRect(const QRectF &rect);
    void addEllipseInRect(const QRectF &rect);
    // An arc around the centre from the start to the end angle (radians);
    // clockwise sweeps towards decreasing angles. Joined to the current
    // point by a line when there is one.
    void addArc(QPointF center, double radius, double startAngle, double endAngle, bool clockwise);

    bool isEmpty() const { return m_elements.empty(); }
    const std::vector<Element> &elements() const { return m_elements; }
    std::optional<QPointF> currentPoint() const;
    // The smallest rectangle holding every point, control points included.
    QRectF boundingBox() const;

    GraphicsPath transformed(const QTransform &transform) const;
    QPainterPath toPainterPath(Qt::FillRule rule = Qt::WindingFill) const;

    bool operator==(const GraphicsPath &other) const = default;

private:
    std::vector<Element> m_elements;
    QPointF m_subpathStart;
};

PFUI_EXPORT std::ostream &operator<<(std::ostream &out, const GraphicsPath &path);

} // namespace pfui
