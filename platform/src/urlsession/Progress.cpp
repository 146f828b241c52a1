/*
 * Counts work done against a total and passes pause and cancel requests on to handlers set from
 * outside.
 */
#include "pf/Progress.h"

namespace pf {

Progress::Progress(std::int64_t totalUnitCount) : m_total(totalUnitCount)
{ }

// A total of zero or less gives 0.0 instead of a division by zero; 25 of 100 gives 0.25.
double Progress::fractionCompleted() const
{
    const std::int64_t total = m_total.load();
    return total > 0 ? double(m_completed.load()) / double(total) : 0.0;
}

void Progress::setPausingHandler(Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_pausingHandler = std::move(handler);
}

void Progress::setCancellationHandler(Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_cancellationHandler = std::move(handler);
}

void Progress::pause()
{
    // While the flag is set, further calls return here, so the handler is not run again.
    if (m_paused.exchange(true))
        return;
    Handler handler;
    {
        // The handler is copied out and run without the lock, so that it may itself set handlers
        // without a deadlock.
        std::lock_guard lock(m_mutex);
        handler = m_pausingHandler;
    }
    if (handler)
        handler();
}

void Progress::cancel()
{
    if (m_cancelled.exchange(true))
        return;
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_cancellationHandler;
    }
    if (handler)
        handler();
}

} // namespace pf
