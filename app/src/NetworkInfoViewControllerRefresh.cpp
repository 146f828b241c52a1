// The live side of the network information screen: timers, speed tick,
// notifications, public-address lookups and their retries, the refresh
// indicator and action, and the table of named operations.

#include <Corvane/AppHelpers.h>
#include <Corvane/NetworkInfoViewController.h>

#include <Kestrane/IPInfo.h>
#include <Kestrane/KRInterfaceManager.h>
#include <Kestrane/KRWiFiManager.h>

#include <pf/DispatchQueue.h>
#include <pf/NotificationCenter.h>
#include <pf/RunLoop.h>

#include <sys/socket.h>

#include <algorithm>
#include <cmath>

namespace {

// This one string both registers the action in the method table and is compared in
// validateMenuItem, so the two must stay the same for the menu item to be enabled.
constexpr const char *RefreshAction = "refreshAction:";
// Joined to the screen name to form the event id: a screen named "Info" reports "Info - Refresh
// Action".
constexpr const char *RefreshEventSuffix = " - Refresh Action";
constexpr double LongestRetryDelay = 30.0;

// A repeating timer on the main run loop in the common modes, so that it
// keeps firing while a menu is tracked or the window is resized.
std::shared_ptr<pf::Timer> commonModesTimer(double interval, pf::Timer::Callback callback)
{
    auto timer = pf::Timer::create(interval, true, std::move(callback));
    pf::RunLoop::main()->addSource(timer, pf::kRunLoopCommonModes);
    return timer;
}

} // namespace

// Built on the first call and kept for the life of the process. The table is never freed, so the
// reference stays valid for callers that hold on to it, such as a derived class naming it as
// parent.
pfui::MethodTable &NetworkInfoViewController::methodTable()
{
    static pfui::MethodTable *table = [] {
        auto *t = new pfui::MethodTable("NetworkInfoViewController",
                                        &NetworkViewController::methodTable());
        using Args = pfui::MessageArguments;
        using Self = NetworkInfoViewController;
        // The method lambdas capture this helper by copy because they outlive the lambda that
        // builds the table.
        auto object = [](const Args &args) {
            return pfui::messageArgument<std::shared_ptr<pfui::Object>>(args, 0);
        };
        // An object of another type turns into null in the cast. The null still goes to the
        // setter, and the false result tells the caller that nothing suitable was connected. The
        // two outlets below work the same way.
        pfui::addInstanceMethod<Self>(*t, "setLogoView:", [object](Self &self, const Args &args) {
            auto view = std::dynamic_pointer_cast<LMLogoView>(object(args));
            self.setLogoView(view);
            return view != nullptr;
        });
        pfui::addInstanceMethod<Self>(
            *t, "setBoxContainer:", [object](Self &self, const Args &args) {
                auto container = std::dynamic_pointer_cast<LMBoxViewContainer>(object(args));
                self.setBoxContainer(container);
                return container != nullptr;
            });
        pfui::addInstanceMethod<Self>(
            *t, "setRefreshBarButton:", [object](Self &self, const Args &args) {
                auto button = std::dynamic_pointer_cast<LMBarButton>(object(args));
                self.setRefreshBarButton(button);
                return button != nullptr;
            });
        pfui::addInstanceMethod<Self>(*t, RefreshAction, [object](Self &self, const Args &args) {
            self.refreshAction(object(args));
        });
        pfui::addInstanceMethod<Self>(
            *t, "validateMenuItem:", [object](Self &self, const Args &args) {
                return self.validateMenuItem(
                    std::dynamic_pointer_cast<pfui::MenuItem>(object(args)));
            });
        pfui::addInstanceMethod<Self>(*t, "updateBoxViews:", [](Self &self, const Args &args) {
            self.updateBoxViews(pfui::messageArgument<bool>(args, 0));
        });
        pfui::addInstanceMethod<Self>(
            *t, "headerImageForInterface:", [](Self &self, const Args &args) {
                // The C++ method takes a reference, so a null interface has to be answered here,
                // with an empty image.
                const auto interface = pfui::messageArgument<std::shared_ptr<KRInterface>>(args, 0);
                return interface ? self.headerImageForInterface(*interface) : pfui::Image();
            });
        pfui::addInstanceMethod<Self>(
            *t, "autoupdate:", [](Self &self, const Args &) { self.autoupdate(); });
        pfui::addInstanceMethod<Self>(
            *t, "speedMonitorUpdate:", [](Self &self, const Args &) { self.speedMonitorUpdate(); });
        return t;
    }();
    return *table;
}

void NetworkInfoViewController::viewWillAppear()
{
    // Whatever is started or registered here is ended in viewDidDisappear; an addition to one
    // needs its counterpart in the other.
    NetworkViewController::viewWillAppear();
    startAutoupdate();
    updateBoxViews(false);
    registerForNotifications();
    startSpeedMonitor();
}

void NetworkInfoViewController::viewDidDisappear()
{
    NetworkViewController::viewDidDisappear();
    stopAutoupdate();
    unregisterForNotifications();
    stopSpeedMonitor();
    // A retry that fired after the screen went away would look the
    // addresses up for nobody, and start more retries of its own.
    cancelRetry();
}

void NetworkInfoViewController::startAutoupdate()
{
    // A second timer would overwrite the pointer to the first, and stopAutoupdate could then no
    // longer invalidate the one still running.
    if (m_autoUpdateTimer && m_autoUpdateTimer->isValid())
        return;
    // The controller owns the timer and the timer owns this callback, so a strong pointer here
    // would form a cycle that keeps the screen alive.
    std::weak_ptr<NetworkInfoViewController> weak = sharedAs<NetworkInfoViewController>();
    m_autoUpdateTimer = commonModesTimer(m_autoUpdateInterval, [weak](pf::Timer &) {
        if (auto self = weak.lock())
            self->autoupdate();
    });
}

void NetworkInfoViewController::stopAutoupdate()
{
    // The run loop was handed the timer too, so dropping this pointer does not by itself stop the
    // ticks; invalidating does.
    if (m_autoUpdateTimer)
        m_autoUpdateTimer->invalidate();
    m_autoUpdateTimer.reset();
}

void NetworkInfoViewController::autoupdate()
{
    updateBoxViews(true);
}

void NetworkInfoViewController::startSpeedMonitor()
{
    m_speedMonitor->startMonitoring();
    if (m_speedMonitorTimer && m_speedMonitorTimer->isValid())
        return;
    std::weak_ptr<NetworkInfoViewController> weak = sharedAs<NetworkInfoViewController>();
    m_speedMonitorTimer = commonModesTimer(m_speedMonitorInterval, [weak](pf::Timer &) {
        if (auto self = weak.lock())
            self->speedMonitorUpdate();
    });
}

void NetworkInfoViewController::stopSpeedMonitor()
{
    // The timer ends before the monitor does, so no tick asks a stopped monitor for changes.
    if (m_speedMonitorTimer)
        m_speedMonitorTimer->invalidate();
    m_speedMonitorTimer.reset();
    m_speedMonitor->stopMonitoring();
}

void NetworkInfoViewController::speedMonitorUpdate()
{
    const auto manager = KRInterfaceManager::sharedManager();
    for (const auto &interface : manager->sortedInterfaces()) {
        // The name is the key for the speed lookup and is dereferenced below, so an interface
        // without one has to be skipped.
        if (!interface->active() || !interface->bsdName())
            continue;
        const auto changes = m_speedMonitor->changesForInterface(*interface->bsdName());
        // Without a measurement the row still gets default stats, so that it does not go on
        // showing the speed of an earlier tick.
        const KRInterfaceStats speeds = changes.value_or(KRInterfaceStats());
        updateTrafficValues(*interface, speeds.receivedBytes(), speeds.sentBytes(), std::nullopt,
                            std::nullopt, true);
    }
}

bool NetworkInfoViewController::observingNotifications() const
{
    // Both observers are added and removed together, so the state of this one answers for the
    // pair.
    return m_ipInfoObserver && m_ipInfoObserver->isActive();
}

void NetworkInfoViewController::registerForNotifications()
{
    auto &center = pf::NotificationCenter::defaultCenter();
    std::weak_ptr<NetworkInfoViewController> weak = sharedAs<NetworkInfoViewController>();
    // The Wi-Fi manager may post from another thread; the rebuild touches views.
    m_wifiInfoObserver
        = center.addObserver(KRWiFiManagerHasChangesNotification, nullptr,
                             pf::DispatchQueue::main(), [weak](const pf::Notification &) {
                                 if (auto self = weak.lock())
                                     self->updateBoxViews(false);
                             });
    m_ipInfoObserver = center.addObserver(IPInfoDidChangeNotification, nullptr, nullptr,
                                          [weak](const pf::Notification &) {
                                              if (auto self = weak.lock())
                                                  self->updateBoxViews(false);
                                          });
}

void NetworkInfoViewController::unregisterForNotifications()
{
    // registerForNotifications sets both observers, so a missing one here means that the screen
    // never registered.
    if (!m_ipInfoObserver)
        return;
    m_ipInfoObserver->remove();
    if (m_wifiInfoObserver)
        m_wifiInfoObserver->remove();
}

void NetworkInfoViewController::updateAsyncInfos()
{
    // Looks up provider, IPv4 and IPv6 address side by side. Each answer passes through
    // newestAnswerOnly to its handler, which lowers its own flag; the last flag to fall stops the
    // indicator.
    startRefreshIndicator();
    // All three flags go up before the first request. Were each raised next to its own request, a
    // quick first answer could find the other two still down and stop the indicator too early.
    m_ipRefreshInProgress = true;
    m_ipv6RefreshInProgress = true;
    m_ispRefreshInProgress = true;
    using Self = NetworkInfoViewController;
    m_ispLookup.request(&IPInfo::getISP,
                        newestAnswerOnly(&Self::m_ispLookupGeneration, &Self::ispDidArrive));
    m_ipLookup.request(&IPInfo::getIPAddress,
                       newestAnswerOnly(&Self::m_ipLookupGeneration, &Self::ipDidArrive));
    m_ipv6Lookup.request(&IPInfo::getIPv6Address,
                         newestAnswerOnly(&Self::m_ipv6LookupGeneration, &Self::ipv6DidArrive));
}

// A rebuild on a Wi-Fi or reachability notice starts lookups while earlier
// ones still run; an earlier answer arriving last must not undo a newer one.
std::function<void(const std::optional<std::string> &, const pf::OptError &)>
NetworkInfoViewController::newestAnswerOnly(std::uint64_t NetworkInfoViewController::*generation,
                                            Arrival arrive)
{
    // Each lookup takes the next number of its own counter. If a second request starts while the
    // first runs, they hold 1 and 2 and the counter reads 2, so answer 1 is dropped whenever it
    // comes and answer 2 is delivered.
    const std::uint64_t lookup = ++(this->*generation);
    std::weak_ptr<NetworkInfoViewController> weak = sharedAs<NetworkInfoViewController>();
    // The error is not passed on: the handlers judge success by the text alone.
    return [weak, generation, lookup, arrive](const std::optional<std::string> &text,
                                              const pf::OptError &) {
        auto self = weak.lock();
        // A dropped answer also leaves the progress flag up, which is right, since the newer
        // lookup is still under way and will lower it.
        if (self && (*self).*generation == lookup)
            ((*self).*arrive)(text);
    };
}

// The three handlers address the rows by key: after a rebuild made while the
// Internet was unreachable the positions hold SENT, RECEIVED and PACKETS.
void NetworkInfoViewController::ispDidArrive(const std::optional<std::string> &name)
{
    if (name) {
        m_internetListView->updateRowWithKey(localizedString("ISP"), *name);
        m_infoCache["internet.isp"] = *name;
    } else {
        // A failure removes the cached name, so the cache does not keep a provider from an earlier
        // lookup.
        m_infoCache.erase("internet.isp");
    }
    setIspRefreshInProgress(false);
}

void NetworkInfoViewController::ipDidArrive(const std::optional<std::string> &answer)
{
    // Anything but an IPv4 address is a failed lookup.
    const std::optional<std::string> address = IPInfo::addressOfFamily(answer, AF_INET);
    if (address) {
        m_internetListView->updateRowWithKey(localizedString("IP"), *address);
        m_infoCache["internet.ip"] = *address;
        // Only a valid IPv4 address resets the count, so the next failure after it waits one
        // second again. Provider and IPv6 answers leave the count alone.
        m_asyncInfosRetries = 0;
    } else {
        m_infoCache.erase("internet.ip");
        // The retry hangs on the IPv4 lookup only, and only while the network is reached over
        // Wi-Fi; in another state a failure just ends the lookup.
        if (IPInfo::sharedInstance()->getCurrentNetworkReachabilityStatus()
            == NetworkReachabilityStatusReachableViaWiFi)
            scheduleRetry();
    }
    setIpRefreshInProgress(false);
}

void NetworkInfoViewController::ipv6DidArrive(const std::optional<std::string> &answer)
{
    // As with IPv4, an answer of the wrong family counts as no answer.
    const std::optional<std::string> address = IPInfo::addressOfFamily(answer, AF_INET6);
    if (address) {
        m_internetListView->updateRowWithKey(localizedString("IPv6"), *address);
        m_infoCache["internet.ipv6"] = *address;
    } else {
        // Unlike the other two handlers, a failure here stores a text instead of erasing the
        // entry, and no retry follows.
        m_infoCache["internet.ipv6"] = "N/A";
    }
    setIpv6RefreshInProgress(false);
}

// One retry at a time: failures of lookups that overlap (a refresh while a
// retry waits) would otherwise each add a retry, and each retry three
// requests. A failure while one is pending neither schedules nor counts, so
// the delays still double per retry.
void NetworkInfoViewController::scheduleRetry()
{
    if (m_retryPending)
        return;
    // The wait is two to the power of the retries so far: 1, 2, 4, 8 and 16 seconds, then 32 cut
    // to 30, where it stays. The cap also holds however large the count grows.
    const double delay
        = std::min(LongestRetryDelay, std::pow(2.0, static_cast<double>(m_asyncInfosRetries)));
    m_retryPending = true;
    // The closure remembers the generation it was scheduled under, which is how cancelRetry
    // reaches a call that can't be taken back from the scheduler.
    const std::uint64_t generation = m_retryGeneration;
    std::weak_ptr<NetworkInfoViewController> weak = sharedAs<NetworkInfoViewController>();
    m_retryScheduler(delay, [weak, generation] {
        auto self = weak.lock();
        // A cancelled retry leaves without touching m_retryPending, because by now the flag may
        // belong to a newer retry.
        if (!self || self->m_retryGeneration != generation)
            return;
        // Lowered before the lookups start, so that a failure among them can schedule the next
        // retry.
        self->m_retryPending = false;
        self->updateAsyncInfos();
    });
    ++m_asyncInfosRetries;
}

void NetworkInfoViewController::cancelRetry()
{
    // Raising the generation makes a waiting closure return without effect, and lowering the flag
    // lets a new retry be scheduled at once. The retry count is kept, so the delays go on from
    // where they were.
    ++m_retryGeneration;
    m_retryPending = false;
}

void NetworkInfoViewController::startRefreshIndicator()
{
    if (auto logo = logoView())
        logo->start();
    // The button stays off while lookups run; validateMenuItem applies the same rule to the menu
    // item through the flags.
    if (auto button = refreshBarButton())
        button->setEnabled(false);
}

void NetworkInfoViewController::stopRefreshIndicator()
{
    if (auto logo = logoView())
        logo->stop();
    if (auto button = refreshBarButton())
        button->setEnabled(true);
}

void NetworkInfoViewController::refreshProgressDidChange()
{
    // Runs after each flag change, so whichever lookup finishes last stops the indicator, in
    // whatever order the answers come.
    if (!m_ipRefreshInProgress && !m_ipv6RefreshInProgress && !m_ispRefreshInProgress)
        stopRefreshIndicator();
}

void NetworkInfoViewController::setIpRefreshInProgress(bool flag)
{
    // The handlers use this setter and not the bare field, since only the setter checks whether
    // the indicator can stop. updateAsyncInfos writes the fields directly, having just started the
    // indicator.
    m_ipRefreshInProgress = flag;
    refreshProgressDidChange();
}

void NetworkInfoViewController::setIpv6RefreshInProgress(bool flag)
{
    m_ipv6RefreshInProgress = flag;
    refreshProgressDidChange();
}

void NetworkInfoViewController::setIspRefreshInProgress(bool flag)
{
    m_ispRefreshInProgress = flag;
    refreshProgressDidChange();
}

void NetworkInfoViewController::refreshAction(const std::shared_ptr<pfui::Object> &)
{
    updateBoxViews(false);
    // A screen without a name refreshes all the same but reports nothing.
    if (const auto name = screenName())
        analyticsSendButtonPress(*name + RefreshEventSuffix);
}

bool NetworkInfoViewController::validateMenuItem(const std::shared_ptr<pfui::MenuItem> &item)
{
    // Items with another action, and a null item, are refused here, so a new menu command for this
    // screen must be added to this test.
    if (!item || item->action() != RefreshAction)
        return false;
    return !m_ipRefreshInProgress && !m_ipv6RefreshInProgress && !m_ispRefreshInProgress;
}
