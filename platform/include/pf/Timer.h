#pragma once

#include "pf/PlatformExport.h"

#include "pf/Date.h"
#include "pf/RunLoopSource.h"

#include <functional>
#include <memory>
#include <mutex>

namespace pf {

// A one-shot or repeating timer, fired by the run loop it is added to, in the
// modes it is added for. The callback (and whatever it captures, such as the
// timer's target) is kept until the timer is invalidated; a one-shot timer
// invalidates itself after firing. A repeating timer keeps to its schedule:
// each fire date is the previous one plus the interval, and fire dates that
// passed while the loop was busy or in another mode are skipped, not caught up.
class PF_EXPORT Timer : public RunLoopSource
{
public:
    using Callback = std::function<void(Timer &timer)>;

    // A timer that first fires `interval` seconds from now; add it to a run
    // loop to start it.
    static std::shared_ptr<Timer> create(double interval, bool repeats, Callback callback);
    // The same, already added to the current thread's run loop in the default mode.
    static std::shared_ptr<Timer> scheduled(double interval, bool repeats, Callback callback);

    double interval() const { return m_interval; }
    bool repeats() const { return m_repeats; }
    Date fireDate() const;
    void setFireDate(Date date);

    // Calls the callback now without changing the schedule; a one-shot timer
    // is then invalidated. Does nothing on an invalidated timer.
    void fire();

    // Use create() or scheduled().
    Timer(double interval, bool repeats, Callback callback);

protected:
    void perform(unsigned events) override;
    void didInvalidate() override;

private:
    std::shared_ptr<Callback> callback() const;
    void advanceSchedule();

    const double m_interval;
    const bool m_repeats;
    mutable std::mutex m_mutex;
    std::int64_t m_fireTime = 0;
    std::shared_ptr<Callback> m_callback;
};

} // namespace pf
