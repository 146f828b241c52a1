#include <Lumenkit/_LMLineGraphHeaderLayer.h>

#include <pfui/BezierPath.h>
#include <pfui/GraphicsContext.h>
#include <pfui/TextAttributes.h>

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace {
// Distance of the labels from the header's left edge and from the
// horizontal axis.
constexpr double kLabelMargin = 5.0;
constexpr double kAxisWidth = 2.0;
// Room kept between a scale label and the vertical axis, so that the
// antialiased edge of the last digit stays clear of the line.
constexpr double kLabelAxisGap = 2.0;
// The smallest size a scale label is shrunk to.
constexpr double kMinLabelFontSize = 5.0;

struct ScaleLabel
{
    double x;
    pfui::TextAttributes attributes;
};

// A label that fits before the axis stands at the margin. A wider one
// ("0.13", "1200") ends just before the axis instead of being crossed by
// it, and one wider than the whole strip is drawn smaller to fit.
ScaleLabel placeScaleLabel(const std::string &text, pfui::TextAttributes attributes, double right)
{
    double width = pfui::sizeWithAttributes(text, attributes).width();
    if (kLabelMargin + width <= right)
        return {kLabelMargin, attributes};
    for (double size = std::floor(attributes.font.pointSize()) - 1.0;
         width > right && size >= kMinLabelFontSize; size -= 1.0) {
        attributes.font = pfui::Font::boldSystemFontOfSize(size);
        width = pfui::sizeWithAttributes(text, attributes).width();
    }
    return {std::max(0.0, right - width), attributes};
}
} // namespace

_LMLineGraphHeaderLayer::_LMLineGraphHeaderLayer(const QRectF &frame) : LMView(frame)
{ }

_LMLineGraphHeaderLayer::_LMLineGraphHeaderLayer(const pfui::Coder &coder) : LMView(coder)
{ }

void _LMLineGraphHeaderLayer::finishInit()
{
    LMView::finishInit();
    initialize();
}

void _LMLineGraphHeaderLayer::initialize()
{
    setClipsToBounds(true);
    setBackgroundColor(pfui::Color::clear());
}

void _LMLineGraphHeaderLayer::setTextColor(const pfui::Color &color)
{
    m_textColor = color;
    _propertyChanged();
}

void _LMLineGraphHeaderLayer::setAxisColor(const pfui::Color &color)
{
    m_axisColor = color;
    _propertyChanged();
}

const std::vector<std::string> &_LMLineGraphHeaderLayer::defaultYLabels()
{
    static const std::vector<std::string> labels {"0ms", "15", "30", "45", "60"};
    return labels;
}

void _LMLineGraphHeaderLayer::setYLabels(const std::vector<std::string> &labels)
{
    m_yLabels = labels;
    _propertyChanged();
}

void _LMLineGraphHeaderLayer::setXLabels(const std::vector<std::string> &labels)
{
    m_xLabels = labels;
    _propertyChanged();
}

void _LMLineGraphHeaderLayer::setFontSize(double size)
{
    m_fontSize = size;
    _propertyChanged();
}

void _LMLineGraphHeaderLayer::_propertyChanged()
{
    setNeedsDisplay();
}

void _LMLineGraphHeaderLayer::layoutSubviews()
{
    setNeedsDisplay();
}

void _LMLineGraphHeaderLayer::draw(const QRectF &)
{
    if (!pfui::GraphicsContext::current())
        return;
    // A layer-backed view is redrawn whole, so the drawing measures the
    // bounds; Qt may hand over a smaller rectangle, which the clip covers.
    const QRectF area = bounds();
    const double plotHeight = area.height() - m_yPadding;
    m_textColor.setFill();
    drawVerticalScale(plotHeight);
    drawHorizontalLabels(area.width(), plotHeight);
    drawAxes(area.width(), plotHeight);
}

pfui::TextAttributes _LMLineGraphHeaderLayer::labelAttributes() const
{
    pfui::TextAttributes attributes;
    attributes.font = pfui::Font::boldSystemFontOfSize(m_fontSize);
    attributes.foregroundColor = m_textColor;
    return attributes;
}

void _LMLineGraphHeaderLayer::drawVerticalScale(double plotHeight) const
{
    const std::size_t n = m_yLabels.size();
    if (n == 0)
        return;
    const pfui::TextAttributes attributes = labelAttributes();
    const double right = m_xPadding - kAxisWidth / 2.0 - kLabelAxisGap;
    // A single label has no step; it stands at the top.
    const double step = n > 1 ? plotHeight / static_cast<double>(n - 1) : 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string &text = m_yLabels[n - 1 - i];
        const ScaleLabel label = placeScaleLabel(text, attributes, right);
        double y = static_cast<double>(i) * step;
        if (i > 0)
            y -= label.attributes.font.pointSize();
        pfui::drawAtPoint(text, QPointF(label.x, y), label.attributes);
    }
}

void _LMLineGraphHeaderLayer::drawHorizontalLabels(double width, double plotHeight) const
{
    const std::size_t m = m_xLabels.size();
    if (m == 0)
        return;
    const pfui::TextAttributes attributes = labelAttributes();
    const double step = m > 1 ? (width - m_xPadding) / static_cast<double>(m - 1) : 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        const double x = i == 0 ? m_xPadding : static_cast<double>(i) * step;
        pfui::drawAtPoint(m_xLabels[i], QPointF(x, plotHeight + kLabelMargin), attributes);
    }
}

void _LMLineGraphHeaderLayer::drawAxes(double width, double plotHeight) const
{
    pfui::GraphicsContext::saveGraphicsState();
    m_axisColor.setStroke();
    auto axes = pfui::BezierPath::bezierPath();
    axes->setLineWidth(kAxisWidth);
    axes->moveToPoint(QPointF(m_xPadding, 0.0));
    axes->lineToPoint(QPointF(m_xPadding, plotHeight));
    axes->lineToPoint(QPointF(width, plotHeight));
    axes->stroke();
    pfui::GraphicsContext::restoreGraphicsState();
}

bool _LMLineGraphHeaderLayer::drawsOnlyOverInPlace() const
{
    return typeid(*this) == typeid(_LMLineGraphHeaderLayer);
}
