/*
 * Computes the value of an animated number at a given time after its start, without holding a
 * clock or running state of its own. valueAt settles the two end values, finds the turn and the
 * place within it, and shapes that place with progress. Once activeDuration has passed it gives no
 * value.
 */
#include <pfui/BasicAnimation.h>

#include <cmath>

namespace pfui {

BasicAnimation::BasicAnimation(std::string keyPath) : m_keyPath(std::move(keyPath))
{ }

std::shared_ptr<BasicAnimation> BasicAnimation::animationWithKeyPath(const std::string &keyPath)
{
    return make<BasicAnimation>(keyPath);
}

double BasicAnimation::activeDuration() const
{
    // A repeat count of zero or less means one turn. A duration of 2 with reversal and 3 turns
    // lasts 12.
    const double turns = m_repeatCount > 0 ? m_repeatCount : 1.0;
    const double period = effectiveDuration() * (m_autoreverses ? 2.0 : 1.0);
    return period * turns;
}

double BasicAnimation::progress(double fraction) const
{
    const double t = std::clamp(fraction, 0.0, 1.0);
    switch (m_timing) {
    case TimingFunction::Linear:
        return t;
    case TimingFunction::EaseIn:
        return t * t;
    case TimingFunction::EaseOut:
        return 1.0 - (1.0 - t) * (1.0 - t);
    case TimingFunction::EaseInEaseOut:
        return t * t * (3.0 - 2.0 * t);
    }
    return t;
}

std::optional<double> BasicAnimation::valueAt(double elapsed, double modelValue) const
{
    // Tested first, so a zero duration ends here or at the next test, before the divisions below.
    if (elapsed >= activeDuration())
        return std::nullopt;
    if (elapsed < 0)
        return modelValue;
    // With a model value of 5, only by = 10 runs from 5 to 15; to = 20 with by = 5 runs from 15 to
    // 20. When from and to are both set, by is not used.
    const double from = m_from ? *m_from : (m_to && m_by ? *m_to - *m_by : modelValue);
    const double to = m_to ? *m_to : (m_by ? from + *m_by : modelValue);
    const double duration = effectiveDuration();
    const double period = duration * (m_autoreverses ? 2.0 : 1.0);
    const double turn = std::floor(elapsed / period);
    const double local = elapsed - turn * period;
    double fraction = local / duration;
    // On the way back a fraction of 1.5 becomes 0.5, so the return retraces the same eased curve
    // backwards.
    if (m_autoreverses && fraction > 1.0)
        fraction = 2.0 - fraction;
    double value = from + (to - from) * progress(fraction);
    // Each turn of a cumulative animation continues from where the last ended.
    if (m_cumulative)
        value += turn * (to - from);
    return value;
}

std::shared_ptr<BasicAnimation> BasicAnimation::copy() const
{
    auto other = make<BasicAnimation>(m_keyPath);
    // Copied field by field: a new setting must be added here or copies keep its default.
    other->m_from = m_from;
    other->m_to = m_to;
    other->m_by = m_by;
    other->m_duration = m_duration;
    other->m_repeatCount = m_repeatCount;
    other->m_cumulative = m_cumulative;
    other->m_autoreverses = m_autoreverses;
    other->m_removedOnCompletion = m_removedOnCompletion;
    other->m_timing = m_timing;
    other->m_beginTime = m_beginTime;
    other->completion = completion;
    return other;
}

} // namespace pfui
