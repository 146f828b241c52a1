#pragma once

#include "pf/PlatformExport.h"

#include "pf/Observable.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pf {

class Operation;
class OperationQueuePrivate;

// Runs operations on worker threads of its own, starting ready ones in the
// order they were added, at most maxConcurrentOperationCount() at a time
// (an asynchronous operation holds its place until it finishes). Announces
// "operations" and "operationCount" when operations enter or leave, and
// "suspended", "maxConcurrentOperationCount" and "name" when set.
//
// Dropping the queue does not stop its work: operations already added run
// to the end on the queue's threads, which then go away.
class PF_EXPORT OperationQueue : public Observable
{
public:
    // No limit of its own: as many at once as the queue's threads allow.
    static constexpr int kDefaultMaxConcurrentOperationCount = -1;
    // Worker threads one queue starts when it sets no lower limit.
    static constexpr int kMaximumThreadCount = 64;

    OperationQueue();
    ~OperationQueue() override;

    // An operation belongs to one queue once; adding it again, or adding one
    // that is running or finished, is ignored. A single operation that the
    // caller waits for, or an asynchronous one, starts on the calling
    // thread when it can start at once (under the queue's name): the caller
    // would only block meanwhile.
    void addOperation(const std::shared_ptr<Operation> &operation);
    void addOperation(std::function<void()> block);
    void addOperations(const std::vector<std::shared_ptr<Operation>> &operations,
                       bool waitUntilFinished);

    // The operations not yet finished, in the order they were added.
    std::vector<std::shared_ptr<Operation>> operations() const;
    std::size_t operationCount() const;

    void setMaxConcurrentOperationCount(int count);
    int maxConcurrentOperationCount() const;

    // A suspended queue starts nothing new; running operations go on.
    void setSuspended(bool suspended);
    bool isSuspended() const;

    void setName(std::string name);
    std::string name() const;

    void cancelAllOperations();
    // Never call these from an operation of this queue.
    void waitUntilAllOperationsAreFinished();
    bool waitUntilAllOperationsAreFinishedFor(std::chrono::milliseconds timeout);

private:
    std::shared_ptr<OperationQueuePrivate> d;
};

} // namespace pf
