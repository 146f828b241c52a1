/*
 * A row of segments of which at most one is selected. Widths are not cached: rectForSegment works
 * out a segment's place from the current bounds, and both drawing and hit testing go through it,
 * so they agree. A mouse press becomes a segment number, then a selection and an action. Methods
 * that take a segment number accept any value; one outside the row reads as empty or disabled and
 * changes no segment.
 */
#include <pfui/GraphicsContext.h>
#include <pfui/SegmentedControl.h>
#include <pfui/TextAttributes.h>

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace pfui {

namespace {
// Room at each end of the row, as the platform's bezel leaves it.
constexpr double kInset = 2.0;
// The gap between neighbouring segments, in which draw() paints the line.
constexpr double kDivider = 1.0;
} // namespace

SegmentedControl::SegmentedControl(const QRectF &frame) : Control(frame)
{ }

SegmentedControl::SegmentedControl(const Coder &coder) : Control(coder)
{ }

void SegmentedControl::setSegmentCount(long count)
{
    // Segments that remain keep their label, width and state. A negative count empties the row.
    m_segments.resize(static_cast<std::size_t>(std::max(0L, count)));
    // Shrinking the row can remove the selected segment; -1 stands for no selection.
    if (!valid(m_selected))
        m_selected = -1;
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

std::string SegmentedControl::labelForSegment(long segment) const
{
    return valid(segment) ? m_segments[static_cast<std::size_t>(segment)].label : std::string();
}

void SegmentedControl::setLabel(const std::string &label, long segment)
{
    if (!valid(segment))
        return;
    m_segments[static_cast<std::size_t>(segment)].label = label;
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

double SegmentedControl::widthForSegment(long segment) const
{
    return valid(segment) ? m_segments[static_cast<std::size_t>(segment)].width : 0.0;
}

void SegmentedControl::setWidth(double width, long segment)
{
    if (!valid(segment))
        return;
    // Zero marks a segment as flexible, and negative widths are stored as zero.
    m_segments[static_cast<std::size_t>(segment)].width = std::max(0.0, width);
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

bool SegmentedControl::isEnabledForSegment(long segment) const
{
    return valid(segment) && m_segments[static_cast<std::size_t>(segment)].enabled;
}

void SegmentedControl::setEnabled(bool enabled, long segment)
{
    if (!valid(segment))
        return;
    // The size does not depend on this, so a redraw is enough. A selected segment stays selected
    // when disabled.
    m_segments[static_cast<std::size_t>(segment)].enabled = enabled;
    setNeedsDisplay(true);
}

void SegmentedControl::setSelectedSegment(long segment)
{
    // Any number outside the row clears the selection. No action is sent from here; clickSegment
    // does that.
    m_selected = valid(segment) ? segment : -1;
    setNeedsDisplay(true);
}

// Fixed segments get their width and the flexible ones share the rest equally. In bounds 200 wide
// with three segments, the first fixed at 50, 194 are available after insets and dividers, and the
// other two get 72 each. They start at 2, 53 and 126, and the last ends at 198.
QRectF SegmentedControl::rectForSegment(long segment) const
{
    if (!valid(segment))
        return QRectF();
    double fixed = 0.0;
    long flexible = 0;
    for (const auto &each : m_segments) {
        fixed += each.width;
        flexible += each.width <= 0.0 ? 1 : 0;
    }
    const double available
        = bounds().width() - 2 * kInset - kDivider * static_cast<double>(segmentCount() - 1);
    // When the fixed widths already use up the room, the flexible segments shrink to nothing
    // instead of going negative.
    const double share
        = flexible > 0 ? std::max(0.0, (available - fixed) / static_cast<double>(flexible)) : 0.0;
    double x = kInset;
    for (long i = 0; i < segment; ++i) {
        const double width = m_segments[static_cast<std::size_t>(i)].width;
        x += (width > 0.0 ? width : share) + kDivider;
    }
    const double width = m_segments[static_cast<std::size_t>(segment)].width;
    return QRectF(x, 0.0, width > 0.0 ? width : share, bounds().height());
}

// Gives -1 for a point in the insets or inside a divider gap as well as outside the control.
long SegmentedControl::segmentAtPoint(QPointF point) const
{
    for (long i = 0; i < segmentCount(); ++i)
        if (rectForSegment(i).contains(point))
            return i;
    return -1;
}

void SegmentedControl::clickSegment(long segment)
{
    // A miss arrives here as -1, which isEnabledForSegment rejects, so it leaves the selection
    // alone.
    if (!isEnabled() || !isEnabledForSegment(segment))
        return;
    // Selected before the action goes out, so its receiver reads the new segment. Clicking the
    // selected segment sends the action again.
    setSelectedSegment(segment);
    sendAction();
}

void SegmentedControl::mouseDown(const MouseEvent &event)
{
    clickSegment(segmentAtPoint(event.locationInView));
}

QSizeF SegmentedControl::intrinsicContentSize() const
{
    TextAttributes attributes;
    attributes.font = font();
    double width = 2 * kInset;
    // A fixed width counts as it is; a flexible segment asks for its label plus 16, so a label 30
    // wide asks for 46.
    for (const auto &each : m_segments)
        width += (each.width > 0.0 ? each.width
                                   : sizeWithAttributes(each.label, attributes).width() + 16.0)
            + kDivider;
    return QSizeF(width, 24.0);
}

void SegmentedControl::draw(const QRectF &)
{
    auto *context = GraphicsContext::current();
    if (!context)
        return;
    QPainter &painter = context->painter();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath bezel;
    bezel.addRoundedRect(bounds().adjusted(0.5, 0.5, -0.5, -0.5), 5.0, 5.0);
    painter.fillPath(bezel, QColor(255, 255, 255));
    // Clips to the bezel so that the fill of a selected end segment follows the rounded corners.
    painter.setClipPath(bezel);
    TextAttributes attributes;
    attributes.font = font();
    attributes.alignment = TextAlignment::Center;
    attributes.lineBreakMode = LineBreakMode::ByTruncatingTail;
    for (long i = 0; i < segmentCount(); ++i) {
        const QRectF area = rectForSegment(i);
        const bool selected = i == m_selected;
        if (selected)
            painter.fillRect(area.adjusted(-kInset / 2, 0, kInset / 2, 0), QColor(0, 122, 255));
        // Drawn after the fill, since the fill reaches 1 point beyond its segment on both sides
        // and would cover the line.
        if (i > 0)
            painter.fillRect(QRectF(area.left() - kDivider, 4, kDivider, area.height() - 8),
                             QColor(200, 200, 200));
        const bool usable = isEnabled() && isEnabledForSegment(i);
        // A selected label is white against the blue; other labels are black, fainter when the
        // segment or the whole control is disabled.
        attributes.foregroundColor
            = selected ? Color::white() : Color::fromWhite(0.0, usable ? 0.85 : 0.35);
        const QSizeF textSize = sizeWithAttributes(labelForSegment(i), attributes);
        // One line high and centred, with 2 points free at either side; a longer label is cut off
        // at its tail.
        QRectF line(QPointF(), QSizeF(area.width() - 4, textSize.height()));
        line.moveCenter(area.center());
        drawInRect(labelForSegment(i), line, attributes);
    }
    // The outline is centred on the clip path, so with clipping still on its outer half would be
    // lost.
    painter.setClipping(false);
    painter.strokePath(bezel, QPen(QColor(170, 170, 170), 1.0));
    painter.restore();
}

} // namespace pfui
