#include <pf/DispatchQueue.h>
#include <pf/FileDescriptorSource.h>
#include <pf/RunLoop.h>
#include <pf/Timer.h>
#include <pf/testing/RunLoopTesting.h>
#include <pf/testing/SteadyTime.h>

#include <gtest/gtest.h>

#include <glib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <ostream>
#include <thread>
#include <vector>

using namespace pf;
using namespace std::chrono_literals;

namespace {

// A mode that is not one of the common modes.
constexpr const char *kPrivateMode = "RunLoopTestPrivateMode";

// A pipe that closes both ends when the test is done with it.
struct Pipe
{
    Pipe() { EXPECT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0); }
    ~Pipe()
    {
        for (int fd : fds) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    void write(char c = 'x') const { EXPECT_EQ(::write(fds[1], &c, 1), 1); }
    int readEnd() const { return fds[0]; }
    int fds[2] = {-1, -1};
};

// Runs a thread with a run loop of its own; the thread runs what it is
// given and then waits for the test to let it go.
class LoopThread
{
public:
    explicit LoopThread(std::function<void()> body)
        : m_thread([this, body = std::move(body)] {
            m_loop.set_value(RunLoop::current());
            body();
        })
    { }
    ~LoopThread() { m_thread.join(); }
    std::shared_ptr<RunLoop> loop() { return m_loopFuture.get(); }

private:
    std::promise<std::shared_ptr<RunLoop>> m_loop;
    std::shared_future<std::shared_ptr<RunLoop>> m_loopFuture = m_loop.get_future().share();
    std::thread m_thread;
};

} // namespace

// Which scheduling makes a timer fire in which mode: scheduled for the
// default mode only, it waits while the loop runs in another mode (and fires
// once the default mode runs); scheduled for the common modes, it fires in
// every common mode but not in a private mode.
struct ModeCase
{
    const char *scheduledFor;
    const char *runIn;
    bool firesThere;
};

void PrintTo(const ModeCase &c, std::ostream *os)
{
    *os << "scheduled for " << c.scheduledFor << ", run in " << c.runIn;
}

class RunLoopModes : public ::testing::TestWithParam<ModeCase>
{ };

TEST_P(RunLoopModes, TimerFiresOnlyInItsModesAndWaitsOtherwise)
{
    const ModeCase c = GetParam();
    int fired = 0;
    auto timer = Timer::create(0.01, false, [&](Timer &) { ++fired; });
    RunLoop::main()->addSource(timer, c.scheduledFor);

    if (c.firesThere) {
        EXPECT_TRUE(runMainLoopUntil([&] { return fired == 1; }, 5.0, c.runIn));
    } else {
        runMainLoopFor(0.15, c.runIn);
        EXPECT_EQ(fired, 0);
        EXPECT_TRUE(timer->isValid()); // not lost, only waiting
        const RunLoopMode own = std::string(c.scheduledFor) == kRunLoopCommonModes
            ? kRunLoopDefaultMode
            : c.scheduledFor;
        EXPECT_TRUE(runMainLoopUntil([&] { return fired == 1; }, 5.0, own));
    }
    EXPECT_FALSE(timer->isValid()); // a one-shot timer ends after firing
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunLoopModes,
    ::testing::Values(ModeCase {kRunLoopDefaultMode, kRunLoopDefaultMode, true},
                      ModeCase {kRunLoopDefaultMode, kRunLoopEventTrackingMode, false},
                      ModeCase {kRunLoopDefaultMode, kPrivateMode, false},
                      ModeCase {kRunLoopCommonModes, kRunLoopDefaultMode, true},
                      ModeCase {kRunLoopCommonModes, kRunLoopEventTrackingMode, true},
                      ModeCase {kRunLoopCommonModes, kPrivateMode, false},
                      ModeCase {kPrivateMode, kPrivateMode, true},
                      ModeCase {kPrivateMode, kRunLoopDefaultMode, false}),
    [](const auto &info) {
        const auto shortName = [](std::string mode) {
            return mode == kRunLoopDefaultMode      ? "Default"
                : mode == kRunLoopCommonModes       ? "Common"
                : mode == kRunLoopEventTrackingMode ? "Tracking"
                                                    : "Private";
        };
        return std::string(shortName(info.param.scheduledFor)) + "In" + shortName(info.param.runIn);
    });

TEST(RunLoop, CommonModesAddedLaterAlsoServeSourcesAlreadyScheduled)
{
    const RunLoopMode lateMode = "RunLoopTestLateCommonMode";
    int fired = 0;
    auto timer = Timer::create(0.0, true, [&](Timer &) { ++fired; });
    RunLoop::main()->addSource(timer, kRunLoopCommonModes);
    runMainLoopFor(0.05, lateMode);
    EXPECT_EQ(fired, 0);

    RunLoop::main()->addCommonMode(lateMode);
    EXPECT_TRUE(runMainLoopUntil([&] { return fired > 0; }, 5.0, lateMode));
    timer->invalidate();
}

TEST(RunLoop, NestedRunInAnotherModeServesOnlyThatModesSources)
{
    int defaultOnly = 0;
    int common = 0;
    auto defaultTimer = Timer::create(0.0, true, [&](Timer &) { ++defaultOnly; });
    auto commonTimer = Timer::create(0.0, true, [&](Timer &) { ++common; });
    RunLoop::main()->addSource(commonTimer, kRunLoopCommonModes);

    RunLoopMode modeInside;
    int defaultOnlyInside = -1;
    bool commonFiredInside = false;
    DispatchQueue::main()->async([&] {
        RunLoop::main()->addSource(defaultTimer, kRunLoopDefaultMode);
        const int before = defaultOnly;
        const int commonBefore = common;
        RunLoop::main()->perform([&] { modeInside = RunLoop::main()->currentMode(); },
                                 {kRunLoopEventTrackingMode});
        RunLoop::main()->runMode(kRunLoopEventTrackingMode, 0.1);
        defaultOnlyInside = defaultOnly - before;
        commonFiredInside = common > commonBefore;
    });
    EXPECT_TRUE(runMainLoopUntil([&] { return defaultOnlyInside >= 0; }, 5.0));
    EXPECT_EQ(modeInside, kRunLoopEventTrackingMode);
    EXPECT_EQ(defaultOnlyInside, 0);
    EXPECT_TRUE(commonFiredInside);
    // Back in the default mode the default-only timer runs again.
    const int after = defaultOnly;
    EXPECT_TRUE(runMainLoopUntil([&] { return defaultOnly > after; }, 5.0));
    EXPECT_EQ(RunLoop::main()->currentMode(), kRunLoopDefaultMode);
    defaultTimer->invalidate();
    commonTimer->invalidate();
}

TEST(RunLoop, DescriptorSourceWaitsOutOtherModesWithoutLosingData)
{
    Pipe pipe;
    std::string received;
    auto source = FileDescriptorSource::create(
        pipe.readEnd(), RunLoopSource::Readable, [&](FileDescriptorSource &s, unsigned events) {
            EXPECT_EQ(events, RunLoopSource::Readable);
            char buffer[16];
            const ssize_t n = ::read(s.descriptor(), buffer, sizeof buffer);
            if (n > 0)
                received.append(buffer, std::size_t(n));
        });
    RunLoop::main()->addSource(source, kRunLoopDefaultMode);
    pipe.write('a');
    pipe.write('b');

    runMainLoopFor(0.1, kRunLoopEventTrackingMode);
    EXPECT_EQ(received, "");
    EXPECT_TRUE(runMainLoopUntil([&] { return received == "ab"; }, 5.0));
    source->invalidate();
}

TEST(RunLoop, RepeatingTimerKeepsItsScheduleAndCount)
{
    using Clock = std::chrono::steady_clock;
    constexpr double interval = 0.02;
    constexpr std::size_t fires = 20;
    // Each next fire date as a steady time, so that setting the date between
    // two fires does not move one against the other.
    std::vector<Clock::time_point> nextFires;
    auto timer = Timer::create(interval, true, [&](Timer &t) {
        nextFires.push_back(
            Clock::now()
            + std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(t.fireDate().timeIntervalSinceNow())));
        // A slow callback must not push the schedule back.
        std::this_thread::sleep_for(5ms);
    });
    RunLoop::main()->addSource(timer, kRunLoopCommonModes);
    const auto start = Clock::now();
    EXPECT_TRUE(runMainLoopUntil([&] { return nextFires.size() >= fires; }, 10.0));
    const double elapsed = pf::testing::secondsSince(start);
    timer->invalidate();

    // Never more fires than the schedule has slots.
    EXPECT_LE(nextFires.size(), std::size_t(elapsed / interval) + 1);
    // Each fire date is a whole number of intervals after the one before.
    for (std::size_t i = 1; i < nextFires.size(); ++i) {
        const double steps = pf::testing::secondsBetween(nextFires[i - 1], nextFires[i]) / interval;
        EXPECT_GE(steps, 0.9) << "at fire " << i;
        EXPECT_NEAR(steps, std::round(steps), 0.1) << "at fire " << i;
    }
}

TEST(RunLoop, RepeatingTimerSkipsMissedFiresInsteadOfBunchingThem)
{
    constexpr double interval = 0.03;
    std::vector<std::chrono::steady_clock::time_point> fires;
    auto timer = Timer::create(interval, true, [&](Timer &) {
        fires.push_back(std::chrono::steady_clock::now());
        if (fires.size() == 1)
            std::this_thread::sleep_for(200ms); // the loop misses about six fires
    });
    RunLoop::main()->addSource(timer, kRunLoopDefaultMode);
    EXPECT_TRUE(runMainLoopUntil([&] { return fires.size() >= 5; }, 5.0));
    timer->invalidate();
    // After the stall: one late fire, then the next slot of the schedule (at
    // most one interval on); the missed slots are not made up in a burst.
    ASSERT_GE(fires.size(), 2u);
    const auto burstWindow = fires[1] + 25ms;
    const auto inWindow
        = std::count_if(fires.begin() + 1, fires.end(), [&](auto t) { return t <= burstWindow; });
    EXPECT_LE(inWindow, 2);
}

TEST(RunLoop, TimersOfEndlessIntervalsNeverFire)
{
    // Infinite and huge intervals overflowed to a fire time long gone: the
    // timer then fired at every turn of the loop.
    for (const double interval : {HUGE_VAL, 1e13, 1e300}) {
        SCOPED_TRACE(interval);
        int fired = 0;
        auto repeating = Timer::create(interval, true, [&](Timer &) { ++fired; });
        auto once = Timer::create(interval, false, [&](Timer &) { ++fired; });
        RunLoop::main()->addSource(repeating, kRunLoopDefaultMode);
        RunLoop::main()->addSource(once, kRunLoopDefaultMode);
        runMainLoopFor(0.1);
        repeating->invalidate();
        once->invalidate();
        EXPECT_EQ(fired, 0);
    }
}

TEST(RunLoop, InvalidatedTimerNeverFiresAgainAndLetsGoOfItsTarget)
{
    auto target = std::make_shared<int>(0);
    std::weak_ptr<int> watch = target;
    auto timer = Timer::create(0.0, true, [target](Timer &t) {
        if (++*target == 3)
            t.invalidate(); // from inside the callback
    });
    RunLoop::main()->addSource(timer, kRunLoopDefaultMode);
    target.reset();
    EXPECT_FALSE(watch.expired()); // the scheduled timer keeps its target

    EXPECT_TRUE(runMainLoopUntil([&] { return !timer->isValid(); }, 5.0));
    EXPECT_TRUE(watch.expired());
    runMainLoopFor(0.05);
    timer->fire();
    EXPECT_FALSE(timer->runLoop());
}

TEST(RunLoop, TimerInvalidatedFromOutsideStopsAndReleasesAtOnce)
{
    int fired = 0;
    auto target = std::make_shared<int>(0);
    std::weak_ptr<int> watch = target;
    auto timer = Timer::create(0.01, true, [&fired, target](Timer &) { ++fired; });
    target.reset();
    RunLoop::main()->addSource(timer, kRunLoopCommonModes);
    EXPECT_TRUE(runMainLoopUntil([&] { return fired >= 2; }, 5.0));
    timer->invalidate();
    EXPECT_TRUE(watch.expired());
    const int firedBefore = fired;
    runMainLoopFor(0.1);
    EXPECT_EQ(fired, firedBefore);
}

TEST(RunLoop, ScheduledSourceLivesWithoutOtherOwners)
{
    bool fired = false;
    std::weak_ptr<Timer> watch;
    {
        auto timer = Timer::scheduled(0.01, false, [&](Timer &) { fired = true; });
        watch = timer;
    }
    EXPECT_FALSE(watch.expired());
    EXPECT_TRUE(runMainLoopUntil([&] { return fired; }, 5.0));
    EXPECT_TRUE(runMainLoopUntil([&] { return watch.expired(); }, 5.0));
}

TEST(RunLoop, RemovingTheLastModeUnschedulesButKeepsTheSourceValid)
{
    int fired = 0;
    auto timer = Timer::create(0.0, true, [&](Timer &) { ++fired; });
    const auto loop = RunLoop::main();
    loop->addSource(timer, kRunLoopDefaultMode);
    loop->addSource(timer, kPrivateMode);
    EXPECT_TRUE(loop->containsSource(timer, kPrivateMode));
    loop->removeSource(timer, kRunLoopDefaultMode);
    EXPECT_FALSE(loop->containsSource(timer, kRunLoopDefaultMode));
    EXPECT_EQ(timer->runLoop(), loop);
    loop->removeSource(timer, kPrivateMode);
    EXPECT_EQ(timer->runLoop(), nullptr);
    EXPECT_TRUE(timer->isValid());

    runMainLoopFor(0.05);
    EXPECT_EQ(fired, 0);
    loop->addSource(timer, kRunLoopDefaultMode);
    EXPECT_TRUE(runMainLoopUntil([&] { return fired > 0; }, 5.0));
    timer->invalidate();
}

TEST(RunLoop, DescriptorSourceCallsBackOnTheThreadOfItsRunLoop)
{
    Pipe pipe;
    std::thread::id callbackThread;
    std::thread::id loopThread;
    RunLoopResult result = RunLoopResult::Finished;
    std::promise<void> added;
    {
        LoopThread worker([&] {
            loopThread = std::this_thread::get_id();
            auto source = FileDescriptorSource::create(
                pipe.readEnd(), RunLoopSource::Readable, [&](FileDescriptorSource &s, unsigned) {
                    char c;
                    EXPECT_EQ(::read(s.descriptor(), &c, 1), 1);
                    callbackThread = std::this_thread::get_id();
                });
            RunLoop::current()->addSource(source, kRunLoopDefaultMode);
            added.set_value();
            result = RunLoop::current()->runMode(kRunLoopDefaultMode, 10.0, true);
            source->invalidate();
        });
        added.get_future().wait();
        pipe.write();
    }
    EXPECT_EQ(result, RunLoopResult::HandledSource);
    EXPECT_EQ(callbackThread, loopThread);
    EXPECT_NE(loopThread, std::this_thread::get_id());
}

TEST(RunLoop, SourcesAddedFromAnotherThreadWakeTheLoop)
{
    std::promise<void> running;
    std::thread::id loopThread;
    std::thread::id timerThread;
    RunLoopResult result = RunLoopResult::Finished;
    double waited = 0;
    std::shared_ptr<RunLoop> loop;
    {
        LoopThread worker([&] {
            loopThread = std::this_thread::get_id();
            auto keepAlive = Timer::create(1e6, false, [](Timer &) {});
            RunLoop::current()->addSource(keepAlive, kRunLoopDefaultMode);
            RunLoop::current()->perform([&] { running.set_value(); }, {kRunLoopDefaultMode});
            const auto start = std::chrono::steady_clock::now();
            result = RunLoop::current()->runMode(kRunLoopDefaultMode, 10.0);
            waited
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            keepAlive->invalidate();
        });
        loop = worker.loop();
        running.get_future().wait();
        // Added while the worker sleeps in its poll, with nothing due for ages.
        auto timer = Timer::create(0.0, false, [&](Timer &) {
            timerThread = std::this_thread::get_id();
            RunLoop::current()->stop();
        });
        loop->addSource(timer, kRunLoopDefaultMode);
    }
    EXPECT_EQ(result, RunLoopResult::Stopped);
    EXPECT_EQ(timerThread, loopThread);
    EXPECT_LT(waited, 5.0);
}

// A change made on the loop's own thread does not wake the context: that
// thread is not polling, and the loop reads every source afresh before it
// polls again. That must hold when the change comes from a callback and a
// nested run is the next to poll, and when it is made between runs. Each
// case makes a source due that stops the run; a missed change would leave
// the run asleep until its time limit.
TEST(RunLoop, ChangesMadeOnTheLoopsOwnThreadAreSeenByTheNextPoll)
{
    struct Case
    {
        const char *name;
        bool fromCallback;
    };
    const Case cases[] = {{"from a callback, before a nested run", true},
                          {"between runs, the context held", false}};
    struct Change
    {
        const char *name;
        // Runs on the loop's thread before the first run; the source it
        // schedules must not be due yet.
        std::function<void(RunLoop &, Pipe &, const std::function<void()> &)> schedule;
        // Makes that source due.
        std::function<void(RunLoop &, Pipe &)> makeDue;
    };
    std::shared_ptr<Timer> farTimer;
    std::shared_ptr<FileDescriptorSource> reader;
    std::function<void()> pending;
    const Change changes[] = {
        {"perform", [&](RunLoop &, Pipe &, const std::function<void()> &done) { pending = done; },
         [&](RunLoop &loop, Pipe &) {
             loop.perform(pending, {kRunLoopDefaultMode});
         }},
        {"due timer added",
         [&](RunLoop &, Pipe &, const std::function<void()> &done) { pending = done; },
         [&](RunLoop &loop, Pipe &) {
             loop.addSource(Timer::create(0.0, false, [&](Timer &) { pending(); }),
                            kRunLoopDefaultMode);
         }},
        {"timer moved to now",
         [&](RunLoop &loop, Pipe &, const std::function<void()> &done) {
             farTimer = Timer::create(1e5, false, [done](Timer &) { done(); });
             loop.addSource(farTimer, kRunLoopDefaultMode);
         },
         [&](RunLoop &, Pipe &) {
             farTimer->setFireDate(Date::now());
         }},
        {"descriptor made readable",
         [&](RunLoop &loop, Pipe &pipe, const std::function<void()> &done) {
             reader = FileDescriptorSource::create(pipe.readEnd(), RunLoopSource::Readable,
                                                   [done](FileDescriptorSource &source, unsigned) {
                                                       char c;
                                                       EXPECT_EQ(::read(source.descriptor(), &c, 1),
                                                                 1);
                                                       source.invalidate();
                                                       done();
                                                   });
             loop.addSource(reader, kRunLoopDefaultMode);
         },
         [&](RunLoop &, Pipe &pipe) {
             pipe.write();
         }},
    };
    for (const Case &c : cases) {
        for (const Change &change : changes) {
            SCOPED_TRACE(std::string(change.name) + ", " + c.name);
            Pipe pipe;
            bool done = false;
            RunLoopResult result = RunLoopResult::Finished;
            double waited = 0;
            {
                LoopThread worker([&] {
                    const auto loop = RunLoop::current();
                    auto keepAlive = Timer::create(1e6, false, [](Timer &) {});
                    loop->addSource(keepAlive, kRunLoopDefaultMode);
                    change.schedule(*loop, pipe, [&] {
                        done = true;
                        loop->stop();
                    });
                    const auto timedRun = [&] {
                        const auto start = std::chrono::steady_clock::now();
                        result = loop->runMode(kRunLoopDefaultMode, 10.0);
                        waited = std::chrono::duration<double>(std::chrono::steady_clock::now()
                                                               - start)
                                     .count();
                    };
                    if (c.fromCallback) {
                        // The outer pass has just found the source not
                        // due; the nested run is the next to poll.
                        loop->perform(
                            [&] {
                                change.makeDue(*loop, pipe);
                                timedRun();
                            },
                            {kRunLoopDefaultMode});
                        loop->runMode(kRunLoopDefaultMode, 10.0, true);
                    } else {
                        // The thread owns the context outside any pass, as
                        // it does while GLib's own main loop runs it.
                        loop->runMode(kRunLoopDefaultMode, 0.0);
                        ASSERT_TRUE(g_main_context_acquire(loop->context()));
                        change.makeDue(*loop, pipe);
                        timedRun();
                        g_main_context_release(loop->context());
                    }
                    keepAlive->invalidate();
                    if (farTimer)
                        farTimer->invalidate();
                    if (reader)
                        reader->invalidate();
                });
            }
            farTimer.reset();
            reader.reset();
            EXPECT_TRUE(done);
            EXPECT_EQ(result, RunLoopResult::Stopped);
            EXPECT_LT(waited, 5.0);
        }
    }
}

// A loop made for a thread that has not run yet takes work at once; the
// thread finds it as its own and runs the work there.
TEST(RunLoop, ALoopMadeForANewThreadTakesWorkBeforeTheThreadRuns)
{
    const auto loop = RunLoop::createForNewThread();
    std::atomic<bool> done {false};
    std::thread::id ranOn;
    loop->perform([&] {
        ranOn = std::this_thread::get_id();
        done = true;
    });
    std::promise<void> release;
    std::shared_ptr<RunLoop> seenAsCurrent;
    std::thread thread([&, wait = release.get_future().share()] {
        wait.wait();
        loop->makeCurrent();
        seenAsCurrent = RunLoop::current();
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!done && std::chrono::steady_clock::now() < deadline)
            RunLoop::current()->runMode(kRunLoopDefaultMode, 0.1, true);
    });
    const std::thread::id threadId = thread.get_id();
    release.set_value();
    thread.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(ranOn, threadId);
    EXPECT_EQ(seenAsCurrent, loop);
    // The main thread keeps the main loop.
    loop->makeCurrent();
    EXPECT_EQ(RunLoop::current(), RunLoop::main());
}

TEST(RunLoop, PerformRunsInOrderOnTheLoopsThreadInItsModes)
{
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::promise<void> queued;
    std::thread::id loopThread;
    {
        LoopThread worker([&] {
            loopThread = std::this_thread::get_id();
            queued.get_future().wait();
            // A run in the private mode takes only the work meant for it.
            RunLoop::current()->runMode(kPrivateMode, 0.05);
            EXPECT_EQ(order.size(), 1u);
            while (order.size() < 4
                   && RunLoop::current()->runMode(kRunLoopDefaultMode, 5.0, true)
                       == RunLoopResult::HandledSource) { }
        });
        const auto loop = worker.loop();
        const auto record = [&](int n) {
            return [&, n] {
                order.push_back(n);
                threads.push_back(std::this_thread::get_id());
            };
        };
        loop->perform(record(1), {kRunLoopDefaultMode});
        loop->perform(record(2), {kRunLoopCommonModes});
        loop->perform(record(0), {kPrivateMode});
        loop->perform(record(3), {kRunLoopDefaultMode, kRunLoopEventTrackingMode});
        queued.set_value();
    }
    EXPECT_EQ(order, (std::vector<int> {0, 1, 2, 3}));
    for (const auto &id : threads)
        EXPECT_EQ(id, loopThread);
}

// Work queued with a pending wake-up is in the loop's queue at once, in its
// place, but the loop hears of it only when the wake-up is given: a caller
// queues under its lock and wakes the other thread after letting go of it.
TEST(RunLoop, WorkWithAPendingWakeUpWaitsForItInTheOrderItWasQueued)
{
    std::vector<int> order;
    std::promise<void> queued;
    std::promise<void> checked;
    {
        RunLoop::PendingWakeUp wakeUp;
        LoopThread worker([&] {
            queued.get_future().wait();
            // Not woken: the loop has nothing it knows of to run.
            EXPECT_EQ(RunLoop::current()->runMode(kRunLoopDefaultMode, 0.05),
                      RunLoopResult::Finished);
            EXPECT_TRUE(order.empty());
            checked.set_value();
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (order.size() < 3 && std::chrono::steady_clock::now() < deadline)
                RunLoop::current()->runMode(kRunLoopDefaultMode, 0.05, true);
        });
        const auto loop = worker.loop();
        loop->perform([&] { order.push_back(1); }, {kRunLoopDefaultMode}, wakeUp);
        loop->perform([&] { order.push_back(2); }, {kRunLoopDefaultMode}, wakeUp);
        queued.set_value();
        checked.get_future().wait();
        wakeUp.wake();
        loop->perform([&] { order.push_back(3); }, {kRunLoopDefaultMode});
    }
    EXPECT_EQ(order, (std::vector<int> {1, 2, 3}));
}

TEST(RunLoop, PerformedWorkThatRunsTheLoopAgainLetsTheWorkAfterItRunInside)
{
    std::vector<std::string> order;
    {
        LoopThread worker([&] {
            auto loop = RunLoop::current();
            loop->perform([&] {
                order.push_back("outer begins");
                // A modal wait inside performed work: what was queued after it
                // gets to run there, in order, or the wait would never end.
                loop->runMode(kRunLoopDefaultMode, 5.0, true);
                order.push_back("outer ends");
            });
            loop->perform([&] { order.push_back("inner"); });
            loop->perform([&] { order.push_back("last"); });
            EXPECT_EQ(loop->runMode(kRunLoopDefaultMode, 5.0, true), RunLoopResult::HandledSource);
            while (order.size() < 4
                   && loop->runMode(kRunLoopDefaultMode, 5.0, true)
                       == RunLoopResult::HandledSource) { }
            // Nothing is queued any more: the loop has nothing to run.
            EXPECT_EQ(loop->runMode(kRunLoopDefaultMode, 1.0), RunLoopResult::Finished);
        });
    }
    EXPECT_EQ(order, (std::vector<std::string> {"outer begins", "inner", "last", "outer ends"}));
}

TEST(RunLoop, DescriptorSourceReportsHangUpAndClosesWhatItOwns)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    ::close(fds[1]);
    bool sawEnd = false;
    auto source = FileDescriptorSource::create(
        fds[0], RunLoopSource::Readable,
        [&](FileDescriptorSource &s, unsigned) {
            char c;
            sawEnd = ::read(s.descriptor(), &c, 1) == 0;
            s.invalidate();
        },
        true);
    RunLoop::main()->addSource(source, kRunLoopDefaultMode);
    EXPECT_TRUE(runMainLoopUntil([&] { return sawEnd; }, 5.0));
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);
}

TEST(RunLoop, RunModeSaysWhyItReturned)
{
    std::vector<RunLoopResult> results;
    bool quickFired = false;
    std::promise<void> running;
    {
        LoopThread worker([&] {
            const auto loop = RunLoop::current();
            results.push_back(loop->runMode(kRunLoopDefaultMode, 5.0)); // nothing scheduled
            auto keepAlive = Timer::create(1e6, false, [](Timer &) {});
            loop->addSource(keepAlive, kRunLoopDefaultMode);
            results.push_back(loop->runMode(kRunLoopDefaultMode, 0.02));
            results.push_back(loop->runMode(kRunLoopCommonModes, 5.0)); // not a mode to run in
            results.push_back(loop->runMode(kPrivateMode, 5.0)); // nothing scheduled there
            loop->stop(); // with no run going, the next run ends at once
            results.push_back(loop->runMode(kRunLoopDefaultMode, 5.0));
            loop->perform([] {}, {kRunLoopDefaultMode});
            results.push_back(loop->runMode(kRunLoopDefaultMode, 5.0, true));
            // A timer firing does not count as a handled source.
            auto quick = Timer::create(0.0, false, [&](Timer &) { quickFired = true; });
            loop->addSource(quick, kRunLoopDefaultMode);
            results.push_back(loop->runMode(kRunLoopDefaultMode, 0.05, true));
            loop->perform([&] { running.set_value(); }, {kRunLoopDefaultMode});
            results.push_back(loop->runMode(kRunLoopDefaultMode, 10.0)); // stopped from outside
            // Invalidating the last source ends run().
            loop->perform([&] { keepAlive->invalidate(); }, {kRunLoopDefaultMode});
            results.push_back(loop->run());
        });
        const auto loop = worker.loop();
        running.get_future().wait();
        loop->stop();
    }
    using R = RunLoopResult;
    EXPECT_EQ(results,
              (std::vector<R> {R::Finished, R::TimedOut, R::Finished, R::Finished, R::Stopped,
                               R::HandledSource, R::TimedOut, R::Stopped, R::Finished}));
    EXPECT_TRUE(quickFired);
}

TEST(RunLoop, NestedRunsEachEndAtTheirOwnDeadline)
{
    using Clock = std::chrono::steady_clock;
    // The outer deadline lies seconds after the inner one, so that a machine
    // holding the test up cannot make the one look like the other.
    constexpr double inner = 0.05;
    constexpr double outer = 4.0;
    constexpr double slack = 3.0;
    double innerSeconds = -1;
    RunLoopResult innerResult = RunLoopResult::Finished;
    RunLoopResult outerResult = RunLoopResult::Finished;
    double outerSeconds = -1;
    {
        LoopThread worker([&] {
            const auto loop = RunLoop::current();
            // Ends the outer run should its deadline be lost.
            auto guard = Timer::create(outer + 2 * slack, false, [&](Timer &) { loop->stop(); });
            loop->addSource(guard, kRunLoopDefaultMode);
            // A run nested in a longer one: each ends at its own deadline.
            auto nest = Timer::create(0.0, false, [&](Timer &) {
                const auto begin = Clock::now();
                innerResult = loop->runMode(kRunLoopDefaultMode, inner);
                innerSeconds = pf::testing::secondsSince(begin);
            });
            loop->addSource(nest, kRunLoopDefaultMode);
            const auto begin = Clock::now();
            outerResult = loop->runMode(kRunLoopDefaultMode, outer);
            outerSeconds = pf::testing::secondsSince(begin);
            guard->invalidate();
        });
    }
    EXPECT_EQ(innerResult, RunLoopResult::TimedOut);
    EXPECT_GE(innerSeconds, inner);
    EXPECT_LT(innerSeconds, inner + slack);
    EXPECT_EQ(outerResult, RunLoopResult::TimedOut);
    EXPECT_GE(outerSeconds, outer);
    EXPECT_LT(outerSeconds, outer + slack);
}

// Qt's event loop iterates the default GLib context itself; main-queue work
// and default-mode sources must run then, and sources of other modes wait.
TEST(RunLoop, MainQueueAndTimersRunWhenTheDefaultContextIsIteratedDirectly)
{
    bool queuedRan = false;
    bool timerFired = false;
    bool trackingOnlyFired = false;
    RunLoopMode modeSeen;
    DispatchQueue::main()->async([&] { queuedRan = true; });
    auto timer = Timer::create(0.01, false, [&](Timer &) {
        timerFired = true;
        modeSeen = RunLoop::main()->currentMode();
    });
    auto trackingOnly = Timer::create(0.0, false, [&](Timer &) { trackingOnlyFired = true; });
    RunLoop::main()->addSource(timer, kRunLoopDefaultMode);
    RunLoop::main()->addSource(trackingOnly, kRunLoopEventTrackingMode);

    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!(queuedRan && timerFired) && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(g_main_context_default(), FALSE);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(queuedRan);
    EXPECT_TRUE(timerFired);
    EXPECT_EQ(modeSeen, kRunLoopDefaultMode);
    EXPECT_FALSE(trackingOnlyFired);
    trackingOnly->invalidate();
}

namespace {

// Whether any descriptor the loop's context polls is ready now, its own
// wake-up descriptor included.
bool contextHasReadyDescriptor(GMainContext *context)
{
    EXPECT_TRUE(g_main_context_acquire(context));
    gint priority = 0;
    g_main_context_prepare(context, &priority);
    GPollFD fds[32];
    gint timeout = 0;
    const gint count = g_main_context_query(context, priority, &timeout, fds, 32);
    EXPECT_LE(count, 32);
    const bool ready = g_poll(fds, std::min(count, 32), 0) > 0;
    g_main_context_check(context, priority, fds, std::min(count, 32));
    g_main_context_release(context);
    return ready;
}

} // namespace

TEST(RunLoop, ServingADescriptorDoesNotWakeTheLoopAgain)
{
    Pipe pipe;
    int calls = 0;
    bool readyAfter = true;
    {
        LoopThread worker([&] {
            auto source = FileDescriptorSource::create(
                pipe.readEnd(), RunLoopSource::Readable, [&](FileDescriptorSource &s, unsigned) {
                    char c;
                    EXPECT_EQ(::read(s.descriptor(), &c, 1), 1);
                    ++calls;
                });
            auto loop = RunLoop::current();
            loop->addSource(source, kRunLoopDefaultMode);
            pipe.write();
            loop->runMode(kRunLoopDefaultMode, 5.0, true);
            // Nothing is left to do: neither the pipe nor the loop's own
            // wake-up descriptor may be ready.
            readyAfter = contextHasReadyDescriptor(loop->context());
            source->invalidate();
        });
    }
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(readyAfter);
}

// What a source's callback queues with perform() runs in the same turn of
// the loop, after the callback, rather than after another poll: a transfer's
// end that starts the next one sends it before the thread waits. Work for a
// mode the loop is not in still waits for that mode.
TEST(RunLoop, WorkQueuedByASourceRunsInTheSameTurnInTheLoopsMode)
{
    Pipe pipe;
    std::vector<std::string> order;
    bool readyAfter = true;
    {
        LoopThread worker([&] {
            auto loop = RunLoop::current();
            auto source = FileDescriptorSource::create(
                pipe.readEnd(), RunLoopSource::Readable, [&](FileDescriptorSource &s, unsigned) {
                    char c;
                    EXPECT_EQ(::read(s.descriptor(), &c, 1), 1);
                    order.push_back("callback");
                    loop->perform([&] { order.push_back("queued by the callback"); });
                    loop->perform([&] { order.push_back("private"); }, {kPrivateMode});
                    order.push_back("callback ends");
                });
            loop->addSource(source, kRunLoopDefaultMode);
            pipe.write();
            EXPECT_EQ(loop->runMode(kRunLoopDefaultMode, 5.0, true), RunLoopResult::HandledSource);
            readyAfter = contextHasReadyDescriptor(loop->context());
            order.push_back("turn ends");
            loop->runMode(kPrivateMode, 5.0, true);
            source->invalidate();
        });
    }
    EXPECT_EQ(order,
              (std::vector<std::string> {"callback", "callback ends", "queued by the callback",
                                         "turn ends", "private"}));
    EXPECT_FALSE(readyAfter);
}

TEST(RunLoop, DescriptorSourceSitsOutRunsNestedInItsOwnCallback)
{
    Pipe pipe;
    int calls = 0;
    int callsInside = -1;
    int timerFiresInside = 0;
    auto timer = Timer::create(0.0, true, [&](Timer &) { ++timerFiresInside; });
    auto source = FileDescriptorSource::create(
        pipe.readEnd(), RunLoopSource::Readable, [&](FileDescriptorSource &s, unsigned) {
            ++calls;
            if (calls == 1) {
                // Still readable: the nested run must neither call back
                // nor spin on it, while other sources go on.
                RunLoop::main()->addSource(timer, kRunLoopDefaultMode);
                runMainLoopFor(0.1);
                callsInside = calls - 1;
                timer->invalidate();
            }
            char buffer[4];
            while (::read(s.descriptor(), buffer, sizeof buffer) > 0) { }
        });
    RunLoop::main()->addSource(source, kRunLoopDefaultMode);
    pipe.write();
    EXPECT_TRUE(runMainLoopUntil([&] { return callsInside >= 0; }, 5.0));
    EXPECT_EQ(callsInside, 0);
    EXPECT_GT(timerFiresInside, 0);
    pipe.write();
    EXPECT_TRUE(runMainLoopUntil([&] { return calls == 2; }, 5.0));
    source->invalidate();
}
