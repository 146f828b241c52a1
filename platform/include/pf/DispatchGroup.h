#pragma once

#include "pf/PlatformExport.h"

#include "pf/DispatchQueue.h"

#include <functional>
#include <memory>

namespace pf {

// Tracks a set of work items to learn when all of them are done. Every
// enter() is matched by one leave(); async() does both around its work.
// When the count drops to zero, the work given to notify() is queued. A
// group is a handle: copies share one group, so it can be captured by value.
class PF_EXPORT DispatchGroup
{
public:
    DispatchGroup();

    void enter();
    // More leave() than enter() calls is a programming error and aborts.
    void leave();
    void async(const std::shared_ptr<DispatchQueue> &queue, DispatchQueue::Work work);
    // Queues `work` on `queue` once the group is empty (at once if it is now).
    void notify(const std::shared_ptr<DispatchQueue> &queue, DispatchQueue::Work work);

    // Waits until the group is empty; true if it became so within the time.
    bool wait(double timeoutSeconds);
    void wait();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace pf
