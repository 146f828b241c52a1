#pragma once

#include "Trellis/TRLNetworkClient.h"

#include <functional>
#include <memory>
#include <string>

namespace pf {
class OperationQueue;
}

// A repeating timer whose work runs on an operation queue: every interval
// it adds its block to the queue and arms itself again (a one-shot wait on
// the scheduler, by default the global dispatch queue). The wait holds the
// timer weakly: a released timer fires nothing more. The tolerance, a tenth
// of the interval, is how late a firing may come.
class TLYTimer : public std::enable_shared_from_this<TLYTimer>
{
public:
    using Scheduler = TRLNetworkClient::Scheduler;

    // Armed at once.
    static std::shared_ptr<TLYTimer> create(double timeInterval,
                                            std::shared_ptr<pf::OperationQueue> queue,
                                            std::string timerIdentifier,
                                            std::function<void()> block, Scheduler scheduler = {});

    double timeInterval() const { return m_timeInterval; }
    double tolerance() const { return m_timeInterval / 10; }
    const std::string &timerIdentifier() const { return m_timerIdentifier; }
    // Adds the block to the queue.
    void executeBlock();

    // Use create().
    TLYTimer(double timeInterval, std::shared_ptr<pf::OperationQueue> queue,
             std::string timerIdentifier, std::function<void()> block, Scheduler scheduler);

private:
    void scheduleTimer();

    double m_timeInterval;
    std::shared_ptr<pf::OperationQueue> m_queue;
    std::string m_timerIdentifier;
    std::function<void()> m_timerBlock;
    Scheduler m_scheduler;
};
