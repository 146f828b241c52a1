/*
 * Shows a row of equal-width bars, one per segment, from stored values between 0 and 1. Setting a
 * value marks only that segment's rectangle for redrawing, and draw() turns the dirty rectangle
 * back into a range of segments and repaints just those. addSegmentValue() fills the row from left
 * to right through its own cursor, which reset() puts back at the start. Colours are read from the
 * current theme at initialisation and again at each theme change.
 */
#include <Lumenkit/LM2DProgressView.h>
#include <Lumenkit/LMThemeManager.h>

#include <pf/Log.h>
#include <pfui/GraphicsContext.h>

#include <algorithm>
#include <cmath>

namespace {
const char *const kLogCategory = "LM2DProgressView";

// A count of zero or less means an empty row; cast directly, a negative count would become a huge
// vector size.
std::size_t storedCount(long numberOfSegments)
{
    return numberOfSegments > 0 ? static_cast<std::size_t>(numberOfSegments) : 0;
}
} // namespace

LM2DProgressView::LM2DProgressView(const QRectF &frame) : LMThemeView(frame)
{ }

LM2DProgressView::LM2DProgressView(const pfui::Coder &coder) : LMThemeView(coder)
{ }

void LM2DProgressView::finishInit()
{
    LMThemeView::finishInit();
    applyThemeColours();
}

void LM2DProgressView::initialize()
{
    applyThemeColours();
}

void LM2DProgressView::currentThemeDidChange()
{
    applyThemeColours();
}

void LM2DProgressView::applyThemeColours()
{
    const auto theme = LMThemeManager::defaultManager()->currentTheme();
    setBackgroundColor(theme->foregroungColor());
    setSegmentsColor(theme->primaryTextColor());
}

void LM2DProgressView::setNumberOfSegments(long count)
{
    m_numberOfSegments = count;
    _numberOfSegmentsDidChange();
}

// Keeps the values that still fit: going from 3 to 5 segments appends two zeros, going from 5 to 3
// drops the last two. The cursor of addSegmentValue() stays where it was.
void LM2DProgressView::_numberOfSegmentsDidChange()
{
    std::vector<double> values(storedCount(m_numberOfSegments), 0.0);
    std::copy_n(m_segmentsValue.begin(), std::min(values.size(), m_segmentsValue.size()),
                values.begin());
    m_segmentsValue = std::move(values);
    setNeedsDisplay();
}

void LM2DProgressView::setSegmentsColor(const pfui::Color &color)
{
    m_segmentsColor = color;
    _segmentsColorDidChange();
}

void LM2DProgressView::_segmentsColorDidChange()
{
    setNeedsDisplay();
}

// 0 for an empty row avoids a division by zero, and segmentsInRect() takes it to mean that there
// is nothing to draw.
double LM2DProgressView::segmentWidth() const
{
    if (m_numberOfSegments < 1)
        return 0.0;
    return bounds().width() / static_cast<double>(m_numberOfSegments);
}

LM2DProgressView::Range LM2DProgressView::segmentsInRect(const QRectF &rect) const
{
    const double width = segmentWidth();
    // Written as a negation so that a NaN width is turned away as well.
    if (!(width > 0.0))
        return Range();
    // With segments 10 wide, a rectangle from x 25 to 42 starts at floor(2.5) = 2 and ends before
    // ceil(4.2) = 5, which gives segments 2, 3 and 4.
    const long location = std::max(0L, static_cast<long>(std::floor(rect.x() / width)));
    if (location >= m_numberOfSegments)
        return Range();
    // Qt hands over rectangles of whole pixels, which need not follow the
    // segments' edges: every segment the rectangle reaches into is drawn.
    const double end = std::ceil(rect.right() / width);
    const long last = std::min(m_numberOfSegments, static_cast<long>(std::max(end, 0.0)));
    // A rectangle wholly left of the row ends at 0, so the length is held at 0 instead of going
    // negative.
    return Range {location, std::max(0L, last - location)};
}

QRectF LM2DProgressView::rectForSegment(long segment) const
{
    const double width = segmentWidth();
    return QRectF(static_cast<double>(segment) * width, 0.0, width, bounds().height());
}

bool LM2DProgressView::holdsSegment(long segment) const
{
    return segment >= 0 && static_cast<std::size_t>(segment) < m_segmentsValue.size();
}

double LM2DProgressView::valueOfSegment(long segment) const
{
    if (!holdsSegment(segment)) {
        pf::log::warning(kLogCategory, "no segment %ld in a row of %zu", segment,
                         m_segmentsValue.size());
        return 0.0;
    }
    return m_segmentsValue[static_cast<std::size_t>(segment)];
}

void LM2DProgressView::setValue(double value, long segment)
{
    if (!holdsSegment(segment)) {
        pf::log::warning(kLogCategory, "no segment %ld in a row of %zu; value %g dropped", segment,
                         m_segmentsValue.size(), value);
        return;
    }
    // NaN fills the segment completely. It needs its own test because both comparisons are false
    // for NaN, which would otherwise be stored as it is.
    if (std::isnan(value) || value > 1.0)
        value = 1.0;
    else if (value <= 0.0)
        value = 0.0;
    m_segmentsValue[static_cast<std::size_t>(segment)] = value;
    setNeedsDisplayInRect(rectForSegment(segment));
}

// Returns false once the cursor has passed the last segment; nothing wraps round, so the caller
// has to reset() first. Values set directly with setValue() do not move the cursor.
bool LM2DProgressView::addSegmentValue(double value)
{
    if (m_nextSegment >= m_numberOfSegments)
        return false;
    setValue(value, m_nextSegment);
    ++m_nextSegment;
    return true;
}

void LM2DProgressView::reset()
{
    m_segmentsValue.assign(storedCount(m_numberOfSegments), 0.0);
    m_nextSegment = 0;
    setNeedsDisplay();
}

void LM2DProgressView::_sampleValues()
{
    for (long i = 0; i < m_numberOfSegments; ++i) {
        const long k = (i + 1) * (i + 1) * (i + 1);
        // For i = 4, k is 125, and 125 % 80 + 1 = 46 gives 46 / 80 + 0.2 = 0.775. For i = 3 the
        // sum is 1.0125, which setValue() cuts to 1.
        setValue(static_cast<double>(k % 80 + 1) / 80.0 + 0.2, i);
    }
}

void LM2DProgressView::prepareForInterfaceBuilder()
{
    _sampleValues();
    setNeedsDisplay();
}

void LM2DProgressView::draw(const QRectF &dirtyRect)
{
    const Range range = segmentsInRect(dirtyRect);
    if (range.location == Range::NotFound)
        return;
    auto *context = pfui::GraphicsContext::current();
    if (!context)
        return;
    context->saveGState();
    // Segment edges can fall between pixels; smoothing them would leave faint seams between
    // neighbours.
    context->setShouldAntialias(false);
    const double height = bounds().height();
    const auto background = backgroundColor();
    for (long i = range.location; i < range.location + range.length; ++i) {
        const QRectF segment = rectForSegment(i);
        if (background) {
            context->setFillColor(*background);
            context->fillRect(segment);
        }
        const double value = valueOfSegment(i);
        if (value > 0.0) {
            // Rounding the bar down and its top up keeps both on whole units: at height 50, a
            // value of 0.33 gives a bar of 16 starting at 34. A value too small for one unit gives
            // a bar of height 0.
            const double bar = std::floor(value * height);
            const double top = std::ceil(height - bar);
            context->setFillColor(m_segmentsColor);
            context->fillRect(QRectF(segment.x(), top, segment.width(), bar));
        }
    }
    context->restoreGState();
}
