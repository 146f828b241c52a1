/*
 * Runs a block again and again by putting it on an operation queue. Each timer tick enqueues the
 * block and asks the scheduler for the next tick, so the chain keeps itself going. The scheduled
 * callback holds the timer only weakly, so dropping the last owner ends the chain.
 */
#include "Tally/TLYTimer.h"

#include "pf/OperationQueue.h"

std::shared_ptr<TLYTimer> TLYTimer::create(double timeInterval,
                                           std::shared_ptr<pf::OperationQueue> queue,
                                           std::string timerIdentifier, std::function<void()> block,
                                           Scheduler scheduler)
{
    auto timer
        = std::make_shared<TLYTimer>(timeInterval, std::move(queue), std::move(timerIdentifier),
                                     std::move(block), std::move(scheduler));
    // Scheduling can't move into the constructor: weak_from_this() yields an empty pointer until a
    // shared_ptr owns the object, and the first tick would then do nothing.
    timer->scheduleTimer();
    return timer;
}

TLYTimer::TLYTimer(double timeInterval, std::shared_ptr<pf::OperationQueue> queue,
                   std::string timerIdentifier, std::function<void()> block, Scheduler scheduler)
    : m_timeInterval(timeInterval)
    , m_queue(std::move(queue))
    , m_timerIdentifier(std::move(timerIdentifier))
    , m_timerBlock(std::move(block))
    , m_scheduler(scheduler ? std::move(scheduler) : &TRLNetworkClient::defaultScheduler)
{ }

void TLYTimer::scheduleTimer()
{
    std::weak_ptr<TLYTimer> weakTimer = weak_from_this();
    m_scheduler(m_timeInterval, [weakTimer] {
        if (const std::shared_ptr<TLYTimer> timer = weakTimer.lock()) {
            timer->executeBlock();
            timer->scheduleTimer();
        }
    });
}

void TLYTimer::executeBlock()
{
    if (m_queue && m_timerBlock)
        m_queue->addOperation(m_timerBlock);
}
