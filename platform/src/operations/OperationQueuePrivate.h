#pragma once

#include "pf/ObservationToken.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pf {

class ObservationRegistry;
class Operation;

// The working part of an OperationQueue. Shared with its worker threads and
// kept alive by itself while it holds operations, so that dropping the
// queue lets added work run to the end.
//
// Lock order: the queue's mutex is never held while calling into an
// operation, because operations call back into the queue (from their state
// notices) while holding locks of their own.
class OperationQueuePrivate : public std::enable_shared_from_this<OperationQueuePrivate>
{
public:
    OperationQueuePrivate(std::shared_ptr<ObservationRegistry> registry, std::string name);

    // The operations taken in (not already owned by a queue, running or done).
    // With `callerWaits`, the caller blocks until they finish: a single one
    // that is next in line then runs on the calling thread.
    std::vector<std::shared_ptr<Operation>>
    add(const std::vector<std::shared_ptr<Operation>> &operations, bool callerWaits = false);
    std::vector<std::shared_ptr<Operation>> operations() const;
    std::size_t operationCount() const;

    void setMaxConcurrentOperationCount(int count);
    int maxConcurrentOperationCount() const;
    void setSuspended(bool suspended);
    bool isSuspended() const;
    void setName(std::string name);
    std::string name() const;

    void cancelAll();
    bool waitUntilEmpty(std::optional<std::chrono::milliseconds> timeout);
    void ownerGone();

private:
    struct Entry
    {
        std::shared_ptr<Operation> operation;
        std::uint64_t sequence = 0;
        std::uint64_t readinessGeneration = 0;
        bool ready = false;
        bool started = false;
        ObservationToken readyToken;
        ObservationToken finishedToken;
    };

    void observe(Entry &entry);
    void takeInitialState(const std::vector<std::shared_ptr<Entry>> &entries, bool callerWaits);
    void readinessChanged(std::uint64_t sequence, Operation *operation);
    void finishedChanged(std::uint64_t sequence, Operation *operation);
    void announceWillChangeOperations();
    void announceDidChangeOperations();

    bool canClaimLocked() const;
    std::shared_ptr<Entry> claimNextLocked();
    void dispatchLocked();
    void spawnWorkerLocked();
    void workerLoop();

    std::shared_ptr<ObservationRegistry> m_registry;

    mutable std::mutex m_mutex;
    std::condition_variable m_workAvailable;
    std::condition_variable m_drained;
    std::map<std::uint64_t, std::shared_ptr<Entry>> m_entries;
    std::set<std::uint64_t> m_readyToStart;
    std::uint64_t m_nextSequence = 0;
    std::size_t m_running = 0;
    std::size_t m_threads = 0;
    std::size_t m_idleThreads = 0;
    int m_maxConcurrent = -1;
    bool m_suspended = false;
    bool m_ownerGone = false;
    std::string m_name;
    std::shared_ptr<OperationQueuePrivate> m_keepAlive;
};

} // namespace pf
