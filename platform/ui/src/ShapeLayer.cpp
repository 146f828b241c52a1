/*
 * A layer that fills and strokes one path. The setters store a value and request a redraw; the
 * values are put together in renderOwnContent when the layer is drawn. The fill covers the whole
 * path, while the stroke can be limited to a stretch of it by strokeStart and strokeEnd, which are
 * read for the given time. partialPath cuts out that stretch.
 */
#include "DashPattern.h"

#include <pfui/ShapeLayer.h>

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace pfui {

std::shared_ptr<ShapeLayer> ShapeLayer::layer()
{
    return make<ShapeLayer>();
}

void ShapeLayer::setPath(const GraphicsPath &path)
{
    m_path = path;
    requestRedraw();
}

// No colour means no fill; the stroke colour works the same way.
void ShapeLayer::setFillColor(const std::optional<Color> &color)
{
    m_fillColor = color;
    requestRedraw();
}

void ShapeLayer::setStrokeColor(const std::optional<Color> &color)
{
    m_strokeColor = color;
    requestRedraw();
}

void ShapeLayer::setLineWidth(double width)
{
    // Stored as given; a width of zero or less turns the stroke off when drawing.
    m_lineWidth = width;
    requestRedraw();
}

void ShapeLayer::setLineJoin(LineJoin join)
{
    m_lineJoin = join;
    requestRedraw();
}

void ShapeLayer::setLineCap(LineCap cap)
{
    m_lineCap = cap;
    requestRedraw();
}

void ShapeLayer::setLineDashPattern(const std::vector<double> &pattern)
{
    m_dashPattern = pattern;
    requestRedraw();
}

void ShapeLayer::setLineDashPhase(double phase)
{
    m_dashPhase = phase;
    requestRedraw();
}

void ShapeLayer::setUsesEvenOddFillRule(bool flag)
{
    m_evenOdd = flag;
    requestRedraw();
}

// Measures the path as one length across all its subpaths. With two subpaths 100 long, 0.25 to
// 0.75 means 50 to 150: the second half of the first and the first half of the second. An empty or
// reversed range gives an empty path.
QPainterPath ShapeLayer::partialPath(const QPainterPath &path, double start, double end)
{
    start = std::clamp(start, 0.0, 1.0);
    end = std::clamp(end, 0.0, 1.0);
    QPainterPath result;
    if (end <= start)
        return result;
    // Curves become short straight pieces here, so lengths are sums of straight distances and the
    // result holds lines only.
    const auto polygons = path.toSubpathPolygons();
    double total = 0.0;
    for (const auto &polygon : polygons)
        for (int i = 1; i < polygon.size(); ++i)
            total += std::hypot(polygon[i].x() - polygon[i - 1].x(),
                                polygon[i].y() - polygon[i - 1].y());
    const double from = start * total;
    const double to = end * total;
    double walked = 0.0;
    for (const auto &polygon : polygons) {
        // Starts afresh for each subpath, so no line joins the end of one to the start of the
        // next.
        bool drawing = false;
        for (int i = 1; i < polygon.size(); ++i) {
            const QPointF a = polygon[i - 1];
            const QPointF b = polygon[i];
            const double length = std::hypot(b.x() - a.x(), b.y() - a.y());
            const double segStart = walked;
            const double segEnd = walked + length;
            walked = segEnd;
            // Skipping pieces of no length also keeps at() from dividing by zero.
            if (length <= 0.0 || segEnd < from || segStart > to) {
                drawing = false;
                continue;
            }
            // Turns a distance along the path into a point on this piece: on a piece from 40 to
            // 60, distance 50 is its middle.
            auto at = [&](double distance) {
                const double t = std::clamp((distance - segStart) / length, 0.0, 1.0);
                return a + (b - a) * t;
            };
            const QPointF p0 = at(std::max(from, segStart));
            const QPointF p1 = at(std::min(to, segEnd));
            // Only the first piece of a stretch moves; later ones continue the line, so the pen
            // can join them.
            if (!drawing)
                result.moveTo(p0);
            result.lineTo(p1);
            drawing = true;
        }
    }
    return result;
}

void ShapeLayer::renderOwnContent(QPainter &painter, double time)
{
    QPainterPath path = m_path.toPainterPath(m_evenOdd ? Qt::OddEvenFill : Qt::WindingFill);
    if (m_fillColor && m_fillColor->alphaComponent() > 0.0)
        painter.fillPath(path, m_fillColor->toQColor());
    if (!m_strokeColor || m_lineWidth <= 0.0)
        return;
    const double start = presentationValue("strokeStart", time);
    const double end = presentationValue("strokeEnd", time);
    // A full range keeps the original path, with its true curves and closed corners.
    if (start > 0.0 || end < 1.0)
        path = partialPath(path, start, end);
    QPen pen(m_strokeColor->toQColor());
    pen.setWidthF(m_lineWidth);
    pen.setJoinStyle(m_lineJoin == LineJoin::Round       ? Qt::RoundJoin
                         : m_lineJoin == LineJoin::Bevel ? Qt::BevelJoin
                                                         : Qt::MiterJoin);
    pen.setCapStyle(m_lineCap == LineCap::Round        ? Qt::RoundCap
                        : m_lineCap == LineCap::Square ? Qt::SquareCap
                                                       : Qt::FlatCap);
    // The dashes go on after width, join and cap are set, and run along the shortened path when
    // there is one.
    detail::setDashPattern(pen, m_dashPattern, m_dashPhase);
    painter.strokePath(path, pen);
}

} // namespace pfui
