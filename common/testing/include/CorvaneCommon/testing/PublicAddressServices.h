#pragma once

#include <pf/testing/TestHTTPServer.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace corvane::testing {

// The public-address services the programs ask, on loopback: the IPv4
// address ("/ip") and the provider ("/json/") on 127.0.0.1, the IPv6
// address ("/ip6") on ::1. Made on first use, before the first lookup:
// it points CORVANE_IPV4_ADDRESS_URL and CORVANE_IPV6_ADDRESS_URL (read at
// each request) and IPInfoAPIURL at itself. The IPv4 page's answer, the
// provider's name, the IPv6 address and a delay of every IPv4-side answer
// can be changed while it runs. Thread-safe.
class PublicAddressServices
{
public:
    static constexpr const char *PublicIPv4 = "203.0.113.7";
    static constexpr const char *PublicIPv6 = "2001:db8::7";
    static constexpr const char *Provider = "Loopback Networks";

    static PublicAddressServices &shared();

    // The IPv4 page answers with this status and body from now on.
    void setIPv4Answer(int status, std::string body);
    // The usual body with this status (500 makes the page fail).
    void setIPv4Status(int status);
    void setProvider(std::string name);
    // The IPv6 page names this address from now on.
    void setIPv6Address(std::string address);
    void setDelay(double seconds);
    // The usual answers again, without delay.
    void reset();

    std::size_t ipv4RequestCount() const { return m_v4.requests().size(); }
    std::size_t requestCount() const { return m_v4.requests().size() + m_v6.requests().size(); }
    // The requests of one kind so far, by path: IPv4Path, ProviderPath or IPv6Path.
    std::size_t requestCount(const std::string &path) const;
    // Counts, for a path, the requests of that kind made after this call.
    std::function<std::size_t(const std::string &path)> requestsFromNow() const;

    // A link that flaps: posts `reports` reachability changes at once. The
    // first change's lookups are held `heldSeconds` at the server and answer
    // 192.0.2.101 and "Older Networks"; once the IPv4 and provider pages were
    // asked (waited for up to `waitSeconds`), later lookups answer
    // 192.0.2.102 and "Newer Networks" at once.
    struct Flap
    {
        // Counts the requests of a kind from before the changes.
        std::function<std::size_t(const std::string &path)> asked;
        bool firstLookupsAsked = false;
    };
    Flap flapLink(int reports, double heldSeconds, double waitSeconds);
    // Lets `seconds` pass, or less once a kind was asked more than
    // `expected` times; then each kind's count, by path.
    std::map<std::string, std::size_t>
    requestsSettledAt(const std::function<std::size_t(const std::string &path)> &asked,
                      std::size_t expected, double seconds) const;

    static constexpr const char *IPv4Path = "/ip";
    static constexpr const char *ProviderPath = "/json/";
    static constexpr const char *IPv6Path = "/ip6";

private:
    PublicAddressServices();
    static std::string addressBody(const std::string &address);

    pf::testing::TestHTTPServer m_v4;
    pf::testing::TestHTTPServer m_v6;
    mutable std::mutex m_mutex;
    int m_ipv4Status = 200;
    std::string m_ipv4Body;
    std::string m_provider = Provider;
    std::string m_ipv6Address = PublicIPv6;
    std::atomic<double> m_delaySeconds {0.0};
};

} // namespace corvane::testing
