/*
 * Exercises single asynchronous operations, the default headers of a network request, and compound
 * operations that run several sub-operations. Two small operation subclasses stand in for real
 * work: one ends from a detached thread, the other ends when it is cancelled. The tests start
 * operations directly or through a queue, and completions write into locals captured by reference.
 * Where work really runs, a test therefore waits, with a bound, for the finish before it reads
 * those locals or lets them go out of scope.
 */
#include "Trellis/TRLCompoundOperation.h"
#include "Trellis/TRLNetworkOperation.h"

#include "pf/OperationQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Finishes from another thread with the error it was given, 5 ms after it
// started or, when held, once released (at most 5 s later).
class DelayedOperation : public TRLAsyncOperation
{
public:
    explicit DelayedOperation(pf::OptError error = std::nullopt, bool held = false)
        : m_error(std::move(error)), m_held(held)
    { }
    std::atomic<int> mainRuns {0};
    void release() { m_held = false; }

protected:
    void main() override
    {
        ++mainRuns;
        // The captured self keeps the operation alive until the detached thread is done with it;
        // nothing joins that thread, so without self a test that drops its pointer early would
        // leave this dangling.
        std::thread([self = shared_from_this(), this] {
            // The deadline ends the loop even if a test fails before it calls release(), so the
            // thread cannot spin on for the rest of the run.
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            do
                std::this_thread::sleep_for(5ms);
            while (m_held.load() && std::chrono::steady_clock::now() < deadline);
            finishWithError(m_error);
        }).detach();
    }

private:
    pf::OptError m_error;
    std::atomic<bool> m_held;
};

// Runs until cancelled, then finishes with the cancellation as its error.
class UntilCancelledOperation : public TRLAsyncOperation
{
public:
    void cancel() override
    {
        TRLAsyncOperation::cancel();
        // A cancel that comes before the start must not finish the operation from here, so
        // finishWithError is called just while it runs.
        if (isExecuting())
            finishWithError(pf::Error("test", -999));
    }
};

TEST(AsyncOperation, cancelledBeforeStartFinishesWithoutMain)
{
    auto operation = std::make_shared<DelayedOperation>();
    bool completionCalled = false;
    operation->setAsyncCompletion([&](const pf::OptError &) { completionCalled = true; });
    operation->cancel();
    // After a cancel, start() still has to leave the operation finished, but with main() skipped
    // and the completion not called.
    operation->start();
    EXPECT_TRUE(operation->isFinished());
    EXPECT_FALSE(operation->isExecuting());
    EXPECT_EQ(operation->mainRuns, 0);
    EXPECT_FALSE(completionCalled);
}

TEST(AsyncOperation, finishesOnceWithTheErrorGiven)
{
    // Held: a loaded machine could otherwise let it finish before it is
    // seen running.
    auto operation = std::make_shared<DelayedOperation>(pf::Error("test", 7), true);
    std::atomic<int> calls {0};
    // Not atomic, though the finishing thread writes it, so it is read only after the wait below
    // has returned.
    long code = 0;
    operation->setAsyncCompletion([&](const pf::OptError &error) {
        ++calls;
        code = error ? error->code() : 0;
    });
    EXPECT_TRUE(operation->isAsynchronous());
    operation->start();
    EXPECT_TRUE(operation->isExecuting());
    operation->release();
    ASSERT_TRUE(operation->waitUntilFinishedFor(5s));
    // A second finish must change nothing. If it got through, calls would be 2 and code would be 8
    // instead of 7.
    operation->finishWithError(pf::Error("test", 8));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(code, 7);

    // Without a completion it only finishes.
    auto plain = std::make_shared<DelayedOperation>();
    plain->start();
    EXPECT_TRUE(plain->waitUntilFinishedFor(5s));
}

TEST(NetworkOperation, requestCarriesTheDefaultHeadersInOrder)
{
    // Without an API key there is no operation at all, so callers have to check for null.
    EXPECT_EQ(TRLNetworkOperation::create(std::nullopt), nullptr);
    auto operation = TRLNetworkOperation::create("key-1");
    ASSERT_NE(operation, nullptr);
    const pf::URLRequest request = operation->mutableRequestWithDefaultHTTPHeaderFieldsAndTimeout(
        *pf::URL::fromString("https://settings.invalid/spi/v2"));
    EXPECT_EQ(request.timeoutInterval(), 10.0);
    EXPECT_EQ(request.cachePolicy(), pf::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    // The locale depends on the machine, so the test takes it from the class and checks that both
    // language headers carry it.
    const std::string locale = TRLNetworkOperation::localeIdentifier();
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"User-Agent", "io.trellis.sdk.mac/1.6.13 (63)"},
        {"Accept-Charset", "utf-8"},
        {"Accept-Language", locale},
        {"Content-Language", locale},
        {"X-Faultline-Developer-Token", "3c9a1e57b02d84f6a9c0e3d17b5f28a4c6e91d03"},
        {"X-Faultline-API-Client-Id", "io.trellis.sdk.mac"},
        {"X-Faultline-API-Client-Display-Version", "1.6.13"},
        {"X-Faultline-API-Client-Build-Version", "63"},
        {"X-Faultline-API-Key", "key-1"},
    };
    // Copied into a vector of pairs because order counts: the comparison also fails on a swapped,
    // repeated or additional header.
    std::vector<std::pair<std::string, std::string>> actual;
    for (const auto &field : request.allHTTPHeaderFields())
        actual.push_back(field);
    EXPECT_EQ(actual, expected);
}

// What a compound's completion reported. The error is stored before calls is raised, so calls
// counts only errors already in place.
struct CompoundOutcome
{
    std::atomic<int> calls {0};
    pf::OptError error;
};

std::shared_ptr<TRLCompoundOperation>
makeCompound(std::vector<std::shared_ptr<TRLAsyncOperation>> operations, CompoundOutcome &outcome)
{
    // The completion keeps a reference to outcome, so the outcome must outlive the compound's run.
    // The name set here comes back in the cancellation text, "upload cancelled".
    auto compound = std::make_shared<TRLCompoundOperation>();
    compound->setName("upload");
    compound->setOperations(std::move(operations));
    compound->setAsyncCompletion([&outcome](const pf::OptError &error) {
        outcome.error = error;
        ++outcome.calls;
    });
    return compound;
}

TEST(CompoundOperation, finishesOnceWithTheGatheredErrors)
{
    // One row: the errors its sub-operations end with, the code expected from the compound (none
    // means success) and how many errors it must have gathered.
    struct Case
    {
        const char *name;
        std::vector<pf::OptError> subErrors;
        std::optional<long> code;
        std::size_t underlying;
    };
    // One failure or two give the same code, 4294967293, which is 2^32 - 3; just the gathered list
    // tells them apart. An empty compound has no sub-operation whose finish could end it, yet it
    // must finish and report success.
    const std::vector<Case> cases = {
        {"all succeed", {std::nullopt, std::nullopt, std::nullopt}, std::nullopt, 0},
        {"one fails", {std::nullopt, pf::Error("sub", 5), std::nullopt}, 4294967293L, 1},
        {"two fail", {pf::Error("sub", 1), pf::Error("sub", 2)}, 4294967293L, 2},
        {"empty", {}, std::nullopt, 0},
    };
    pf::OperationQueue queue;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::shared_ptr<TRLAsyncOperation>> subs;
        std::atomic<int> ownCompletions {0};
        for (const auto &error : c.subErrors) {
            auto sub = std::make_shared<DelayedOperation>(error);
            // Each sub-operation has a completion of its own, which the compound must leave in
            // place: the first row has to count 3.
            sub->setAsyncCompletion([&](const pf::OptError &) { ++ownCompletions; });
            subs.push_back(sub);
        }
        CompoundOutcome outcome;
        auto compound = makeCompound(subs, outcome);
        queue.addOperation(compound);
        ASSERT_TRUE(compound->waitUntilFinishedFor(5s));
        // The sub-operations are waited for as well, since their completions write to
        // ownCompletions, which ends with this round of the loop.
        for (const auto &sub : subs)
            ASSERT_TRUE(sub->waitUntilFinishedFor(5s));
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(ownCompletions, static_cast<int>(c.subErrors.size()));
        EXPECT_EQ(outcome.error.has_value(), c.code.has_value());
        if (outcome.error) {
            EXPECT_EQ(outcome.error->domain(), "com.trellis.TRLCompoundOperation.error");
            EXPECT_EQ(outcome.error->code(), *c.code);
            const auto *errors = outcome.error->userInfoObjectIf<std::vector<pf::Error>>(
                kTRLCompoundOperationUnderlyingErrorsKey);
            ASSERT_NE(errors, nullptr);
            EXPECT_EQ(errors->size(), c.underlying);
        }
    }
}

TEST(CompoundOperation, cancelWhileRunningFinishesOnceAsCancelled)
{
    auto waiting = std::make_shared<UntilCancelledOperation>();
    CompoundOutcome outcome;
    auto compound = makeCompound({waiting}, outcome);
    pf::OperationQueue queue;
    queue.addOperation(compound);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The queue starts the work in its own time. Cancelling before the sub-operation runs would
    // test the path of the next test instead.
    while (!waiting->isExecuting() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(waiting->isExecuting());
    compound->cancel();
    ASSERT_TRUE(compound->waitUntilFinishedFor(5s));
    ASSERT_TRUE(waiting->waitUntilFinishedFor(5s));
    // Cancelling a finished compound must not call its completion again.
    compound->cancel();
    EXPECT_EQ(outcome.calls, 1);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), 4294967294L);
    // 4294967294 is 2^32 - 2. Squeezed through a signed 32-bit integer it would come out as -2,
    // which this check makes plain.
    EXPECT_GT(outcome.error->code(), 0);
    EXPECT_EQ(outcome.error->localizedDescription(), "upload cancelled");
}

TEST(CompoundOperation, cancelBeforeStartFinishesSubOperations)
{
    auto sub = std::make_shared<DelayedOperation>();
    CompoundOutcome outcome;
    auto compound = makeCompound({sub}, outcome);
    compound->cancel();
    // Nothing has started the compound or the sub-operation yet, so the cancel alone must bring
    // the sub-operation to its end, without running its main().
    ASSERT_TRUE(sub->waitUntilFinishedFor(5s));
    EXPECT_EQ(sub->mainRuns, 0);
    compound->start();
    EXPECT_TRUE(compound->isFinished());
    EXPECT_EQ(outcome.calls, 0);
}

} // namespace
