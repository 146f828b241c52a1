#pragma once

#include "pf/PlatformExport.h"

#include <memory>

namespace pf {

// A counting semaphore: wait() takes one unit, waiting for it if there is
// none, and signal() gives one back. A handle: copies share one semaphore.
class PF_EXPORT DispatchSemaphore
{
public:
    // `value` is the units available at the start (0 to signal completion,
    // N to let at most N users in at a time); a negative value counts as 0.
    explicit DispatchSemaphore(long value = 0);

    // Returns whether a waiting thread was woken.
    bool signal();
    void wait();
    // True if a unit was taken within the time, false if it timed out.
    bool wait(double timeoutSeconds);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace pf
