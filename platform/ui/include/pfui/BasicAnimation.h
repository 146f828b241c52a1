#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/Object.h>

#include <functional>
#include <optional>
#include <string>

namespace pfui {

// A property animation of a layer between two numbers, in the manner of the
// platform's basic animation: from (or the layer's value), to (or from +
// by), a duration per turn, a repeat count, cumulative turns that continue
// from the last, and reversing turns. Key paths a layer animates:
// "transform.rotation.z" (also "transform.rotation"), "opacity",
// "strokeStart", "strokeEnd".
class PFUI_EXPORT BasicAnimation : public Object
{
public:
    enum class TimingFunction { Linear, EaseIn, EaseOut, EaseInEaseOut };

    explicit BasicAnimation(std::string keyPath = {});
    static std::shared_ptr<BasicAnimation> animationWithKeyPath(const std::string &keyPath);

    const std::string &keyPath() const { return m_keyPath; }
    std::optional<double> fromValue() const { return m_from; }
    void setFromValue(std::optional<double> value) { m_from = value; }
    std::optional<double> toValue() const { return m_to; }
    void setToValue(std::optional<double> value) { m_to = value; }
    std::optional<double> byValue() const { return m_by; }
    void setByValue(std::optional<double> value) { m_by = value; }
    // Seconds per turn; 0 takes the platform's default of 0.25.
    double duration() const { return m_duration; }
    void setDuration(double seconds) { m_duration = seconds; }
    // Number of turns; 0 means one. A huge count is effectively endless.
    double repeatCount() const { return m_repeatCount; }
    void setRepeatCount(double count) { m_repeatCount = count; }
    bool isCumulative() const { return m_cumulative; }
    void setCumulative(bool flag) { m_cumulative = flag; }
    bool autoreverses() const { return m_autoreverses; }
    void setAutoreverses(bool flag) { m_autoreverses = flag; }
    bool isRemovedOnCompletion() const { return m_removedOnCompletion; }
    void setRemovedOnCompletion(bool flag) { m_removedOnCompletion = flag; }
    TimingFunction timingFunction() const { return m_timing; }
    void setTimingFunction(TimingFunction function) { m_timing = function; }
    // Media time at which it starts; 0 = when added to a layer.
    double beginTime() const { return m_beginTime; }
    void setBeginTime(double time) { m_beginTime = time; }
    // Told once when the animation ends or is removed (finished = ran out).
    std::function<void(bool finished)> completion;

    double effectiveDuration() const { return m_duration > 0 ? m_duration : 0.25; }
    // Seconds from the start until the last turn ends.
    double activeDuration() const;
    // The animated value `elapsed` seconds after the start, for a layer whose
    // own value is `modelValue`; none once the animation has run out.
    std::optional<double> valueAt(double elapsed, double modelValue) const;

    std::shared_ptr<BasicAnimation> copy() const;

private:
    double progress(double fraction) const;

    std::string m_keyPath;
    std::optional<double> m_from;
    std::optional<double> m_to;
    std::optional<double> m_by;
    double m_duration = 0.0;
    double m_repeatCount = 0.0;
    bool m_cumulative = false;
    bool m_autoreverses = false;
    bool m_removedOnCompletion = true;
    TimingFunction m_timing = TimingFunction::Linear;
    double m_beginTime = 0.0;
};

} // namespace pfui
