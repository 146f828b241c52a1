#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/GraphicsPath.h>
#include <pfui/MethodTable.h>
#include <pfui/Object.h>

#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QRectF>
#include <QTransform>

#include <array>
#include <memory>
#include <vector>

namespace pfui {

class Color;

// The platform's drawing path object: an element list of moves, lines,
// cubic curves and closes, with its own stroke settings, filled and stroked
// in the current graphics context. Arc angles are in degrees; under the
// stand-in's flipped coordinates a counter-clockwise arc (increasing
// angle) turns clockwise on screen, as it does in a flipped platform view.
//
// Its operations are also reachable by message name through methodTable(),
// where libraries may add, alias and exchange operations.
class PFUI_EXPORT BezierPath : public Object
{
public:
    enum class ElementType { MoveTo = 0, LineTo = 1, CurveTo = 2, ClosePath = 3 };
    enum class WindingRule { NonZero = 0, EvenOdd = 1 };
    enum class LineJoinStyle { Miter = 0, Round = 1, Bevel = 2 };
    enum class LineCapStyle { Butt = 0, Round = 1, Square = 2 };

    struct Element
    {
        ElementType type = ElementType::MoveTo;
        // Move and line: points[0]; curve: control 1, control 2, end.
        std::array<QPointF, 3> points {};
        bool operator==(const Element &other) const = default;
    };

    BezierPath() = default;

    static std::shared_ptr<BezierPath> bezierPath();
    static std::shared_ptr<BezierPath> bezierPathWithRect(const QRectF &rect);
    static std::shared_ptr<BezierPath> bezierPathWithOvalInRect(const QRectF &rect);
    static std::shared_ptr<BezierPath> bezierPathWithRoundedRect(const QRectF &rect, double xRadius,
                                                                 double yRadius);

    void moveToPoint(QPointF point);
    void lineToPoint(QPointF point);
    void curveToPoint(QPointF end, QPointF control1, QPointF control2);
    void closePath();
    void relativeMoveToPoint(QPointF offset);
    void relativeLineToPoint(QPointF offset);
    void removeAllPoints();

    void appendBezierPath(const BezierPath &path);
    void appendBezierPathWithRect(const QRectF &rect);
    void appendBezierPathWithOvalInRect(const QRectF &rect);
    void appendBezierPathWithRoundedRect(const QRectF &rect, double xRadius, double yRadius);
    void appendBezierPathWithArcWithCenter(QPointF center, double radius, double startAngle,
                                           double endAngle, bool clockwise = false);

    long elementCount() const { return static_cast<long>(m_elements.size()); }
    // The element's type; its points go to `points` (up to three).
    ElementType elementAtIndex(long index, QPointF *points = nullptr) const;
    const std::vector<Element> &elements() const { return m_elements; }
    bool isEmpty() const { return m_elements.empty(); }
    QPointF currentPoint() const;
    bool hasCurrentPoint() const { return !m_elements.empty(); }
    QRectF bounds() const;
    QRectF controlPointBounds() const;
    bool containsPoint(QPointF point) const;

    void transformUsingAffineTransform(const QTransform &transform);

    double lineWidth() const { return m_lineWidth; }
    void setLineWidth(double width) { m_lineWidth = width; }
    LineJoinStyle lineJoinStyle() const { return m_lineJoin; }
    void setLineJoinStyle(LineJoinStyle style) { m_lineJoin = style; }
    LineCapStyle lineCapStyle() const { return m_lineCap; }
    void setLineCapStyle(LineCapStyle style) { m_lineCap = style; }
    double miterLimit() const { return m_miterLimit; }
    void setMiterLimit(double limit) { m_miterLimit = limit; }
    WindingRule windingRule() const { return m_windingRule; }
    void setWindingRule(WindingRule rule) { m_windingRule = rule; }
    void setLineDash(std::vector<double> pattern, double phase);
    const std::vector<double> &lineDashPattern() const { return m_dashPattern; }
    double lineDashPhase() const { return m_dashPhase; }

    // Drawing in the current graphics context with its colours.
    void fill() const;
    void stroke() const;
    // Intersects the current clip with the path / replaces the clip by it.
    void addClip() const;
    void setClip() const;

    QPainterPath toPainterPath() const;
    // The pen this path strokes with, in the colour.
    QPen strokePen(const QColor &color) const;
    // A new path with the same elements and settings, of this path's class.
    virtual std::shared_ptr<BezierPath> copy() const;

    // Named operations of the class: "moveToPoint:", "lineToPoint:",
    // "curveToPoint:controlPoint1:controlPoint2:", "closePath",
    // "appendBezierPath:", ... (instance) and "bezierPath",
    // "bezierPathWithRect:", "bezierPathWithRoundedRect:xRadius:yRadius:"
    // (class). Arguments travel as QPointF, QRectF, double, bool, QTransform,
    // std::shared_ptr<BezierPath> and GraphicsPath.
    static MethodTable &methodTable();
    // The table of the receiver's class (a subclass's own table).
    virtual MethodTable &classMethodTable() const { return methodTable(); }
    bool respondsToSelector(const std::string &selector) const;
    std::optional<std::any> perform(const std::string &selector, const MessageArguments &args = {});
    static std::optional<std::any> performClassMethod(const std::string &selector,
                                                      const MessageArguments &args = {});

protected:
    void copySettingsTo(BezierPath &other) const;

private:
    void ensureMoveBeforeDrawing(QPointF fallback);

    std::vector<Element> m_elements;
    QPointF m_subpathStart;
    double m_lineWidth = 1.0;
    LineJoinStyle m_lineJoin = LineJoinStyle::Miter;
    LineCapStyle m_lineCap = LineCapStyle::Butt;
    double m_miterLimit = 10.0;
    WindingRule m_windingRule = WindingRule::NonZero;
    std::vector<double> m_dashPattern;
    double m_dashPhase = 0.0;
};

} // namespace pfui
