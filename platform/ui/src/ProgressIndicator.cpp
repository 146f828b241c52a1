/*
 * Draws progress as a bar or as a ring of spokes, either from a value between two limits or moving
 * with time. startAnimation() notes the time and puts an animation on the layer to have frames
 * drawn, and stopAnimation() takes it off. draw() computes the picture from the time elapsed since
 * the start, so no position is stored between frames. The setters store their value and ask for a
 * redraw.
 */
#include <pfui/AnimationClock.h>
#include <pfui/BasicAnimation.h>
#include <pfui/GraphicsContext.h>
#include <pfui/Layer.h>
#include <pfui/ProgressIndicator.h>

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pfui {

namespace {
// An animation that changes nothing and never ends; while it is on the
// indicator's layer, the animation clock repaints the indicator each frame.
const char *const kTickKey = "pfui.progress.tick";
} // namespace

ProgressIndicator::ProgressIndicator(const QRectF &frame) : View(frame)
{ }

ProgressIndicator::ProgressIndicator(const Coder &coder) : View(coder)
{ }

ProgressIndicator::~ProgressIndicator() = default;

void ProgressIndicator::setStyle(Style style)
{
    m_style = style;
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

void ProgressIndicator::setIndeterminate(bool flag)
{
    m_indeterminate = flag;
    setNeedsDisplay(true);
}

void ProgressIndicator::setMinValue(double value)
{
    m_min = value;
    setDoubleValue(m_value);
}

void ProgressIndicator::setMaxValue(double value)
{
    m_max = value;
    // The value is clamped again to the new limits. Lowering the maximum to 50 turns a value of 80
    // into 50, and raising it later does not bring 80 back.
    setDoubleValue(m_value);
}

void ProgressIndicator::setDoubleValue(double value)
{
    // The limits are sorted because std::clamp needs them in order, and they can be crossed for a
    // while, as when the minimum goes to 200 before the maximum has left 100.
    m_value = std::clamp(value, std::min(m_min, m_max), std::max(m_min, m_max));
    setNeedsDisplay(true);
}

void ProgressIndicator::setDisplayedWhenStopped(bool flag)
{
    m_displayedWhenStopped = flag;
    setNeedsDisplay(true);
}

void ProgressIndicator::startAnimation()
{
    // A second start keeps the first start time, so the motion does not jump.
    if (m_animating)
        return;
    m_animating = true;
    m_animationStart = AnimationClock::currentMediaTime();
    auto tick = BasicAnimation::animationWithKeyPath(kTickKey);
    tick->setDuration(1.0);
    tick->setRepeatCount(1e12);
    layer()->addAnimation(tick, kTickKey);
    setNeedsDisplay(true);
}

void ProgressIndicator::stopAnimation()
{
    if (!m_animating)
        return;
    m_animating = false;
    layer()->removeAnimationForKey(kTickKey);
    setNeedsDisplay(true);
}

QSizeF ProgressIndicator::intrinsicContentSize() const
{
    if (m_style == Style::Spinning)
        return QSizeF(32, 32);
    return QSizeF(NoIntrinsicMetric, 20);
}

void ProgressIndicator::draw(const QRectF &)
{
    // Being stopped hides only a spinner or an indeterminate bar. A bar with a value is drawn
    // either way.
    auto *context = GraphicsContext::current();
    if (!context
        || (!m_animating && !m_displayedWhenStopped
            && (m_indeterminate || m_style == Style::Spinning)))
        return;
    QPainter &painter = context->painter();
    const double elapsed = AnimationClock::currentMediaTime() - m_animationStart;
    const QRectF area = bounds();
    if (m_style == Style::Spinning) {
        // Twelve spokes; the bright one goes round once a second.
        const QPointF centre = area.center();
        const double radius = std::min(area.width(), area.height()) / 2.0;
        // At 2.25 seconds the remainder is 0.25, which times 12 makes spoke 3 the bright one.
        const int lead = m_animating ? static_cast<int>(std::fmod(elapsed, 1.0) * 12) : 0;
        for (int i = 0; i < 12; ++i) {
            const double angle = i * std::numbers::pi / 6.0;
            // Adding 12 keeps the remainder from going negative. With the lead at 3, spoke 5 has
            // age 10 and an alpha of about 0.23.
            const int age = (lead - i + 12) % 12;
            QColor colour(0, 0, 0);
            colour.setAlphaF(static_cast<float>(m_animating ? 1.0 - age / 13.0 : 0.3));
            QPen pen(colour, std::max(1.5, radius / 6.0));
            pen.setCapStyle(Qt::RoundCap);
            painter.setPen(pen);
            const QPointF dir(std::cos(angle), std::sin(angle));
            // In a 32 by 32 area the radius is 16: the spoke ends at 14.4 and its round cap adds
            // 1.33, which stays inside the bounds.
            painter.drawLine(centre + dir * radius * 0.45, centre + dir * radius * 0.9);
        }
        return;
    }
    const double barHeight = std::min(6.0, area.height());
    const QRectF track(area.left(), area.center().y() - barHeight / 2, area.width(), barHeight);
    QPainterPath trackPath;
    trackPath.addRoundedRect(track, barHeight / 2, barHeight / 2);
    painter.fillPath(trackPath, QColor(0, 0, 0, 30));
    QRectF filled = track;
    if (m_indeterminate) {
        if (!m_animating)
            return;
        const double span = track.width() / 4;
        // The block enters from beyond the left end and leaves past the right, and the
        // intersection cuts off what is outside. On a track 200 wide the span is 50, and at 0.75
        // seconds x is 0.5 * 250 - 50 = 75.
        const double x = std::fmod(elapsed, 1.5) / 1.5 * (track.width() + span) - span;
        filled = QRectF(track.left() + x, track.top(), span, track.height()).intersected(track);
    } else {
        const double range = m_max - m_min;
        // Equal or crossed limits give an empty bar, and equal ones no division by zero.
        const double fraction = range > 0 ? (m_value - m_min) / range : 0.0;
        filled.setWidth(track.width() * std::clamp(fraction, 0.0, 1.0));
    }
    QPainterPath fillPath;
    fillPath.addRoundedRect(filled, barHeight / 2, barHeight / 2);
    painter.fillPath(fillPath, QColor(10, 132, 255));
}

} // namespace pfui
