/*
 * Runs IPInfo lookups against a loopback HTTP server and checks what their handlers receive.
 * Environment variables and the global IPInfoAPIURL direct the lookups to the server, a route sets
 * the reply, and the test then runs the main loop until the handler has been called. The outcome
 * structs supply handlers that record into themselves, so values, errors and call counts can be
 * compared afterwards. The service tests run once over IPv4 and once over IPv6.
 */
#include <Kestrane/IPInfo.h>
#include <Kestrane/KRErrors.h>

#include <pf/DispatchQueue.h>
#include <pf/URLError.h>
#include <pf/testing/RunLoopTesting.h>
#include <pf/testing/ScopedEnvironment.h>
#include <pf/testing/TestHTTPServer.h>

#include <gtest/gtest.h>

using pf::testing::ScopedEnvironment;
using pf::testing::TestHTTPRoute;
using pf::testing::TestHTTPServer;

namespace {

TestHTTPRoute json(const std::string &body, int status = 200)
{
    TestHTTPRoute route = TestHTTPRoute::text(body, "application/json");
    route.status = status;
    return route;
}

// What a text handler was given, and how often, and where.
struct TextOutcome
{
    int calls = 0;
    bool onMainThread = true;
    std::optional<std::string> text;
    pf::OptError error;

    // The handler keeps a pointer to this struct, so the outcome must stay where it is until the
    // lookup has answered.
    IPInfo::TextHandler handler()
    {
        return [this](const std::optional<std::string> &t, const pf::OptError &e) {
            ++calls;
            // Stays false after a single call off the main thread, whatever later calls do.
            onMainThread = onMainThread && pf::DispatchQueue::isMainThread();
            text = t;
            error = e;
        };
    }
    // Returns at the first call, or false after 10 seconds. Catching a second call takes a further
    // run of the main loop.
    bool wait()
    {
        return pf::runMainLoopUntil([this] { return calls > 0; }, 10.0);
    }
};

// The counterpart for getGeoIPInfo(), which hands over a whole dictionary; the thread is not
// recorded here.
struct DictionaryOutcome
{
    int calls = 0;
    std::optional<pf::Dictionary> reply;
    pf::OptError error;

    IPInfo::DictionaryHandler handler()
    {
        return [this](const std::optional<pf::Dictionary> &r, const pf::OptError &e) {
            ++calls;
            reply = r;
            error = e;
        };
    }
    bool wait()
    {
        return pf::runMainLoopUntil([this] { return calls > 0; }, 10.0);
    }
};

// A reply as the services may send it, and what a text lookup makes of it.
struct ReplyCase
{
    const char *what;
    TestHTTPRoute route;
    std::optional<std::string> text;
    // Separate from text, because a lookup can end with neither a value nor an error.
    bool fails;
};

std::vector<ReplyCase> textCases(const char *key)
{
    const std::string k = key;
    // Valid JSON of the wrong shape gives no text and no error; an unparsable body or a bad status
    // gives an error. The 500 reply carries a good body, which shows that the status decides.
    return {
        {"the value", json("{\"" + k + "\": \"203.0.113.7\", \"x\": 1}"), "203.0.113.7", false},
        {"no such key", json("{\"other\": \"203.0.113.7\"}"), std::nullopt, false},
        {"a number under the key", json("{\"" + k + "\": 5}"), std::nullopt, false},
        {"null under the key", json("{\"" + k + "\": null}"), std::nullopt, false},
        {"an array", json("[\"203.0.113.7\"]"), std::nullopt, false},
        {"not JSON", TestHTTPRoute::text("<html>", "text/html"), std::nullopt, true},
        {"a server error", json("{\"" + k + "\": \"203.0.113.7\"}", 500), std::nullopt, true},
    };
}

} // namespace

// First in this program: nothing has run the main loop yet.
TEST(IPInfo, StatusIsUnknownBeforeTheFirstReport)
{
    const auto info = IPInfo::sharedInstance();
    // Compares pointers: both calls must return the same object.
    EXPECT_EQ(IPInfo::sharedInstance(), info);
    EXPECT_EQ(info->getCurrentNetworkReachabilityStatus(), NetworkReachabilityStatusUnknown);
    EXPECT_EQ(info->getCurrentNetworkReachabilityStatusString(), "Unknown");
    EXPECT_STREQ(kIPInfoIP, "ip");
    EXPECT_STREQ(kIPInfoISP, "isp");
    EXPECT_STREQ(IPInfoDidChangeNotification, "IPInfoDidChangeNotification");
    EXPECT_STREQ(kIPInfoReachabilityStatusChange, "kIPInfoReachabilityStatusChange");
}

TEST(IPInfo, AppendsTheTimeInWholeSeconds)
{
    // The time is rounded, not cut: .4 goes down to 787000000 and .6 up to 787000001. A URL that
    // already has a query gets "&" in place of "?".
    EXPECT_EQ(IPInfo::addressURLWithTime("https://h/corvane-hub/ip.php", 787000000.4),
              "https://h/corvane-hub/ip.php?t=787000000");
    EXPECT_EQ(IPInfo::addressURLWithTime("https://h/?format=json", 787000000.6),
              "https://h/?format=json&t=787000001");
}

class IPInfoServiceTest : public ::testing::TestWithParam<bool>
{
protected:
    IPInfoServiceTest() : m_server(TestHTTPServer::Options {GetParam(), {}, {}}) { }
    TestHTTPServer m_server;
};

INSTANTIATE_TEST_SUITE_P(Loopback, IPInfoServiceTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "IPv6" : "IPv4"; });

TEST_P(IPInfoServiceTest, AddressAndProviderRepliesAreReadByType)
{
    ScopedEnvironment v4("CORVANE_IPV4_ADDRESS_URL", m_server.url("/corvane-hub/ip.php").c_str());
    ScopedEnvironment v6("CORVANE_IPV6_ADDRESS_URL",
                         m_server.url("/corvane-hub/ip.php?v=6").c_str());
    // This is a global variable, not an environment setting, so ScopedEnvironment cannot restore
    // it; the test puts it back by hand at the end.
    const std::string savedAPIURL = IPInfoAPIURL;
    IPInfoAPIURL = m_server.url("/json/?fields=isp,query");
    const auto info = IPInfo::sharedInstance();

    struct Lookup
    {
        const char *what;
        const char *path;
        const char *key;
        // A member pointer lets one loop drive the three lookups, which share a signature.
        void (IPInfo::*call)(IPInfo::TextHandler) const;
    };
    // Both address lookups use the same path, since "?v=6" belongs to the query and not to the
    // path the route is set for.
    const Lookup lookups[] = {
        {"IPv4", "/corvane-hub/ip.php", "ip", &IPInfo::getIPAddress},
        {"IPv6", "/corvane-hub/ip.php", "ip", &IPInfo::getIPv6Address},
        {"provider", "/json/", "isp", &IPInfo::getISP},
    };
    for (const Lookup &lookup : lookups) {
        for (const ReplyCase &c : textCases(lookup.key)) {
            SCOPED_TRACE(std::string(lookup.what) + ": " + c.what);
            m_server.route(lookup.path, c.route);
            TextOutcome outcome;
            (*info.*lookup.call)(outcome.handler());
            ASSERT_TRUE(outcome.wait());
            // wait() stops at the first call; this short run gives an unwanted second one time to
            // show up in the count.
            pf::runMainLoopFor(0.02);
            EXPECT_EQ(outcome.calls, 1);
            EXPECT_TRUE(outcome.onMainThread);
            EXPECT_EQ(outcome.text, c.text);
            EXPECT_EQ(outcome.error.has_value(), c.fails);
        }
    }
    const auto requests = m_server.requests();
    ASSERT_FALSE(requests.empty());
    for (const auto &request : requests) {
        EXPECT_EQ(request.method, "GET");
        // path() leaves the query out while target includes it. The provider request must arrive
        // exactly as configured, but address requests must carry the added time.
        if (request.path() == "/json/")
            EXPECT_EQ(request.target, "/json/?fields=isp,query") << "the provider URL is unchanged";
        else
            EXPECT_NE(request.target.find("t="), std::string::npos) << request.target;
    }
    IPInfoAPIURL = savedAPIURL;
}

TEST_P(IPInfoServiceTest, RequestsASecondApartCarryDifferentTimes)
{
    ScopedEnvironment v4("CORVANE_IPV4_ADDRESS_URL", m_server.url("/corvane-hub/ip.php").c_str());
    m_server.route("/corvane-hub/ip.php", json("{\"ip\": \"198.51.100.1\"}"));
    const auto info = IPInfo::sharedInstance();
    // Without a handler the request is still sent.
    info->getIPAddress(nullptr);
    // With no handler to wait for, the server's own request count tells that the first request has
    // arrived.
    ASSERT_TRUE(m_server.waitForRequests(1, 10.0));
    // The time is sent in whole seconds, so the gap must exceed one second for the rounded values
    // to differ: 10.4 gives 10, and 11.45 gives 11.
    pf::runMainLoopFor(1.05);
    TextOutcome outcome;
    info->getIPAddress(outcome.handler());
    ASSERT_TRUE(outcome.wait());
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].target, requests[1].target);
    const double now = pf::Date::now().timeIntervalSinceReferenceDate();
    // Relies on the time being the last part of the query; the 2 skips "t=" itself.
    const double sent = std::stod(requests[1].target.substr(requests[1].target.find("t=") + 2));
    // Five seconds allow for a slow run, yet a count from 1970 would be off by 978307200 and fail.
    EXPECT_NEAR(sent, now, 5.0) << "seconds since 2001-01-01";
}

TEST_P(IPInfoServiceTest, AnswersASlowReplyAndReportsAnUnreachableService)
{
    ScopedEnvironment v4("CORVANE_IPV4_ADDRESS_URL", m_server.url("/corvane-hub/ip.php").c_str());
    TestHTTPRoute slow = json("{\"ip\": \"198.51.100.2\"}");
    // Long enough that the reply cannot be there at once, and well inside the 10 seconds wait()
    // allows.
    slow.delaySeconds = 0.5;
    m_server.route("/corvane-hub/ip.php", slow);
    TextOutcome outcome;
    IPInfo::sharedInstance()->getIPAddress(outcome.handler());
    ASSERT_TRUE(outcome.wait());
    EXPECT_EQ(outcome.text, "198.51.100.2");

    // Port 1 on loopback: refused at once.
    ScopedEnvironment gone("CORVANE_IPV4_ADDRESS_URL", "http://127.0.0.1:1/corvane-hub/ip.php");
    // Needs an outcome of its own: calls is already above zero in the first one, so its wait()
    // would return at once.
    TextOutcome refused;
    IPInfo::sharedInstance()->getIPAddress(refused.handler());
    ASSERT_TRUE(refused.wait());
    EXPECT_FALSE(refused.text);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->domain(), pf::kURLErrorDomain);
}

// Stricter than the text lookups: here a reply of the wrong shape is an error, and a null provider
// counts as a missing one.
TEST_P(IPInfoServiceTest, GeolocationNeedsAnObjectWithAddressAndProvider)
{
    ScopedEnvironment geo("CORVANE_GEOIP_URL", m_server.url("/geoip").c_str());
    struct Case
    {
        const char *what;
        TestHTTPRoute route;
        bool succeeds;
        // Compared for failing cases only; the 0 of the succeeding case is a filler.
        long code;
    };
    const Case cases[] = {
        {"address and provider", json("{\"ip\": \"192.0.2.1\", \"isp\": \"Example\", \"lat\": 1}"),
         true, 0},
        {"no provider", json("{\"ip\": \"192.0.2.1\"}"), false, IPInfoInvalidResponseError},
        {"a null provider", json("{\"ip\": \"192.0.2.1\", \"isp\": null}"), false,
         IPInfoInvalidResponseError},
        {"an array", json("[{\"ip\": \"192.0.2.1\", \"isp\": \"Example\"}]"), false,
         IPInfoInvalidResponseError},
        {"an empty array", json("[]"), false, IPInfoInvalidResponseError},
        {"not found", json("{}", 404), false, pf::URLErrorBadServerResponse},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        m_server.route("/geoip", c.route);
        DictionaryOutcome outcome;
        IPInfo::sharedInstance()->getGeoIPInfo(outcome.handler());
        ASSERT_TRUE(outcome.wait());
        EXPECT_EQ(outcome.reply.has_value(), c.succeeds);
        if (c.succeeds) {
            EXPECT_EQ(outcome.reply->get("isp"), pf::Value("Example"));
            // Counts ip, isp and lat, so a field the check does not ask for must be passed on too.
            EXPECT_EQ(outcome.reply->size(), 3u) << "the whole reply";
            continue;
        }
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->code(), c.code);
        // The 404 case is left out, as its code belongs to the URL errors and not to IPInfo's own.
        if (c.code == IPInfoInvalidResponseError) {
            EXPECT_EQ(outcome.error->domain(), "Invalid Response");
            EXPECT_TRUE(outcome.error->userInfo().empty());
        }
    }
}
