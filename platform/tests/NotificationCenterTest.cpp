/*
 * Exercises NotificationCenter from outside: which posts reach an observer, in what order and on
 * which thread, and how an observation ends. Tests register a callback that writes to locals,
 * post, then check those locals. addObserver() returns a token that must stay alive for as long as
 * the callback should be heard, while observe() ties the callback to an observer's address until
 * removeObserver(). With a null queue the callback runs inside post(), so results can be read
 * straight afterwards; with a DispatchQueue the test must first wait on a semaphore or run the
 * main loop.
 */
#include <pf/DispatchQueue.h>
#include <pf/DispatchSemaphore.h>
#include <pf/NotificationCenter.h>
#include <pf/testing/RunLoopTesting.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace pf;
using namespace std::chrono_literals;

namespace {

// Senders are told apart by address alone; the values 1 and 2 are never read.
const int kSenderA = 1;
const int kSenderB = 2;
const void *const senderA = &kSenderA;
const void *const senderB = &kSenderB;

} // namespace

// Each centre in these tests is private, so tests cannot hear each other.
struct MatchCase
{
    const char *observedName;
    const void *observedObject;
    const char *postedName;
    const void *postedObject;
    // Serves as the expected answer twice: for hasObservers() before the post, and for one call or
    // none after it.
    bool delivered;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MatchCase. The fifth case below prints as "observing Changed from A, posting Changed from B".
void PrintTo(const MatchCase &c, std::ostream *os)
{
    const auto object = [](const void *o) {
        return o == senderA ? "A" : o == senderB ? "B" : "any";
    };
    *os << "observing " << (*c.observedName ? c.observedName : "all") << " from "
        << object(c.observedObject) << ", posting " << c.postedName << " from "
        << object(c.postedObject);
}

class NotificationMatching : public ::testing::TestWithParam<MatchCase>
{ };

TEST_P(NotificationMatching, ByNameAndObjectWithEmptyAndNullMatchingAny)
{
    const MatchCase c = GetParam();
    NotificationCenter center;
    int calls = 0;
    auto token = center.addObserver(c.observedName, c.observedObject, nullptr,
                                    [&](const Notification &) { ++calls; });
    // A poster that asks first skips exactly the notifications nobody hears.
    EXPECT_EQ(center.hasObservers(c.postedName, c.postedObject), c.delivered);
    center.post(c.postedName, c.postedObject);
    EXPECT_EQ(calls, c.delivered ? 1 : 0);
    // Assigning an empty token ends the observation, so even the cases that matched must now
    // report no observers.
    token = {};
    EXPECT_FALSE(center.hasObservers(c.postedName, c.postedObject));
}

// Matching is not symmetric. An observer with a null object hears a post from senderA, but an
// observer of senderA does not hear a post whose object is null, as the sixth case shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotificationMatching,
    ::testing::Values(MatchCase {"Changed", nullptr, "Changed", nullptr, true},
                      MatchCase {"Changed", nullptr, "Changed", senderA, true},
                      MatchCase {"Changed", nullptr, "Other", senderA, false},
                      MatchCase {"Changed", senderA, "Changed", senderA, true},
                      MatchCase {"Changed", senderA, "Changed", senderB, false},
                      MatchCase {"Changed", senderA, "Changed", nullptr, false},
                      MatchCase {"", nullptr, "Anything", senderB, true},
                      MatchCase {"", senderB, "Anything", senderB, true},
                      MatchCase {"", senderB, "Anything", senderA, false}));

TEST(NotificationCenter, DeliversSynchronouslyInOrderWithItsPayload)
{
    NotificationCenter center;
    std::vector<std::string> calls;
    // Holds a copy so the notification can be examined after the callback returns, and stays empty
    // if the callback never ran.
    std::optional<Notification> seen;
    auto first = center.addObserver("Ping", nullptr, nullptr, [&](const Notification &n) {
        calls.push_back("first");
        seen = n;
    });
    auto second = center.addObserver("Ping", nullptr, nullptr,
                                     [&](const Notification &) { calls.push_back("second"); });
    center.post("Ping", senderA, Dictionary {{"status", 2}});
    // Both ran before post() returned, in the order they were added.
    EXPECT_EQ(calls, (std::vector<std::string> {"first", "second"}));
    // Has to be an ASSERT: the lines below dereference the optional.
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->name(), "Ping");
    EXPECT_EQ(seen->object(), senderA);
    EXPECT_EQ(seen->userInfo().get("status").toInteger(), 2);
}

TEST(NotificationCenter, RemovedOrDestroyedTokensStopDeliveryAndReleaseTheCallback)
{
    NotificationCenter center;
    int calls = 0;
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> watch = captured;
    auto token = center.addObserver("N", nullptr, nullptr,
                                    [&, captured](const Notification &) { ++calls; });
    // Leaves the callback's capture as the only owner of the int, so the weak pointer expires only
    // once removal has destroyed the callback.
    captured.reset();
    center.post("N");
    EXPECT_TRUE(token.isActive());
    token.remove();
    EXPECT_FALSE(token.isActive());
    EXPECT_TRUE(watch.expired());
    center.post("N");
    EXPECT_EQ(calls, 1);

    {
        auto scoped
            = center.addObserver("N", nullptr, nullptr, [&](const Notification &) { ++calls; });
        center.post("N");
    }
    center.post("N");
    EXPECT_EQ(calls, 2);

    // Move-assigning over a token ends what it held.
    auto moved
        = center.addObserver("N", nullptr, nullptr, [&](const Notification &) { calls += 10; });
    // The next post adds 100 to the 2 calls so far, giving 102; had the replaced observation
    // survived, the total would be 112.
    moved = center.addObserver("N", nullptr, nullptr, [&](const Notification &) { calls += 100; });
    center.post("N");
    EXPECT_EQ(calls, 102);
}

TEST(NotificationCenter, ObserverIdentityRemovesAllOrSomeOfItsObservations)
{
    NotificationCenter center;
    // Both hold 0 on purpose: observers are identified by address, so equal values must not make
    // them one.
    const int self = 0;
    const int other = 0;
    std::vector<std::string> calls;
    const auto record = [&](std::string tag) {
        // The tag is captured by value because the parameter is gone once record() returns.
        return [&calls, tag](const Notification &) {
            calls.push_back(tag);
        };
    };
    center.observe(&self, "A", nullptr, record("self-A"));
    center.observe(&self, "B", senderA, record("self-B"));
    center.observe(&self, "B", senderB, record("self-B2"));
    center.observe(&other, "A", nullptr, record("other-A"));

    // Name and object narrow the removal to self-B. self-B2 has the same observer and name but
    // another sender, so it still hears the second post.
    center.removeObserver(&self, "B", senderA);
    center.post("B", senderA);
    center.post("B", senderB);
    EXPECT_EQ(calls, (std::vector<std::string> {"self-B2"}));

    calls.clear();
    // Without a name or object this drops what is left for the observer, self-A and self-B2.
    center.removeObserver(&self);
    center.post("A");
    center.post("B", senderB);
    EXPECT_EQ(calls, (std::vector<std::string> {"other-A"}));
}

TEST(NotificationCenter, CallbacksMayAddAndRemoveObservers)
{
    NotificationCenter center;
    std::vector<std::string> calls;
    // Declared ahead of the callbacks that capture them by reference, and inactive until assigned.
    NotificationToken second;
    NotificationToken added;
    NotificationToken self;
    auto first = center.addObserver("N", nullptr, nullptr, [&](const Notification &) {
        calls.push_back("first");
        second.remove(); // already in this post's list: must not be called now
        // Registers once only. The new observer misses the post in progress and is first heard on
        // the next one, hence "first", "self" and then "first", "added".
        if (!added.isActive()) {
            added = center.addObserver("N", nullptr, nullptr,
                                       [&](const Notification &) { calls.push_back("added"); });
        }
    });
    second = center.addObserver("N", nullptr, nullptr,
                                [&](const Notification &) { calls.push_back("second"); });
    self = center.addObserver("N", nullptr, nullptr, [&](const Notification &) {
        calls.push_back("self");
        // Must return at once: waiting here for the running callback to finish would be waiting
        // for itself.
        self.remove(); // ending itself from inside its callback
    });

    center.post("N");
    EXPECT_EQ(calls, (std::vector<std::string> {"first", "self"}));
    calls.clear();
    center.post("N");
    EXPECT_EQ(calls, (std::vector<std::string> {"first", "added"}));
}

TEST(NotificationCenter, ObserverWithAQueueHearsOnThatQueue)
{
    NotificationCenter center;
    const auto queue = DispatchQueue::create("test.notifications");
    DispatchSemaphore done;
    std::string label;
    std::thread::id thread;
    auto onQueue = center.addObserver("N", nullptr, queue, [&](const Notification &) {
        label = DispatchQueue::currentLabel();
        thread = std::this_thread::get_id();
        // Signalled last, so label and thread are both written before the test thread reads them.
        done.signal();
    });
    center.post("N");
    ASSERT_TRUE(done.wait(5.0));
    EXPECT_EQ(label, "test.notifications");
    EXPECT_NE(thread, std::this_thread::get_id());

    // Posted on a worker, heard on the main thread through the main queue.
    bool onMain = false;
    auto onMainQueue
        = center.addObserver("M", nullptr, DispatchQueue::main(),
                             [&](const Notification &) { onMain = DispatchQueue::isMainThread(); });
    // Joining proves post() has returned, so a false onMain means the delivery is waiting for the
    // main loop rather than not yet posted.
    std::thread([&] { center.post("M"); }).join();
    EXPECT_FALSE(onMain); // queued, not yet run
    EXPECT_TRUE(runMainLoopUntil([&] { return onMain; }, 5.0));
}

TEST(NotificationCenter, QueuedDeliveryIsDroppedWhenRemovedBeforeItRuns)
{
    NotificationCenter center;
    int calls = 0;
    auto token = center.addObserver("N", nullptr, DispatchQueue::main(),
                                    [&](const Notification &) { ++calls; });
    center.post("N");
    token.remove();
    // Gives the queued delivery its chance to run; without this the count would be 0 whether or
    // not removal worked.
    runMainLoopFor(0.05);
    EXPECT_EQ(calls, 0);
}

TEST(NotificationCenter, PostingFromManyThreadsDeliversEveryNotification)
{
    NotificationCenter center;
    // Atomic because the callback runs on whichever thread posts, so up to eight may increment it
    // at once.
    std::atomic<int> calls {0};
    auto token = center.addObserver("N", nullptr, nullptr, [&](const Notification &) { ++calls; });
    std::vector<std::thread> posters;
    for (int t = 0; t < 8; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < 500; ++i)
                center.post("N");
        });
    }
    // Observers come and go meanwhile.
    for (int i = 0; i < 200; ++i) {
        // Destroyed at the end of each pass, giving 200 additions and removals that compete with
        // the posts without touching the count.
        auto passing = center.addObserver("N", nullptr, nullptr, [](const Notification &) {});
    }
    for (auto &t : posters)
        t.join();
    EXPECT_EQ(calls, 8 * 500);
}

TEST(NotificationCenter, RemovalWaitsForACallbackRunningOnAnotherThread)
{
    NotificationCenter center;
    std::atomic<bool> started {false};
    std::atomic<bool> finished {false};
    auto token = center.addObserver("N", nullptr, nullptr, [&](const Notification &) {
        // Set before the sleep, so the test thread can call remove() while the callback is still
        // inside it.
        started = true;
        std::this_thread::sleep_for(100ms);
        finished = true;
    });
    std::thread poster([&] { center.post("N"); });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!started && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(started);
    token.remove();
    // finished is set about 100 ms after started, so a remove() that returned at once would find
    // it still false.
    EXPECT_TRUE(finished); // the callback was not left running
    poster.join();
}

// A callback that throws has still finished: ending its observation from
// another thread afterwards must not wait for it.
TEST(NotificationCenter, ACallbackThatThrewDoesNotHoldUpRemoval)
{
    NotificationCenter center;
    auto token = center.addObserver("Boom", nullptr, nullptr,
                                    [](const Notification &) { throw std::runtime_error("boom"); });
    // The exception passes through post() to the poster.
    EXPECT_THROW(center.post("Boom"), std::runtime_error);
    // Shared with the thread so that the semaphore lives until both sides are done with it.
    auto removed = std::make_shared<DispatchSemaphore>();
    // Detached: were removal to hang, the test fails instead of hanging too.
    std::thread([&token, removed] {
        token.remove();
        removed->signal();
    }).detach();
    EXPECT_TRUE(removed->wait(5.0));
}

TEST(NotificationCenter, DefaultCenterIsOneSharedCentre)
{
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
    int calls = 0;
    // The default centre is shared by the whole process, so the name is one that other code is
    // unlikely to post.
    auto token = NotificationCenter::defaultCenter().addObserver(
        "NotificationCenterTest.Shared", nullptr, nullptr, [&](const Notification &) { ++calls; });
    // Posting from a second thread shows that the centre is not kept per thread.
    std::thread([] {
        NotificationCenter::defaultCenter().post("NotificationCenterTest.Shared");
    }).join();
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, TokensOutlivingTheirCentreAreHarmless)
{
    // Declared outside the block so that the centre is destroyed first.
    NotificationToken token;
    {
        NotificationCenter center;
        token = center.addObserver("N", nullptr, nullptr, [](const Notification &) {});
    }
    EXPECT_FALSE(token.isActive());
    // With the centre gone this has nothing to end and must simply return.
    token.remove();
}
