/*
 * Counts unfinished work and, when the count returns to zero, wakes waiting threads and queues the
 * registered notifications. Each manual enter needs one leave; the async method pairs them itself.
 * Copies of a group share one state, which queued work keeps alive.
 */
#include "pf/DispatchGroup.h"

#include "pf/Log.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace pf {

struct DispatchGroup::State
{
    std::mutex mutex;
    std::condition_variable emptied;
    long count = 0;
    std::vector<std::pair<std::shared_ptr<DispatchQueue>, DispatchQueue::Work>> notifications;
};

DispatchGroup::DispatchGroup() : m_state(std::make_shared<State>())
{ }

void DispatchGroup::enter()
{
    std::lock_guard lock(m_state->mutex);
    ++m_state->count;
}

void DispatchGroup::leave()
{
    decltype(State::notifications) due;
    {
        std::lock_guard lock(m_state->mutex);
        PF_CHECK(m_state->count > 0, "DispatchGroup", "leave() without a matching enter()");
        if (--m_state->count > 0)
            return;
        // Taken out under the mutex, so that each notification is queued once, but queued after
        // its release, so that no queue is called with the group locked.
        due = std::exchange(m_state->notifications, {});
        m_state->emptied.notify_all();
    }
    for (auto &[queue, work] : due)
        queue->async(std::move(work));
}

void DispatchGroup::async(const std::shared_ptr<DispatchQueue> &queue, DispatchQueue::Work work)
{
    // Counted before it is queued; otherwise the work could finish and call leave() first.
    enter();
    queue->async([group = *this, work = std::move(work)]() mutable {
        work();
        work = nullptr; // what the work captured is let go before the group hears of it
        group.leave();
    });
}

void DispatchGroup::notify(const std::shared_ptr<DispatchQueue> &queue, DispatchQueue::Work work)
{
    {
        std::lock_guard lock(m_state->mutex);
        // Tested and stored under one lock, so that the count cannot reach zero in between and
        // strand the notification.
        if (m_state->count > 0) {
            m_state->notifications.emplace_back(queue, std::move(work));
            return;
        }
    }
    queue->async(std::move(work));
}

bool DispatchGroup::wait(double timeoutSeconds)
{
    // Negative and NaN times wait not at all; huge ones as good as forever.
    const double seconds = timeoutSeconds > 0 ? std::min(timeoutSeconds, 1e9) : 0.0;
    std::unique_lock lock(m_state->mutex);
    // Yields the predicate's final value: false when time ran out with work outstanding.
    return m_state->emptied.wait_for(lock, std::chrono::duration<double>(seconds),
                                     [&] { return m_state->count == 0; });
}

void DispatchGroup::wait()
{
    std::unique_lock lock(m_state->mutex);
    m_state->emptied.wait(lock, [&] { return m_state->count == 0; });
}

} // namespace pf
