#include <pf/DispatchGroup.h>
#include <pf/DispatchOnce.h>
#include <pf/DispatchQueue.h>
#include <pf/DispatchSemaphore.h>
#include <pf/RunLoop.h>
#include <pf/testing/RunLoopTesting.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace pf;
using namespace std::chrono_literals;
using QoS = DispatchQueue::QualityOfService;

namespace {

// A list that several threads append to.
template<typename T>
class SharedList
{
public:
    void add(T value)
    {
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(value));
    }
    std::vector<T> items() const
    {
        std::lock_guard lock(m_mutex);
        return m_items;
    }
    std::size_t size() const
    {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<T> m_items;
};

// Waits, for a bounded time, until `count` parties have arrived.
class Rendezvous
{
public:
    explicit Rendezvous(int count) : m_count(count) { }
    bool arriveAndWait()
    {
        std::unique_lock lock(m_mutex);
        ++m_arrived;
        m_changed.notify_all();
        return m_changed.wait_for(lock, 5s, [&] { return m_arrived >= m_count; });
    }

private:
    const int m_count;
    int m_arrived = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// Runs `parties` items on `queue` that each wait, for a bounded time, until
// all of them run; returns how many saw the others arrive. Only items that
// run at once all meet.
int partiesThatMeet(const std::shared_ptr<DispatchQueue> &queue, int parties)
{
    Rendezvous rendezvous(parties);
    std::atomic<int> met {0};
    DispatchGroup group;
    for (int i = 0; i < parties; ++i) {
        group.async(queue, [&] {
            if (rendezvous.arriveAndWait())
                ++met;
        });
    }
    if (!group.wait(10.0))
        return -1;
    return met;
}

std::vector<int> iota(int n)
{
    std::vector<int> v(std::size_t(n), 0);
    for (int i = 0; i < n; ++i)
        v[std::size_t(i)] = i;
    return v;
}

} // namespace

TEST(DispatchMainQueue, RunsWorkInOrderOnTheMainThread)
{
    SharedList<int> order;
    std::atomic<int> offMain {0};
    const auto enqueue = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            DispatchQueue::main()->async([&, i] {
                if (!DispatchQueue::isMainThread())
                    ++offMain;
                order.add(i);
            });
        }
    };
    enqueue(0, 50);
    std::thread([&] { enqueue(50, 100); }).join();
    EXPECT_TRUE(runMainLoopUntil([&] { return order.size() == 100; }, 5.0));
    EXPECT_EQ(order.items(), iota(100));
    EXPECT_EQ(offMain, 0);
}

// What a finished callback held is let go of once the callbacks waiting
// behind it have run, and none of it is kept past the drain.
TEST(DispatchMainQueue, WaitingWorkRunsBeforeFinishedWorkIsLetGoOf)
{
    std::vector<std::string> events;
    struct Held
    {
        std::vector<std::string> *events;
        int n;
        ~Held() { events->push_back("freed " + std::to_string(n)); }
    };
    for (int i = 0; i < 3; ++i) {
        auto held = std::make_shared<Held>(&events, i);
        DispatchQueue::main()->async(
            [&events, i, held] { events.push_back("ran " + std::to_string(i)); });
    }
    EXPECT_TRUE(runMainLoopUntil([&] { return events.size() == 6; }, 5.0));
    const std::vector<std::string> expected {"ran 0",   "ran 1",   "ran 2",
                                             "freed 0", "freed 1", "freed 2"};
    EXPECT_EQ(events, expected);
}

TEST(DispatchMainQueue, RunsWhileTheMainLoopIsInAnyCommonMode)
{
    bool ran = false;
    DispatchQueue::main()->async([&] { ran = true; });
    EXPECT_TRUE(runMainLoopUntil([&] { return ran; }, 5.0, kRunLoopEventTrackingMode));
}

TEST(DispatchSerialQueue, RunsOneItemAtATimeInOrder)
{
    const auto queue = DispatchQueue::create("test.serial");
    SharedList<int> order;
    std::atomic<int> running {0};
    std::atomic<int> overlaps {0};
    DispatchGroup group;
    for (int i = 0; i < 200; ++i) {
        group.async(queue, [&, i] {
            if (++running > 1)
                ++overlaps;
            if (i % 50 == 0)
                std::this_thread::sleep_for(2ms); // give others a chance to overlap
            order.add(i);
            --running;
        });
    }
    ASSERT_TRUE(group.wait(10.0));
    EXPECT_EQ(order.items(), iota(200));
    EXPECT_EQ(overlaps, 0);
}

// Four items that each wait for the others only all finish if they run at once.
class DispatchParallelQueues : public ::testing::TestWithParam<int>
{
public:
    static std::shared_ptr<DispatchQueue> queueFor(int which)
    {
        switch (which) {
        case 0:
            return DispatchQueue::global();
        case 1:
            return DispatchQueue::global(QoS::Background);
        case 2:
            return DispatchQueue::global(QoS::UserInteractive);
        default:
            return DispatchQueue::create("test.concurrent", DispatchQueue::Kind::Concurrent);
        }
    }
};

TEST_P(DispatchParallelQueues, RunWorkInParallel)
{
    EXPECT_EQ(partiesThatMeet(queueFor(GetParam()), 4), 4);
}

std::string parallelQueueName(const ::testing::TestParamInfo<int> &info)
{
    static const char *const names[]
        = {"GlobalDefault", "GlobalBackground", "GlobalUserInteractive", "Concurrent"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(GlobalAndConcurrent, DispatchParallelQueues, ::testing::Values(0, 1, 2, 3),
                         parallelQueueName);

// With several workers idle, work that comes one piece at a time goes to the
// worker that went idle last: a thread woken a moment after it slept, not
// each idle thread in turn.
TEST(DispatchQueue, WorkOneAtATimeGoesToTheWorkerIdleLast)
{
    const auto queue = DispatchQueue::global();
    {
        // Several idle workers to choose from.
        constexpr int parties = 4;
        Rendezvous rendezvous(parties);
        DispatchGroup group;
        for (int i = 0; i < parties; ++i)
            group.async(queue, [&] { rendezvous.arriveAndWait(); });
        ASSERT_TRUE(group.wait(10.0));
    }
    std::vector<std::thread::id> ranOn;
    for (int i = 0; i < 6; ++i) {
        // Time for the last one's worker to be idle again.
        std::this_thread::sleep_for(20ms);
        DispatchGroup group;
        group.async(queue, [&] { ranOn.push_back(std::this_thread::get_id()); });
        ASSERT_TRUE(group.wait(10.0));
    }
    for (const auto &id : ranOn)
        EXPECT_EQ(id, ranOn.front());
}

// Workers come to a burst one after another, each calling the next while
// jobs wait. Jobs that block until all of them run must still each get a
// thread, far more of them than were idle or on their way at the start.
TEST(DispatchQueue, ABurstOfBlockingJobsGetsAThreadEach)
{
    const auto queue = DispatchQueue::create("test.burst", DispatchQueue::Kind::Concurrent);
    EXPECT_EQ(partiesThatMeet(queue, 40), 40);
}

TEST(DispatchQueue, LabelsTellWhichQueueRunsTheCaller)
{
    const auto serial = DispatchQueue::create("test.labels");
    const std::string mainLabel = DispatchQueue::main()->label();
    EXPECT_EQ(DispatchQueue::currentLabel(), mainLabel);

    std::string inSerial;
    std::string inSyncFromMain;
    std::string inGlobal;
    std::string inMainWork;
    serial->sync([&] { inSyncFromMain = DispatchQueue::currentLabel(); });
    DispatchGroup group;
    group.async(serial, [&] { inSerial = DispatchQueue::currentLabel(); });
    group.async(DispatchQueue::global(QoS::Utility),
                [&] { inGlobal = DispatchQueue::currentLabel(); });
    group.async(DispatchQueue::main(), [&] { inMainWork = DispatchQueue::currentLabel(); });
    EXPECT_TRUE(runMainLoopUntil([&] { return group.wait(0); }, 5.0));
    EXPECT_EQ(inSerial, "test.labels");
    EXPECT_EQ(inSyncFromMain, "test.labels");
    EXPECT_EQ(inGlobal, DispatchQueue::global(QoS::Utility)->label());
    EXPECT_EQ(inMainWork, mainLabel);

    std::string onPlainThread = "unset";
    std::thread([&] { onPlainThread = DispatchQueue::currentLabel(); }).join();
    EXPECT_EQ(onPlainThread, "");
}

TEST(DispatchQueue, SyncWaitsForTheWorkAndItsTurn)
{
    const auto queue = DispatchQueue::create("test.sync");
    SharedList<int> order;
    queue->async([&] {
        std::this_thread::sleep_for(20ms);
        order.add(1);
    });
    queue->sync([&] { order.add(2); });
    order.add(3);
    EXPECT_EQ(order.items(), (std::vector<int> {1, 2, 3}));

    // From a worker onto the main queue: runs on the main thread, in turn.
    std::atomic<bool> ranOnMain {false};
    std::atomic<bool> returned {false};
    std::thread worker([&] {
        DispatchQueue::main()->sync([&] { ranOnMain = DispatchQueue::isMainThread(); });
        returned = true;
    });
    EXPECT_TRUE(runMainLoopUntil([&] { return returned.load(); }, 5.0));
    worker.join();
    EXPECT_TRUE(ranOnMain);
}

TEST(DispatchQueue, SyncOntoAnIdleSerialQueueRunsHereYetHoldsTheQueue)
{
    const auto queue = DispatchQueue::create("test.sync.here");
    SharedList<std::string> order;
    std::thread::id ranOn;
    std::thread::id asyncRanOn;
    std::string label;
    queue->sync([&] {
        ranOn = std::this_thread::get_id();
        label = DispatchQueue::currentLabel();
        // Queued meanwhile: waits for the sync work, then runs elsewhere.
        queue->async([&] {
            asyncRanOn = std::this_thread::get_id();
            order.add("async");
        });
        std::this_thread::sleep_for(20ms);
        order.add("sync");
    });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(label, "test.sync.here");
    queue->sync([] {});
    EXPECT_EQ(order.items(), (std::vector<std::string> {"sync", "async"}));
    EXPECT_NE(asyncRanOn, std::this_thread::get_id());
}

TEST(DispatchQueue, AfterWaitsThenRunsOnTheQueue)
{
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration waited {};
    bool onMain = false;
    DispatchQueue::main()->after(0.1, [&] {
        waited = std::chrono::steady_clock::now() - start;
        onMain = DispatchQueue::isMainThread();
    });
    EXPECT_TRUE(runMainLoopUntil([&] { return waited.count() > 0; }, 5.0));
    EXPECT_GE(waited, 95ms);
    EXPECT_TRUE(onMain);

    DispatchSemaphore done;
    std::string label;
    const auto serial = DispatchQueue::create("test.after");
    serial->after(0.01, [&] {
        label = DispatchQueue::currentLabel();
        done.signal();
    });
    ASSERT_TRUE(done.wait(5.0));
    EXPECT_EQ(label, "test.after");
}

TEST(DispatchQueue, QueueWithPendingWorkOutlivesItsOwners)
{
    std::weak_ptr<DispatchQueue> watch;
    DispatchSemaphore release;
    std::atomic<int> ran {0};
    {
        auto queue = DispatchQueue::create("test.lifetime");
        watch = queue;
        queue->async([&] {
            release.wait(5.0);
            ++ran;
        });
        queue->async([&] { ++ran; });
    }
    EXPECT_FALSE(watch.expired());
    release.signal();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!watch.expired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(ran, 2);
    EXPECT_TRUE(watch.expired());
}

TEST(DispatchQueueDeathTest, SyncOntoTheQueueTheCallerRunsOnAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // alarm(): should the check be missing, the child dies of the alarm, with
    // the wrong message, instead of hanging.
    EXPECT_DEATH(
        {
            ::alarm(10);
            DispatchQueue::main()->sync([] {});
        },
        "would never return");
    EXPECT_DEATH(
        {
            ::alarm(10);
            const auto queue = DispatchQueue::create("test.self-sync");
            queue->sync([&] { queue->sync([] {}); });
        },
        "test.self-sync");
    // Through a chain: A waits for B, whose work waits for A.
    EXPECT_DEATH(
        {
            ::alarm(10);
            const auto a = DispatchQueue::create("test.chain-a");
            const auto b = DispatchQueue::create("test.chain-b");
            a->sync([&] { b->sync([&] { a->sync([] {}); }); });
        },
        "test.chain-a");
}

TEST(DispatchGroup, WaitReportsPendingWorkAndNotifyFollowsTheLastLeave)
{
    DispatchGroup group;
    DispatchSemaphore release;
    bool notified = false;
    bool notifiedOnMain = false;
    group.async(DispatchQueue::global(), [&] { release.wait(5.0); });
    group.enter();
    group.notify(DispatchQueue::main(), [&] {
        notified = true;
        notifiedOnMain = DispatchQueue::isMainThread();
    });

    EXPECT_FALSE(group.wait(0.05));
    release.signal();
    EXPECT_FALSE(group.wait(0.05)); // the manual enter() is still open
    runMainLoopFor(0.02);
    EXPECT_FALSE(notified);
    group.leave();
    EXPECT_TRUE(group.wait(5.0));
    EXPECT_TRUE(runMainLoopUntil([&] { return notified; }, 5.0));
    EXPECT_TRUE(notifiedOnMain);

    // Notify on an empty group runs at once (on its queue).
    bool again = false;
    group.notify(DispatchQueue::main(), [&] { again = true; });
    EXPECT_TRUE(runMainLoopUntil([&] { return again; }, 5.0));
}

TEST(DispatchGroupDeathTest, UnbalancedLeaveAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(DispatchGroup().leave(), "without a matching enter");
}

TEST(DispatchSemaphore, CountsUnitsAndTimesOut)
{
    DispatchSemaphore pool(2);
    EXPECT_TRUE(pool.wait(0.0));
    EXPECT_TRUE(pool.wait(0.0));
    EXPECT_FALSE(pool.wait(0.05));

    DispatchSemaphore signalled;
    EXPECT_FALSE(signalled.wait(0.02));
    std::atomic<bool> woke {false};
    std::thread waiter([&] { woke = signalled.wait(5.0); });
    std::this_thread::sleep_for(20ms);
    signalled.signal();
    waiter.join();
    EXPECT_TRUE(woke);
    EXPECT_FALSE(signalled.wait(0.0)); // the one unit was taken

    // Times that are no times at all wait not at all.
    for (double odd : {-1.0, std::nan("")})
        EXPECT_FALSE(signalled.wait(odd)) << odd;
    DispatchGroup busy;
    busy.enter();
    EXPECT_FALSE(busy.wait(std::nan("")));
    busy.leave();
    std::atomic<bool> ranAfter {false};
    DispatchQueue::global()->after(std::nan(""), [&] { ranAfter = true; });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!ranAfter && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(ranAfter);
}

TEST(DispatchOnce, RunsOnceUnderContention)
{
    DispatchOnce once;
    std::atomic<int> runs {0};
    Rendezvous start(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            start.arriveAndWait();
            once([&] {
                std::this_thread::sleep_for(10ms);
                ++runs;
            });
            EXPECT_EQ(runs, 1); // nobody returns before the one run is done
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(runs, 1);
}
