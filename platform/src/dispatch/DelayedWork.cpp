/*
 * Keeps callbacks ordered by due time and runs them on one detached thread, which the first call
 * starts. Callers add entries under a mutex and wake the thread to look again.
 */
#include "DelayedWork.h"

#include <pthread.h>

#include <thread>

namespace pf::detail {

DelayedWork &DelayedWork::instance()
{
    // Never destroyed: its detached thread waits on it until the process ends.
    static DelayedWork *const s_instance = new DelayedWork;
    return *s_instance;
}

void DelayedWork::schedule(Clock::time_point when, std::function<void()> handOn)
{
    std::lock_guard lock(m_mutex);
    m_pending.emplace(when, std::move(handOn));
    if (!m_threadStarted) {
        m_threadStarted = true;
        std::thread([this] { threadMain(); }).detach();
    }
    m_wake.notify_one();
}

void DelayedWork::threadMain()
{
    pthread_setname_np(pthread_self(), "pf-dispatch-after");
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_pending.empty()) {
            m_wake.wait(lock);
            continue;
        }
        const auto first = m_pending.begin();
        if (first->first > Clock::now()) {
            // A new entry also ends this wait, and the loop then picks the earliest afresh.
            m_wake.wait_until(lock, first->first);
            continue;
        }
        auto handOn = std::move(first->second);
        m_pending.erase(first);
        // The callback runs and is destroyed without the mutex, so that it can call schedule()
        // itself.
        lock.unlock();
        handOn();
        handOn = nullptr;
        lock.lock();
    }
}

} // namespace pf::detail
