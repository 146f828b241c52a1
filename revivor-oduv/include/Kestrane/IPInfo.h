#pragma once

#include "Kestrane/KestraneExport.h"
#include "Kestrane/NetworkInfo.h"
#include "Kestrane/NetworkReachabilityStatus.h"

#include <pf/Error.h>
#include <pf/Value.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

// Key of the address in the address replies: "ip".
extern KESTRANE_EXPORT const char *kIPInfoIP;
// Key of the provider name in the provider reply: "isp".
extern KESTRANE_EXPORT const char *kIPInfoISP;
// The provider lookup URL, read at each request. Its first value comes from
// the configuration (see ServiceEndpoints); assign it on the main thread.
extern KESTRANE_EXPORT std::string IPInfoAPIURL;
// Posted on the main thread for every reachability report, with
// kIPInfoReachabilityStatusChange (the pointer itself) as its object.
extern KESTRANE_EXPORT const char *const IPInfoDidChangeNotification;
extern KESTRANE_EXPORT const char *const kIPInfoReachabilityStatusChange;

// The machine's public IPv4 and IPv6 addresses, its internet provider and a
// geolocation record of its public address, each by one HTTP request to a
// web service with a JSON reply, and the announcement of every reachability
// report of the shared reachability manager.
//
// Requests may be made from any thread; every handler is called once, on
// the main queue, and may be empty (the request is still sent). A reply of
// an unexpected shape never crashes: an address or provider reply that is not
// an object, or whose value is not text, gives neither text nor error.
// IPInfo holds no mutable state of its own.
class KESTRANE_EXPORT IPInfo : public NetworkInfo
{
public:
    using TextHandler
        = std::function<void(const std::optional<std::string> &text, const pf::OptError &error)>;
    using DictionaryHandler = std::function<void(const std::optional<pf::Dictionary> &reply,
                                                 const pf::OptError &error)>;

    // Made on the first call (once, also under concurrent first calls) and
    // kept for the process. Call it first on the main thread: making it
    // starts reachability monitoring.
    static std::shared_ptr<IPInfo> sharedInstance();

    // Starts reachability monitoring.
    IPInfo();

    void getIPAddress(TextHandler handler) const;
    void getIPv6Address(TextHandler handler) const;
    void getISP(TextHandler handler) const;
    void getGeoIPInfo(DictionaryHandler handler) const;

    void startMonitoringNetworkReachabilityStatus();
    NetworkReachabilityStatus getCurrentNetworkReachabilityStatus() const;
    // "Unknown", "Not Reachable", "WWAN" or "Reachable"; nullopt for any
    // other value.
    std::optional<std::string> getCurrentNetworkReachabilityStatusString() const;

    // The address page URL with the time query "t" (seconds since
    // 2001-01-01 UTC, rounded) appended.
    static std::string addressURLWithTime(const std::string &pageURL, double absoluteTime);
    // The address an address page answered, without blanks around it, when
    // it is one of `family` (AF_INET or AF_INET6); nullopt for anything
    // else, such as an IPv4 address on the IPv6 page or a captive portal's
    // text. The requests hand on what the service said: their callers
    // decide with this what to show.
    static std::optional<std::string> addressOfFamily(const std::optional<std::string> &text,
                                                      int family);

private:
    void getAddress(const std::string &pageURL, TextHandler handler) const;
};
