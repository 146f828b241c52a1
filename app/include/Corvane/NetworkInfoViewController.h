#pragma once

#include <Corvane/NetworkViewController.h>
#include <CorvaneCommon/InterfaceIconSet.h>

#include <Kestrane/CoalescedLookup.h>
#include <Kestrane/KRInterface.h>
#include <Kestrane/KRSpeedMonitor.h>

#include <Lumenkit/LMBarButton.h>
#include <Lumenkit/LMBoxViewContainer.h>
#include <Lumenkit/LMListBoxView.h>
#include <Lumenkit/LMLogoView.h>

#include <pf/Error.h>
#include <pf/NotificationToken.h>
#include <pf/Timer.h>
#include <pfui/Image.h>
#include <pfui/MenuItem.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace pf {
class NumberFormatter;
}

// The network information tab: titled key/value boxes in columns, one for
// the Internet connection, one for Wi-Fi and one per other interface, with
// the traffic totals, live speeds and public addresses.
//
// While shown, the boxes are rebuilt every 5 s (a periodic rebuild sets the
// container's list of boxes again only when a box now shows another link,
// or another number of rows), on the Wi-Fi and reachability notifications
// and on Refresh; SENT and RECEIVED of every active interface take the
// speed of the last sample once a second. A rebuild while the Internet is
// reachable looks up the provider, the public IPv4 and IPv6 addresses (a
// rebuild while those run has them looked up once more when they end); a
// failed IPv4 lookup is retried after 1, 2, 4, 8, 16, then 30 s, with at
// most one retry pending, and none once the screen is hidden.
//
// The interface file connects the outlets "logoView", "boxContainer" and
// "refreshBarButton" and sends the button's "refreshAction:" here. Header
// icons are the images "GlobeIcon", "WiFiIcon", "BluetoothIcon",
// "ThunderboltIcon", "BridgeIcon" and "EthernetIcon"; a missing one is an
// empty picture of that name.
//
// Main thread only.
class NetworkInfoViewController : public NetworkViewController
{
public:
    // The key of the Internet box in allListViews() and activeIterfaces().
    static constexpr const char *IP_LIST_VIEW = "$internet$";
    // The key of an interface's box there: its name, except for a link
    // named like the Internet box's key, whose key gets a blank (which no
    // link name holds) added.
    static std::string interfaceKey(const std::string &name);

    using ListViews = std::map<std::string, std::shared_ptr<LMListBoxView>>;
    // Runs the work on the main queue after the delay: the retries of the
    // public IPv4 lookup go through it (tests put a recorder in its place).
    using RetryScheduler = std::function<void(double seconds, std::function<void()> work)>;

    explicit NetworkInfoViewController(const pfui::Coder &coder);
    ~NetworkInfoViewController() override;

    static pfui::MethodTable &methodTable();
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }

    std::optional<std::string> userActivityType() const override;
    std::optional<std::string> screenName() const override;

    std::shared_ptr<LMLogoView> logoView() const { return m_logoView.lock(); }
    void setLogoView(const std::shared_ptr<LMLogoView> &view) { m_logoView = view; }
    std::shared_ptr<LMBoxViewContainer> boxContainer() const { return m_boxContainer.lock(); }
    void setBoxContainer(const std::shared_ptr<LMBoxViewContainer> &container)
    {
        m_boxContainer = container;
    }
    std::shared_ptr<LMBarButton> refreshBarButton() const { return m_refreshBarButton.lock(); }
    void setRefreshBarButton(const std::shared_ptr<LMBarButton> &button)
    {
        m_refreshBarButton = button;
    }

    const InterfaceIconSet &icons() const { return m_icons; }

    const std::shared_ptr<LMListBoxView> &internetListView() const { return m_internetListView; }
    const std::shared_ptr<LMListBoxView> &wifiListView() const { return m_wifiListView; }
    const std::vector<std::shared_ptr<LMListBoxView>> &otherListViews() const
    {
        return m_otherListViews;
    }
    const ListViews &allListViews() const { return m_allListViews; }
    const std::map<std::string, bool> &activeIterfaces() const { return m_activeIterfaces; }
    const std::unordered_map<std::string, std::string> &infoCache() const { return m_infoCache; }

    // Rebuilds every box; `periodic` only from the 5-s timer.
    virtual void updateBoxViews(bool periodic);
    virtual pfui::Image headerImageForInterface(const KRInterface &interface) const;
    // Caches the given speeds and totals of the interface and, with
    // updateRows, writes its SENT and RECEIVED rows.
    virtual void updateTrafficValues(const KRInterface &interface,
                                     std::optional<std::uint64_t> speedIn,
                                     std::optional<std::uint64_t> speedOut,
                                     std::optional<std::uint64_t> dataOut,
                                     std::optional<std::uint64_t> dataIn, bool updateRows);

    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidDisappear() override;

    virtual void startAutoupdate();
    virtual void stopAutoupdate();
    virtual void autoupdate();
    virtual void startSpeedMonitor();
    virtual void stopSpeedMonitor();
    virtual void speedMonitorUpdate();
    virtual void registerForNotifications();
    virtual void unregisterForNotifications();
    virtual void updateAsyncInfos();
    virtual void startRefreshIndicator();
    virtual void stopRefreshIndicator();
    virtual void refreshProgressDidChange();
    virtual void refreshAction(const std::shared_ptr<pfui::Object> &sender);
    // Refresh while no lookup runs; nothing else (Stop included).
    virtual bool validateMenuItem(const std::shared_ptr<pfui::MenuItem> &item);

    bool ipRefreshInProgress() const { return m_ipRefreshInProgress; }
    bool ipv6RefreshInProgress() const { return m_ipv6RefreshInProgress; }
    bool ispRefreshInProgress() const { return m_ispRefreshInProgress; }
    // Each setter runs refreshProgressDidChange().
    void setIpRefreshInProgress(bool flag);
    void setIpv6RefreshInProgress(bool flag);
    void setIspRefreshInProgress(bool flag);

    double autoUpdateInterval() const { return m_autoUpdateInterval; }
    double speedMonitorInterval() const { return m_speedMonitorInterval; }
    const std::shared_ptr<pf::Timer> &autoUpdateTimer() const { return m_autoUpdateTimer; }
    const std::shared_ptr<pf::Timer> &speedMonitorTimer() const { return m_speedMonitorTimer; }
    const std::shared_ptr<KRSpeedMonitor> &speedMonitor() const { return m_speedMonitor; }
    bool observingNotifications() const;
    std::int64_t asyncInfosRetries() const { return m_asyncInfosRetries; }
    bool retryPending() const { return m_retryPending; }

    void setRetryScheduler(RetryScheduler scheduler) { m_retryScheduler = std::move(scheduler); }

private:
    using Rows = LMBaseListBoxView::Rows;
    struct RebuildContext;

    const pf::NumberFormatter &numberFormatter();

    std::string cached(const std::string &key) const;
    // False when the Wi-Fi device has no interface in the list: no box then.
    bool fillWiFiBox(Rows &rows, RebuildContext &context);
    void fillInterfaceBox(Rows &rows, RebuildContext &context, const KRInterface &interface,
                          std::size_t index);
    void addTrafficRows(Rows &rows, RebuildContext &context, const KRInterface &interface) const;
    using Arrival = void (NetworkInfoViewController::*)(const std::optional<std::string> &);
    // A handler that passes the answer on to `arrive` only while the lookup
    // it answers is the newest of its kind, whose generation it counts.
    std::function<void(const std::optional<std::string> &, const pf::OptError &)>
    newestAnswerOnly(std::uint64_t NetworkInfoViewController::*generation, Arrival arrive);
    void ispDidArrive(const std::optional<std::string> &name);
    void ipDidArrive(const std::optional<std::string> &answer);
    void ipv6DidArrive(const std::optional<std::string> &answer);
    void scheduleRetry();
    void cancelRetry();

    std::weak_ptr<LMLogoView> m_logoView;
    std::weak_ptr<LMBoxViewContainer> m_boxContainer;
    std::weak_ptr<LMBarButton> m_refreshBarButton;

    InterfaceIconSet m_icons;

    std::shared_ptr<LMListBoxView> m_internetListView;
    std::shared_ptr<LMListBoxView> m_wifiListView;
    std::vector<std::shared_ptr<LMListBoxView>> m_otherListViews;
    ListViews m_allListViews;
    std::map<std::string, bool> m_activeIterfaces;
    // A shown box with what decides its place and height: the link it
    // shows (by its key in allListViews()) and its number of rows.
    struct ShownBox
    {
        const LMListBoxView *box;
        std::string key;
        std::size_t rows;
        bool operator==(const ShownBox &) const = default;
    };
    // In the container's order, as of the last rebuild; the next one is
    // gathered in the other, whose storage is reused.
    std::vector<ShownBox> m_shownBoxes;
    std::vector<ShownBox> m_nextShownBoxes;
    // Looked up several times for every link on every rebuild and tick, by
    // keys that share the link's name as a prefix: hashed, not ordered.
    std::unordered_map<std::string, std::string> m_infoCache;
    std::unique_ptr<pf::NumberFormatter> m_numberFormatter;
    // Counters as the formatter writes them, kept while its locale holds.
    std::unordered_map<std::uint64_t, std::string> m_numberTexts;

    std::shared_ptr<pf::Timer> m_autoUpdateTimer;
    double m_autoUpdateInterval = 5.0;
    std::shared_ptr<KRSpeedMonitor> m_speedMonitor;
    std::shared_ptr<pf::Timer> m_speedMonitorTimer;
    double m_speedMonitorInterval = 1.0;
    std::optional<pf::NotificationToken> m_wifiInfoObserver;
    std::optional<pf::NotificationToken> m_ipInfoObserver;
    std::int64_t m_asyncInfosRetries = 0;
    bool m_ipRefreshInProgress = false;
    bool m_ipv6RefreshInProgress = false;
    bool m_ispRefreshInProgress = false;
    // One per lookup kind, counting the lookups asked for: an answer to an
    // older one than the last is dropped, as the refresh state follows the
    // newest.
    std::uint64_t m_ispLookupGeneration = 0;
    std::uint64_t m_ipLookupGeneration = 0;
    std::uint64_t m_ipv6LookupGeneration = 0;
    // One lookup of each kind in flight, and one follow-up for however many
    // rebuilds asked while it ran.
    CoalescedLookup m_ispLookup;
    CoalescedLookup m_ipLookup;
    CoalescedLookup m_ipv6Lookup;

    RetryScheduler m_retryScheduler;
    bool m_retryPending = false;
    // A retry runs only while this still has the value it had when the
    // retry was scheduled.
    std::uint64_t m_retryGeneration = 0;
};
