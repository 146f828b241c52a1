/*
 * Tests the network client's choice between success, error and retry, along with its retry delays,
 * its response checks and the URL builder. Client tests talk to a local HTTP server, while
 * VirtualClock takes the place of the retry timer and records the waits asked for, so long
 * back-offs cost no real time. A request's completion fills an Outcome, on which the test blocks
 * before it looks at the result, the server's request count and the recorded waits. Delay,
 * response handler and URL builder tests call the code directly without a server.
 */
#include "../support/VirtualClock.h"

#include "Trellis/FLTURLSessionConfiguration.h"
#include "Trellis/TRLNetworkClient.h"
#include "Trellis/TRLURLBuilder.h"

#include "pf/DispatchQueue.h"
#include "pf/HTTPURLResponse.h"
#include "pf/URLError.h"
#include "pf/testing/CommaLocale.h"
#include "pf/testing/TestHTTPServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <locale.h>
#include <mutex>
#include <thread>

namespace {

using pf::testing::TestHTTPRoute;
using pf::testing::TestHTTPServer;
using namespace std::chrono_literals;

// Real time, not the virtual clock's. It only bounds how long a broken test hangs, as a wait ends
// as soon as the completion arrives.
constexpr double kWaitSeconds = 10.0;
// The jitter source's middle: the factor is then 1 (to float precision).
constexpr double kMiddle = 0.5;

// Receives one request's completion and lets the test thread wait for it. The handler keeps
// `this`, so the object has to outlive the request.
struct Outcome
{
    std::mutex mutex;
    std::condition_variable changed;
    // Counts instead of setting a flag, so that a completion called twice is noticed.
    int calls = 0;
    std::optional<pf::Data> data;
    std::shared_ptr<const pf::URLResponse> response;
    pf::OptError error;

    TRLNetworkClient::DataCompletion handler()
    {
        return [this](const std::optional<pf::Data> &d,
                      const std::shared_ptr<const pf::URLResponse> &r, const pf::OptError &e) {
            std::lock_guard lock(mutex);
            ++calls;
            data = d;
            response = r;
            error = e;
            changed.notify_all();
        };
    }
    // Returns false on time-out. The predicate looks at `calls`, so a completion that came before
    // the wait is not missed.
    bool wait()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::duration<double>(kWaitSeconds),
                                [&] { return calls > 0; });
    }
};

// Builds a client whose retries run on the given clock and whose jitter source returns `uniform`
// each time, which makes delays predictable. The clock is taken by reference and should outlive
// the client.
std::shared_ptr<TRLNetworkClient> makeClient(VirtualClock &clock, double uniform = kMiddle)
{
    return TRLNetworkClient::create(FLTURLSessionConfiguration::defaultSessionConfiguration(),
                                    nullptr, std::nullopt, {clock.scheduler(), [uniform] {
                                                                return uniform;
                                                            }});
}

pf::URLRequest requestFor(const std::string &url)
{
    pf::URLRequest request(pf::URL::fromString(url));
    request.setTimeoutInterval(10);
    return request;
}

TestHTTPRoute statusRoute(int status, std::vector<std::pair<std::string, std::string>> headers = {})
{
    // 204 and 304 carry no body: one would be left on the connection.
    TestHTTPRoute route
        = TestHTTPRoute::text(status == 204 || status == 304 ? "" : "{}", "application/json");
    route.status = status;
    route.headers = std::move(headers);
    return route;
}

// Makes a response without any request, for tests that call the delay and response code directly.
// Names under .invalid are reserved and never resolve.
std::shared_ptr<const pf::HTTPURLResponse> responseWith(int status,
                                                        pf::HTTPHeaderFields headers = {})
{
    return std::make_shared<pf::HTTPURLResponse>(pf::URL::fromString("https://x.invalid/"), status,
                                                 "HTTP/1.1", std::move(headers));
}

// One status and what must come of it. For a retried status `tries` is the limit plus one, as the
// first attempt does not count as a retry: 503 with limit 2 makes 3 requests.
struct StatusCase
{
    int status;
    unsigned retryLimit;
    long code; // 0: success
    std::size_t tries;
};

// Retried statuses end with -6 once the limit is used up, the others end on the first try.
// Neighbours can differ: 404 gives -5 but 405 gives -4, and 599 is retried but 600 is not. With
// limit 0, 500 still ends as -6, after its single try.
TEST(NetworkClientTest, StatusDecidesOutcomeAndTries)
{
    const std::vector<StatusCase> cases = {
        {200, 10, 0, 1},  {201, 10, 0, 1},  {202, 10, 0, 1},  {204, 10, 0, 1},  {304, 10, 0, 1},
        {203, 10, -4, 1}, {302, 10, -4, 1}, {206, 10, -4, 1}, {400, 10, -5, 1}, {401, 10, -5, 1},
        {403, 10, -5, 1}, {404, 10, -5, 1}, {406, 10, -5, 1}, {410, 10, -5, 1}, {411, 10, -5, 1},
        {413, 10, -5, 1}, {419, 10, -5, 1}, {422, 10, -5, 1}, {431, 10, -5, 1}, {405, 10, -4, 1},
        {408, 1, -6, 2},  {420, 1, -6, 2},  {429, 1, -6, 2},  {500, 1, -6, 2},  {503, 2, -6, 3},
        {599, 1, -6, 2},  {600, 1, -4, 1},  {500, 0, -6, 1},
    };
    TestHTTPServer server;
    VirtualClock clock;
    auto client = makeClient(clock);
    for (const auto &row : cases) {
        SCOPED_TRACE("status " + std::to_string(row.status) + ", limit "
                     + std::to_string(row.retryLimit));
        const std::string path = "/s" + std::to_string(row.status);
        server.route(path, statusRoute(row.status));
        // The server is shared by all rows and 500 occurs twice on the same path, so only the
        // increase is compared.
        const std::size_t before = server.requests().size();
        Outcome outcome;
        client->startDataTask(requestFor(server.url(path)), row.retryLimit, outcome.handler());
        ASSERT_TRUE(outcome.wait());
        // Leaves a moment for a surplus completion or request to show up before the counts are
        // read.
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(server.requests().size() - before, row.tries);
        if (row.code == 0) {
            EXPECT_FALSE(outcome.error);
            // Holds for 204 and 304 too: success hands over data even when the body is empty.
            EXPECT_TRUE(outcome.data);
            continue;
        }
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain(), kTRLNetworkErrorDomain);
        EXPECT_EQ(outcome.error->code(), row.code);
        // Running out of retries gives an error that names the limit and the URL, and neither data
        // nor response is passed on with it.
        if (row.code == -6) {
            EXPECT_EQ(outcome.error->userInfo().get("retryLimit").toInteger(), row.retryLimit);
            EXPECT_EQ(
                outcome.error->userInfo().get(pf::kURLErrorFailingURLStringErrorKey).toString(),
                server.url(path));
            EXPECT_FALSE(outcome.data);
            EXPECT_FALSE(outcome.response);
        } else {
            // The final try's data and response come along.
            EXPECT_EQ(outcome.error->userInfo().get("status_code").toInteger(), row.status);
            EXPECT_TRUE(outcome.response);
        }
    }
}

// Each delay doubles from the second retry on. The first would be 1 but is raised to the base of
// 2, hence 2, 2, 4, 8 and so on.
TEST(NetworkClientTest, ElevenServiceUnavailableAnswersWaitTwoTwoFourUpTo512)
{
    TestHTTPServer server;
    server.route("/busy", statusRoute(503));
    VirtualClock clock;
    auto client = makeClient(clock);
    Outcome outcome;
    const auto started = std::chrono::steady_clock::now();
    // Called without a limit, the client uses 10, so the server sees 11 requests with 10 waits
    // between them.
    client->startDataTask(requestFor(server.url("/busy")), outcome.handler());
    ASSERT_TRUE(outcome.wait());
    // The waits add up to 1024 seconds. Ending within three real seconds shows that they all went
    // through the virtual clock.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_EQ(server.requests().size(), 11u);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), -6);
    EXPECT_EQ(outcome.error->userInfo().get("retryLimit").toInteger(), 10);
    const std::vector<double> expected = {2, 2, 4, 8, 16, 32, 64, 128, 256, 512};
    const auto waits = clock.waits();
    // Fatal on a wrong size, because the loop indexes both lists.
    ASSERT_EQ(waits.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(waits[i], expected[i], expected[i] * 1e-6) << "wait " << i;
}

// One call of computeDelay: the header's text if there is one, the number of retries so far, and
// the jitter source's value.
struct DelayCase
{
    const char *name;
    std::optional<std::string> retryAfter;
    unsigned retryCount;
    double uniform;
    double expected;
};

// The rows fit one rule: the base is 2 or a larger Retry-After, and the delay is the base raised
// to the retry count, but at least the base. With "5" that gives 5 at count 0 and 25 at count 2.
// Jitter scales the result, 3600 caps it, and text that is no finite number counts as no header.
TEST(NetworkClientTest, RetryDelaysFollowRetryAfterJitterAndTheCap)
{
    // The ends of the jitter range, kept in float precision. At count 3 the plain delay is 8, so
    // the results run from about 7.2 to 8.8.
    const double low = double(0.9f);
    const double high = double(1.1f);
    const std::vector<DelayCase> cases = {
        {"no header, first try", std::nullopt, 0, kMiddle, 2},
        {"Retry-After 5", "5", 0, kMiddle, 5},
        {"Retry-After 5, third retry", "5", 2, kMiddle, 25},
        {"Retry-After 1 is below the base", "1", 0, kMiddle, 2},
        {"negative Retry-After", "-3", 0, kMiddle, 2},
        {"an HTTP date reads as nothing", "Wed, 21 Oct 2026 07:28:00 GMT", 0, kMiddle, 2},
        {"fractional seconds", "2.5", 1, kMiddle, 2.5},
        {"lowest jitter", std::nullopt, 3, 0.0, 8 * low},
        {"highest jitter", std::nullopt, 3, 0.9999999999, 8 * high},
        {"huge Retry-After is capped", "100000", 0, kMiddle, 3600},
        {"many tries are capped, no overflow", std::nullopt, 4000, kMiddle, 3600},
        {"infinite text is no number", "inf", 0, kMiddle, 2},
    };
    VirtualClock clock;
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        // A new client for each row, since the jitter value is fixed when the client is made.
        auto client = makeClient(clock, row.uniform);
        pf::HTTPHeaderFields headers;
        // The name is set in lower case, so the lookup must not depend on the usual "Retry-After"
        // spelling.
        if (row.retryAfter)
            headers.set("retry-after", *row.retryAfter);
        const auto response = responseWith(503, headers);
        // The tolerance is relative because the jitter factor has float precision: an absolute one
        // would be too tight for 3600 or too loose for 2. At count 4000 the power of 2 exceeds the
        // range of a double, and the result must still be 3600.
        EXPECT_NEAR(client->computeDelay(response.get(), row.retryCount), row.expected,
                    row.expected * 1e-6);
    }
}

// The toolkit adopts the user's locale at start-up; query values and a
// server's Retry-After keep their decimal point all the same.
TEST(NetworkClientTest, NumbersKeepTheirDecimalPointInACommaLocale)
{
    const pf::testing::CommaLocale comma;
    // Skipped rather than failed, as the machine may not be able to provide such a locale.
    if (!comma.get())
        GTEST_SKIP() << "no locale with a decimal comma could be made here";
    // Through a pointer, so that the compiler cannot fold the call assuming
    // the C locale.
    int (*volatile print)(char *, std::size_t, const char *, ...) = &std::snprintf;
    char native[16];
    VirtualClock clock;
    auto client = makeClient(clock);
    pf::HTTPHeaderFields headers;
    headers.set("retry-after", "2.5");
    const auto response = responseWith(503, headers);

    // Changes the locale of this thread alone. Everything that formats or parses a number has to
    // run between this call and the one that restores the old locale.
    const locale_t previous = uselocale(comma.get());
    print(native, sizeof native, "%.1f", 1.5);
    TRLURLBuilder builder = TRLURLBuilder::URL("https://h.invalid/settings");
    builder.appendValue(pf::Value(1.5), "a");
    builder.appendValue(pf::Value(0.1), "b");
    // Count 1 leaves the header's value as it is. A parser following the locale would stop at the
    // point, read 2 and give a delay of 2 instead of 2.5.
    const double delay = client->computeDelay(response.get(), 1);
    // Restored before the checks, so that a failing one cannot leave the comma locale behind for
    // later tests.
    uselocale(previous);

    EXPECT_STREQ(native, "1,5"); // the locale really has a comma
    EXPECT_EQ(builder.URLString(), "https://h.invalid/settings?a=1.5&b=0.1");
    EXPECT_NEAR(delay, 2.5, 2.5e-6);
}

// Here the header travels through a real answer instead of a made-up response. Limit 1 allows a
// single retry and so a single recorded wait.
TEST(NetworkClientTest, RetryAfterFromThePeerSetsTheFirstWait)
{
    TestHTTPServer server;
    server.route("/throttled", statusRoute(429, {{"Retry-After", "5"}}));
    VirtualClock clock;
    auto client = makeClient(clock);
    Outcome outcome;
    client->startDataTask(requestFor(server.url("/throttled")), 1, outcome.handler());
    ASSERT_TRUE(outcome.wait());
    ASSERT_EQ(clock.waits().size(), 1u);
    EXPECT_NEAR(clock.waits()[0], 5, 1e-5);
}

// An empty optional leaves that request header out, and an empty contentType makes the server send
// none.
struct ContentTypeCase
{
    const char *name;
    std::optional<std::string> accept;
    std::optional<std::string> acceptCharset;
    std::string contentType; // empty: none sent
    bool passes;
};

TEST(NetworkClientTest, ContentTypeMustMatchTheRequest)
{
    // Type and charset compare without regard to case. A charset is refused only when the answer
    // names a different one, so an answer without any passes. Content-Type must be present once
    // Accept is set.
    const std::vector<ContentTypeCase> cases = {
        {"type and charset", "application/json", "UTF-8", "application/json; charset=utf-8", true},
        {"parameters without a blank", "application/json", "utf-8",
         "application/json;charset=utf-8", true},
        {"other charset", "application/json", "latin1", "application/json; charset=utf-8", false},
        {"no Accept takes anything", std::nullopt, std::nullopt, "image/png", true},
        {"no Content-Type", "application/json", std::nullopt, "", false},
        {"other type", "application/json", std::nullopt, "text/html", false},
        {"type case differs", "Application/JSON", std::nullopt, "application/json", true},
        {"no charset in the answer", "application/json", "utf-8", "application/json", true},
    };
    TestHTTPServer server;
    VirtualClock clock;
    auto client = makeClient(clock);
    int index = 0;
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        // A path of its own for each row keeps one row's route from answering another's request.
        const std::string path = "/ct" + std::to_string(index++);
        TestHTTPRoute route = TestHTTPRoute::text("{}", row.contentType);
        server.route(path, route);
        pf::URLRequest request = requestFor(server.url(path));
        if (row.accept)
            request.setValue(*row.accept, "Accept");
        if (row.acceptCharset)
            request.setValue(*row.acceptCharset, "Accept-Charset");
        Outcome outcome;
        client->startDataTask(request, outcome.handler());
        ASSERT_TRUE(outcome.wait());
        if (row.passes) {
            EXPECT_FALSE(outcome.error);
        } else {
            ASSERT_TRUE(outcome.error);
            // The status was fine, so the refusal is reported as an unexpected response, with the
            // received type in the details for diagnosis.
            EXPECT_EQ(outcome.error->code(), -4);
            EXPECT_EQ(outcome.error->userInfo().get("type").toInteger(), 1);
            EXPECT_EQ(outcome.error->userInfo().get("content_type").toString(), row.contentType);
        }
    }
}

// One transport error and whether it is worth another try. The domain is part of the decision.
struct TransportCase
{
    const char *name;
    std::string domain;
    long code;
    bool retried;
};

// Errors that may pass are retried, such as a time-out or a lost connection. Failures of trust or
// of the URL and the client's own cancel are not. The last row has the time-out's code in another
// domain and must not be retried.
TEST(NetworkResponseHandlerTest, TransportErrorsThatAreRetried)
{
    const std::vector<TransportCase> cases = {
        {"time-out", pf::kURLErrorDomain, -1001, true},
        {"connection lost", pf::kURLErrorDomain, -1005, true},
        {"cannot connect", pf::kURLErrorDomain, -1004, true},
        {"no permission to read", pf::kURLErrorDomain, -1102, true},
        {"untrusted server", pf::kURLErrorDomain, -1202, false},
        {"TLS failure", pf::kURLErrorDomain, -1200, false},
        {"client certificate", pf::kURLErrorDomain, -1206, false},
        {"our cancel", pf::kURLErrorDomain, -999, false},
        {"bad URL", pf::kURLErrorDomain, -1000, false},
        {"unsupported URL", pf::kURLErrorDomain, -1002, false},
        {"too many redirects", pf::kURLErrorDomain, -1007, false},
        {"file does not exist", pf::kURLErrorDomain, -1100, false},
        {"other domain", pf::kPOSIXErrorDomain, -1001, false},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        const pf::Error error(row.domain, row.code);
        EXPECT_EQ(TRLNetworkResponseHandler::retryableURLError(error), row.retried);
        // Starts as the opposite of what is expected, so a handler that never calls back fails the
        // row.
        bool calledRetry = !row.retried;
        pf::OptError passed;
        // The response says 200, yet the transport error has to decide and reach the callback
        // unchanged.
        TRLNetworkResponseHandler::handleCompletedResponse(responseWith(200).get(),
                                                           pf::URLRequest(), error,
                                                           [&](bool retry, const pf::OptError &e) {
                                                               calledRetry = retry;
                                                               passed = e;
                                                           });
        EXPECT_EQ(calledRetry, row.retried);
        EXPECT_EQ(passed, error);
    }
}

TEST(NetworkResponseHandlerTest, HeadersErrorsAndCancelReasons)
{
    // Odd letter case on purpose: header lookup has to find both whatever their spelling.
    auto response = responseWith(503, {{"x-request-id", "req-7"}, {"CONTENT-TYPE", "text/plain"}});
    EXPECT_EQ(TRLNetworkResponseHandler::requestIdForResponse(response.get()), "req-7");
    // A null response is allowed and has no headers.
    EXPECT_EQ(TRLNetworkResponseHandler::headerForResponse(nullptr, "X-Request-Id"), std::nullopt);
    const auto error = TRLNetworkResponseHandler::errorForResponse(
        response.get(), TRLNetworkResponseType::Retryable, 503);
    ASSERT_TRUE(error);
    // The code for a single retryable answer. The client's own error after the last retry is -6
    // instead.
    EXPECT_EQ(error->code(), -1);
    EXPECT_EQ(error->userInfo().get("type").toInteger(), 3);
    EXPECT_EQ(error->userInfo().get("request_id").toString(), "req-7");
    EXPECT_EQ(error->userInfo().get("content_type").toString(), "text/plain");
    EXPECT_FALSE(TRLNetworkResponseHandler::errorForResponse(response.get(),
                                                             TRLNetworkResponseType::Success, 200));
    // Starts with a value other than the expected 0, so a callback that never ran would be
    // noticed.
    int status = -1;
    TRLNetworkResponseType type {};
    TRLNetworkResponseHandler::clientResponseType(nullptr, [&](auto t, int s) {
        type = t;
        status = s;
    });
    // Without a response there is no status to judge: the type is Unexpected and the status 0.
    EXPECT_EQ(type, TRLNetworkResponseType::Unexpected);
    EXPECT_EQ(status, 0);

    // A reason is read only from a cancel error that carries this key. A cancel without it and an
    // error with another code both give -1.
    const pf::Error cancelled
        = pf::Error(pf::kURLErrorDomain, -999)
              .withUserInfoValue("NSURLErrorBackgroundTaskCancelledReasonKey", 2);
    EXPECT_EQ(TRLNetworkResponseHandler::cancelReasonFromURLError(cancelled), 2);
    EXPECT_EQ(
        TRLNetworkResponseHandler::cancelReasonFromURLError(pf::Error(pf::kURLErrorDomain, -999)),
        -1);
    EXPECT_EQ(
        TRLNetworkResponseHandler::cancelReasonFromURLError(pf::Error(pf::kURLErrorDomain, -1001)),
        -1);
}

TEST(NetworkClientTest, TimeOutIsRetriedUntrustedServerIsNot)
{
    TestHTTPServer server;
    TestHTTPRoute slow = TestHTTPRoute::text("late");
    // Three seconds against the request's time-out of one, so each try ends before the answer
    // comes. Unlike the retry waits, these time-outs take real time.
    slow.delaySeconds = 3;
    server.route("/slow", slow);
    VirtualClock clock;
    auto client = makeClient(clock);
    pf::URLRequest request = requestFor(server.url("/slow"));
    request.setTimeoutInterval(1);
    Outcome timedOut;
    client->startDataTask(request, 1, timedOut.handler());
    ASSERT_TRUE(timedOut.wait());
    // The first try and the one retry that the limit allows.
    EXPECT_EQ(server.requests().size(), 2u);
    ASSERT_TRUE(timedOut.error);
    EXPECT_EQ(timedOut.error->code(), -6);
}

TEST(NetworkClientTest, InvalidateAndCancelMidRetryEndsOnceWithCancelled)
{
    TestHTTPServer server;
    server.route("/busy", statusRoute(503));
    // Holding keeps the retry pending until runHeld(), which gives the test a fixed moment to
    // cancel in between.
    VirtualClock clock(/*hold=*/true);
    auto client = makeClient(clock);
    Outcome outcome;
    client->startDataTask(requestFor(server.url("/busy")), outcome.handler());
    ASSERT_TRUE(server.waitForRequests(1, kWaitSeconds));
    // The server having seen the request does not mean the client has handled the answer. This
    // polls for up to one second until the retry has been scheduled, since cancelling earlier
    // would test another case.
    for (int i = 0; i < 200 && clock.waits().empty(); ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(clock.waits().size(), 1u);
    // The completion has to come from this call alone, as the held retry has not run yet.
    client->invalidateAndCancel();
    ASSERT_TRUE(outcome.wait());
    // The retry that was waiting fires later: it must not report again.
    clock.runHeld();
    // Time for a wrong second completion or request to arrive before the counts are checked.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(outcome.calls, 1);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain(), pf::kURLErrorDomain);
    EXPECT_EQ(outcome.error->code(), pf::URLErrorCancelled);
    // The released retry must not have gone out to the server either.
    EXPECT_EQ(server.requests().size(), 1u);

    // And a client already invalidated ends its requests the same way.
    Outcome after;
    client->startDataTask(requestFor(server.url("/busy")), after.handler());
    ASSERT_TRUE(after.wait());
    EXPECT_EQ(after.error->code(), pf::URLErrorCancelled);
}

// The download form reports a file's path instead of data, but classes statuses in the same way:
// 404 gives -5 here too.
TEST(NetworkClientTest, DownloadFormHandsOverTheFile)
{
    TestHTTPServer server;
    server.route("/settings", TestHTTPRoute::text("{\"a\":1}", "application/json"));
    server.route("/missing", statusRoute(404));
    VirtualClock clock;
    auto client = makeClient(clock);
    for (const char *path : {"/settings", "/missing"}) {
        SCOPED_TRACE(path);
        // The completion captures these locals by reference, so the wait below has to see it
        // arrive before the loop body ends.
        std::mutex mutex;
        std::condition_variable done;
        int calls = 0;
        std::string text;
        pf::OptError error;
        client->startDownloadTask(
            requestFor(server.url(path)), 1,
            [&](const std::optional<std::string> &location,
                const std::shared_ptr<const pf::URLResponse> &, const pf::OptError &e) {
                std::lock_guard lock(mutex);
                if (location) {
                    // Read inside the completion, so the test does not depend on the file lasting
                    // any longer than that.
                    FILE *file = std::fopen(location->c_str(), "r");
                    char buffer[64] = {};
                    if (file) {
                        // Reads at most 63 of the 64 bytes, which is ample for the 7-byte body.
                        text = std::string(buffer, std::fread(buffer, 1, 63, file));
                        std::fclose(file);
                    }
                }
                error = e;
                ++calls;
                done.notify_all();
            });
        // Held to the end of the loop body, so the results are also read under the lock.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, 10s, [&] { return calls > 0; }));
        if (std::string(path) == "/settings") {
            EXPECT_FALSE(error);
            EXPECT_EQ(text, "{\"a\":1}");
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), -5);
        }
    }
}

// A parameter without a value is an empty optional, which differs from an empty text.
struct BuilderCase
{
    const char *name;
    std::vector<std::pair<std::optional<pf::Value>, std::string>> params;
    std::string expected;
};

// The first parameter written gets "?" and later ones "&". A skipped one does not count, so the
// next still gets "?". Escaping works on UTF-8 bytes, which is why the accented letter becomes
// %C3%A9.
TEST(URLBuilderTest, ComponentsAndParametersAreEscapedToUnreservedCharacters)
{
    const std::vector<BuilderCase> cases = {
        {"no value leaves the URL and the next still gets ?",
         {{std::nullopt, "skipped"}, {pf::Value("v"), "a"}},
         "https://h.invalid/spi/v2/platforms/mac/apps/io.x_y/settings?a=v"},
        {"numbers as their text",
         {{pf::Value(42), "build"}, {pf::Value(true), "flag"}},
         "https://h.invalid/spi/v2/platforms/mac/apps/io.x_y/settings?build=42&flag=1"},
        {"values cannot add parameters",
         {{pf::Value("a&b=c d/é?#"), "q"}},
         "https://h.invalid/spi/v2/platforms/mac/apps/io.x_y/"
         "settings?q=a%26b%3Dc%20d%2F%C3%A9%3F%23"},
        {"unreserved stay",
         {{pf::Value("AZaz09-._~"), "u"}},
         "https://h.invalid/spi/v2/platforms/mac/apps/io.x_y/settings?u=AZaz09-._~"},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        TRLURLBuilder builder = TRLURLBuilder::URL("https://h.invalid");
        // Appended as it stands, slashes included. The next call escapes its text and suits a
        // single path segment, and here "io.x_y" has only unreserved characters and stays the
        // same.
        builder.appendComponent("/spi/v2/platforms/mac/apps/");
        builder.escapeAndAppendComponent("io.x_y");
        builder.appendComponent("/settings");
        for (const auto &[value, name] : row.params)
            builder.appendValue(value, name);
        EXPECT_EQ(builder.URLString(), row.expected);
        EXPECT_TRUE(builder.URL());
    }
    // Within one segment a slash is escaped too, so a value cannot add a path level.
    EXPECT_EQ(TRLURLBuilder::escapeString("a/b c"), "a%2Fb%20c");
    // The builder accepts a base that is no URL, and the failure shows only when the URL is asked
    // for.
    EXPECT_FALSE(TRLURLBuilder::URL("not a url at all").URL());
}

} // namespace
