#pragma once

#include "pf/PlatformExport.h"

#include "pf/Observable.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pf {

class OperationQueuePrivate;

// One unit of work with observable state: "isReady", "isExecuting",
// "isFinished" and "isCancelled" are announced through Observable whenever
// they change. Operations are shared objects; make them with
// std::make_shared so that queues and dependants can hold them.
//
// A synchronous operation overrides main(); start() runs it and the
// operation is finished when main() returns. An asynchronous one answers
// true from isAsynchronous() and either overrides main() or start(); it is
// finished only when it calls finish() (or announces its own "isFinished",
// when it keeps its state itself and overrides the state getters).
class PF_EXPORT Operation : public Observable, public std::enable_shared_from_this<Operation>
{
public:
    Operation();
    ~Operation() override;

    // Runs the operation on the calling thread (queues call it for you). A
    // cancelled operation finishes at once without running main(); one that
    // is not ready, already started or finished is left alone.
    virtual void start();
    // Sets the cancelled flag. Work under way goes on until main() looks at
    // isCancelled(); an operation that has not started becomes ready so that
    // its queue can finish it promptly. Overrides call this version.
    virtual void cancel();

    // Ready once every dependency has finished or been cancelled, or when
    // cancelled itself. Subclasses that override a state getter announce
    // the change of its key themselves; an isReady() override combines its
    // own condition with this one.
    virtual bool isReady() const;
    virtual bool isExecuting() const;
    virtual bool isFinished() const;
    virtual bool isAsynchronous() const;
    bool isConcurrent() const { return isAsynchronous(); }
    bool isCancelled() const;

    // This operation becomes ready only after `operation` finished or was
    // cancelled, whichever queue (or none) runs it.
    void addDependency(const std::shared_ptr<Operation> &operation);
    void removeDependency(const std::shared_ptr<Operation> &operation);
    std::vector<std::shared_ptr<Operation>> dependencies() const;

    // Runs once, right after the operation is finished, on the thread that
    // finished it, before anyone else hears of it (its queue included) and
    // before waiters wake; then it is dropped, so capturing the operation in
    // it makes no lasting cycle.
    void setCompletionBlock(std::function<void()> block);
    std::function<void()> completionBlock() const;

    void setName(std::string name);
    std::string name() const;

    // Blocks until the operation is finished, its completion block ran and
    // every observer has heard of it. Never call it from the operation's own
    // work or completion block.
    void waitUntilFinished();
    bool waitUntilFinishedFor(std::chrono::milliseconds timeout);

protected:
    // The work of a synchronous operation; does nothing by default.
    virtual void main();

    // For operations that finish on their own schedule: each announces the
    // change of its key.
    void setExecuting(bool executing);
    void setFinished(bool finished);
    // Leaves the executing state and finishes, announcing "isExecuting" and
    // "isFinished"; later calls do nothing.
    void finish();

private:
    friend class OperationQueuePrivate;

    struct Dependency
    {
        std::shared_ptr<Operation> operation;
        ObservationToken finishedToken;
        ObservationToken cancelledToken;
    };

    bool claimForQueue();
    void updateReadiness();
    bool computeReadiness() const;
    void handleFinishedNotice();
    void wakeWaiters();

    std::atomic<bool> m_executing {false};
    std::atomic<bool> m_finished {false};
    std::atomic<bool> m_cancelled {false};
    std::atomic<bool> m_cancelRequested {false};
    std::atomic<bool> m_started {false};
    std::atomic<bool> m_finishing {false};
    std::atomic<bool> m_enqueued {false};
    std::atomic<bool> m_ready {true};

    mutable std::mutex m_mutex; // dependencies, completion block, name
    std::vector<Dependency> m_dependencies;
    std::function<void()> m_completionBlock;
    std::string m_name;

    std::mutex m_readinessMutex;
    std::uint64_t m_readinessGeneration = 0;

    std::mutex m_doneMutex;
    std::condition_variable m_doneChanged;
    bool m_done = false;
    std::atomic<bool> m_finishHandled {false};

    ObservationToken m_finishedObservation;
    ObservationToken m_waitersObservation;
};

} // namespace pf
