#pragma once

#include "pf/PlatformExport.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace pf {

// How far a unit of work has come: a total and a completed count (a total
// of 0 or less means "not known yet"), and the handlers that pause or cancel
// the work when someone asks. Counts may be set and read from any thread.
class PF_EXPORT Progress
{
public:
    using Handler = std::function<void()>;

    explicit Progress(std::int64_t totalUnitCount = 0);

    std::int64_t totalUnitCount() const { return m_total.load(); }
    void setTotalUnitCount(std::int64_t total) { m_total.store(total); }
    std::int64_t completedUnitCount() const { return m_completed.load(); }
    void setCompletedUnitCount(std::int64_t completed) { m_completed.store(completed); }
    // completed / total, 0 while the total is not known.
    double fractionCompleted() const;

    void setPausingHandler(Handler handler);
    void setCancellationHandler(Handler handler);
    // Runs the handler once per request; later requests are ignored.
    void pause();
    void cancel();
    bool isPaused() const { return m_paused.load(); }
    bool isCancelled() const { return m_cancelled.load(); }

private:
    std::atomic<std::int64_t> m_total;
    std::atomic<std::int64_t> m_completed {0};
    std::atomic<bool> m_paused {false};
    std::atomic<bool> m_cancelled {false};
    mutable std::mutex m_mutex;
    Handler m_pausingHandler;
    Handler m_cancellationHandler;
};

} // namespace pf
