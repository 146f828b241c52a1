/*
 * Builds the network information screen from list boxes: one for the internet connection and
 * overall totals, one for Wi-Fi and one for each other interface. updateBoxViews runs a rebuild,
 * filling a single row buffer for one box after another and giving the container a new list only
 * when needed. Traffic texts pass through m_infoCache: updateTrafficValues writes them and
 * addTrafficRows reads them, so the write has to come first. m_allListViews maps keys to boxes,
 * which lets traffic rows be updated without a full rebuild.
 */
#include <Corvane/AppHelpers.h>
#include <Corvane/NetworkInfoViewController.h>

#include <Kestrane/IPInfo.h>
#include <Kestrane/KRInterfaceManager.h>
#include <Kestrane/KRWiFiManager.h>

#include <pf/DispatchQueue.h>
#include <pf/NumberFormatter.h>
#include <pfui/ScrollView.h>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <unordered_map>

namespace {

// Only a reservation, not a limit. The Wi-Fi box with power on needs 19 rows; the internet box
// needs 9 plus one for each DNS server.
constexpr std::size_t RowCapacity = 30;
// Stands in for a value that m_infoCache does not hold.
constexpr const char *Placeholder = "---";
// One more column of boxes for every this much width, up to MaxColumns.
constexpr double ColumnWidth = 500.0;
constexpr long MaxColumns = 3;
// Past this many remembered counter texts the memory starts afresh.
constexpr std::size_t NumberTextCapacity = 4096;

std::string bytesText(std::uint64_t count)
{
    return unsignedByteCountText(count);
}

// Replaces the box's rows unless they read the same: setting rows reloads
// and repaints the whole list, which most boxes do not need every 5 s.
void showRows(LMListBoxView &box, const LMBaseListBoxView::Rows &rows)
{
    const auto &current = box.rows();
    // The four-iterator form also compares lengths, so an added or removed row counts as a change.
    // Keys and values are compared because each rebuild makes new row objects.
    const bool same = std::equal(current.begin(), current.end(), rows.begin(), rows.end(),
                                 [](const auto &a, const auto &b) {
                                     return a->key() == b->key() && a->value() == b->value();
                                 });
    if (!same)
        box.setRows(rows);
}

} // namespace

// What one rebuild shares between its boxes: the number formatter and the
// row labels, each label translated once rather than once per box.
struct NetworkInfoViewController::RebuildContext
{
    // Refers to the controller's own formatter, which numberFormatter() may replace, so a context
    // must not outlive the rebuild it was made for.
    const pf::NumberFormatter &formatter;
    // Most counters read the same from one rebuild to the next, and the
    // formatter's work is most of a rebuild's formatting.
    std::unordered_map<std::uint64_t, std::string> &numberTexts;
    // The keys are views, not copies, so a label passed to addRow must outlive the context. String
    // literals do.
    std::unordered_map<std::string_view, std::string> labels;

    // Returns a reference into the map. It stays good while entries are added, but not once a
    // later call clears the map, so use or copy it promptly.
    const std::string &number(std::uint64_t value)
    {
        auto it = numberTexts.find(value);
        if (it != numberTexts.end())
            return it->second;
        // Checked before the insertion, so the map never grows beyond its capacity here: with 4096
        // texts held, a new value empties it and becomes the only entry.
        if (numberTexts.size() >= NumberTextCapacity)
            numberTexts.clear();
        return numberTexts.emplace(value, formatter.stringFromNumber(value)).first->second;
    }
    std::string pairText(std::uint64_t up, std::uint64_t down)
    {
        return "\u2B06 " + number(up) + ", \u2B07 " + number(down);
    }

    // The translated label becomes the row's key, so later lookups by key must use the translated
    // text too.
    void addRow(Rows &rows, const char *label, std::string value)
    {
        auto it = labels.find(label);
        if (it == labels.end())
            it = labels.emplace(label, localizedString(label)).first;
        rows.push_back(pfui::make<LMListRow>(it->second, std::move(value)));
    }
    // The rows every box ends with, from the interface's (or the sum's)
    // counters.
    void addCounterRows(Rows &rows, const KRInterfaceStats &stats)
    {
        addRow(rows, "PACKETS", pairText(stats.sentPackets(), stats.receivedPackets()));
        addRow(rows, "ERRORS", pairText(stats.outErrors(), stats.inErrors()));
        addRow(rows, "COLLISIONS", number(stats.collisions()));
    }
};

NetworkInfoViewController::NetworkInfoViewController(const pfui::Coder &coder)
    : NetworkViewController(coder)
    , m_internetListView(LMBoxView::initWithTitle<LMListBoxView>("Internet"))
    , m_wifiListView(LMBoxView::initWithTitle<LMListBoxView>("Wi-Fi"))
    , m_speedMonitor(KRSpeedMonitor::create())
{
    // Kept as a replaceable function, so delayed work can be scheduled some other way. By default
    // it runs on the main queue after the given number of seconds.
    m_retryScheduler = [](double seconds, std::function<void()> work) {
        pf::DispatchQueue::main()->after(seconds, std::move(work));
    };
}

NetworkInfoViewController::~NetworkInfoViewController()
{
    // Either timer may be null if it was never started. Both are invalidated before monitoring
    // stops.
    if (m_autoUpdateTimer)
        m_autoUpdateTimer->invalidate();
    if (m_speedMonitorTimer)
        m_speedMonitorTimer->invalidate();
    m_speedMonitor->stopMonitoring();
}

std::optional<std::string> NetworkInfoViewController::userActivityType() const
{
    return std::string(NetworkInfoActivityType);
}

std::optional<std::string> NetworkInfoViewController::screenName() const
{
    return std::string("Network Info Tab");
}

void NetworkInfoViewController::viewDidLoad()
{
    NetworkViewController::viewDidLoad();
    m_internetListView->setHeaderImage(m_icons.internet());
    m_wifiListView->setHeaderImage(m_icons.wifi());
    if (const auto container = boxContainer()) {
        container->setColumnsBreakpoint(ColumnWidth);
        container->setMaxNumberOfColumns(MaxColumns);
        // The screen's themed background shows between the boxes.
        if (const auto clip = container->superview()) {
            // The scroll view is expected two levels above the container. With any other view
            // there, the cast gives null and the background setting is left alone.
            if (auto scroll = std::dynamic_pointer_cast<pfui::ScrollView>(clip->superview()))
                scroll->setDrawsBackground(false);
        }
    }
    startUserActivity();
}

// Made anew only when the user's number locale changed: making one costs
// more than the rest of a rebuild's formatting.
const pf::NumberFormatter &NetworkInfoViewController::numberFormatter()
{
    const std::string locale = pf::NumberFormatter::currentLocaleIdentifier();
    if (!m_numberFormatter || m_numberFormatter->localeIdentifier() != locale) {
        m_numberFormatter = std::make_unique<pf::NumberFormatter>(locale);
        // The remembered texts follow the old locale's style, such as "1,234" where the new one
        // writes "1.234", so they must go with the old formatter.
        m_numberTexts.clear();
    }
    return *m_numberFormatter;
}

std::string NetworkInfoViewController::cached(const std::string &key) const
{
    // Uses find rather than operator[], so asking for a missing key does not add an empty entry
    // that would later hide the placeholder.
    const auto it = m_infoCache.find(key);
    return it == m_infoCache.end() ? std::string(Placeholder) : it->second;
}

// Pass periodic as true for a timed refresh: unchanged reachability then skips updateAsyncInfos,
// and an unchanged set of boxes skips the container's layout. With false, the container is always
// given the boxes, and the async update runs whenever the network is reachable.
void NetworkInfoViewController::updateBoxViews(bool periodic)
{
    Rows rows;
    rows.reserve(RowCapacity);
    std::vector<std::shared_ptr<LMBoxView>> shown;
    m_allListViews.clear();
    m_nextShownBoxes.clear();

    const auto interfaces = KRInterfaceManager::sharedManager();
    const auto wifi = KRWiFiManager::sharedManager();
    // Without both managers the container keeps the boxes it has, but m_allListViews is already
    // empty, so updateTrafficValues finds no box until a rebuild succeeds.
    if (!interfaces || !wifi)
        return;
    // Both refreshes come before the interface list, totals and Wi-Fi values are read below.
    interfaces->refresh();
    wifi->refresh();

    const auto sorted = interfaces->sortedInterfaces();
    // numberFormatter() also drops number texts of an old locale, so it has to run before the
    // first number is formatted.
    RebuildContext context {numberFormatter(), m_numberTexts, {}};
    const KRInterfaceStats totals = interfaces->aggregatedStatsForInterfaces(sorted);
    const auto info = IPInfo::sharedInstance();
    const std::vector<std::string> dnsServers = info->getDNSServers();
    const std::string status
        = info->getCurrentNetworkReachabilityStatusString().value_or("Unknown");
    // Decides more than the status text: in any other state the box leaves out the ISP, address
    // and DNS rows but still shows the totals.
    const bool reachable
        = info->getCurrentNetworkReachabilityStatus() == NetworkReachabilityStatusReachableViaWiFi;

    context.addRow(rows, "STATUS", localizedString(status));
    if (reachable) {
        // These three rows read "---" until the cache has an entry for them.
        context.addRow(rows, "ISP", cached("internet.isp"));
        context.addRow(rows, "IP", cached("internet.ip"));
        context.addRow(rows, "IPv6", cached("internet.ipv6"));
        // Numbered from 1, so two servers give "DNS 1" and "DNS 2". These labels bypass addRow and
        // are not translated.
        for (std::size_t i = 0; i < dnsServers.size(); ++i)
            rows.push_back(pfui::make<LMListRow>("DNS " + std::to_string(i + 1), dnsServers[i]));
    }
    context.addRow(rows, "SENT", bytesText(totals.sentBytes()));
    context.addRow(rows, "RECEIVED", bytesText(totals.receivedBytes()));
    context.addCounterRows(rows, totals);

    const auto previous = m_activeIterfaces.find(IP_LIST_VIEW);
    // Must be worked out before the next statement overwrites the stored state. On the first
    // rebuild there is no entry, which counts as changed.
    const bool internetUnchanged
        = previous != m_activeIterfaces.end() && previous->second == reachable;
    m_activeIterfaces[IP_LIST_VIEW] = reachable;
    showRows(*m_internetListView, rows);
    shown.push_back(m_internetListView);
    m_allListViews[IP_LIST_VIEW] = m_internetListView;
    // The row count is part of the comparison because it affects a box's height. It must be
    // recorded now, as filling the next box clears the shared buffer.
    m_nextShownBoxes.push_back({m_internetListView.get(), IP_LIST_VIEW, rows.size()});

    // Going from unreachable to reachable triggers an update even on a periodic rebuild; staying
    // reachable does so only when periodic is false.
    if (reachable && !(internetUnchanged && periodic))
        updateAsyncInfos();

    const bool wifiAvailable = wifi->available();
    if (wifiAvailable && fillWiFiBox(rows, context))
        shown.push_back(m_wifiListView);

    // Counts the boxes in use, not the interfaces seen: skipping the Wi-Fi interface leaves no
    // gap. It rises by one at a time, so fillInterfaceBox never has to add more than one box.
    std::size_t used = 0;
    for (const auto &interface : sorted) {
        // Wi-Fi already has its own box. When Wi-Fi is unavailable nothing is skipped here.
        if (wifiAvailable && interface->bsdName() == wifi->bsdName())
            continue;
        fillInterfaceBox(rows, context, *interface, used);
        shown.push_back(m_otherListViews[used]);
        ++used;
    }

    // Most periodic rebuilds change texts only, and leave the container's
    // list and layout, which cost more than the rest, as they are. Boxes
    // are reused by position: a link that came or went moves the others
    // into other boxes, of other heights.
    const bool sameBoxes = m_nextShownBoxes == m_shownBoxes;
    m_shownBoxes.swap(m_nextShownBoxes);
    const auto container = boxContainer();
    if (!container)
        return;
    if (!periodic || !sameBoxes)
        container->setBoxViews(std::move(shown));
}

// Returns false before touching the rows or any map, so the caller can simply leave the box out.
bool NetworkInfoViewController::fillWiFiBox(Rows &rows, RebuildContext &context)
{
    const auto wifi = KRWiFiManager::sharedManager();
    const auto interface = KRInterfaceManager::sharedManager()->interfaceByName(wifi->bsdName());
    // A Wi-Fi device the interface list does not hold (yet) gets no box;
    // the other boxes are still rebuilt.
    if (!interface)
        return false;
    const bool powerOn = wifi->powerOn();
    // Runs before addTrafficRows, which reads the texts cached here. The missing speeds leave
    // earlier ones in place, and the final false skips updating rows that are about to be built
    // anyway. Note the order: speeds go in then out, byte counts out then in.
    updateTrafficValues(*interface, std::nullopt, std::nullopt, interface->stats().sentBytes(),
                        interface->stats().receivedBytes(), false);

    rows.clear();
    context.addRow(rows, "ACTIVE", localizedString(powerOn ? "YES" : "NO"));
    // With the power off these 11 rows are dropped and 8 remain, so switching Wi-Fi on or off
    // changes the recorded row count and the container is given the boxes again.
    if (powerOn) {
        context.addRow(rows, "SSID", placeholderIfMissing(wifi->ssid()));
        context.addRow(rows, "BSSID", placeholderIfMissing(wifi->bssid()));
        context.addRow(rows, "IP", placeholderIfMissing(interface->IPAddress()));
        context.addRow(rows, "GATEWAY", placeholderIfMissing(interface->gatewayAddress()));
        context.addRow(rows, "MASK", placeholderIfMissing(interface->subnetMask()));
        context.addRow(rows, "SECURITY", wifi->security());
        context.addRow(rows, "CHANNEL", wifi->wlanChannel());
        context.addRow(rows, "RSSI", wifi->rssiValue());
        context.addRow(rows, "NOISE", wifi->noiseMeasurement());
        context.addRow(rows, "Tx RATE", wifi->transmitRate());
        context.addRow(rows, "PHY", wifi->activePHYMode());
    }
    context.addRow(rows, "INTERFACE", placeholderIfMissing(wifi->bsdName()));
    context.addRow(rows, "MAC", placeholderIfMissing(wifi->hardwareAddress()));
    addTrafficRows(rows, context, *interface);

    const std::string key = interfaceKey(*interface->bsdName());
    m_activeIterfaces[key] = powerOn;
    showRows(*m_wifiListView, rows);
    m_allListViews[key] = m_wifiListView;
    m_nextShownBoxes.push_back({m_wifiListView.get(), key, rows.size()});
    return true;
}

void NetworkInfoViewController::fillInterfaceBox(Rows &rows, RebuildContext &context,
                                                 const KRInterface &interface, std::size_t index)
{
    // Boxes are made on demand and kept for reuse; those beyond the number in use are just not
    // shown. One push is enough only because index is never more than the current size.
    if (m_otherListViews.size() <= index)
        m_otherListViews.push_back(LMBoxView::initWithTitle<LMListBoxView>(""));
    const auto &box = m_otherListViews[index];
    const std::string name = interface.bsdName().value_or(std::string());
    // Set only when they differ: each setter redraws the header.
    const std::string title = interface.displayName().value_or(name);
    if (box->title() != title)
        box->setTitle(title);
    const pfui::Image icon = headerImageForInterface(interface);
    if (!(box->headerImage() == icon))
        box->setHeaderImage(icon);
    // As for Wi-Fi, the cached traffic texts must be renewed before the rows are built from them.
    updateTrafficValues(interface, std::nullopt, std::nullopt, interface.stats().sentBytes(),
                        interface.stats().receivedBytes(), false);

    const bool active = interface.active();
    rows.clear();
    context.addRow(rows, "ACTIVE", yesNoText(active));
    // An active interface has 13 rows and an inactive one 9, so a change of state also leads to a
    // new layout.
    if (active) {
        context.addRow(rows, "IP", placeholderIfMissing(interface.IPAddress()));
        context.addRow(rows, "GATEWAY", placeholderIfMissing(interface.gatewayAddress()));
        context.addRow(rows, "MASK", placeholderIfMissing(interface.subnetMask()));
        context.addRow(rows, "MTU", context.number(interface.mtu()));
    }
    context.addRow(rows, "INTERFACE", placeholderIfMissing(interface.bsdName()));
    context.addRow(rows, "TYPE", placeholderIfMissing(interface.type()));
    context.addRow(rows, "MAC", placeholderIfMissing(interface.hwAddress()));
    addTrafficRows(rows, context, interface);

    const std::string key = interfaceKey(name);
    m_activeIterfaces[key] = active;
    showRows(*box, rows);
    m_allListViews[key] = box;
    m_nextShownBoxes.push_back({box.get(), key, rows.size()});
}

// IP_LIST_VIEW is the internet box's own key. An interface of the same name gets a trailing space,
// so it cannot replace that box's entries in m_allListViews and m_activeIterfaces. Cache entries
// use the plain name instead.
std::string NetworkInfoViewController::interfaceKey(const std::string &name)
{
    return name == IP_LIST_VIEW ? name + " " : name;
}

void NetworkInfoViewController::addTrafficRows(Rows &rows, RebuildContext &context,
                                               const KRInterface &interface) const
{
    // updateTrafficValues stores nothing for an interface without a BSD name, so its SENT and
    // RECEIVED rows fall back to the placeholder.
    const std::string name = interface.bsdName().value_or(std::string());
    context.addRow(rows, "SENT", cached(name + ".sent"));
    context.addRow(rows, "RECEIVED", cached(name + ".received"));
    context.addCounterRows(rows, interface.stats());
}

// Stores whichever values are given, then joins them into the texts the rows show. A missing value
// keeps its last stored text, so speeds and byte counts can arrive in separate calls.
void NetworkInfoViewController::updateTrafficValues(const KRInterface &interface,
                                                    std::optional<std::uint64_t> speedIn,
                                                    std::optional<std::uint64_t> speedOut,
                                                    std::optional<std::uint64_t> dataOut,
                                                    std::optional<std::uint64_t> dataIn,
                                                    bool updateRows)
{
    if (!interface.bsdName())
        return;
    const std::string &name = *interface.bsdName();
    if (speedIn)
        m_infoCache[name + ".speed.in"] = bytesText(*speedIn) + "/s";
    if (speedOut)
        m_infoCache[name + ".speed.out"] = bytesText(*speedOut) + "/s";
    if (dataIn)
        m_infoCache[name + ".data.in"] = bytesText(*dataIn);
    if (dataOut)
        m_infoCache[name + ".data.out"] = bytesText(*dataOut);
    // Only an active interface shows a speed. If the stored data text is "5 MB" and no speed has
    // been stored, the row reads "--- | 5 MB"; when inactive it reads "5 MB".
    if (interface.active()) {
        m_infoCache[name + ".received"]
            = cached(name + ".speed.in") + " | " + cached(name + ".data.in");
        m_infoCache[name + ".sent"]
            = cached(name + ".speed.out") + " | " + cached(name + ".data.out");
    } else {
        m_infoCache[name + ".received"] = cached(name + ".data.in");
        m_infoCache[name + ".sent"] = cached(name + ".data.out");
    }
    if (!updateRows)
        return;
    // Looks up by interfaceKey, the same key the rebuild stored. An interface with no box in the
    // current map keeps its new texts in the cache for the next rebuild.
    const auto box = m_allListViews.find(interfaceKey(name));
    if (box == m_allListViews.end())
        return;
    // Rows are keyed by their translated label, so the plain English word would not match in
    // another language.
    box->second->updateRowWithKey(localizedString("RECEIVED"), cached(name + ".received"));
    box->second->updateRowWithKey(localizedString("SENT"), cached(name + ".sent"));
}

pfui::Image NetworkInfoViewController::headerImageForInterface(const KRInterface &interface) const
{
    return m_icons.imageForInterface(interface);
}
