/*
 * Draws a set of evenly spaced, dashed horizontal lines as one shape path. Both setters and each
 * layout pass end in redraw(), which rebuilds the whole path from the current bounds, so a resize
 * needs no extra handling.
 */
#include <Lumenkit/_LMLineGraphGridLayer.h>

#include <cmath>

void _LMLineGraphGridLayer::finishInit()
{
    pfui::ShapeLayer::finishInit();
    _applyDefaultPathStyle();
}

void _LMLineGraphGridLayer::_applyDefaultPathStyle()
{
    setLineWidth(1.0);
    setLineJoin(LineJoin::Miter);
    setLineDashPattern({1.0, 3.0});
    setLineDashPhase(3.0);
    setFillColor(pfui::Color::clear());
    setMasksToBounds(true);
}

void _LMLineGraphGridLayer::setNumberOfLines(long count)
{
    m_numberOfLines = count;
    _propertyChanged();
}

void _LMLineGraphGridLayer::setGridColor(const pfui::Color &color)
{
    m_gridColor = color;
    _propertyChanged();
}

void _LMLineGraphGridLayer::_propertyChanged()
{
    redraw();
}

void _LMLineGraphGridLayer::layoutSublayers()
{
    pfui::ShapeLayer::layoutSublayers();
    redraw();
}

void _LMLineGraphGridLayer::redraw()
{
    setStrokeColor(m_gridColor);
    m_gridPath = pfui::GraphicsPath();
    const double width = bounds().width();
    // The lines cut the height into one band more than there are lines: height 100 with 4 lines
    // gives step 20 and lines at 20, 40, 60 and 80.
    const float step
        = static_cast<float>(bounds().height() / static_cast<double>(m_numberOfLines + 1));
    for (long i = 1; i <= m_numberOfLines; ++i) {
        const double y = std::round(static_cast<double>(i) * static_cast<double>(step));
        m_gridPath.moveTo(QPointF(0.0, y));
        m_gridPath.addLineTo(QPointF(width, y));
    }
    setPath(m_gridPath);
}
