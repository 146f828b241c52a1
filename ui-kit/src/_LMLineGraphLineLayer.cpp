/*
 * Plots a growing series of samples as a line that moves left once it outgrows the layer.
 * addValue() normally appends one segment to the path, while redraw() rebuilds it from the newest
 * samples that fit. m_values holds the history and m_displayedValues the samples already in the
 * path, so the two must be changed together with m_linePath in mind. Scaling and scrolling are
 * applied only to the path handed to the layer.
 */
#include <Lumenkit/_LMLineGraphLineLayer.h>

#include <QTransform>

#include <algorithm>
#include <cmath>

namespace {
// The closest two samples may sit, in points.
constexpr double kMinimumPointsDistance = 10.0;
} // namespace

_LMLineGraphLineLayer::_LMLineGraphLineLayer()
{
    m_values.reserve(1000);
    m_displayedValues.reserve(100);
}

void _LMLineGraphLineLayer::finishInit()
{
    pfui::ShapeLayer::finishInit();
    _applyDefaultPathStyle();
}

void _LMLineGraphLineLayer::_applyDefaultPathStyle()
{
    setLineWidth(m_lineWidthValue);
    setFillColor(pfui::Color::clear());
    setMasksToBounds(true);
}

void _LMLineGraphLineLayer::setPointsDistance(double distance)
{
    m_pointsDistance = distance;
    _propertyChanged();
}

void _LMLineGraphLineLayer::setYScale(double scale)
{
    m_yScale = scale;
    _propertyChanged();
}

void _LMLineGraphLineLayer::setLineColor(const pfui::Color &color)
{
    m_lineColor = color;
    _propertyChanged();
}

void _LMLineGraphLineLayer::_propertyChanged()
{
    redraw();
}

void _LMLineGraphLineLayer::layoutSublayers()
{
    pfui::ShapeLayer::layoutSublayers();
    redraw();
}

long _LMLineGraphLineLayer::maxVisiblePoints() const
{
    const float columns = static_cast<float>(bounds().width() / m_pointsDistance);
    // Only a distance of 0 set from outside gets here; one sample then
    // fills the layer.
    if (!std::isfinite(columns))
        return 1;
    // The extra one counts the sample at x = 0: width 100 at distance 10 has 10 columns and 11
    // samples.
    return std::lround(columns) + 1;
}

double _LMLineGraphLineLayer::_calculateXTranslation() const
{
    // There is no shift until more samples are drawn than fit; after that the path moves left by
    // whole steps.
    const long excess = static_cast<long>(m_displayedValues.size()) - maxVisiblePoints();
    if (excess > 0)
        return -static_cast<double>(excess + 1) * m_pointsDistance;
    return 0.0;
}

double _LMLineGraphLineLayer::_calculateYTranslation() const
{
    // Keeps the bottom edge in place under scaling: at height 100 and scale 0.5 the shift is 50,
    // so y = 100 maps to 50 + 50 = 100.
    return bounds().height() * (1.0 - m_yScale);
}

void _LMLineGraphLineLayer::_applyPathTransformations()
{
    QTransform transform;
    const double x = _calculateXTranslation();
    const double y = _calculateYTranslation();
    // Qt applies the last operation first: points are scaled, then shifted.
    if (x != 0.0 || y != 0.0)
        transform.translate(x, y);
    if (m_yScale != 1.0)
        transform.scale(1.0, m_yScale);
    // m_linePath itself stays untransformed, because _drawValue() appends later segments in
    // unscaled, unshifted coordinates.
    setPath(transform.isIdentity() ? m_linePath : m_linePath.transformed(transform));
}

void _LMLineGraphLineLayer::_drawValue(double value, bool applyPathTransformations)
{
    const double height = bounds().height();
    const std::size_t count = m_displayedValues.size();
    const QPointF point(static_cast<double>(count) * m_pointsDistance,
                        height * (static_cast<double>(m_maxValue) - value));
    if (count == 0) {
        m_linePath.moveTo(point);
    } else {
        // Every segment is a sub-path of its own.
        m_linePath.moveTo(QPointF(static_cast<double>(count - 1) * m_pointsDistance,
                                  height * (1.0 - m_displayedValues.back())));
        m_linePath.addLineTo(point);
    }
    // Stored last, since the code above uses the size and back() to find the previous sample's
    // position.
    m_displayedValues.push_back(value);
    if (applyPathTransformations)
        _applyPathTransformations();
}

void _LMLineGraphLineLayer::redraw()
{
    setStrokeColor(m_lineColor);
    m_linePath = pfui::GraphicsPath();
    m_displayedValues.clear();
    const long visible = maxVisiblePoints();
    auto first = m_values.begin();
    // If everything fits, the whole history is drawn; the check also keeps the iterator from
    // moving before begin().
    if (visible >= 1 && m_values.size() > static_cast<std::size_t>(visible))
        first = m_values.end() - visible;
    for (auto it = first; it != m_values.end(); ++it)
        _drawValue(*it, false);
    _applyPathTransformations();
}

void _LMLineGraphLineLayer::addValue(double value)
{
    m_values.push_back(value);
    const long limit = _visibleValuesMultiplier() * maxVisiblePoints();
    // Past the limit the sample is only stored in m_values; the requested layout pass then
    // redraws, which cuts the path back to the visible samples and includes this one.
    if (static_cast<long>(m_displayedValues.size()) > limit)
        setNeedsLayout();
    else
        _drawValue(value, true);
}

void _LMLineGraphLineLayer::setEstimatedPointsCount(long count)
{
    double distance = kMinimumPointsDistance;
    // The distance never drops below the minimum: width 300 gives 15 for 20 points, but 10 rather
    // than 3 for 100 points. A count below 1 skips the division.
    if (count >= 1)
        distance = std::max(bounds().width() / static_cast<double>(count), kMinimumPointsDistance);
    setPointsDistance(distance);
    redraw();
}

void _LMLineGraphLineLayer::clean()
{
    // Trims only the history, oldest samples first; the drawn path stays as it is until the next
    // redraw.
    const long keep = _visibleValuesMultiplier() * maxVisiblePoints();
    if (keep >= 0 && m_values.size() > static_cast<std::size_t>(keep))
        m_values.erase(m_values.begin(), m_values.end() - static_cast<std::ptrdiff_t>(keep));
}

void _LMLineGraphLineLayer::reset()
{
    m_values.clear();
    m_displayedValues.clear();
    m_yScale = 1.0;
    redraw();
}
