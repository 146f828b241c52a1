/*
 * Schedules operations onto detached worker threads, lowest sequence first among those that are
 * ready. add() claims operations, observes them and enters them in m_entries; a ready one also
 * gets its sequence into m_readyToStart, claimNextLocked() turns it into a running one, and
 * finishedChanged() takes the entry out again. Changes that may allow a start end in
 * dispatchLocked(), which wakes idle workers or makes new ones. One mutex guards all this state,
 * and it is released before an operation is started or a change is announced.
 */
#include "OperationQueuePrivate.h"

#include "pf/ThreadLabels.h"

#include "pf/Log.h"

#include "../observation/ObservationRegistry.h"
#include "pf/Operation.h"
#include "pf/OperationQueue.h"

#include <pthread.h>

#include <algorithm>
#include <limits>
#include <system_error>
#include <thread>

namespace pf {

namespace {

// Idle workers linger this long for new work before their thread ends.
constexpr auto kWorkerIdleTime = std::chrono::seconds(2);

} // namespace

OperationQueuePrivate::OperationQueuePrivate(std::shared_ptr<ObservationRegistry> registry,
                                             std::string name)
    : m_registry(std::move(registry)), m_name(std::move(name))
{ }

std::vector<std::shared_ptr<Operation>>
OperationQueuePrivate::add(const std::vector<std::shared_ptr<Operation>> &operations,
                           bool callerWaits)
{
    std::vector<std::shared_ptr<Operation>> accepted;
    for (const auto &operation : operations) {
        // Claiming is an atomic exchange, so an operation listed twice, or offered to two queues
        // at once, is accepted a single time.
        if (operation && operation->claimForQueue())
            accepted.push_back(operation);
    }
    if (accepted.empty())
        return accepted;

    // The observers go in before the entries become visible, and all
    // entries become visible under one lock: workers running earlier work
    // then compete for the lock once per batch, not once per operation.
    std::vector<std::shared_ptr<Entry>> entries;
    for (const auto &operation : accepted) {
        auto entry = std::make_shared<Entry>();
        entry->operation = operation;
        entries.push_back(std::move(entry));
    }
    {
        // The observers capture the sequence, so it must be set before observe(). One lock for the
        // batch keeps its numbers consecutive: from 5, three operations get 5, 6 and 7.
        std::lock_guard lock(m_mutex);
        for (auto &entry : entries)
            entry->sequence = m_nextSequence++;
    }
    for (auto &entry : entries)
        observe(*entry);

    announceWillChangeOperations();
    {
        std::lock_guard lock(m_mutex);
        for (const auto &entry : entries)
            m_entries.emplace(entry->sequence, entry);
        // This reference to itself keeps the object alive while it has entries; finishedChanged()
        // gives it up when the last one leaves.
        if (!m_keepAlive)
            m_keepAlive = shared_from_this();
    }
    announceDidChangeOperations();

    takeInitialState(entries, callerWaits);
    return accepted;
}

void OperationQueuePrivate::observe(Entry &entry)
{
    // A plain pointer, because the operation delivers these notices itself: a shared one stored
    // among its own observers would keep it alive in a cycle.
    Operation *operation = entry.operation.get();
    const std::uint64_t sequence = entry.sequence;
    std::weak_ptr<OperationQueuePrivate> weakSelf = weak_from_this();
    entry.readyToken = operation->addObserver("isReady", ObservingOptionNone, nullptr,
                                              [weakSelf, sequence, operation](const auto &) {
                                                  if (auto self = weakSelf.lock())
                                                      self->readinessChanged(sequence, operation);
                                              });
    entry.finishedToken = operation->addObserver("isFinished", ObservingOptionNone, nullptr,
                                                 [weakSelf, sequence, operation](const auto &) {
                                                     if (auto self = weakSelf.lock())
                                                         self->finishedChanged(sequence, operation);
                                                 });
}

void OperationQueuePrivate::takeInitialState(const std::vector<std::shared_ptr<Entry>> &entries,
                                             bool callerWaits)
{
    // Notices that came before the entries were visible were dropped; read
    // the state now. Nothing can have started them yet, and a notice that
    // overtakes these readings bumps the generation, so they are dropped in
    // favour of a fresh reading.
    std::vector<std::uint64_t> generations;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &entry : entries)
            generations.push_back(entry->readinessGeneration);
    }
    std::vector<char> ready;
    std::vector<std::shared_ptr<Entry>> overtaken;
    std::vector<std::shared_ptr<Entry>> finished;
    std::shared_ptr<Entry> startHere;
    std::string name;
    for (const auto &entry : entries) {
        ready.push_back(entry->operation->isReady());
        if (entry->operation->isFinished())
            finished.push_back(entry);
    }
    {
        std::lock_guard lock(m_mutex);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            Entry &entry = *entries[i];
            // A notice that arrived after the entries became visible may already have led to this
            // one being started or removed.
            if (entry.started || !m_entries.count(entry.sequence))
                continue;
            // For example, generation 0 is noted and the operation reads as not ready; its
            // dependency then finishes and readinessChanged() makes the generation 1. The old
            // answer is dropped here and the entry is read again below.
            if (entry.readinessGeneration != generations[i]) {
                overtaken.push_back(entries[i]);
                continue;
            }
            ++entry.readinessGeneration;
            entry.ready = ready[i];
            if (entry.ready)
                m_readyToStart.insert(entry.sequence);
        }
        // An asynchronous operation only sets its work going, and a caller
        // that waits for the operation to finish would only block: either
        // starts on the adding thread when it is next in line, without
        // waking (or first making) a worker for it.
        const bool startsHere
            = entries.size() == 1 && (callerWaits || entries[0]->operation->isAsynchronous());
        // A claim takes the lowest sequence, so this check keeps the thread from running another
        // caller's operation: with 4 still waiting and 7 just added, 7 is left to the workers.
        if (startsHere && canClaimLocked() && *m_readyToStart.begin() == entries[0]->sequence) {
            startHere = claimNextLocked();
            name = m_name;
        }
        dispatchLocked();
    }
    // Started without the lock, since start() can finish the operation and so enter
    // finishedChanged() on this same thread, which locks the mutex again.
    if (startHere) {
        const threadlabels::Scope label(name.empty() ? nullptr : name.c_str());
        startHere->operation->start();
    }
    for (const auto &entry : overtaken)
        readinessChanged(entry->sequence, entry->operation.get());
    // These finished after they were claimed, and their notice may have come too early to find an
    // entry. If it was handled after all, the call finds nothing and returns.
    for (const auto &entry : finished)
        finishedChanged(entry->sequence, entry->operation.get());
}

void OperationQueuePrivate::readinessChanged(std::uint64_t sequence, Operation *operation)
{
    // The operation is asked without the lock; a newer reading that got in
    // first makes this one read again, so a stale answer never wins.
    for (;;) {
        std::uint64_t generation;
        {
            std::lock_guard lock(m_mutex);
            auto found = m_entries.find(sequence);
            if (found == m_entries.end() || found->second->started)
                return;
            generation = found->second->readinessGeneration;
        }
        const bool ready = operation->isReady();
        std::lock_guard lock(m_mutex);
        auto found = m_entries.find(sequence);
        if (found == m_entries.end() || found->second->started)
            return;
        Entry &entry = *found->second;
        if (entry.readinessGeneration != generation)
            continue;
        // Counted up even when the value stays the same, so that a reading begun earlier on
        // another thread is discarded.
        ++entry.readinessGeneration;
        if (entry.ready == ready)
            return;
        entry.ready = ready;
        if (ready)
            m_readyToStart.insert(sequence);
        else
            m_readyToStart.erase(sequence);
        dispatchLocked();
        return;
    }
}

void OperationQueuePrivate::finishedChanged(std::uint64_t sequence, Operation *operation)
{
    if (!operation->isFinished())
        return;
    {
        // Looked up before announcing, so that a repeated notice does not announce a change. Two
        // threads can both get past this point, which is why the entry is searched for again
        // below.
        std::lock_guard lock(m_mutex);
        if (!m_entries.count(sequence))
            return;
    }
    // Declared outside the locked block so that they are released after the mutex. Either may hold
    // the last reference to something, and the keep-alive one could otherwise destroy the mutex
    // while it is held.
    std::shared_ptr<Entry> removed;
    std::shared_ptr<OperationQueuePrivate> keepAlive;
    announceWillChangeOperations();
    {
        std::lock_guard lock(m_mutex);
        auto found = m_entries.find(sequence);
        if (found != m_entries.end()) {
            removed = std::move(found->second);
            m_entries.erase(found);
            // Only a started entry was counted in m_running. One that finished without being
            // claimed here may still be waiting in m_readyToStart, where its sequence would no
            // longer have an entry.
            if (removed->started)
                --m_running;
            else
                m_readyToStart.erase(sequence);
            dispatchLocked();
            if (m_entries.empty()) {
                // Waiters may return before the closing notice below has gone out. Idle workers
                // are woken too, as they can end now if the owner is gone.
                m_drained.notify_all();
                m_workAvailable.notify_all();
                keepAlive = std::move(m_keepAlive);
            }
        }
    }
    announceDidChangeOperations();
    // The entry's tokens end here, outside the lock; ending the one whose
    // notice is being delivered is allowed from within it.
}

void OperationQueuePrivate::announceWillChangeOperations()
{
    // Sent through the registry and not the queue object, which may be gone while work is still
    // finishing.
    m_registry->willChange("operations");
    m_registry->willChange("operationCount");
}

void OperationQueuePrivate::announceDidChangeOperations()
{
    m_registry->didChange("operations");
    m_registry->didChange("operationCount");
}

std::vector<std::shared_ptr<Operation>> OperationQueuePrivate::operations() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<Operation>> result;
    result.reserve(m_entries.size());
    // The map is ordered by sequence, so the result lists the operations in the order they were
    // added.
    for (const auto &[sequence, entry] : m_entries)
        result.push_back(entry->operation);
    return result;
}

std::size_t OperationQueuePrivate::operationCount() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

void OperationQueuePrivate::setMaxConcurrentOperationCount(int count)
{
    std::lock_guard lock(m_mutex);
    // Lowering the limit stops nothing: going from 4 to 2 with four running, no claim succeeds
    // until m_running drops below 2. A limit of 0 blocks new starts altogether.
    m_maxConcurrent = count < 0 ? OperationQueue::kDefaultMaxConcurrentOperationCount : count;
    dispatchLocked();
}

int OperationQueuePrivate::maxConcurrentOperationCount() const
{
    std::lock_guard lock(m_mutex);
    return m_maxConcurrent;
}

void OperationQueuePrivate::setSuspended(bool suspended)
{
    std::lock_guard lock(m_mutex);
    // Suspending only prevents further claims; operations already started carry on.
    m_suspended = suspended;
    dispatchLocked();
}

bool OperationQueuePrivate::isSuspended() const
{
    std::lock_guard lock(m_mutex);
    return m_suspended;
}

void OperationQueuePrivate::setName(std::string name)
{
    std::lock_guard lock(m_mutex);
    m_name = std::move(name);
}

std::string OperationQueuePrivate::name() const
{
    std::lock_guard lock(m_mutex);
    return m_name;
}

void OperationQueuePrivate::cancelAll()
{
    // Goes through a copy, because cancel() sends notices that come back here and need the mutex.
    // With the base class's behaviour, a waiting operation becomes ready when cancelled and leaves
    // once a worker has started it, so a suspended queue keeps it until resumed.
    for (const auto &operation : operations())
        operation->cancel();
}

bool OperationQueuePrivate::waitUntilEmpty(std::optional<std::chrono::milliseconds> timeout)
{
    std::unique_lock lock(m_mutex);
    // Work added during the wait prolongs it. An operation of this queue must not wait here
    // without a timeout, as its own entry stays until it has finished.
    auto empty = [this] {
        return m_entries.empty();
    };
    if (!timeout) {
        m_drained.wait(lock, empty);
        return true;
    }
    return m_drained.wait_for(lock, *timeout, empty);
}

void OperationQueuePrivate::ownerGone()
{
    std::lock_guard lock(m_mutex);
    m_ownerGone = true;
    m_workAvailable.notify_all();
}

bool OperationQueuePrivate::canClaimLocked() const
{
    if (m_suspended || m_readyToStart.empty())
        return false;
    return m_maxConcurrent < 0 || m_running < static_cast<std::size_t>(m_maxConcurrent);
}

std::shared_ptr<OperationQueuePrivate::Entry> OperationQueuePrivate::claimNextLocked()
{
    if (!canClaimLocked())
        return nullptr;
    // The sequences in m_readyToStart all have an entry that is not started, so at() finds one.
    // Removing the sequence and setting started under the same lock prevents a second claim.
    const std::uint64_t sequence = *m_readyToStart.begin();
    m_readyToStart.erase(m_readyToStart.begin());
    auto entry = m_entries.at(sequence);
    entry->started = true;
    ++m_running;
    return entry;
}

void OperationQueuePrivate::dispatchLocked()
{
    if (!canClaimLocked())
        return;
    // The subtraction cannot wrap, because canClaimLocked() has just established that m_running is
    // below the limit.
    const std::size_t freeSlots = m_maxConcurrent < 0
        ? std::numeric_limits<std::size_t>::max()
        : static_cast<std::size_t>(m_maxConcurrent) - m_running;
    // With a limit of 4, one running, five ready and one idle worker, three can start: the idle
    // worker is woken and two more are wanted, which brings two threads up to four.
    const std::size_t startable = std::min(freeSlots, m_readyToStart.size());
    // Wake only as many idle workers as there is work for.
    for (std::size_t i = 0; i < std::min(startable, m_idleThreads); ++i)
        m_workAvailable.notify_one();
    const std::size_t threadLimit = m_maxConcurrent > 0 ? static_cast<std::size_t>(m_maxConcurrent)
                                                        : OperationQueue::kMaximumThreadCount;
    std::size_t wanted = startable > m_idleThreads ? startable - m_idleThreads : 0;
    while (wanted-- > 0 && m_threads < threadLimit)
        spawnWorkerLocked();
}

void OperationQueuePrivate::spawnWorkerLocked()
{
    try {
        // The thread's own reference keeps this object alive until its loop returns. The caller
        // holds the mutex, so the new worker cannot lower m_threads before it has been counted.
        std::thread([self = shared_from_this()] { self->workerLoop(); }).detach();
        ++m_threads;
    } catch (const std::system_error &failure) {
        // Out of threads: the workers that exist carry on with the work.
        log::warning("OperationQueue", "cannot start a worker thread: %s", failure.what());
    }
}

void OperationQueuePrivate::workerLoop()
{
    // Linux accepts 15 characters at most for a thread name and rejects longer ones; this has 14.
    pthread_setname_np(pthread_self(), "OperationQueue");
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (auto entry = claimNextLocked()) {
            const std::string name = m_name; // setName may change it meanwhile
            lock.unlock();
            {
                const threadlabels::Scope label(name.empty() ? nullptr : name.c_str());
                // An asynchronous operation may still be going when start() returns, so m_running
                // is lowered in finishedChanged() and not here.
                entry->operation->start();
            }
            // Let go before locking, as this may be the last reference and would then destroy the
            // operation and its tokens.
            entry.reset();
            lock.lock();
            continue;
        }
        if (m_ownerGone && m_entries.empty())
            break;
        ++m_idleThreads;
        // The result is that of the condition, so false means the idle time passed with nothing to
        // do. The thread then ends, and dispatchLocked() makes another when work needs it.
        const bool woken = m_workAvailable.wait_for(lock, kWorkerIdleTime, [this] {
            return canClaimLocked() || (m_ownerGone && m_entries.empty());
        });
        --m_idleThreads;
        if (!woken)
            break;
    }
    --m_threads;
}

} // namespace pf
