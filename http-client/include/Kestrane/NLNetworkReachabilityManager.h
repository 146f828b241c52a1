#pragma once

#include "Kestrane/KestraneExport.h"

#include "Kestrane/NetworkReachabilityStatus.h"

#include <pf/Observable.h>

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pf {
class Reachability;
}

// Posted on the main thread with every reachability report, with no object
// and the status as a number under NLNetworkingReachabilityNotificationStatusItem.
inline constexpr const char *NLNetworkingReachabilityDidChangeNotification
    = "org.netloom.networking.reachability.change";
inline constexpr const char *NLNetworkingReachabilityNotificationStatusItem
    = "NLNetworkingReachabilityNotificationStatusItem";

// Watches whether a host, an address or the network as a whole can be
// reached, and reports every change of the platform's reachability flags on
// the main queue: by the status block, by key-value observation of
// "networkReachabilityStatus" (and of "reachable", "reachableViaWWAN" and
// "reachableViaWiFi", which follow it), and by the notification above. A
// report comes for every change of flags, also when the status it gives is
// the same as before.
//
// Callers use it from the main thread; it takes no locks of its own.
class KESTRANE_EXPORT NLNetworkReachabilityManager
    : public pf::Observable,
      public std::enable_shared_from_this<NLNetworkReachabilityManager>
{
public:
    using StatusBlock = std::function<void(NetworkReachabilityStatus status)>;

    // The process's manager for the network as a whole (the zero IPv4
    // address), made once on first use and never freed.
    static std::shared_ptr<NLNetworkReachabilityManager> sharedManager();
    static std::shared_ptr<NLNetworkReachabilityManager>
    managerForDomain(const std::string &domain);
    // An IPv4 or IPv6 socket address. A manager whose address the platform
    // cannot watch has no reachability object and never reports.
    static std::shared_ptr<NLNetworkReachabilityManager> managerForAddress(const sockaddr *address);
    // The designated initializer; status -1, not monitoring.
    static std::shared_ptr<NLNetworkReachabilityManager>
    initWithReachability(std::shared_ptr<pf::Reachability> reachability);
    // Destruction stops monitoring.
    ~NLNetworkReachabilityManager() override;

    // Starts afresh (a second call leaves one registration) and soon
    // reports the current status once; later reports follow every change.
    void startMonitoring();
    // Takes the reachability object off the main run loop. A read of the
    // flags still under way may deliver one more report; the status stays.
    void stopMonitoring();

    void setReachabilityStatusChangeBlock(StatusBlock block);
    const StatusBlock &networkReachabilityStatusBlock() const { return m_statusBlock; }

    const std::shared_ptr<pf::Reachability> &networkReachability() const { return m_reachability; }
    NetworkReachabilityStatus networkReachabilityStatus() const { return m_status; }
    bool isReachable() const;
    bool isReachableViaWWAN() const;
    bool isReachableViaWiFi() const;
    std::string localizedNetworkReachabilityStatusString() const;

    // The status for a set of platform reachability flags.
    static NetworkReachabilityStatus statusForFlags(std::uint32_t flags);

private:
    explicit NLNetworkReachabilityManager(std::shared_ptr<pf::Reachability> reachability);
    void setNetworkReachabilityStatus(NetworkReachabilityStatus status);

    const std::shared_ptr<pf::Reachability> m_reachability;
    NetworkReachabilityStatus m_status = NetworkReachabilityStatusUnknown;
    StatusBlock m_statusBlock;
};
