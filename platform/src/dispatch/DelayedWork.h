#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

namespace pf::detail {

// One thread that holds back work until its time and then hands it on; the
// hand-on should be quick (it is an async call onto a queue).
class DelayedWork
{
public:
    using Clock = std::chrono::steady_clock;

    static DelayedWork &instance();
    void schedule(Clock::time_point when, std::function<void()> handOn);

private:
    DelayedWork() = default;
    void threadMain();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::multimap<Clock::time_point, std::function<void()>> m_pending;
    bool m_threadStarted = false;
};

} // namespace pf::detail
