/*
 * Implements a counting semaphore with one mutex, one condition variable and a count that stays at
 * zero or above. signal adds a unit and wakes a waiter if there is one; both waits block until a
 * unit is there and take it under the same lock.
 */
#include "pf/DispatchSemaphore.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pf {

struct DispatchSemaphore::State
{
    std::mutex mutex;
    std::condition_variable available;
    long value = 0;
    long waiters = 0;
};

DispatchSemaphore::DispatchSemaphore(long value) : m_state(std::make_shared<State>())
{
    m_state->value = std::max(value, 0L);
}

bool DispatchSemaphore::signal()
{
    std::lock_guard lock(m_state->mutex);
    ++m_state->value;
    // Counts woken threads that have yet to get the lock back, too, so true says that a thread was
    // waiting, not that it will get this very unit.
    if (m_state->waiters == 0)
        return false;
    m_state->available.notify_one();
    return true;
}

void DispatchSemaphore::wait()
{
    std::unique_lock lock(m_state->mutex);
    ++m_state->waiters;
    m_state->available.wait(lock, [&] { return m_state->value > 0; });
    --m_state->waiters;
    --m_state->value;
}

bool DispatchSemaphore::wait(double timeoutSeconds)
{
    // Negative and NaN times wait not at all; huge ones as good as forever.
    const double seconds = timeoutSeconds > 0 ? std::min(timeoutSeconds, 1e9) : 0.0;
    std::unique_lock lock(m_state->mutex);
    ++m_state->waiters;
    const bool taken = m_state->available.wait_for(lock, std::chrono::duration<double>(seconds),
                                                   [&] { return m_state->value > 0; });
    --m_state->waiters;
    if (taken)
        --m_state->value;
    return taken;
}

} // namespace pf
