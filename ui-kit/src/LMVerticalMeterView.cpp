/*
 * Draws a vertical level meter with a second column behind it for the maximum. Both columns are
 * MeterLayers that paint their full stack of segments, and a mask on each uncovers the part up to
 * its level. A new value therefore only asks for layout, where layoutSubviews() moves the masks;
 * the segments are repainted when the frame or the colour changes. Theme changes arrive through
 * currentThemeDidChange() and recolour both layers.
 */
#include <Lumenkit/LMThemeManager.h>
#include <Lumenkit/LMVerticalMeterView.h>

#include <pfui/GraphicsContext.h>

#include <algorithm>
#include <cmath>

namespace {
// The height fraction a level uncovers: levels outside 0 ... 1 show as
// empty or full, one that is not a number as empty.
double shownLevel(float level)
{
    // Written as a negated comparison because NaN fails every comparison and so ends up here too.
    if (!(level > 0.0f))
        return 0.0;
    return std::min(static_cast<double>(level), 1.0);
}

// The whole segments of the pitch that fit the height, the last one without
// its gap; none for a pitch that is not positive.
long segmentsFitting(double height, double space, double pitch)
{
    if (!(pitch > 0.0))
        return 0;
    // One space is added to the height because the last segment needs no gap after it. With height
    // 100.6, space 1 and pitch 4 this is (100 + 1) / 4 = 25.25, so 25 segments.
    const double count = std::floor((std::floor(height) + space) / pitch);
    return count > 0.0 ? static_cast<long>(count) : 0;
}
} // namespace

// --- Meter layer ------------------------------------------------------------------

void LMVerticalMeterView::MeterLayer::setSegmentColor(const pfui::Color &color)
{
    m_segmentColor = color;
    setNeedsDisplay();
}

long LMVerticalMeterView::MeterLayer::numberOfSegments(double level) const
{
    return segmentsFitting(bounds().height() * std::min(level, 1.0), m_segmentSpace,
                           segmentPitch());
}

void LMVerticalMeterView::MeterLayer::fillSegments(pfui::GraphicsContext &context, long first,
                                                   long count) const
{
    const QRectF area = bounds();
    context.setFillColor(m_segmentColor);
    for (long i = first; i < first + count; ++i) {
        const double index = static_cast<double>(i);
        // Segment 0 ends at y = height and later ones stack towards y = 0. With height 100,
        // segments of 3 and gaps of 1, segment 0 starts at y = 97 and segment 1 at y = 93.
        const double y = area.height() - (index + 1.0) * m_segmentHeight - index * m_segmentSpace;
        context.fillRect(QRectF(0.0, y, area.width(), m_segmentHeight));
    }
}

void LMVerticalMeterView::MeterLayer::setFrame(const QRectF &frame)
{
    // layoutSubviews() sets the frame on every pass, even when just a level changed. Returning
    // early avoids a repaint each time.
    if (frame == this->frame())
        return;
    pfui::Layer::setFrame(frame);
    setNeedsDisplay();
}

void LMVerticalMeterView::MeterLayer::drawInContext(pfui::GraphicsContext &context)
{
    const QRectF area = bounds();
    // Clears earlier drawing, so the gaps between segments stay transparent.
    context.clearRect(area);
    fillSegments(context, 0, segmentsFitting(area.height(), m_segmentSpace, segmentPitch()));
}

// --- Meter view -------------------------------------------------------------------

LMVerticalMeterView::LMVerticalMeterView(const QRectF &frame)
    : LMThemeView(frame)
    , m_meterLayer(pfui::make<MeterLayer>())
    , m_meterMaxLayer(pfui::make<MeterLayer>())
{ }

LMVerticalMeterView::LMVerticalMeterView(const pfui::Coder &coder)
    : LMThemeView(coder)
    , m_meterLayer(pfui::make<MeterLayer>())
    , m_meterMaxLayer(pfui::make<MeterLayer>())
{ }

void LMVerticalMeterView::didInit()
{
    LMThemeView::didInit();
    setBackgroundColor(pfui::Color::clear());
    const auto theme = LMThemeManager::defaultManager()->currentTheme();
    setUpLayer(*m_meterLayer, theme->primaryTextColor());
    layer()->addSublayer(m_meterLayer);
    setUpLayer(*m_meterMaxLayer, theme->foregroungColor());
    // The maximum goes below the value, so its colour shows just in the stretch above the current
    // value.
    layer()->insertSublayerBelow(m_meterMaxLayer, m_meterLayer);
}

void LMVerticalMeterView::setUpLayer(MeterLayer &meter, const pfui::Color &color)
{
    meter.setNeedsDisplayOnBoundsChange(true);
    meter.setFrame(bounds());
    meter.setSegmentColor(color);
    auto mask = pfui::Layer::layer();
    // A mask works by its opacity, so the colour only has to be opaque. Its frame is set in
    // layoutSubviews().
    mask->setBackgroundColor(pfui::Color::black());
    meter.setMask(mask);
}

void LMVerticalMeterView::setValue(float value)
{
    m_value = value;
    // With automatic updating the maximum follows rising values and stays when they fall;
    // setMaxValue() can lower it again. A NaN value fails the comparison and leaves it unchanged.
    if (m_autoUpdateMaxValue && m_maxValue < value)
        setMaxValue(value);
    setNeedsLayout();
}

void LMVerticalMeterView::setMaxValue(float value)
{
    m_maxValue = value;
    setNeedsLayout();
}

void LMVerticalMeterView::layoutSubviews()
{
    const QRectF area = bounds();
    const std::pair<MeterLayer *, float> columns[]
        = {{m_meterLayer.get(), m_value}, {m_meterMaxLayer.get(), m_maxValue}};
    for (const auto &[meter, level] : columns) {
        meter->setFrame(area);
        // Height of the uncovered part. In a view 200 high, a level of 0.25 gives 50, so the mask
        // covers y from 150 to 200.
        const double lit = area.height() * shownLevel(level);
        if (auto mask = meter->mask())
            mask->setFrame(QRectF(area.x(), area.height() - lit, area.width(), lit));
    }
}

void LMVerticalMeterView::currentThemeDidChange()
{
    const auto theme = LMThemeManager::defaultManager()->currentTheme();
    m_meterLayer->setSegmentColor(theme->primaryTextColor());
    m_meterMaxLayer->setSegmentColor(theme->foregroungColor());
}

void LMVerticalMeterView::prepareForInterfaceBuilder()
{
    setValue(0.3f);
}
