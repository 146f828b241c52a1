/*
 * Plots a running series of millisecond values as a line over a labelled grid. addValue filters
 * each sample, raises the scale when the sample exceeds its top, and hands the line layer a height
 * relative to a reference taken from the first sample. raiseScale then changes a single factor on
 * that layer, so points already handed over need no recalculation. The scale grows until reset()
 * forgets it, while clean() acts on the line layer alone and keeps scale and reference.
 */
#include <Lumenkit/LMLineGraphView.h>

#include <pf/Log.h>
#include <pf/RunLoop.h>
#include <pf/Strings.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <typeinfo>

namespace {
const char *const kLogCategory = "LMLineGraphView";
constexpr double kTestInterval = 0.1;
constexpr double kDefaultPointsDistance = 10.0;

// Whole numbers, as long as the scale's step is at least 1. Below that
// (round trips under a millisecond on a LAN or loopback) whole numbers would
// label every grid line "0": the labels get the fewest decimals that show
// the step, at most three.
int scaleDecimals(float step)
{
    if (!(step > 0.0f) || step >= 1.0f)
        return 0;
    // A step of 0.25 gives ceil(0.602) = 1 decimal, and 0.05 gives ceil(1.301) = 2.
    return std::min(3, static_cast<int>(std::ceil(-std::log10(static_cast<double>(step)))));
}

// "0.4" in every locale, as the ping screen's own millisecond texts.
std::string scaleLabel(float value, int decimals)
{
    return pf::str::format("%.*f", decimals, static_cast<double>(value));
}

// A whole number from 0 to `last`, evenly.
int randomUpTo(int last)
{
    static std::mt19937 generator {std::random_device {}()};
    return std::uniform_int_distribution<int>(0, last)(generator);
}
} // namespace

LMLineGraphView::LMLineGraphView(const QRectF &frame)
    : LMView(frame)
    , m_gridLayer(pfui::make<_LMLineGraphGridLayer>())
    , m_lineLayer(pfui::make<_LMLineGraphLineLayer>())
    , m_headerLayer(pfui::make<_LMLineGraphHeaderLayer>(QRectF()))
{ }

LMLineGraphView::LMLineGraphView(const pfui::Coder &coder)
    : LMView(coder)
    , m_gridLayer(pfui::make<_LMLineGraphGridLayer>())
    , m_lineLayer(pfui::make<_LMLineGraphLineLayer>())
    , m_headerLayer(pfui::make<_LMLineGraphHeaderLayer>(QRectF()))
{ }

LMLineGraphView::~LMLineGraphView()
{
    // The timer would otherwise go on ticking for a view that is gone.
    if (m_testTimer)
        m_testTimer->invalidate();
}

void LMLineGraphView::finishInit()
{
    LMView::finishInit();
    initialize();
}

void LMLineGraphView::initialize()
{
    setWantsLayer(true);
    setClipsToBounds(true);
    layer()->addSublayer(m_gridLayer);
    layer()->addSublayer(m_lineLayer);
    addSubview(m_headerLayer);
    updateSublayersColor();
}

void LMLineGraphView::layoutSubviews()
{
    const QRectF area = bounds();
    const QRectF plot(m_insets.left, m_insets.top, area.width() - m_insets.left - m_insets.right,
                      area.height() - m_insets.top - m_insets.bottom);
    m_gridLayer->setFrame(plot);
    m_lineLayer->setFrame(plot);
    // The header spans the whole view, not just the plot, so its labels have the inset margins to
    // sit in.
    m_headerLayer->setFrame(area);
}

void LMLineGraphView::setColor(const pfui::Color &color)
{
    m_color = color;
    updateSublayersColor();
}

void LMLineGraphView::updateSublayersColor()
{
    m_gridLayer->setGridColor(m_color);
    m_lineLayer->setLineColor(m_color);
    m_headerLayer->setTextColor(m_color);
    m_headerLayer->setAxisColor(m_color);
}

// Puts value at mid-height and twice value at the top: 40 gives the labels 0ms, 20, 40, 60 and 80.
// addValue passes a value above the current top, so the top more than doubles with each raise.
void LMLineGraphView::raiseScale(float value)
{
    m_midValue = value;
    m_maxValue = 2.0f * value;
    const int decimals = scaleDecimals(value * 0.5f);
    m_headerLayer->setYLabels(
        {"0ms", scaleLabel(value * 0.5f, decimals), scaleLabel(value, decimals),
         scaleLabel(2.0f * value - 0.5f * value, decimals), scaleLabel(2.0f * value, decimals)});
    m_headerLayer->setNeedsDisplay();
    // The first sample has no reference yet; addValue sets it right after this call.
    if (!m_firstValueSetted)
        return;
    // A series that began with 0 has no usable reference, so the sample that raises the scale
    // supplies it.
    if (m_lineReference == 0.0f)
        m_lineReference = value;
    // With reference 20 and a new value of 50 the factor is 0.4: the first point, handed over as
    // 0.5, drops to 0.2, which is 20 of 100.
    m_lineLayer->setYScale(static_cast<double>(m_lineReference / value));
}

void LMLineGraphView::addValue(float value)
{
    // The negated comparison rejects NaN along with negatives; infinity is caught by isfinite.
    if (!(value >= 0.0f) || !std::isfinite(value))
        return;
    if (value > m_maxValue)
        raiseScale(value);
    if (!m_firstValueSetted) {
        m_firstValue = value;
        m_firstValueSetted = true;
        m_lineReference = value;
    }
    // A sample of 0 lies on the bottom edge whatever the reference.
    const float normalised = m_lineReference > 0.0f ? value / (2.0f * m_lineReference) : 0.0f;
    m_lineLayer->addValue(static_cast<double>(normalised));
}

void LMLineGraphView::addValues(const std::vector<float> &values)
{
    for (float value : values)
        addValue(value);
}

void LMLineGraphView::setEstimatedValuesCount(long count)
{
    m_lineLayer->setEstimatedPointsCount(count);
}

void LMLineGraphView::setHorizontalHeader(const std::vector<std::string> &labels)
{
    m_headerLayer->setXLabels(labels);
    m_headerLayer->setNeedsDisplay();
}

void LMLineGraphView::clean()
{
    m_lineLayer->clean();
}

void LMLineGraphView::reset()
{
    m_lineLayer->reset();
    m_firstValueSetted = false;
    m_firstValue = 0.0f;
    m_minValue = 0.0f;
    m_midValue = 0.0f;
    m_maxValue = 0.0f;
    m_lineReference = 0.0f;
    m_lineLayer->setPointsDistance(kDefaultPointsDistance);
    setHorizontalHeader({});
}

// After reset() alone the old y labels would stand until the next raise, so the defaults are
// restored here too.
void LMLineGraphView::resetForNewSeries()
{
    reset();
    m_headerLayer->setYLabels(_LMLineGraphHeaderLayer::defaultYLabels());
}

void LMLineGraphView::prepareForInterfaceBuilder()
{
    // On an empty graph the first sample sets the top just above 60, so the later peak of 50 does
    // not rescale the preview.
    const float justAbove30 = std::nextafter(30.0f, std::numeric_limits<float>::infinity());
    addValues({justAbove30, 35, justAbove30, 5, 50, 20, 20, 35, 5, 5, 10, 45, 20});
}

void LMLineGraphView::__runTest()
{
    addValue(static_cast<float>(20 + randomUpTo(9)));
    // A weak reference keeps the repeating timer from holding the view alive, which would prevent
    // the destructor from running and invalidating it.
    std::weak_ptr<LMLineGraphView> weakSelf = sharedAs<LMLineGraphView>();
    auto timer = pf::Timer::create(kTestInterval, true, [weakSelf](pf::Timer &tick) {
        if (auto self = weakSelf.lock())
            self->__test1(tick);
    });
    set_testTimer(timer);
    pf::RunLoop::current()->addSource(timer, pf::kRunLoopCommonModes);
}

void LMLineGraphView::__test1(pf::Timer &)
{
    // Samples run from 40.0 to 49.9; clean and reset each have a 1 in 50 chance per tick.
    addValue(static_cast<float>((randomUpTo(99) / 1000.0 + 0.4) * 100.0));
    if (randomUpTo(49) == 0) {
        m_lineLayer->clean();
        pf::log::info(kLogCategory, "clean");
    }
    if (randomUpTo(49) == 0) {
        reset();
        pf::log::info(kLogCategory, "reset");
    }
}

bool LMLineGraphView::drawsNothing() const
{
    return typeid(*this) == typeid(LMLineGraphView) && drawsNoBackground();
}
