/*
 * Looks up the public address and ISP over HTTP and reports network reachability. The address and
 * ISP lookups end in getText, which picks one text out of an object reply, while getGeoIPInfo
 * hands on the whole object. Each lookup makes its own LookupGuard, which watches the GET and
 * words its errors, and a non-null handler gets either a value or an error. Constructing an IPInfo
 * starts the shared reachability monitor, whose changes are posted as notifications.
 */
#include "Kestrane/IPInfo.h"

#include "Kestrane/CommonUtils.h"
#include "Kestrane/KRErrors.h"
#include "Kestrane/NLHTTPRequestOperationManager.h"
#include "Kestrane/NLNetworkReachabilityManager.h"
#include "LookupGuard.h"
#include "ServiceEndpoints.h"
#include "ServiceReply.h"

#include <pf/Date.h>
#include <pf/NotificationCenter.h>
#include <pf/Strings.h>

#include <sys/socket.h>

#include <cstdio>

const char *kIPInfoIP = "ip";
const char *kIPInfoISP = "isp";
// Not const: getISP reads it on each call, so a new value applies from the next lookup on.
std::string IPInfoAPIURL = ServiceEndpoints::initialIPInfoAPIURL();
const char *const IPInfoDidChangeNotification = "IPInfoDidChangeNotification";
const char *const kIPInfoReachabilityStatusChange = "kIPInfoReachabilityStatusChange";

namespace {

// GETs a URL through a fresh manager with its default serializers and hands
// the text under `key` of an object reply to the handler.
void getText(const std::string &url, const char *key, IPInfo::TextHandler handler)
{
    // Both callbacks capture the guard, so it lives as long as either of them does. The key is
    // captured as a bare pointer and must outlive the request; the callers pass string literals.
    const auto guard = LookupGuard::create();
    guard->watch(NLHTTPRequestOperationManager::manager()->GET(
        url, std::nullopt,
        [handler, key, guard](const auto &operation, const NLResponseObject &reply) {
            if (!handler)
                return;
            // The limit is asked about before the reply is read, so a request that hit it gives an
            // error even when a usable reply came with it.
            if (auto error = guard->limitReached(*operation))
                handler(std::nullopt, std::move(error));
            else
                handler(ServiceReply::text(reply, key), std::nullopt);
        },
        [handler, guard](const auto &, const pf::Error &error) {
            if (handler)
                handler(std::nullopt, guard->failure(error));
        }));
}

} // namespace

std::shared_ptr<IPInfo> IPInfo::sharedInstance()
{
    static const std::shared_ptr<IPInfo> shared = std::make_shared<IPInfo>();
    return shared;
}

IPInfo::IPInfo()
{
    // The callback registered here captures nothing, so it does not depend on this object staying
    // alive.
    startMonitoringNetworkReachabilityStatus();
}

std::string IPInfo::addressURLWithTime(const std::string &pageURL, double absoluteTime)
{
    char time[64];
    // Rounds to whole seconds: 712345678.6 becomes 712345679. A page "p" then gives
    // "p?t=712345679", and "p?x=1" gives "p?x=1&t=712345679". The changing value makes each URL
    // differ from one second to the next.
    std::snprintf(time, sizeof time, "%.0f", absoluteTime);
    const char separator = pageURL.find('?') == std::string::npos ? '?' : '&';
    return pageURL + separator + "t=" + time;
}

std::optional<std::string> IPInfo::addressOfFamily(const std::optional<std::string> &text,
                                                   int family)
{
    // An embedded NUL is refused first, since C-style parsing would stop there and judge only the
    // part before it.
    if (!text || text->find('\0') != std::string::npos)
        return std::nullopt;
    std::string address = pf::str::trimWhitespaceAndNewlines(*text);
    const bool ipv6 = CommonUtils::isValidIPv6Address(address);
    // For AF_INET a text that passes as IPv6 is turned down, whatever isValidIPAddress says of it.
    // A family other than these two gives nullopt.
    const bool fits = family == AF_INET6
        ? ipv6
        : family == AF_INET && !ipv6 && CommonUtils::isValidIPAddress(address);
    if (!fits)
        return std::nullopt;
    return address;
}

void IPInfo::getAddress(const std::string &pageURL, TextHandler handler) const
{
    const double now = pf::Date::now().timeIntervalSinceReferenceDate();
    getText(addressURLWithTime(pageURL, now), kIPInfoIP, std::move(handler));
}

void IPInfo::getIPAddress(TextHandler handler) const
{
    getAddress(ServiceEndpoints::ipv4AddressPageURL(), std::move(handler));
}

void IPInfo::getIPv6Address(TextHandler handler) const
{
    getAddress(ServiceEndpoints::ipv6AddressPageURL(), std::move(handler));
}

void IPInfo::getISP(TextHandler handler) const
{
    getText(IPInfoAPIURL, kIPInfoISP, std::move(handler));
}

void IPInfo::getGeoIPInfo(DictionaryHandler handler) const
{
    const auto guard = LookupGuard::create();
    guard->watch(NLHTTPRequestOperationManager::manager()->GET(
        ServiceEndpoints::geoIPPageURL(), std::nullopt,
        [handler, guard](const auto &operation, const NLResponseObject &reply) {
            if (!handler)
                return;
            if (auto error = guard->limitReached(*operation)) {
                handler(std::nullopt, std::move(error));
                return;
            }
            const pf::Dictionary *object = ServiceReply::object(reply);
            // Dereferences object without a test, so it may run only after the null check that
            // comes first in the condition below. A key holding a JSON null counts as missing.
            const auto has = [object](const char *key) {
                const pf::Value *value = object->find(key);
                return value && !value->isNull();
            };
            // Both keys are required: a reply with an ip but a null isp ends as "Invalid
            // Response", not as a partial result.
            if (object && has(kIPInfoIP) && has(kIPInfoISP))
                handler(*object, std::nullopt);
            else
                handler(std::nullopt, pf::Error("Invalid Response", IPInfoInvalidResponseError));
        },
        [handler, guard](const auto &, const pf::Error &error) {
            if (handler)
                handler(std::nullopt, guard->failure(error));
        }));
}

void IPInfo::startMonitoringNetworkReachabilityStatus()
{
    const auto manager = NLNetworkReachabilityManager::sharedManager();
    manager->startMonitoring();
    manager->setReachabilityStatusChangeBlock([](NetworkReachabilityStatus) {
        pf::NotificationCenter::defaultCenter().post(IPInfoDidChangeNotification,
                                                     kIPInfoReachabilityStatusChange);
    });
}

NetworkReachabilityStatus IPInfo::getCurrentNetworkReachabilityStatus() const
{
    return NLNetworkReachabilityManager::sharedManager()->networkReachabilityStatus();
}

std::optional<std::string> IPInfo::getCurrentNetworkReachabilityStatusString() const
{
    // There is no default case: a status outside these four falls out of the switch and gives
    // nullopt.
    switch (getCurrentNetworkReachabilityStatus()) {
    case NetworkReachabilityStatusUnknown:
        return "Unknown";
    case NetworkReachabilityStatusNotReachable:
        return "Not Reachable";
    case NetworkReachabilityStatusReachableViaWWAN:
        return "WWAN";
    case NetworkReachabilityStatusReachableViaWiFi:
        return "Reachable";
    }
    return std::nullopt;
}
