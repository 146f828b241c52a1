#include "pf/Timer.h"

#include "pf/RunLoop.h"

#include <algorithm>
#include <cmath>

namespace pf {

namespace {

// A repeating timer with no interval would keep its loop busy for nothing.
constexpr double kMinimumRepeatInterval = 0.0001;

// Intervals past this (about 31 years) are taken as this: "never" for any
// run, with the microseconds far inside 64 bits, where an infinite or huge
// interval would overflow to a fire time long gone.
constexpr double kLongestInterval = 1e9;

std::int64_t microseconds(double seconds)
{
    if (std::isnan(seconds))
        return 0;
    return std::llround(std::clamp(seconds, -kLongestInterval, kLongestInterval) * 1e6);
}

// NaN counts as no interval at all.
double sanitized(double interval)
{
    return std::isnan(interval) ? 0.0 : interval;
}

} // namespace

std::shared_ptr<Timer> Timer::create(double interval, bool repeats, Callback callback)
{
    return std::make_shared<Timer>(interval, repeats, std::move(callback));
}

std::shared_ptr<Timer> Timer::scheduled(double interval, bool repeats, Callback callback)
{
    auto timer = create(interval, repeats, std::move(callback));
    RunLoop::current()->addSource(timer, kRunLoopDefaultMode);
    return timer;
}

Timer::Timer(double interval, bool repeats, Callback callback)
    : RunLoopSource(false)
    , m_interval(repeats ? std::max(sanitized(interval), kMinimumRepeatInterval)
                         : std::max(sanitized(interval), 0.0))
    , m_repeats(repeats)
    , m_callback(std::make_shared<Callback>(std::move(callback)))
{
    m_fireTime = monotonicNow() + microseconds(m_interval);
    setDueTime(m_fireTime);
}

Date Timer::fireDate() const
{
    std::lock_guard lock(m_mutex);
    return Date::now().addingTimeInterval(double(m_fireTime - monotonicNow()) / 1e6);
}

void Timer::setFireDate(Date date)
{
    std::lock_guard lock(m_mutex);
    m_fireTime = monotonicNow() + microseconds(date.timeIntervalSinceNow());
    setDueTime(m_fireTime);
}

void Timer::fire()
{
    if (!isValid())
        return;
    if (const auto cb = callback(); cb && *cb)
        (*cb)(*this);
    if (!m_repeats)
        invalidate();
}

void Timer::perform(unsigned events)
{
    if (!(events & Due))
        return;
    if (m_repeats)
        advanceSchedule();
    // Our own reference to the callback: it may invalidate the timer, which
    // lets go of the timer's reference while the callback still runs.
    if (const auto cb = callback(); cb && *cb)
        (*cb)(*this);
    if (!m_repeats)
        invalidate();
}

// The next fire date follows from the previous one, not from when this fire
// happened, so late fires do not push the schedule back; fire dates already
// gone by are skipped.
void Timer::advanceSchedule()
{
    std::lock_guard lock(m_mutex);
    const std::int64_t step = microseconds(m_interval);
    const std::int64_t now = monotonicNow();
    std::int64_t next = m_fireTime + step;
    if (next <= now)
        next = m_fireTime + ((now - m_fireTime) / step + 1) * step;
    m_fireTime = next;
    setDueTime(next);
}

void Timer::didInvalidate()
{
    std::shared_ptr<Callback> released;
    {
        std::lock_guard lock(m_mutex);
        released = std::move(m_callback);
    }
    // `released` goes here, outside the lock: the captured target's destructor
    // may well call back into this timer.
}

std::shared_ptr<Timer::Callback> Timer::callback() const
{
    std::lock_guard lock(m_mutex);
    return m_callback;
}

} // namespace pf
