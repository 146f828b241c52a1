/*
 * Presents the public queue as a thin layer over a shared working part, d, which holds the
 * operations and schedules them. The setters here bracket their change with notices from this
 * object, while notices about the operations themselves come from d, through the registry it
 * receives at construction. Destroying the queue only informs d, which goes on with the work it
 * already has.
 */
#include "pf/OperationQueue.h"

#include "OperationQueuePrivate.h"
#include "pf/BlockOperation.h"
#include "pf/Operation.h"

#include <cstdio>

namespace pf {

namespace {

std::string defaultName(const void *queue)
{
    char text[64];
    std::snprintf(text, sizeof text, "OperationQueue %p", queue);
    return text;
}

} // namespace

OperationQueue::OperationQueue()
    : d(std::make_shared<OperationQueuePrivate>(observationRegistry(), defaultName(this)))
{
    // The getters hold the working part weakly: it may outlive this object,
    // and it holds the registry that holds them.
    std::weak_ptr<OperationQueuePrivate> weak = d;
    // Once the working part is gone, lock() gives null and the getter answers with an empty any
    // instead of a value.
    setValueGetter("operations", [weak] {
        auto queue = weak.lock();
        return queue ? std::any(queue->operations()) : std::any();
    });
    setValueGetter("operationCount", [weak] {
        auto queue = weak.lock();
        return queue ? std::any(queue->operationCount()) : std::any();
    });
    setValueGetter("suspended", [weak] {
        auto queue = weak.lock();
        return queue ? std::any(queue->isSuspended()) : std::any();
    });
    setValueGetter("maxConcurrentOperationCount", [weak] {
        auto queue = weak.lock();
        return queue ? std::any(queue->maxConcurrentOperationCount()) : std::any();
    });
    setValueGetter("name", [weak] {
        auto queue = weak.lock();
        return queue ? std::any(queue->name()) : std::any();
    });
}

OperationQueue::~OperationQueue()
{
    d->ownerGone();
}

void OperationQueue::addOperation(const std::shared_ptr<Operation> &operation)
{
    d->add({operation});
}

void OperationQueue::addOperation(std::function<void()> block)
{
    // An empty function still makes an operation: it has no blocks, so it runs through to finished
    // without doing anything.
    d->add({BlockOperation::create(std::move(block))});
}

void OperationQueue::addOperations(const std::vector<std::shared_ptr<Operation>> &operations,
                                   bool waitUntilFinished)
{
    // Only operations that were taken in are waited for. One that is null, already claimed,
    // executing or finished is left out of the result.
    const auto accepted = d->add(operations, waitUntilFinished);
    if (!waitUntilFinished)
        return;
    for (const auto &operation : accepted)
        operation->waitUntilFinished();
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const
{
    return d->operations();
}

std::size_t OperationQueue::operationCount() const
{
    return d->operationCount();
}

void OperationQueue::setMaxConcurrentOperationCount(int count)
{
    // Both notices go out while d's mutex is free, so an observer can read the count back through
    // the getter without deadlock. Work allowed by the new limit may already be starting when the
    // second one is sent.
    willChangeValueForKey("maxConcurrentOperationCount");
    d->setMaxConcurrentOperationCount(count);
    didChangeValueForKey("maxConcurrentOperationCount");
}

int OperationQueue::maxConcurrentOperationCount() const
{
    return d->maxConcurrentOperationCount();
}

void OperationQueue::setSuspended(bool suspended)
{
    willChangeValueForKey("suspended");
    d->setSuspended(suspended);
    didChangeValueForKey("suspended");
}

bool OperationQueue::isSuspended() const
{
    return d->isSuspended();
}

void OperationQueue::setName(std::string name)
{
    willChangeValueForKey("name");
    d->setName(std::move(name));
    didChangeValueForKey("name");
}

std::string OperationQueue::name() const
{
    return d->name();
}

void OperationQueue::cancelAllOperations()
{
    d->cancelAll();
}

void OperationQueue::waitUntilAllOperationsAreFinished()
{
    // No timeout means waiting without limit, so the result, which is then true, can be dropped.
    d->waitUntilEmpty(std::nullopt);
}

bool OperationQueue::waitUntilAllOperationsAreFinishedFor(std::chrono::milliseconds timeout)
{
    return d->waitUntilEmpty(timeout);
}

} // namespace pf
