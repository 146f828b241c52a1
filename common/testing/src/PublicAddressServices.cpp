/*
 * Answers address and provider lookups from two local HTTP servers and scripts what they say. The
 * constructor gives each server a handler and then points the lookups at them. A handler builds
 * its answer from the current members when a request comes in, so a setter changes later answers
 * and not those already built. The mutex guards the status, body, provider and IPv6 address; the
 * delay is atomic and read without it. Counts come from the servers' own request lists, which
 * reset() leaves alone, so a test measures against a baseline from requestsFromNow().
 */
#include <CorvaneCommon/testing/PublicAddressServices.h>

#include <Kestrane/IPInfo.h>
#include <pf/NotificationCenter.h>
#include <pf/testing/RunLoopTesting.h>

#include <algorithm>
#include <iterator>

#include <cstdlib>
#include <initializer_list>
#include <map>
#include <optional>

using pf::testing::TestHTTPRequest;
using pf::testing::TestHTTPRoute;
using pf::testing::TestHTTPServer;

namespace corvane::testing {

PublicAddressServices &PublicAddressServices::shared()
{
    // Never destroyed: lookups of detached threads may still reach it.
    static auto *instance = new PublicAddressServices();
    return *instance;
}

std::string PublicAddressServices::addressBody(const std::string &address)
{
    return R"({"ip": ")" + address + "\"}";
}

PublicAddressServices::PublicAddressServices()
    : m_v6(TestHTTPServer::Options {true, {}, {}}), m_ipv4Body(addressBody(PublicIPv4))
{
    m_v4.setHandler([this](const TestHTTPRequest &request) -> std::optional<TestHTTPRoute> {
        TestHTTPRoute route;
        route.delaySeconds = m_delaySeconds.load();
        route.contentType = "application/json";
        std::lock_guard lock(m_mutex);
        // Any path other than IPv4Path gets the provider's answer. The configured status applies
        // to the address page alone, so that page can fail while the provider still answers.
        if (request.path() == IPv4Path) {
            route.status = m_ipv4Status;
            route.body = pf::dataFromString(m_ipv4Body);
        } else {
            route.body = pf::dataFromString(R"({"isp": ")" + m_provider + R"(", "query": ")"
                                            + PublicIPv4 + "\"}");
        }
        return route;
    });
    m_v6.setHandler([this](const TestHTTPRequest &request) -> std::optional<TestHTTPRoute> {
        if (request.path() != IPv6Path)
            return std::nullopt;
        std::lock_guard lock(m_mutex);
        return TestHTTPRoute::text(addressBody(m_ipv6Address), "application/json");
    });
    ::setenv("CORVANE_IPV4_ADDRESS_URL", m_v4.url(IPv4Path).c_str(), 1);
    ::setenv("CORVANE_IPV6_ADDRESS_URL", m_v6.url(IPv6Path).c_str(), 1);
    // Requests are counted by comparing path() with the bare ProviderPath, so the count relies on
    // path() leaving out this query.
    IPInfoAPIURL = m_v4.url(std::string(ProviderPath) + "?fields=isp,query");
}

void PublicAddressServices::setIPv4Answer(int status, std::string body)
{
    std::lock_guard lock(m_mutex);
    m_ipv4Status = status;
    m_ipv4Body = std::move(body);
}

void PublicAddressServices::setIPv4Status(int status)
{
    // This replaces the body as well, so one set earlier through setIPv4Answer() is lost. reset()
    // relies on that to restore both.
    setIPv4Answer(status, addressBody(PublicIPv4));
}

void PublicAddressServices::setProvider(std::string name)
{
    std::lock_guard lock(m_mutex);
    m_provider = std::move(name);
}

void PublicAddressServices::setIPv6Address(std::string address)
{
    std::lock_guard lock(m_mutex);
    m_ipv6Address = std::move(address);
}

void PublicAddressServices::setDelay(double seconds)
{
    m_delaySeconds = seconds;
}

std::size_t PublicAddressServices::requestCount(const std::string &path) const
{
    std::size_t count = 0;
    for (const TestHTTPServer *server : {&m_v4, &m_v6})
        for (const TestHTTPRequest &request : server->requests())
            count += request.path() == path ? 1 : 0;
    return count;
}

std::function<std::size_t(const std::string &)> PublicAddressServices::requestsFromNow() const
{
    // The closure carries its own copy of these counts. With 3 requests for "/ip" now and 5 later,
    // it returns 2. A path outside these three has no baseline and gives its full count.
    std::map<std::string, std::size_t> before;
    for (const char *path : {IPv4Path, ProviderPath, IPv6Path})
        before[path] = requestCount(path);
    return [this, before](const std::string &path) {
        const auto earlier = before.find(path);
        return requestCount(path) - (earlier == before.end() ? 0 : earlier->second);
    };
}

PublicAddressServices::Flap PublicAddressServices::flapLink(int reports, double heldSeconds,
                                                            double waitSeconds)
{
    Flap flap;
    // The baseline comes before the posts; taken later, it could swallow the very lookups the
    // changes set off.
    flap.asked = requestsFromNow();
    setIPv4Answer(200, addressBody("192.0.2.101"));
    setProvider("Older Networks");
    setDelay(heldSeconds);
    for (int i = 0; i < reports; ++i)
        pf::NotificationCenter::defaultCenter().post(IPInfoDidChangeNotification,
                                                     kIPInfoReachabilityStatusChange);
    // The old answers must stay in place until both pages were asked. On a timeout the flag is
    // false and the newer answers are still set below.
    flap.firstLookupsAsked = pf::runMainLoopUntil(
        [&] { return flap.asked(IPv4Path) >= 1 && flap.asked(ProviderPath) >= 1; }, waitSeconds);
    // Answers already built keep their delay and the older names, so they can arrive after the
    // newer ones.
    setDelay(0.0);
    setIPv4Answer(200, addressBody("192.0.2.102"));
    setProvider("Newer Networks");
    return flap;
}

std::map<std::string, std::size_t> PublicAddressServices::requestsSettledAt(
    const std::function<std::size_t(const std::string &path)> &asked, std::size_t expected,
    double seconds) const
{
    const char *const kinds[] = {IPv4Path, ProviderPath, IPv6Path};
    pf::runMainLoopUntil(
        [&] {
            // With `expected` 1, a second request of one kind ends the wait early. If no kind goes
            // over, the whole time passes, which gives a late extra request the chance to show.
            return std::any_of(std::begin(kinds), std::end(kinds),
                               [&](const char *kind) { return asked(kind) > expected; });
        },
        seconds);
    std::map<std::string, std::size_t> counts;
    for (const char *kind : kinds)
        counts[kind] = asked(kind);
    return counts;
}

void PublicAddressServices::reset()
{
    setIPv4Status(200);
    setProvider(Provider);
    setIPv6Address(PublicIPv6);
    setDelay(0.0);
}

} // namespace corvane::testing
