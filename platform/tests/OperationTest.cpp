/*
 * Checks how operations move through their states and how a queue runs them. Work comes as a
 * BlockOperation or as an asynchronous test operation, which stays executing after start() returns
 * until complete() is called. recordStates turns announced state changes into Log entries, so
 * tests compare the order of announcements as text, and a Gate holds work at a known point so that
 * a state can be inspected while it lasts. Waits through a Gate or a call with a timeout end in a
 * failed check rather than a hang.
 */
#include <pf/BlockOperation.h>
#include <pf/Operation.h>
#include <pf/OperationQueue.h>
#include <pf/ThreadLabels.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace pf;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Generous: these bound waits that normally end in microseconds.
constexpr auto kPatience = 10s;

// A one-shot signal with bounded waiting.
class Gate
{
public:
    void open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    // Returns false when the timeout passes first. The gate never closes again, so a wait that
    // begins after open() returns true at once, and the predicate also absorbs spurious wakeups.
    bool waitFor(std::chrono::milliseconds timeout = kPatience)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Thread-safe list of what happened, in order.
class Log
{
public:
    void add(std::string entry)
    {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

// Records every state notice of an operation as "key=value".
std::vector<ObservationToken> recordStates(Operation &operation, Log &log)
{
    // The caller has to keep these tokens for as long as it wants entries, and the log has to
    // outlive them, because the callbacks hold a reference to it.
    std::vector<ObservationToken> tokens;
    for (const char *key : {"isReady", "isExecuting", "isFinished", "isCancelled"}) {
        tokens.push_back(operation.addObserver(
            key, ObservingOptionNew, nullptr, [&log](const ObservedChange &change) {
                const bool *value = change.newValueIf<bool>();
                log.add(change.keyPath + "=" + (value && *value ? "1" : "0"));
            }));
    }
    return tokens;
}

// Finishes only when told to, through the base class's helpers.
class HelperAsyncOperation : public Operation
{
public:
    // Being asynchronous keeps the operation executing after main() returns; it ends when
    // complete() calls finish().
    bool isAsynchronous() const override { return true; }
    void complete() { finish(); }

protected:
    void main() override { m_started.open(); }

public:
    Gate m_started;
};

// Keeps its own state, overrides the getters and announces the keys itself,
// the way operations driven by callbacks on other threads are written.
class SelfManagedAsyncOperation : public Operation
{
public:
    bool isAsynchronous() const override { return true; }
    bool isExecuting() const override { return m_running.load(); }
    bool isFinished() const override { return m_done.load(); }
    // Replaces the base class's start, so it has to deal with cancellation itself: a cancelled
    // operation goes straight to finished without ever running.
    void start() override
    {
        if (isCancelled()) {
            markDone();
            return;
        }
        willChangeValueForKey("isExecuting");
        m_running.store(true);
        didChangeValueForKey("isExecuting");
        // Opened after the announcement, so whoever waits on the gate finds isExecuting() already
        // true.
        m_started.open();
    }
    void complete() { markDone(); }

    Gate m_started;

private:
    void markDone()
    {
        // Both will-changes come before the stores and both did-changes after them, so an observer
        // of either key finds both flags updated. Closing "isExecuting" first gives the order the
        // tests expect: isExecuting=0, then isFinished=1.
        willChangeValueForKey("isExecuting");
        willChangeValueForKey("isFinished");
        m_running.store(false);
        m_done.store(true);
        didChangeValueForKey("isExecuting");
        didChangeValueForKey("isFinished");
    }
    std::atomic<bool> m_running {false};
    std::atomic<bool> m_done {false};
};

// Holds a direct start and a queued one to the same log. No isReady entry appears, because an
// operation without dependencies is ready from the beginning and stays so. Executing is withdrawn
// before finished is announced.
TEST(OperationTest, synchronousStateChangesAreAnnouncedInOrder)
{
    for (const bool onQueue : {false, true}) {
        SCOPED_TRACE(onQueue ? "on a queue" : "started directly");
        Log log;
        // Declared before create() because the block refers to it. The block runs only after the
        // assignment, so it finds the pointer set.
        std::shared_ptr<BlockOperation> operation;
        operation = BlockOperation::create([&] {
            log.add(std::string("main executing=") + (operation->isExecuting() ? "1" : "0"));
        });
        auto tokens = recordStates(*operation, log);
        OperationQueue queue;
        if (onQueue)
            queue.addOperation(operation);
        else
            operation->start();
        ASSERT_TRUE(operation->waitUntilFinishedFor(kPatience));
        EXPECT_THAT(
            log.entries(),
            ElementsAre("isExecuting=1", "main executing=1", "isExecuting=0", "isFinished=1"));
        EXPECT_FALSE(operation->isExecuting());
        EXPECT_TRUE(operation->isFinished());
    }
}

// The log shows a cancelled operation going to finished without ever executing. The completion
// block runs all the same, and has to do so before the wait returns, since the count is read right
// after it.
TEST(OperationTest, cancelledBeforeStartFinishesWithoutRunningMain)
{
    for (const bool onQueue : {false, true}) {
        SCOPED_TRACE(onQueue ? "on a queue" : "started directly");
        Log log;
        std::atomic<int> mainRuns {0};
        std::atomic<int> completions {0};
        auto operation = BlockOperation::create([&] { ++mainRuns; });
        operation->setCompletionBlock([&] { ++completions; });
        auto tokens = recordStates(*operation, log);
        operation->cancel();
        operation->cancel(); // a second cancel says nothing new
        OperationQueue queue;
        if (onQueue)
            queue.addOperation(operation);
        else
            operation->start();
        ASSERT_TRUE(operation->waitUntilFinishedFor(kPatience));
        EXPECT_EQ(mainRuns.load(), 0);
        EXPECT_EQ(completions.load(), 1);
        EXPECT_TRUE(operation->isCancelled());
        EXPECT_THAT(log.entries(), ElementsAre("isCancelled=1", "isFinished=1"));
        EXPECT_TRUE(queue.waitUntilAllOperationsAreFinishedFor(kPatience));
    }
}

// Cancelling does not interrupt a block. While this one is held at the release gate, the operation
// reports cancelled and executing together, and it finishes only once the block returns.
TEST(OperationTest, cancellingARunningOperationOnlySetsTheFlag)
{
    Gate running;
    Gate release;
    std::atomic<bool> sawCancel {false};
    std::atomic<bool> reachedEnd {false};
    auto operation = BlockOperation::create([&] {
        running.open();
        release.waitFor();
        sawCancel = true;
        reachedEnd = true;
    });
    OperationQueue queue;
    queue.addOperation(operation);
    ASSERT_TRUE(running.waitFor());
    operation->cancel();
    EXPECT_TRUE(operation->isCancelled());
    EXPECT_TRUE(operation->isExecuting());
    EXPECT_FALSE(operation->isFinished());
    release.open();
    ASSERT_TRUE(operation->waitUntilFinishedFor(kPatience));
    EXPECT_TRUE(reachedEnd.load());
}

TEST(OperationTest, cancellingAFinishedOperationDoesNothing)
{
    auto operation = BlockOperation::create([] {});
    // A block operation started directly runs on this thread and has finished when start()
    // returns. Recording begins afterwards, so the log can hold only what cancel() announces.
    operation->start();
    Log log;
    auto tokens = recordStates(*operation, log);
    operation->cancel();
    EXPECT_FALSE(operation->isCancelled());
    EXPECT_TRUE(log.entries().empty());
}

TEST(OperationTest, asynchronousOperationsFinishOnlyWhenTheySaySo)
{
    // Takes either asynchronous type, as both have m_started and complete(). A failed ASSERT
    // leaves only this lambda, so the second case still runs.
    auto runCase = [](auto operation) {
        Log log;
        auto tokens = recordStates(*operation, log);
        std::atomic<int> completions {0};
        operation->setCompletionBlock([&] { ++completions; });
        OperationQueue queue;
        // With a single place, whether next has run shows whether the first operation still holds
        // it.
        queue.setMaxConcurrentOperationCount(1);
        std::atomic<bool> nextRan {false};
        auto next = BlockOperation::create([&] { nextRan = true; });
        queue.addOperation(operation);
        queue.addOperation(next);

        ASSERT_TRUE(operation->m_started.waitFor());
        // start() has returned long ago on the worker; the operation still
        // holds the queue's only place.
        EXPECT_FALSE(operation->waitUntilFinishedFor(100ms));
        EXPECT_TRUE(operation->isExecuting());
        EXPECT_EQ(queue.operationCount(), 2u);
        EXPECT_FALSE(nextRan.load());

        operation->complete();
        ASSERT_TRUE(operation->waitUntilFinishedFor(kPatience));
        ASSERT_TRUE(queue.waitUntilAllOperationsAreFinishedFor(kPatience));
        EXPECT_TRUE(nextRan.load());
        EXPECT_EQ(completions.load(), 1);
        EXPECT_THAT(log.entries(), ElementsAre("isExecuting=1", "isExecuting=0", "isFinished=1"));
    };
    {
        SCOPED_TRACE("base helpers");
        runCase(std::make_shared<HelperAsyncOperation>());
    }
    {
        SCOPED_TRACE("own state");
        runCase(std::make_shared<SelfManagedAsyncOperation>());
    }
}

TEST(OperationTest, anAsynchronousOperationNextInLineStartsOnTheAddingThread)
{
    // It only sets its work going, so no worker is woken for it; one that
    // must wait for a place starts on a worker once the place is free.
    class ThreadRecordingOperation : public HelperAsyncOperation
    {
    public:
        std::atomic<std::thread::id> startedOn;

    protected:
        void main() override
        {
            // Stored before the base main() opens m_started, so a test that has passed the gate
            // reads an id that is already set.
            startedOn = std::this_thread::get_id();
            HelperAsyncOperation::main();
        }
    };
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    auto first = std::make_shared<ThreadRecordingOperation>();
    auto second = std::make_shared<ThreadRecordingOperation>();
    queue.addOperation(first);
    // Expected right after addOperation returns, with no gate to wait for, because the start
    // happened inside that call.
    EXPECT_TRUE(first->isExecuting());
    EXPECT_EQ(first->startedOn.load(), std::this_thread::get_id());
    queue.addOperation(second);
    EXPECT_FALSE(second->isExecuting());
    // Frees the only place. The second operation must then start on a worker and not here,
    // although this thread caused the start.
    first->complete();
    ASSERT_TRUE(second->m_started.waitFor());
    EXPECT_NE(second->startedOn.load(), std::this_thread::get_id());
    second->complete();
    EXPECT_TRUE(queue.waitUntilAllOperationsAreFinishedFor(kPatience));
}

TEST(OperationTest, anOperationTheAdderWaitsForRunsOnTheAddingThreadWhenItCanStart)
{
    // Next in line, it runs on the waiting caller's thread under the
    // queue's label; behind running work it runs on a worker, and the
    // caller waits for it there.
    OperationQueue queue;
    queue.setName("io.corvane.waited");
    queue.setMaxConcurrentOperationCount(1);
    std::thread::id ranOn;
    std::string label;
    // The last argument makes the call wait for the operations. With the place free, the block
    // runs inside this call, so ranOn and label need no lock.
    queue.addOperations({BlockOperation::create([&] {
                            ranOn = std::this_thread::get_id();
                            const char *current = threadlabels::labelOf(::gettid());
                            label = current ? current : "";
                        })},
                        true);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(label, "io.corvane.waited");
    // The queue's label applies to this thread only for the run and has to be gone afterwards.
    EXPECT_EQ(threadlabels::labelOf(::gettid()), nullptr);
    EXPECT_EQ(queue.operationCount(), 0u);

    Gate running;
    Gate release;
    queue.addOperation([&] {
        running.open();
        release.waitFor();
    });
    ASSERT_TRUE(running.waitFor());
    std::atomic<bool> ran {false};
    std::thread releaser([&] {
        // Gives the main thread time to enter the waiting addOperations call before the place is
        // freed. The check that follows shows that the new operation has not slipped past the
        // limit meanwhile.
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(ran.load());
        release.open();
    });
    queue.addOperations({BlockOperation::create([&] {
                            ranOn = std::this_thread::get_id();
                            ran = true;
                        })},
                        true);
    releaser.join();
    EXPECT_TRUE(ran.load());
    EXPECT_NE(ranOn, std::this_thread::get_id());
}

// The block owns the operation and the operation owns the block, a cycle that ends only when the
// block is dropped after its run. The weak pointer shows it: once the test gives up its own
// pointer, no owner may be left. The second complete() has no effect, so the count stays at 1.
TEST(OperationTest, completionBlockRunsOnceAndIsThenDropped)
{
    auto operation = std::make_shared<HelperAsyncOperation>();
    std::weak_ptr<Operation> weak = operation;
    std::atomic<int> completions {0};
    std::atomic<bool> finishedInBlock {false};
    // Capturing the operation itself is the usual pattern; the block must
    // not keep it alive once it has run.
    operation->setCompletionBlock([&completions, &finishedInBlock, operation] {
        finishedInBlock = operation->isFinished();
        ++completions;
    });
    operation->start();
    EXPECT_EQ(completions.load(), 0);
    operation->complete();
    operation->complete();
    EXPECT_EQ(completions.load(), 1);
    EXPECT_TRUE(finishedInBlock.load());
    EXPECT_FALSE(operation->completionBlock());
    operation.reset();
    EXPECT_TRUE(weak.expired());
}

// The dependencies allow just one order: report needs store and fetch, store needs parse, and
// parse needs fetch. Adding the dependants in reverse, on another queue, shows that the order
// comes from the dependencies and not from the order of adding.
TEST(OperationTest, dependenciesOrderWorkAcrossQueues)
{
    Log log;
    OperationQueue first;
    OperationQueue second;
    first.setSuspended(true);
    auto make = [&log](std::string name) {
        return BlockOperation::create([&log, name] { log.add(name); });
    };
    auto fetch = make("fetch");
    auto parse = make("parse");
    auto store = make("store");
    auto report = make("report");
    parse->addDependency(fetch);
    store->addDependency(parse);
    report->addDependency(store);
    report->addDependency(fetch);
    EXPECT_FALSE(parse->isReady());
    EXPECT_THAT(report->dependencies(), ElementsAre(store, fetch));

    // Dependants queued first, on the other queue, and nothing runs until
    // the first queue lets `fetch` go.
    second.addOperations({report, store, parse}, false);
    first.addOperation(fetch);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(log.entries().empty());
    first.setSuspended(false);

    ASSERT_TRUE(second.waitUntilAllOperationsAreFinishedFor(kPatience));
    EXPECT_THAT(log.entries(), ElementsAre("fetch", "parse", "store", "report"));
}

// The four log entries match four real changes: adding the dependency, removing it, adding it
// again and finishing it. The repeated add and the add on itself change nothing and leave no
// entry.
TEST(OperationTest, readinessFollowsDependencies)
{
    auto dependency = BlockOperation::create([] {});
    auto operation = BlockOperation::create([] {});
    Log log;
    auto tokens = recordStates(*operation, log);
    operation->addDependency(dependency);
    operation->addDependency(dependency); // already there
    operation->addDependency(operation); // never on itself
    EXPECT_FALSE(operation->isReady());
    EXPECT_EQ(operation->dependencies().size(), 1u);
    operation->start(); // not ready: ignored
    EXPECT_FALSE(operation->isExecuting());
    EXPECT_FALSE(operation->isFinished());

    operation->removeDependency(dependency);
    EXPECT_TRUE(operation->isReady());
    operation->addDependency(dependency);
    // Runs and finishes on this thread, so the dependant is ready again by the time the call
    // returns.
    dependency->start();
    EXPECT_TRUE(operation->isReady());
    EXPECT_THAT(log.entries(), ElementsAre("isReady=0", "isReady=1", "isReady=0", "isReady=1"));
}

// A dependency may finish on one thread while another thread is announcing
// that the dependant has stopped being ready (it just got that dependency).
// Here the dependency finishes inside that announcement, which gives the
// same interleaving every time; the last word must be "ready".
TEST(OperationTest, dependencyFinishingDuringAReadinessAnnouncementLeavesTheDependantReady)
{
    auto dependency = BlockOperation::create([] {});
    auto operation = BlockOperation::create([] {});
    bool finishedInBetween = false;
    auto token = operation->addObserver("isReady", ObservingOptionPrior, nullptr,
                                        [&](const ObservedChange &change) {
                                            // The prior notice arrives inside addDependency,
                                            // before that announcement has ended. The flag is set
                                            // before start() because the finishing dependency may
                                            // announce isReady again and bring this same callback
                                            // back in.
                                            if (change.isPrior && !finishedInBetween) {
                                                finishedInBetween = true;
                                                dependency->start();
                                            }
                                        });
    operation->addDependency(dependency);
    ASSERT_TRUE(finishedInBetween);
    EXPECT_TRUE(dependency->isFinished());
    EXPECT_TRUE(operation->isReady());

    // Runs it on a queue as well, because a stale "not ready" would leave it waiting there.
    OperationQueue queue;
    queue.addOperation(operation);
    EXPECT_TRUE(operation->waitUntilFinishedFor(kPatience));
}

TEST(OperationTest, cancelledDependencyCountsAsFinished)
{
    auto dependency = BlockOperation::create([] {});
    std::atomic<bool> ran {false};
    auto operation = BlockOperation::create([&] { ran = true; });
    operation->addDependency(dependency);
    OperationQueue queue;
    queue.addOperation(operation);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(ran.load());
    // The cancellation alone releases the dependant, so work behind a dependency that nobody
    // starts does not wait for it forever.
    dependency->cancel(); // never queued, never started
    ASSERT_TRUE(operation->waitUntilFinishedFor(kPatience));
    EXPECT_TRUE(ran.load());
}

// Runs `count` operations and reports the most that ever ran at once.
// Each operation lingers until `target` run together, every operation has
// started, or `linger` passed, so that reaching a reachable target does not
// depend on timing luck and the last stragglers do not wait out `linger`.
int highestConcurrency(int limit, int count, int target, std::chrono::milliseconds linger)
{
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(limit);
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int started = 0;
    int highest = 0;
    for (int i = 0; i < count; ++i) {
        queue.addOperation([&] {
            std::unique_lock lock(mutex);
            highest = std::max(highest, ++running);
            ++started;
            changed.notify_all();
            // Waiting gives up the mutex, so other blocks can enter and raise running. With limit
            // 3, count 12 and target 4, running cannot get to 4, so blocks stay until linger
            // passes or the twelfth has started, and highest ends at 3.
            changed.wait_for(lock, linger, [&] { return running >= target || started == count; });
            --running;
        });
    }
    // The blocks use the locals above by reference, so the queue has to be done before this
    // function returns.
    EXPECT_TRUE(queue.waitUntilAllOperationsAreFinishedFor(kPatience * 3));
    return highest;
}

TEST(OperationTest, maxConcurrencyLimitsOverlap)
{
    // Targets beyond the limit must never be met; those within it always.
    EXPECT_EQ(highestConcurrency(1, 8, 2, 100ms), 1);
    // A target one above the limit would expose a breach, but blocks sit out the linger, so it is
    // kept short. A target equal to the limit can be met and allows the long one.
    EXPECT_EQ(highestConcurrency(3, 12, 4, 100ms), 3);
    EXPECT_EQ(highestConcurrency(3, 12, 3, kPatience), 3);
    // No limit of its own: many at once.
    EXPECT_EQ(
        highestConcurrency(OperationQueue::kDefaultMaxConcurrentOperationCount, 16, 16, kPatience),
        16);
}

TEST(OperationTest, readyOperationsStartInTheOrderAdded)
{
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    // Suspended until all 20 are in, so none starts before the order is set. With a single place,
    // the log order is then the start order.
    queue.setSuspended(true);
    Log log;
    std::vector<std::shared_ptr<Operation>> operations;
    for (int i = 0; i < 20; ++i)
        operations.push_back(BlockOperation::create([&log, i] { log.add(std::to_string(i)); }));
    queue.addOperations(operations, false);
    EXPECT_EQ(queue.operations(), operations);
    queue.setSuspended(false);
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinishedFor(kPatience));
    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i)
        expected.push_back(std::to_string(i));
    EXPECT_EQ(log.entries(), expected);
}

TEST(OperationTest, suspendedQueueStartsNothing)
{
    OperationQueue queue;
    queue.setSuspended(true);
    EXPECT_TRUE(queue.isSuspended());
    std::atomic<bool> ran {false};
    queue.addOperation([&] { ran = true; });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(queue.operationCount(), 1u);
    queue.setSuspended(false);
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinishedFor(kPatience));
    EXPECT_TRUE(ran.load());
}

TEST(OperationTest, waitsForManyOperations)
{
    OperationQueue queue;
    std::atomic<int> done {0};
    std::vector<std::shared_ptr<Operation>> batch;
    for (int i = 0; i < 3000; ++i) {
        auto operation = BlockOperation::create([&] { ++done; });
        // One in three depends on the one before it: 1 on 0, 4 on 3. The batch is not empty here,
        // since the first match is i = 1 and operation 0 was pushed before.
        if (i % 3 == 1)
            operation->addDependency(batch.back());
        batch.push_back(operation);
    }
    queue.addOperations(batch, true);
    EXPECT_EQ(done.load(), 3000);
    for (int i = 0; i < 3000; ++i)
        queue.addOperation([&] { ++done; });
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinishedFor(kPatience * 3));
    EXPECT_EQ(done.load(), 6000);
    EXPECT_EQ(queue.operationCount(), 0u);
}

// The first operation takes the only place, so the other five are pending when everything is
// cancelled. It is already running and goes on to its end, giving one main run. Completion blocks
// run for the skipped ones too: 1 + 5 = 6.
TEST(OperationTest, cancelAllOperationsSkipsPendingWorkAndLetsRunningWorkEnd)
{
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    Gate running;
    Gate release;
    std::atomic<int> mainRuns {0};
    std::atomic<int> completions {0};
    auto first = BlockOperation::create([&] {
        ++mainRuns;
        running.open();
        release.waitFor();
    });
    std::vector<std::shared_ptr<Operation>> all {first};
    for (int i = 0; i < 5; ++i)
        all.push_back(BlockOperation::create([&] { ++mainRuns; }));
    for (auto &operation : all)
        operation->setCompletionBlock([&] { ++completions; });
    queue.addOperations(all, false);
    ASSERT_TRUE(running.waitFor());
    queue.cancelAllOperations();
    release.open();
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinishedFor(kPatience));
    EXPECT_EQ(mainRuns.load(), 1);
    EXPECT_EQ(completions.load(), 6);
}

// The suspended queue keeps the operation pending, so the repeated adds meet one that already
// belongs to a queue. They are ignored, both by the same queue and by another.
TEST(OperationTest, anOperationJoinsOneQueueOnce)
{
    OperationQueue first;
    OperationQueue second;
    std::atomic<int> runs {0};
    auto operation = BlockOperation::create([&] { ++runs; });
    first.setSuspended(true);
    first.addOperation(operation);
    first.addOperation(operation);
    second.addOperation(operation);
    EXPECT_EQ(first.operationCount(), 1u);
    EXPECT_EQ(second.operationCount(), 0u);
    first.setSuspended(false);
    ASSERT_TRUE(operation->waitUntilFinishedFor(kPatience));
    second.addOperation(operation); // finished: ignored
    ASSERT_TRUE(first.waitUntilAllOperationsAreFinishedFor(kPatience));
    EXPECT_EQ(runs.load(), 1);
}

TEST(OperationTest, queueAnnouncesItsOperations)
{
    OperationQueue queue;
    // Holding everything back makes the first two counts certain: the batch of two gives one
    // notice with 2, the single add one with 3. Three more follow as the operations leave, which
    // makes the 5 awaited below.
    queue.setSuspended(true);
    std::mutex mutex;
    std::vector<std::size_t> counts;
    std::atomic<int> operationsNotices {0};
    std::atomic<int> countNotices {0};
    auto countToken = queue.addObserver("operationCount", ObservingOptionNew, nullptr,
                                        [&](const ObservedChange &change) {
                                            std::lock_guard lock(mutex);
                                            counts.push_back(*change.newValueIf<std::size_t>());
                                            // Raised after the push, so a reader that sees 5 and
                                            // then takes the lock finds five entries.
                                            ++countNotices;
                                        });
    auto operationsToken = queue.addObserver("operations", ObservingOptionNone, nullptr,
                                             [&](const ObservedChange &change) {
                                                 EXPECT_EQ(change.object, &queue);
                                                 ++operationsNotices;
                                             });
    queue.addOperations({BlockOperation::create([] {}), BlockOperation::create([] {})}, false);
    queue.addOperation([] {});
    queue.setSuspended(false);
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinishedFor(kPatience));
    // The last notices may trail the wait by a moment ("operationCount" is
    // announced after "operations").
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (countNotices.load() < 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    std::lock_guard lock(mutex);
    // Has to stop the test on failure, as the lines below index into counts.
    ASSERT_EQ(counts.size(), 5u);
    EXPECT_EQ(counts[0], 2u);
    EXPECT_EQ(counts[1], 3u);
    // The three operations finish on workers of their own, each announcing
    // from its thread what it reads after leaving: those notices come in any
    // order, and the one read after the last left says the queue is empty.
    const std::vector<std::size_t> leaving(counts.begin() + 2, counts.end());
    EXPECT_THAT(leaving, ::testing::Each(::testing::Lt(3u)));
    EXPECT_THAT(leaving, ::testing::Contains(0u));
    EXPECT_EQ(queue.operationCount(), 0u);
    EXPECT_EQ(operationsNotices.load(), 5);
}

// The queue object is destroyed while the gate is still closed, so neither operation can have
// finished normally and the dependant still waits for the other. Both have to reach their end
// without it.
TEST(OperationTest, droppingTheQueueLetsAddedWorkFinish)
{
    Gate release;
    auto operation = BlockOperation::create([&] { release.waitFor(); });
    auto dependant = BlockOperation::create([] {});
    dependant->addDependency(operation);
    {
        OperationQueue queue;
        queue.setName("short-lived");
        EXPECT_EQ(queue.name(), "short-lived");
        queue.addOperations({operation, dependant}, false);
    }
    release.open();
    EXPECT_TRUE(operation->waitUntilFinishedFor(kPatience));
    EXPECT_TRUE(dependant->waitUntilFinishedFor(kPatience));
}

TEST(OperationTest, blockOperationRunsItsBlocksInOrder)
{
    Log log;
    auto operation = BlockOperation::create([&] { log.add("a"); });
    operation->addExecutionBlock([&] { log.add("b"); });
    operation->addExecutionBlock([&] { log.add("c"); });
    EXPECT_EQ(operation->executionBlocks().size(), 3u);
    operation->setName("letters");
    operation->start();
    // The operation has already finished, so this block is not run and the log stays at three
    // entries.
    operation->addExecutionBlock([&] { log.add("late"); });
    EXPECT_THAT(log.entries(), ElementsAre("a", "b", "c"));
    EXPECT_EQ(operation->name(), "letters");
    EXPECT_FALSE(operation->isAsynchronous());
    EXPECT_FALSE(operation->isConcurrent());
}

} // namespace
