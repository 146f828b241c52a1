/*
 * Watches network reachability and reports it as a status, a block call and a notification. Flags
 * arrive from a run loop callback or from the first query made by startMonitoring; both go through
 * postReachabilityStatusChange, which translates them and moves on to the main queue. There the
 * step updates the manager and calls its block before the notification goes out. The step holds
 * the manager weakly, so a report may arrive after the manager is gone.
 */
#include "Kestrane/NLNetworkReachabilityManager.h"

#include <pf/DispatchOnce.h>
#include <pf/DispatchQueue.h>
#include <pf/NotificationCenter.h>
#include <pf/Reachability.h>
#include <pf/RunLoop.h>

#include <netinet/in.h>

namespace {

using ReportStep = std::function<void(NetworkReachabilityStatus)>;

// Turns flags into a report: the status goes to the manager (if it still
// exists) and then out as the notification, both on the main queue.
void postReachabilityStatusChange(std::uint32_t flags, const std::shared_ptr<ReportStep> &step)
{
    // The flags are translated on the calling thread; only the finished status crosses to the main
    // queue. The notification is posted even if the manager no longer exists.
    const NetworkReachabilityStatus status = NLNetworkReachabilityManager::statusForFlags(flags);
    pf::DispatchQueue::main()->async([step, status] {
        if (step && *step)
            (*step)(status);
        pf::NotificationCenter::defaultCenter().post(
            NLNetworkingReachabilityDidChangeNotification, nullptr,
            pf::Dictionary {
                {NLNetworkingReachabilityNotificationStatusItem, static_cast<long long>(status)}});
    });
}

} // namespace

std::string NLStringFromNetworkReachabilityStatus(NetworkReachabilityStatus status)
{
    // Texts are shown as they stand: there is no translation table for them.
    switch (status) {
    case NetworkReachabilityStatusNotReachable:
        return "Not Reachable";
    case NetworkReachabilityStatusReachableViaWWAN:
        return "Reachable via WWAN";
    case NetworkReachabilityStatusReachableViaWiFi:
        return "Reachable via WiFi";
    case NetworkReachabilityStatusUnknown:
    default:
        return "Unknown";
    }
}

std::shared_ptr<NLNetworkReachabilityManager> NLNetworkReachabilityManager::sharedManager()
{
    static pf::DispatchOnce once;
    static std::shared_ptr<NLNetworkReachabilityManager> shared;
    once([] {
        // The shared manager watches the zero IPv4 address, not a particular host. The family must
        // be set, because managerForAddress derives the length from it.
        sockaddr_in zero {};
        zero.sin_family = AF_INET;
        shared = managerForAddress(reinterpret_cast<const sockaddr *>(&zero));
    });
    return shared;
}

std::shared_ptr<NLNetworkReachabilityManager>
NLNetworkReachabilityManager::managerForDomain(const std::string &domain)
{
    return initWithReachability(pf::Reachability::createWithName(domain));
}

std::shared_ptr<NLNetworkReachabilityManager>
NLNetworkReachabilityManager::managerForAddress(const sockaddr *address)
{
    // Stays 0 for a null address or a family other than IPv4 and IPv6, and is passed on like that.
    socklen_t length = 0;
    if (address && address->sa_family == AF_INET)
        length = sizeof(sockaddr_in);
    else if (address && address->sa_family == AF_INET6)
        length = sizeof(sockaddr_in6);
    return initWithReachability(pf::Reachability::createWithAddress(address, length));
}

std::shared_ptr<NLNetworkReachabilityManager>
NLNetworkReachabilityManager::initWithReachability(std::shared_ptr<pf::Reachability> reachability)
{
    // The object has to be owned by a shared_ptr, because startMonitoring uses weak_from_this,
    // which is empty for an object without such an owner.
    return std::shared_ptr<NLNetworkReachabilityManager>(
        new NLNetworkReachabilityManager(std::move(reachability)));
}

NLNetworkReachabilityManager::NLNetworkReachabilityManager(
    std::shared_ptr<pf::Reachability> reachability)
    : m_reachability(std::move(reachability))
{
    setValueGetter("networkReachabilityStatus",
                   [this] { return std::any(static_cast<long long>(m_status)); });
    setValueGetter("reachable", [this] { return std::any(isReachable()); });
    setValueGetter("reachableViaWWAN", [this] { return std::any(isReachableViaWWAN()); });
    setValueGetter("reachableViaWiFi", [this] { return std::any(isReachableViaWiFi()); });
    // The three flags are computed from the status, so they are tied to its key and the setter
    // announces that one key only.
    for (const char *key : {"reachable", "reachableViaWWAN", "reachableViaWiFi"})
        setKeyDependencies(key, {"networkReachabilityStatus"});
}

NLNetworkReachabilityManager::~NLNetworkReachabilityManager()
{
    stopMonitoring();
}

// Yields either WiFi or not reachable. Reachable alone gives WiFi. With ConnectionRequired added
// it gives not reachable, unless the connection can come up by itself: ConnectionOnDemand or
// ConnectionOnTraffic turns it back into WiFi, and InterventionRequired undoes that again.
NetworkReachabilityStatus NLNetworkReachabilityManager::statusForFlags(std::uint32_t flags)
{
    using pf::Reachability;
    if (!(flags & Reachability::Reachable))
        return NetworkReachabilityStatusNotReachable;
    if (!(flags & Reachability::ConnectionRequired))
        return NetworkReachabilityStatusReachableViaWiFi;
    const bool automatic
        = flags & (Reachability::ConnectionOnTraffic | Reachability::ConnectionOnDemand);
    if (automatic && !(flags & Reachability::InterventionRequired))
        return NetworkReachabilityStatusReachableViaWiFi;
    return NetworkReachabilityStatusNotReachable;
}

void NLNetworkReachabilityManager::startMonitoring()
{
    // Makes a repeated start a restart, so the reachability object is unscheduled before it is
    // scheduled again.
    stopMonitoring();
    if (!m_reachability)
        return;

    // A strong pointer would close a ring: the manager owns the reachability object, which owns
    // the callback, which owns the step. The manager would then never be destroyed.
    std::weak_ptr<NLNetworkReachabilityManager> weakSelf = weak_from_this();
    auto step = std::make_shared<ReportStep>([weakSelf](NetworkReachabilityStatus status) {
        auto self = weakSelf.lock();
        if (!self)
            return;
        // The status is stored first, so a block that asks the manager sees the same value it was
        // given.
        self->setNetworkReachabilityStatus(status);
        // Read now, so a block set after the start still hears the first report.
        if (self->m_statusBlock)
            self->m_statusBlock(status);
    });
    m_reachability->setCallback(
        [step](std::uint32_t flags) { postReachabilityStatusChange(flags, step); });
    m_reachability->scheduleWithRunLoop(pf::RunLoop::main(), pf::kRunLoopCommonModes);

    // The callback reports changes, so the current state is queried once as well. This happens on
    // a background queue to keep the caller from waiting, and the local pointer keeps the
    // reachability object alive without the manager. If no flags are available, there is no first
    // report.
    std::shared_ptr<pf::Reachability> reachability = m_reachability;
    pf::DispatchQueue::global(pf::DispatchQueue::QualityOfService::Background)
        ->async([reachability, step] {
            if (const auto flags = reachability->flags())
                postReachabilityStatusChange(*flags, step);
        });
}

void NLNetworkReachabilityManager::stopMonitoring()
{
    // Ends the run loop callbacks only; a report already queued on the main queue is still
    // delivered.
    if (m_reachability)
        m_reachability->unscheduleFromRunLoop(pf::RunLoop::main(), pf::kRunLoopCommonModes);
}

void NLNetworkReachabilityManager::setReachabilityStatusChangeBlock(StatusBlock block)
{
    m_statusBlock = std::move(block);
}

bool NLNetworkReachabilityManager::isReachable() const
{
    // An unknown status counts as not reachable here, because neither check matches it.
    return isReachableViaWWAN() || isReachableViaWiFi();
}

bool NLNetworkReachabilityManager::isReachableViaWWAN() const
{
    return m_status == NetworkReachabilityStatusReachableViaWWAN;
}

bool NLNetworkReachabilityManager::isReachableViaWiFi() const
{
    return m_status == NetworkReachabilityStatusReachableViaWiFi;
}

std::string NLNetworkReachabilityManager::localizedNetworkReachabilityStatusString() const
{
    return NLStringFromNetworkReachabilityStatus(m_status);
}

void NLNetworkReachabilityManager::setNetworkReachabilityStatus(NetworkReachabilityStatus status)
{
    // The assignment must stay between these two calls, so that observers are told before and
    // after the change.
    willChangeValueForKey("networkReachabilityStatus");
    m_status = status;
    didChangeValueForKey("networkReachabilityStatus");
}
