/*
 * Runs RemoteServices against loopback HTTP servers and checks what its handlers receive:
 * geolocation data, whois, nslookup and dig texts, and the errors for bad input, resolver trouble
 * and failed transfers. A typical test passes a handler that fills an Outcome, then turns the main
 * loop until the call has come. Geolocation is steered by pointing the global IPInfoAPIURL at a
 * test server, so most of it runs in this process. The lookup base and the resolver's surroundings
 * need a fresh process, so those tests start this same executable again with a filter and a marker
 * variable, and judge the child by its exit status and output.
 */
#include <Kestrane/IPInfo.h>
#include <Kestrane/KRErrors.h>
#include <Kestrane/RemoteServices.h>

#include <pf/ChildProcess.h>
#include <pf/DispatchQueue.h>
#include <pf/HostResolver.h>
#include <pf/URLError.h>
#include <pf/testing/NetworkNamespace.h>
#include <pf/testing/PingSandbox.h>
#include <pf/testing/RunLoopTesting.h>
#include <pf/testing/TestHTTPServer.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include <unistd.h>

using pf::testing::TestHTTPRequest;
using pf::testing::TestHTTPRoute;
using pf::testing::TestHTTPServer;

namespace {

// Set in the child runs below, whose lookup service base is fixed when the
// library loads.
constexpr const char *kChildMarker = "CORVANE_REMOTE_SERVICES_CHILD";

// Serves both as a fixed route and as the answer of a handler. The body is sent as given, so a
// case can pass text that is not the JSON object a lookup expects.
TestHTTPRoute json(const std::string &body, int status = 200)
{
    TestHTTPRoute route = TestHTTPRoute::text(body, "application/json");
    route.status = status;
    return route;
}

// Records what a handler was given, for checks after the call. Handlers hold it by reference, so
// it has to stay alive until the call has come; wait() is what gives it that time.
template<typename Result>
struct Outcome
{
    int calls = 0;
    bool onMainThread = true;
    Result result {};
    pf::OptError error;

    // Value is a template parameter of its own because handlers are generic lambdas and may be
    // given anything assignable to Result. A second call overwrites the result and error but is
    // still counted, and one call off the main thread leaves onMainThread false for good.
    template<typename Value>
    void take(const Value &value, const pf::OptError &e)
    {
        ++calls;
        onMainThread = onMainThread && pf::DispatchQueue::isMainThread();
        result = value;
        error = e;
    }
    // True only for exactly one call. The first loop ends at the first call or after 10 seconds;
    // the further 20 ms let a wrongly repeated call arrive, which makes calls 2 and the answer
    // false.
    bool wait()
    {
        const bool done = pf::runMainLoopUntil([this] { return calls > 0; }, 10.0);
        pf::runMainLoopFor(0.02);
        return done && calls == 1;
    }
};

using GeoOutcome = Outcome<std::shared_ptr<GeoIPData>>;

// Starts a geolocation and blocks until its handler has run. A lookup that never answers, or
// answers twice, is recorded as a failure here, yet the outcome is still returned, so callers must
// check the result before they dereference it.
GeoOutcome locate(const std::optional<std::string> &what)
{
    GeoOutcome outcome;
    RemoteServices::sharedInstance()->geoipOfDomain(
        what,
        [&outcome](const auto &data, const pf::OptError &error) { outcome.take(data, error); });
    EXPECT_TRUE(outcome.wait());
    return outcome;
}

// The lookup service's replies, chosen by the posted domain.
std::optional<TestHTTPRoute> lookupService(const TestHTTPRequest &request)
{
    // Each reply tests one reading of the "success" and "response" fields; LookupChild holds the
    // matching expectations, so a row added here needs one there.
    static const std::map<std::string, std::string> replies = {
        {"ok.example", R"({"success": true, "response": "whois text"})"},
        {"one.example", R"({"success": 1, "response": "one"})"},
        {"text.example", R"({"success": "true", "response": "text"})"},
        {"noresponse.example", R"({"success": true})"},
        {"false.example", R"({"success": false})"},
        {"message.example", R"({"success": false, "error": "No whois server"})"},
        {"zero.example", R"({"success": "0", "response": "x"})"},
        {"numeric.example", R"({"success": true, "response": 12})"},
        {"array.example", R"([{"success": true, "response": "x"}])"},
        {"dig.example", R"({"success": true, "response": "not dig output"})"},
    };
    const std::string body = pf::stringFromData(request.body);
    // The "domain=" in front ties the match to the start of the field's value: a body
    // "domain=zero.example" cannot match a name that merely ends it. The path is not looked at, so
    // whois, nslookup and dig get the same reply for a domain.
    for (const auto &[domain, reply] : replies) {
        if (body.find("domain=" + domain) != std::string::npos)
            return json(reply);
    }
    // A domain outside the table gets a server error; the child's "unknown.example" lookup depends
    // on that.
    return json("{}", 500);
}

} // namespace

TEST(RemoteServices, TheGeolocationServiceLivesOnTheProviderHost)
{
    // The provider URL is a global that other tests read too, so it is put back at the end. The
    // checks between are EXPECTs, which do not leave the test early and so cannot skip that step.
    const std::string saved = IPInfoAPIURL;
    IPInfoAPIURL = "http://geo.example:8080/json/?fields=isp,query";
    EXPECT_EQ(RemoteServices::geolocationBaseURL(), "http://geo.example:8080/json/");
    // An IPv6 literal must keep its brackets, or the colons of the address would run into the one
    // before port 81. As above, only the query is dropped from the URL.
    IPInfoAPIURL = "http://[::1]:81/json/?fields=isp,query";
    EXPECT_EQ(RemoteServices::geolocationBaseURL(), "http://[::1]:81/json/");
    IPInfoAPIURL = saved;
}

TEST(RemoteServices, AnEmptyTextFailsAtOnce)
{
    // No text: the message is the error's domain. Blanks only: an invalid
    // domain like a name that does not resolve.
    const struct
    {
        // Missing text and empty text are told apart from blanks: the first two carry their
        // message as the error's domain with no user info, while blanks get the library's own
        // domain. The code is the same for all three.
        std::optional<std::string> text;
        std::string domain;
    } cases[] = {{std::nullopt, "Invalid domain"},
                 {"", "Invalid domain"},
                 {" \t\n ", KRKestraneErrorDomain}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text ? "\"" + *c.text + "\"" : "no text");
        int calls = 0;
        // The handler may capture this turn's counter by reference because these refusals are
        // delivered before geoipOfDomain returns. No main loop is turned here, so a handler called
        // later would leave calls at 0.
        RemoteServices::sharedInstance()->geoipOfDomain(
            c.text, [&](const auto &data, const pf::OptError &error) {
                ++calls;
                EXPECT_EQ(data, nullptr);
                // Inside the lambda a failed ASSERT leaves only the lambda, not the test. The call
                // has already been counted by then, so the check on calls still holds its meaning.
                ASSERT_TRUE(error);
                EXPECT_EQ(error->domain(), c.domain);
                EXPECT_EQ(error->code(), RemoteServicesInvalidDomainError);
                if (c.domain != KRKestraneErrorDomain) {
                    EXPECT_TRUE(error->userInfo().empty());
                }
            });
        EXPECT_EQ(calls, 1) << "before the call returns";
    }
}

// The empty base makes a URL error, not one of the library's own, and unlike the refusal of empty
// text it arrives through the main queue. The test only applies where no base was configured when
// the library loaded, hence the skip.
TEST(RemoteServices, WithoutABaseALookupFailsOnceLaterOnTheMainQueue)
{
    if (!APIBaseURL.empty())
        GTEST_SKIP() << "a lookup service is configured: " << APIBaseURL;
    Outcome<std::optional<std::string>> outcome;
    RemoteServices::sharedInstance()->performWhois(
        "example.com", [&](const auto &text, const pf::OptError &e) { outcome.take(text, e); });
    // The main loop has not turned since the call, so a count other than 0 would mean the handler
    // ran inside performWhois.
    EXPECT_EQ(outcome.calls, 0) << "never before the call returns";
    ASSERT_TRUE(outcome.wait());
    EXPECT_TRUE(outcome.onMainThread);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain(), pf::kURLErrorDomain);
    EXPECT_EQ(outcome.error->code(), pf::URLErrorBadURL);
}

// Gives each test a server on IPv4 or IPv6 loopback, as the parameter says, and makes it the
// geolocation provider for the length of the test.
class GeolocationTest : public ::testing::TestWithParam<bool>
{
protected:
    // m_server is built before this body runs, so its port is known when the URL is made. The old
    // URL is saved first because the next statement overwrites the only copy.
    GeolocationTest() : m_server(TestHTTPServer::Options {GetParam(), {}, {}})
    {
        m_savedAPIURL = IPInfoAPIURL;
        IPInfoAPIURL = m_server.url("/json/?fields=isp,query");
    }
    // This body runs before m_server is destroyed, so the global never names a server that has
    // gone.
    ~GeolocationTest() override { IPInfoAPIURL = m_savedAPIURL; }

    TestHTTPServer m_server;
    std::string m_savedAPIURL;
};

INSTANTIATE_TEST_SUITE_P(Loopback, GeolocationTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "IPv6" : "IPv4"; });

// Feeds one reply after another to the same address lookup. A reply counts only with the status
// "success" and two coordinates that are numbers or plain decimal text within the globe; the rest
// must give an error and no data.
TEST_P(GeolocationTest, RepliesAreCheckedByType)
{
    struct Case
    {
        const char *what;
        TestHTTPRoute route;
        // Set when the reply must be accepted. The code of such a row is 0 and is not compared,
        // since the loop then checks that there is no error at all.
        std::optional<std::pair<double, double>> location;
        long code;
        // The text for a reply that gives no usable reason. Rows override it where the service's
        // "message" is to be passed on.
        std::string description = "Invalid response received";
    };
    // Well past the cut at 160, so the expected text is the first 160 letters and an ellipsis.
    const std::string longReason(300, 'x');
    const Case cases[] = {
        {"numbers", json(R"({"status": "success", "lat": 37.75, "lon": -97.8, "isp": "X"})"),
         std::pair(37.75, -97.8), 0},
        {"whole numbers", json(R"({"status": "success", "lat": 37, "lon": -97})"),
         std::pair(37.0, -97.0), 0},
        {"numeric text", json(R"({"status": "success", "lat": "1.5", "lon": "-2.25"})"),
         std::pair(1.5, -2.25), 0},
        {"status fail with coordinates", json(R"({"status": "fail", "lat": 1, "lon": 2})"),
         std::nullopt, RemoteServicesInvalidResponseError},
        {"no longitude", json(R"({"status": "success", "lat": 1})"), std::nullopt,
         RemoteServicesInvalidResponseError},
        {"text that is no number", json(R"({"status": "success", "lat": "north", "lon": 2})"),
         std::nullopt, RemoteServicesInvalidResponseError},
        {"a list as coordinate", json(R"({"status": "success", "lat": [1], "lon": 2})"),
         std::nullopt, RemoteServicesInvalidResponseError},
        {"a boolean as coordinate", json(R"({"status": "success", "lat": true, "lon": 2})"),
         std::nullopt, RemoteServicesInvalidResponseError},
        {"the edges of the globe", json(R"({"status": "success", "lat": -90, "lon": "180"})"),
         std::pair(-90.0, 180.0), 0},
        {"off the globe", json(R"({"status": "success", "lat": 1000, "lon": -5000})"), std::nullopt,
         RemoteServicesInvalidResponseError},
        {"longitude past 180", json(R"({"status": "success", "lat": 0, "lon": "180.5"})"),
         std::nullopt, RemoteServicesInvalidResponseError},
        {"NaN as text", json(R"({"status": "success", "lat": "nan", "lon": "inf"})"), std::nullopt,
         RemoteServicesInvalidResponseError},
        {"overflowing text", json(R"({"status": "success", "lat": "1e999", "lon": 2})"),
         std::nullopt, RemoteServicesInvalidResponseError},
        {"hexadecimal text", json(R"({"status": "success", "lat": "0x1p4", "lon": 2})"),
         std::nullopt, RemoteServicesInvalidResponseError},
        {"text with a blank", json(R"({"status": "success", "lat": 1, "lon": " 12"})"),
         std::nullopt, RemoteServicesInvalidResponseError},
        {"a numeric status", json(R"({"status": 1, "lat": 1, "lon": 2})"), std::nullopt,
         RemoteServicesInvalidResponseError},
        {"an array", json(R"([{"status": "success", "lat": 1, "lon": 2}])"), std::nullopt,
         RemoteServicesInvalidResponseError},
        {"a server error", json("{}", 503), std::nullopt, pf::URLErrorBadServerResponse},
        // The service's own reason for having no location is passed on.
        {"status fail with a reason", json(R"({"status": "fail", "message": "private range"})"),
         std::nullopt, RemoteServicesInvalidResponseError,
         "No location for 192.0.2.44: private range."},
        {"a reason that ends a sentence", json(R"({"status": "fail", "message": "reserved."})"),
         std::nullopt, RemoteServicesInvalidResponseError, "No location for 192.0.2.44: reserved."},
        {"a reason with line breaks",
         json(R"({"status": "fail", "message": "\ninvalid\r\nquery\u0007"})"), std::nullopt,
         RemoteServicesInvalidResponseError, "No location for 192.0.2.44: invalid  query."},
        {"a long reason", json(R"({"status": "fail", "message": ")" + longReason + R"("})"),
         std::nullopt, RemoteServicesInvalidResponseError,
         "No location for 192.0.2.44: " + longReason.substr(0, 160) + "\u2026"},
        {"a long reason cut before a whole character",
         json(R"({"status": "fail", "message": ")" + std::string(159, 'x') + "\u00fc" + R"("})"),
         std::nullopt, RemoteServicesInvalidResponseError,
         "No location for 192.0.2.44: " + std::string(159, 'x') + "\u2026"},
        {"a reason that is no text", json(R"({"status": "fail", "message": 5})"), std::nullopt,
         RemoteServicesInvalidResponseError},
        {"an empty reason", json(R"({"status": "fail", "message": " "})"), std::nullopt,
         RemoteServicesInvalidResponseError},
        {"a reason without status fail",
         json(R"({"status": "success", "message": "private range"})"), std::nullopt,
         RemoteServicesInvalidResponseError},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The path is the same for every row, so this must replace the reply of the row before.
        m_server.route("/json/192.0.2.44", c.route);
        const GeoOutcome outcome = locate("192.0.2.44");
        EXPECT_TRUE(outcome.onMainThread);
        if (c.location) {
            // An ASSERT, because the lines below dereference the result.
            ASSERT_TRUE(outcome.result);
            EXPECT_FALSE(outcome.error);
            EXPECT_DOUBLE_EQ(outcome.result->latitude, c.location->first);
            EXPECT_DOUBLE_EQ(outcome.result->longitude, c.location->second);
            EXPECT_TRUE(outcome.result->otherInfo.contains("status")) << "the whole reply";
            continue;
        }
        EXPECT_EQ(outcome.result, nullptr);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->code(), c.code);
        // The description is compared only for the library's own errors. The 503 row is a
        // transport error, so the default text in its description field plays no part.
        if (c.code == RemoteServicesInvalidResponseError) {
            EXPECT_EQ(outcome.error->domain(), KRKestraneErrorDomain);
            EXPECT_EQ(outcome.error->localizedDescription(), c.description);
        }
    }
}

TEST_P(GeolocationTest, AddressesAreTakenWithoutBlanksAndShorthandIPv4IsRefused)
{
    m_server.route("/json/192.0.2.44", json(R"({"status": "success", "lat": 1, "lon": 2})"));
    m_server.route("/json/2001:db8::44", json(R"({"status": "success", "lat": 3, "lon": 4})"));
    struct Case
    {
        const char *text;
        const char *target; // the request it makes; none for a refusal
    };
    // The resolver reads the shorthand forms as other addresses than the
    // ones written: 192.168.8.16, 8.1.1.1, 1.2.0.3, 127.0.0.1, 127.0.0.1.
    const Case cases[] = {
        {" 192.0.2.44 ", "/json/192.0.2.44"},
        {"\t192.0.2.44\n", "/json/192.0.2.44"},
        {"  2001:db8::44\r\n", "/json/2001:db8::44"},
        {"192.168.010.020", nullptr},
        {"010.1.1.1", nullptr},
        {"1.2.3", nullptr},
        {"0x7f.1", nullptr},
        {"2130706433", nullptr},
        {" 127.1 ", nullptr},
        // Full-width digits and dots are the resolver's ASCII ones.
        {"\uff11\uff12\uff17\uff0e\uff11", nullptr},
        {"\uff10\uff11\uff10.1.1.1", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        // The server keeps its requests across the rows, so each row is judged by the growth of
        // the list and not by its length.
        const std::size_t before = m_server.requests().size();
        GeoOutcome outcome;
        RemoteServices::sharedInstance()->geoipOfDomain(
            c.text, [&outcome](const auto &data, const pf::OptError &e) { outcome.take(data, e); });
        // A refused address is reported later through the main queue, unlike empty text, whose
        // handler runs before the call returns.
        EXPECT_EQ(outcome.calls, 0) << "never before the call returns";
        ASSERT_TRUE(outcome.wait());
        EXPECT_TRUE(outcome.onMainThread);
        const auto requests = m_server.requests();
        if (c.target) {
            EXPECT_TRUE(outcome.result)
                << (outcome.error ? outcome.error->localizedDescription() : "");
            EXPECT_EQ(requests.size(), before + 1);
            // EXPECT_EQ goes on after a failure, so this guards back() against an empty list and
            // against reading the request of an earlier row.
            if (requests.size() > before) {
                EXPECT_EQ(requests.back().target, c.target);
            }
            continue;
        }
        EXPECT_EQ(outcome.result, nullptr);
        // The streamed target is evaluated only when the check fails. The list has then grown, so
        // back() has an element to name.
        EXPECT_EQ(requests.size(), before) << requests.back().target;
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain(), KRKestraneErrorDomain);
        EXPECT_EQ(outcome.error->code(), RemoteServicesInvalidDomainError);
        EXPECT_EQ(
            outcome.error->localizedDescription(),
            "Write an IPv4 address as four decimal numbers from 0 to 255, such as 192.0.2.1.");
    }
}

// Two limits end a reply that would otherwise go on: one on its size and one on the total time.
// Each must reach the handler as its own URL error, once, with no data.
TEST_P(GeolocationTest, RepliesWithoutEndAreCutOffWithAReason)
{
    struct Case
    {
        const char *what;
        TestHTTPRoute route;
        long code;
        // Seconds; the default limit when null.
        const char *timeLimit;
        // Keeps the main queue from turning while the reply comes, so
        // that it comes whole before any report of its progress is seen.
        bool mainQueueBusy = false;
    };
    // A reply far larger than any the service sends, fast; and a small one
    // sent a byte at a time, which never lets the idle timer fire. Only the
    // slow one has a short time limit: the large one then gets its error
    // however slowly a loaded machine sends the first megabyte.
    TestHTTPRoute huge = json(std::string(8 * 1024 * 1024, ' ') + "{}");
    // The body is 8 MiB of blanks before "{}", which is still valid JSON, so only its size can be
    // the ground for refusing it. In 64 KiB pieces it takes about 128 sends, with 1 ms between
    // them.
    huge.chunkSize = 64 * 1024;
    huge.chunkDelaySeconds = 0.001;
    TestHTTPRoute drip = json(R"({"status": "success", "lat": 1, "lon": 2})");
    drip.chunkSize = 1;
    // The body has 41 bytes, so at one byte every 0.3 seconds it needs about 12 seconds. That is
    // far beyond the limit of 1 second set for this row, and beyond the 10 seconds wait() allows.
    drip.chunkDelaySeconds = 0.3;
    TestHTTPRoute hugeAtOnce = huge;
    // Without pauses the whole body can arrive during the sleep below, so the size limit must also
    // hold when no progress was seen on the way.
    hugeAtOnce.chunkDelaySeconds = 0;
    const Case cases[] = {
        {"too large", huge, pf::URLErrorDataLengthExceedsMaximum, nullptr},
        {"too large, whole before the main queue turns", hugeAtOnce,
         pf::URLErrorDataLengthExceedsMaximum, nullptr, true},
        {"too slow", drip, pf::URLErrorTimedOut, "1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Set or cleared before each lookup starts, so a row with no limit of its own uses the
        // default even if an earlier row, or the surrounding environment, had set one.
        if (c.timeLimit)
            ::setenv("CORVANE_LOOKUP_TIME_LIMIT", c.timeLimit, 1);
        else
            ::unsetenv("CORVANE_LOOKUP_TIME_LIMIT");
        m_server.route("/json/192.0.2.44", c.route);
        GeoOutcome outcome;
        const std::size_t before = m_server.requests().size();
        RemoteServices::sharedInstance()->geoipOfDomain(
            "192.0.2.44",
            [&outcome](const auto &data, const pf::OptError &error) { outcome.take(data, error); });
        // Blocks the main thread on purpose. First the request must have reached the server, or
        // the pause might pass before any reply was sent; then 1.5 seconds leave the reply time to
        // come in while the main loop stands still.
        if (c.mainQueueBusy) {
            ASSERT_TRUE(m_server.waitForRequests(before + 1, 10.0));
            ::usleep(1500 * 1000);
        }
        ASSERT_TRUE(outcome.wait());
        EXPECT_EQ(outcome.result, nullptr);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain(), pf::kURLErrorDomain);
        EXPECT_EQ(outcome.error->code(), c.code);
    }
    ::unsetenv("CORVANE_LOOKUP_TIME_LIMIT");
}

TEST_P(GeolocationTest, AHostNameIsResolvedFirstOffTheMainThread)
{
    // Routes exist for both families because either address may be picked. The address is only
    // part of the path: the request itself goes to the host in IPInfoAPIURL, so an IPv4 server can
    // be asked about ::1.
    m_server.route("/json/127.0.0.1", json(R"({"status": "success", "lat": 1, "lon": 2})"));
    m_server.route("/json/::1", json(R"({"status": "success", "lat": 3, "lon": 4})"));
    // "localhost" comes from /etc/hosts; the resolver may order either family first.
    GeoOutcome outcome;
    RemoteServices::sharedInstance()->geoipOfDomain(
        "localhost",
        [&outcome](const auto &data, const pf::OptError &error) { outcome.take(data, error); });
    // Resolution and request need no turn of the main loop: neither runs there.
    EXPECT_TRUE(m_server.waitForRequests(1, 10.0));
    // The main loop turns here for the first time since the lookup began, which is what lets the
    // handler run.
    ASSERT_TRUE(outcome.wait());
    EXPECT_TRUE(outcome.onMainThread);
    ASSERT_TRUE(outcome.result) << (outcome.error ? outcome.error->localizedDescription() : "");
    const auto requests = m_server.requests();
    // One request only: a name with two addresses must not be located twice.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].target == "/json/127.0.0.1" || requests[0].target == "/json/::1")
        << requests[0].target;
}

// The lookups run in a child process whose library loaded with the lookup
// service base pointing at this test's server.
class LookupServiceTest : public ::testing::TestWithParam<bool>
{ };

// This process's environment, for a child that runs a test of its own.
pf::ChildProcess::Environment currentEnvironment()
{
    pf::ChildProcess::Environment environment;
    // environ ends with a null pointer. Each entry is split at its first "=", so a value may hold
    // more of them: "A=b=c" gives A the value "b=c".
    for (char **entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos)
            environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    return environment;
}

INSTANTIATE_TEST_SUITE_P(Loopback, LookupServiceTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "IPv6" : "IPv4"; });

// Starts LookupChild with its base set to this server, then checks from the server's side what was
// posted. The child checks the answers; this side checks method, path and body.
TEST_P(LookupServiceTest, RunsTheLookupsAgainstTheLoopbackService)
{
    TestHTTPServer server(TestHTTPServer::Options {GetParam(), {}, {}});
    server.setHandler(lookupService);
    pf::ChildProcess child("/proc/self/exe", {"--gtest_filter=LookupChild.*"});
    pf::ChildProcess::Environment environment = currentEnvironment();
    environment["CORVANE_API_BASE_URL"] = server.url("/corvane-hub/");
    // Without the marker the child's test would skip itself.
    environment[kChildMarker] = "1";
    child.setEnvironment(environment);
    child.setTimeout(std::chrono::seconds(60));
    const pf::ChildProcessResult result = child.run();
    ASSERT_TRUE(result.launched());
    EXPECT_TRUE(result.exitedNormally() && result.exitStatus == 0)
        << pf::stringFromData(result.standardOutput) << pf::stringFromData(result.standardError);
    // A skipped test also exits with status 0, so the exit status alone does not show that the
    // lookups ran; this line of the output does.
    EXPECT_NE(pf::stringFromData(result.standardOutput).find("[  PASSED  ] 1 test"),
              std::string::npos)
        << pf::stringFromData(result.standardOutput);

    const auto requests = server.requests();
    // Stops here when nothing was posted, since requests[0] and back() below need an element.
    ASSERT_FALSE(requests.empty());
    for (const auto &request : requests) {
        EXPECT_EQ(request.method, "POST");
        // rfind with position 0 can only match at the start, which makes it a prefix test.
        EXPECT_EQ(request.path().rfind("/corvane-hub/", 0), 0u) << request.target;
    }
    // The whois of the first lookup posts exactly one field.
    EXPECT_EQ(requests[0].target, "/corvane-hub/whois.php");
    EXPECT_EQ(pf::stringFromData(requests[0].body), "domain=ok.example");
    // The child waits for each lookup before it starts the next, so the order of the requests is
    // the order of its calls, and its dig with options comes last. Both options must appear in the
    // body, with no trace of "ignored.example".
    EXPECT_EQ(requests.back().target, "/corvane-hub/dig.php");
    EXPECT_EQ(pf::stringFromData(requests.back().body), "domain=dig.example&norec=1");
}

TEST(LookupChild, LooksUpThroughTheConfiguredService)
{
    if (!std::getenv(kChildMarker))
        GTEST_SKIP() << "runs inside LookupServiceTest";
    // Shows that the library took its base from the environment while loading. Otherwise the
    // lookups below would go somewhere else than the parent's server.
    ASSERT_EQ(APIBaseURL, std::getenv("CORVANE_API_BASE_URL"));
    const auto services = RemoteServices::sharedInstance();
    using TextOutcome = Outcome<std::optional<std::string>>;
    // Takes the method as a member pointer, so whois, nslookup and dig share one path. It returns
    // only after the handler has run, which keeps the outcome alive for the reference and the
    // lookups in sequence.
    const auto lookup = [&](const char *domain, auto call) {
        TextOutcome outcome;
        ((*services).*call)(domain, [&outcome](const auto &text, const pf::OptError &error) {
            outcome.take(text, error);
        });
        EXPECT_TRUE(outcome.wait());
        EXPECT_TRUE(outcome.onMainThread);
        return outcome;
    };

    struct Case
    {
        const char *domain;
        std::optional<std::string> text;
        std::optional<std::string> errorDescription;
    };
    // "success" is read loosely: true, 1 and "true" pass, while "0" fails even with a response
    // beside it. A success without a response gives neither text nor error. A failure without a
    // reason becomes "Generic error", and a response that is not text, or a reply that is not an
    // object, is invalid.
    const Case cases[] = {
        {"ok.example", "whois text", std::nullopt},
        {"one.example", "one", std::nullopt},
        {"text.example", "text", std::nullopt},
        {"noresponse.example", std::nullopt, std::nullopt},
        {"false.example", std::nullopt, "Generic error"},
        {"message.example", std::nullopt, "No whois server"},
        {"zero.example", std::nullopt, "Generic error"},
        {"numeric.example", std::nullopt, "Invalid response received"},
        {"array.example", std::nullopt, "Invalid response received"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.domain);
        const TextOutcome outcome = lookup(c.domain, &RemoteServices::performWhois);
        EXPECT_EQ(outcome.result, c.text);
        EXPECT_EQ(outcome.error.has_value(), c.errorDescription.has_value());
        if (outcome.error && c.errorDescription) {
            EXPECT_EQ(outcome.error->domain(), KRKestraneErrorDomain);
            // Text lookups use this one code for every failure they report themselves, also for an
            // unreadable reply, where geolocation has a code of its own. Only the description
            // tells them apart.
            EXPECT_EQ(outcome.error->code(), RemoteServicesInvalidDomainError);
            EXPECT_EQ(outcome.error->localizedDescription(), *c.errorDescription);
        }
    }
    EXPECT_EQ(lookup("ok.example", &RemoteServices::performNslookup).result, "whois text");
    EXPECT_EQ(lookup("ok.example", &RemoteServices::performDig).result, "whois text");
    // The name has no entry in lookupService, so the server answers with status 500.
    const TextOutcome failed = lookup("unknown.example", &RemoteServices::performWhois);
    ASSERT_TRUE(failed.error) << "a server error reaches the handler as the HTTP error";
    EXPECT_NE(failed.error->domain(), KRKestraneErrorDomain);

    // Options win over the domain argument; text the parser cannot read
    // gives neither answer nor error.
    Outcome<std::shared_ptr<DigResponse>> dig;
    services->digOfDomain(
        "ignored.example", pf::Dictionary {{"domain", "dig.example"}, {"norec", "1"}},
        [&dig](const auto &answer, const pf::OptError &error) { dig.take(answer, error); });
    // The service did answer with success here, but its text is "not dig output". The handler must
    // still be called once, so that a caller is not left waiting.
    ASSERT_TRUE(dig.wait());
    EXPECT_EQ(dig.result, nullptr);
    EXPECT_FALSE(dig.error);
}

namespace {

// Unlike the other markers, this one also carries data: its value is the "<domain> <code>" text
// that the child must arrive at.
constexpr const char *kResolverChildMarker = "CORVANE_GEOLOCATION_RESOLVER_CHILD";
constexpr const char *kUnresolvedName = "offline.corvane.test";

} // namespace

// Geolocation of a name the resolver cannot answer: the whole lookup runs
// in a child process inside a namespace of its own, so every thread of it
// resolves there, and nothing can leave it.
TEST(GeolocationResolver, AnUnknownNameIsInvalidAndAResolverFailureATransportError)
{
    struct Row
    {
        const char *what;
        std::vector<std::string> commands;
        std::string hostsSources;
        std::string expected; // "<domain> <code>"
    };
    const Row rows[] = {
        {"no network but loopback", {}, "files dns", std::string(pf::kURLErrorDomain) + " -1009"},
        {"a network whose resolver does not answer",
         {"link add en0 type veth peer name en1", "link set en0 up", "link set en1 up",
          "addr add 192.0.2.10/24 dev en0", "route add default via 192.0.2.1"},
         "files dns",
         std::string(pf::kURLErrorDomain) + " -1003"},
        {"a name that does not exist", {}, "files", std::string(KRKestraneErrorDomain) + " 10090"},
    };
    // Resolved here, because inside the command below /proc/self/exe would name the ip program and
    // not this test.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // The resolver asks the namespace's loopback only, where nobody
        // answers, or /etc/hosts only.
        std::string whyNot;
        // Each row gets a new namespace, which must last until child.run() has returned. If any
        // step of the setup fails, whyNot holds the reason and the whole test is skipped, later
        // rows included. One attempt of one second keeps a failing lookup well within the 10
        // seconds that locate() waits.
        auto ns = pf::testing::NetworkNamespace::create(&whyNot);
        if (!ns || !ns->setUp(row.commands, &whyNot)
            || !ns->setResolverConfiguration("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n",
                                             "hosts: " + row.hostsSources + "\n", &whyNot))
            GTEST_SKIP() << "no network namespace with a resolver of its own: " << whyNot;
        pf::ChildProcess child(
            "ip", {"netns", "exec", ns->name(), self, "--gtest_filter=GeolocationResolverChild.*"});
        // Built from nothing rather than copied, so settings of this process do not reach the
        // lookup. Only the sanitizer options are carried over, where they are set.
        pf::ChildProcess::Environment environment = {
            {"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
            {kResolverChildMarker, row.expected},
        };
        for (const char *name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char *value = std::getenv(name))
                environment[name] = value;
        child.setEnvironment(environment);
        child.setTimeout(std::chrono::seconds(60));
        const pf::ChildProcessResult result = child.run();
        const std::string output = pf::stringFromData(result.standardOutput);
        EXPECT_TRUE(result.exitedNormally() && result.exitStatus == 0)
            << output << pf::stringFromData(result.standardError);
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    }
}

TEST(GeolocationResolverChild, ReportsWhatTheResolverSaid)
{
    const char *expected = std::getenv(kResolverChildMarker);
    if (!expected)
        GTEST_SKIP() << "runs inside GeolocationResolver";
    // Uses the same call as any other lookup; only the namespace around this process differs from
    // row to row.
    const GeoOutcome outcome = locate(kUnresolvedName);
    EXPECT_EQ(outcome.result, nullptr);
    ASSERT_TRUE(outcome.error);
    const pf::Error &error = *outcome.error;
    EXPECT_EQ(error.domain() + " " + std::to_string(error.code()), expected);
    const std::string description = error.localizedDescription();
    // When the name is simply unknown there is no resolver reason to add, so the text is the plain
    // one and the checks below do not apply.
    if (error.domain() != pf::kURLErrorDomain) {
        EXPECT_EQ(description, "Invalid domain");
        return;
    }
    // The standard text, then the resolver's own reason.
    const std::string lead = pf::urlErrorDescription(error.code()) + " (";
    EXPECT_EQ(description.rfind(lead, 0), 0u) << description;
    // The lead ends with " (" and the text with ")", so anything longer than the lead plus one has
    // a reason between the two.
    EXPECT_GT(description.size(), lead.size() + 1) << description;
    EXPECT_EQ(description.back(), ')') << description;
    // The underlying error keeps the resolver's failure for callers that need more than the text;
    // the lines below dereference it.
    ASSERT_TRUE(error.underlyingError());
    EXPECT_EQ(error.underlyingError()->domain(), pf::kCFErrorDomainCFNetwork);
    EXPECT_TRUE(error.underlyingError()->userInfo().find(pf::kCFGetAddrInfoFailureKey));
}

namespace {

constexpr const char *kIdnChildMarker = "CORVANE_GEOLOCATION_IDN_CHILD";

} // namespace

// Geolocation of names with non-ASCII letters, in a child process that moves
// wholly into a sandbox with a DNS server of its own on loopback, before any
// thread exists, so that the resolver's worker thread asks that server.
TEST(GeolocationResolver, NamesWithNonASCIILettersAreLookedUpInTheirASCIIForm)
{
    pf::ChildProcess child("/proc/self/exe", {"--gtest_filter=GeolocationIdnChild.*"});
    pf::ChildProcess::Environment environment = currentEnvironment();
    environment[kIdnChildMarker] = "1";
    child.setEnvironment(environment);
    child.setTimeout(std::chrono::seconds(60));
    const pf::ChildProcessResult result = child.run();
    ASSERT_TRUE(result.launched());
    const std::string output = pf::stringFromData(result.standardOutput);
    // The child skips itself where it cannot make its sandbox. That has to be passed on before the
    // checks below, as its output then has no line for one passed test.
    if (output.find("[  SKIPPED ] 1 test") != std::string::npos)
        GTEST_SKIP() << output;
    EXPECT_TRUE(result.exitedNormally() && result.exitStatus == 0)
        << output << pf::stringFromData(result.standardError);
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(GeolocationIdnChild, AsksTheServerForTheASCIIName)
{
    if (!std::getenv(kIdnChildMarker))
        GTEST_SKIP() << "runs inside GeolocationResolver";
    pf::testing::PingSandbox::Options options;
    options.dnsServer = true;
    // The only record is the ASCII form, so a name is found only if it was converted before the
    // server was asked.
    options.dnsRecords = {{"xn--mnchen-3ya.test", {"192.0.2.44"}}};
    std::string whyNot;
    const auto sandbox = pf::testing::PingSandbox::create(options, &whyNot);
    if (!sandbox)
        GTEST_SKIP() << "needs a network namespace with a DNS server: " << whyNot;
    // Must come before the HTTP server is made and before the first lookup, so that both live in
    // the sandbox's network.
    ASSERT_TRUE(sandbox->enterForProcess(&whyNot)) << whyNot;

    TestHTTPServer server;
    server.route("/json/192.0.2.44", json(R"({"status": "success", "lat": 48.1, "lon": 11.6})"));
    // Not put back afterwards: the filter gives this process a single test.
    IPInfoAPIURL = server.url("/json/?fields=isp,query");
    struct Case
    {
        const char *name;
        bool found;
    };
    // The capital "Ü" must be folded to the same ASCII name as the small one, and a name already
    // in ASCII form is left as it is. The last two fail for different reasons, one as no valid
    // name and one for want of a record, but callers see the same error.
    const Case cases[] = {
        {"m\u00fcnchen.test", true},
        {"M\u00dcNCHEN.test", true},
        {"xn--mnchen-3ya.test", true},
        // A joiner where no script needs one: no name of the DNS.
        {"m\u00fcn\u200dchen.test", false},
        {"nowhere-\u00fc.test", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = server.requests().size();
        const GeoOutcome outcome = locate(c.name);
        if (c.found) {
            ASSERT_TRUE(outcome.result)
                << (outcome.error ? outcome.error->localizedDescription() : "");
            EXPECT_DOUBLE_EQ(outcome.result->latitude, 48.1);
            ASSERT_EQ(server.requests().size(), before + 1);
            // This address comes from the DNS record alone, so seeing it in the path shows that
            // the converted name was resolved.
            EXPECT_EQ(server.requests().back().target, "/json/192.0.2.44");
            continue;
        }
        EXPECT_EQ(outcome.result, nullptr);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain(), KRKestraneErrorDomain);
        EXPECT_EQ(outcome.error->code(), RemoteServicesInvalidDomainError);
        EXPECT_EQ(outcome.error->localizedDescription(), "Invalid domain");
    }
}
