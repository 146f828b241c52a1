/*
 * Fills the widget's two tables: Internet status, public addresses and traffic totals in one, the
 * details of a chosen interface in the other. A refresh re-reads the managers, rebuilds both row
 * maps, starts the lookups and reloads the lines that changed; while the view is shown, a
 * repeating timer updates speeds and totals. Both routes look the chosen interface up again by
 * name through followSelectedInterface(). Lookup answers come later, carrying a generation number
 * by which outdated ones are dropped. The tables read their text back from the row maps, so a map
 * is written before its lines are reloaded.
 */
#include <Tidewatch/SingleValueRow.h>
#include <Tidewatch/TidewatchClasses.h>
#include <Tidewatch/TodayViewController.h>

#include <CorvaneCommon/Texts.h>

#include <Kestrane/IPInfo.h>
#include <Kestrane/KRInterfaceManager.h>
#include <Kestrane/KRWiFiManager.h>

#include <pf/DispatchQueue.h>
#include <pf/Log.h>
#include <pf/NotificationCenter.h>
#include <pf/RunLoop.h>
#include <pf/Strings.h>
#include <pf/UserDefaults.h>
#include <pfui/Font.h>
#include <pfui/InterfaceFile.h>
#include <pfui/MenuItem.h>
#include <pfui/ObjectArgument.h>
#include <pfui/Pasteboard.h>

#include <QString>
#include <QTextBoundaryFinder>

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <set>

namespace {

constexpr const char *Placeholder = "---";
constexpr const char *NoIPv6Placeholder = "N/A";
constexpr const char *SentLabel = "\u2B06";
constexpr const char *ReceivedLabel = "\u2B07";
constexpr const char *Separator = " | ";
constexpr double RightMargin = 8.0;
// Longest public value shown; anything longer is not an answer.
constexpr std::size_t MaxAnswerLength = 256;
// These are positions in internetRowKeys(), where status is 0, dns is 4 and received is 6. They
// name the lines for partial reloads, so a change to that list's order has to be made here too.
constexpr long IspRow = 1;
constexpr long IPRow = 2;
constexpr long IPv6Row = 3;
constexpr long InternetSentRow = 5;
constexpr long InternetReceivedRow = 6;
const pfui::Color OddRowTint = pfui::Color::fromWhite(1.0, 0.05);

std::string bytesText(std::uint64_t count)
{
    return unsignedByteCountText(count);
}

// Characters as a reader counts them (a flag, a family of joined emoji or
// an accented letter is one): the text's grapheme clusters.
long perceivedLength(const std::string &text)
{
    const QString string = QString::fromStdString(text);
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, string);
    long count = 0;
    // The finder starts at position 0, so each successful step ends one cluster: "abc" stops at 1,
    // 2 and 3 and counts 3, while an empty text counts 0.
    while (clusters.toNextBoundary() != -1)
        ++count;
    return count;
}

// The value font by the text's length: made once each, as every line view
// takes one at every reload.
const pfui::Font &valueFont(const std::string &text)
{
    static const pfui::Font small = pfui::Font::systemFontOfSize(9.0);
    static const pfui::Font medium = pfui::Font::systemFontOfSize(10.0);
    static const pfui::Font regular = pfui::Font::systemFontOfSize(11.0);
    const long length = perceivedLength(text);
    // The larger limit is tested first. A 15-character IPv4 address keeps 11 points, a
    // 17-character hardware address gets 10, and a fully written IPv6 address of 39 gets 9.
    if (length >= 22)
        return small;
    if (length >= 17)
        return medium;
    return regular;
}

// Only a single line of reasonable length may stand in a row (an address
// row's answer is an address of its family by then).
bool acceptableAnswer(const std::string &value)
{
    // The limit is in bytes, not in characters as perceivedLength() counts them: 256 bytes pass
    // and 257 do not.
    return !value.empty() && value.size() <= MaxAnswerLength
        && value.find_first_of("\r\n") == std::string::npos;
}

std::string interfaceTitle(const KRInterface &interface)
{
    // A display name "Wi-Fi" on "wlan0" gives "Wi-Fi (wlan0)"; with a missing or empty display
    // name the title is just "wlan0".
    const std::string bsd = interface.bsdName().value_or(std::string());
    if (interface.displayName() && !interface.displayName()->empty())
        return *interface.displayName() + " (" + bsd + ")";
    return bsd;
}

std::shared_ptr<pf::Timer> commonModesTimer(double interval, pf::Timer::Callback callback)
{
    // The timer repeats until it is invalidated, so the caller has to keep the returned pointer to
    // be able to stop it.
    auto timer = pf::Timer::create(interval, true, std::move(callback));
    pf::RunLoop::main()->addSource(timer, pf::kRunLoopCommonModes);
    return timer;
}

// Reloads the lines whose text changed since `before`; every line when the
// table shows other lines (another key list, or none loaded yet). A line's
// view only ever shows its row, so an unchanged row keeps its view.
void reloadChangedRows(pfui::TableView &table, const std::vector<std::string> &keys, bool sameKeys,
                       const RowMap &before, const RowMap &after)
{
    // The row count alone cannot tell the lists apart: the Wi-Fi list and the other interfaces'
    // list both have nine keys. That is why the caller has to say whether the keys are the same.
    if (!sameKeys || table.numberOfRows() != static_cast<long>(keys.size())) {
        table.reloadData();
        return;
    }
    std::set<long> changed;
    for (std::size_t row = 0; row < keys.size(); ++row) {
        const auto old = before.find(keys[row]);
        const auto now = after.find(keys[row]);
        // A row is unchanged when it is missing from both maps, or present in both with equal
        // contents. A key that appears or vanishes counts as a change.
        const bool same = old == before.end() ? now == after.end()
                                              : now != after.end() && old->second == now->second;
        if (!same)
            changed.insert(static_cast<long>(row));
    }
    if (!changed.empty())
        table.reloadDataForRowIndexes(changed, {0});
}

void setValue(RowMap &rows, const std::string &key, const std::string &text)
{
    // Only rows already in the map are changed, so a late answer cannot create a line that has no
    // label.
    const auto entry = rows.find(key);
    if (entry != rows.end())
        entry->second.value = text;
}

} // namespace

TodayViewController::TodayViewController()
{
    // Makes the list readable under the same key for which setInterfaces() announces changes.
    setValueGetter(InterfacesKey, [this] { return std::any(m_interfaces); });
}

TodayViewController::TodayViewController(const pfui::Coder &coder) : pfui::ViewController(coder)
{
    setValueGetter(InterfacesKey, [this] { return std::any(m_interfaces); });
}

pfui::MethodTable &TodayViewController::methodTable()
{
    static pfui::MethodTable *table = [] {
        auto *t
            = new pfui::MethodTable("TodayViewController", &pfui::ViewController::methodTable());
        using Self = TodayViewController;
        using Args = pfui::MessageArguments;
        pfui::addOutletSetter(*t, "setInternetTableView:", &Self::m_internetTableView);
        pfui::addOutletSetter(*t, "setInterfaceTableView:", &Self::m_interfaceTableView);
        pfui::addOutletSetter(*t, "setInterfacePopUpBtn:", &Self::m_interfacePopUpBtn);
        pfui::addOutletSetter(*t, "setInterfaceImageView:", &Self::m_interfaceImageView);
        pfui::addInstanceMethod<Self>(
            *t, "interfaceChosen:", [](Self &self, const Args &) { self.popUpChoseItem(); });
        return t;
    }();
    return *table;
}

std::shared_ptr<TodayViewController> TodayViewController::fromInterfaceFile(pf::OptError &error)
{
    registerTidewatchInterfaceClasses();
    auto file = pfui::InterfaceFile::open(InterfaceFileName, error);
    return file ? file->instantiateAs<TodayViewController>(file->initialObjectName(), error)
                : nullptr;
}

TodayViewController::~TodayViewController()
{
    // The timer was also handed to the main run loop, so it is ended explicitly rather than left
    // to the release of this pointer.
    if (m_speedMonitorTimer)
        m_speedMonitorTimer->invalidate();
}

void TodayViewController::setSpeedMonitor(std::shared_ptr<KRSpeedMonitor> monitor)
{
    // The old monitor is stopped before it is let go. The new one is not started here;
    // startSpeedMonitor() does that when the view appears. It must not be null by then, as the
    // speed methods use it unchecked.
    if (m_speedMonitor)
        m_speedMonitor->stopMonitoring();
    m_speedMonitor = std::move(monitor);
}

void TodayViewController::setSelectedInterface(const std::shared_ptr<KRInterface> &interface)
{
    // Copied before anything else: popUpChoseItem() passes a reference into m_interfaces, and the
    // refresh that follows replaces that list.
    m_selectedInterface = interface;
    selectedInterfaceDidChange();
}

bool TodayViewController::observingNotifications() const
{
    // The token stays in its optional after unregisterForNotifications(), so its presence alone
    // would not show that it still observes.
    return m_ipInfoObserver && m_ipInfoObserver->isActive();
}

void TodayViewController::viewDidLoad()
{
    pfui::ViewController::viewDidLoad();
    pf::OptError error;
    auto rows = pfui::InterfaceFile::open(SingleValueRow::InterfaceFileName, error);
    if (!rows)
        pf::log::error("Tidewatch", "no table lines: %s", error->localizedDescription().c_str());
    for (const auto &table : {m_internetTableView, m_interfaceTableView}) {
        if (!table || !rows)
            continue;
        // The capture holds the opened file, so a new line is instantiated without opening it
        // again. If that fails the factory gives null, and viewForTableColumn() then returns no
        // view.
        table->registerViewFactory(RowIdentifier, [rows]() -> std::shared_ptr<pfui::View> {
            pf::OptError failure;
            return rows->instantiateAs<SingleValueRow>(rows->initialObjectName(), failure);
        });
    }
    // The selection comes last because restoring it ends in a full refresh, which fills the pop-up
    // button and reloads the tables; the factories and the title observer have to be in place by
    // then.
    observeInterfacesInPopUp();
    m_icons.setTemplate(true);
    restoreSelectedInterface();
}

void TodayViewController::viewWillAppear()
{
    pfui::ViewController::viewWillAppear();
    // The monitor is started ahead of the refresh, which already asks it for speeds.
    startSpeedMonitor();
    registerForNotifications();
    updateNetworkInfo();
}

void TodayViewController::viewDidDisappear()
{
    pfui::ViewController::viewDidDisappear();
    stopSpeedMonitor();
    unregisterForNotifications();
    // Answers still on their way belong to a refresh nobody sees.
    forgetLookups();
}

void TodayViewController::widgetPerformUpdate(const std::function<void(NCUpdateResult)> &completion)
{
    updateNetworkInfo();
    // The comparison is with the rows kept at the previous update request, not at the previous
    // refresh, so changes brought in by the timer or a notification count as well. The byte totals
    // are part of the rows, so traffic alone can give NewData. A lookup answer that arrives after
    // completion has been called is not part of this result.
    const bool changed
        = m_internetRows != m_answeredInternetRows || m_interfaceRows != m_answeredInterfaceRows;
    m_answeredInternetRows = m_internetRows;
    m_answeredInterfaceRows = m_interfaceRows;
    completion(changed ? NCUpdateResult::NewData : NCUpdateResult::NoData);
}

pfui::EdgeInsets TodayViewController::widgetMarginInsets(const pfui::EdgeInsets &proposed)
{
    // The host's proposal is kept except on the right, where 12 becomes 8.
    pfui::EdgeInsets insets = proposed;
    insets.right = RightMargin;
    return insets;
}

void TodayViewController::registerForNotifications()
{
    auto &center = pf::NotificationCenter::defaultCenter();
    // The observers hold the controller weakly: they do not keep it alive, and a notification that
    // comes after its end does nothing.
    std::weak_ptr<TodayViewController> weak = sharedAs<TodayViewController>();
    auto refresh = [weak](const pf::Notification &) {
        if (auto self = weak.lock())
            self->updateNetworkInfo();
    };
    // A new token ends the observation of the one it replaces, so a second
    // appearance does not refresh twice per change. The Wi-Fi manager posts
    // on its caller's thread; the refresh touches views.
    m_wifiInfoObserver.emplace(center.addObserver(KRWiFiManagerHasChangesNotification, nullptr,
                                                  pf::DispatchQueue::main(), refresh));
    m_ipInfoObserver.emplace(
        center.addObserver(IPInfoDidChangeNotification, nullptr, nullptr, refresh));
}

void TodayViewController::unregisterForNotifications()
{
    if (m_ipInfoObserver)
        m_ipInfoObserver->remove();
    if (m_wifiInfoObserver)
        m_wifiInfoObserver->remove();
}

void TodayViewController::restoreSelectedInterface()
{
    const auto manager = KRInterfaceManager::sharedManager();
    if (const auto stored
        = pf::UserDefaults::standardUserDefaults().stringForKey(PreferredInterfaceKey)) {
        // A stored name wins even when its link is absent now. The selection is then null, which
        // leaves the preference in place for followSelectedInterface() to pick up when the link
        // returns. Falling back to the first interface here would overwrite it.
        setSelectedInterface(manager->interfaceByName(*stored));
        return;
    }
    const auto sorted = manager->sortedInterfaces();
    // With nothing stored, the first sorted interface is chosen and, through
    // selectedInterfaceDidChange(), becomes the stored preference if its name can be kept.
    setSelectedInterface(sorted.empty() ? nullptr : sorted.front());
}

void TodayViewController::selectedInterfaceDidChange()
{
    const auto interface = m_selectedInterface;
    if (!interface) {
        // No choice means no Wi-Fi row list. The stored preference is not touched in this branch.
        m_selectedInterfaceIsWiFi = false;
        if (m_interfaceImageView)
            m_interfaceImageView->setImage(pfui::Image());
    } else {
        const auto wifiName = KRWiFiManager::sharedManager()->bsdName();
        // Both names have to be present: comparing the bare optionals would take two missing names
        // for a match.
        m_selectedInterfaceIsWiFi
            = wifiName && interface->bsdName() && *wifiName == *interface->bsdName();
        auto &defaults = pf::UserDefaults::standardUserDefaults();
        // A link's name may be any bytes, but the store keeps text only: a
        // name it cannot keep removes the entry rather than leave the choice
        // before it to come back at the next start.
        if (interface->bsdName() && pf::str::isValidUtf8(*interface->bsdName()))
            defaults.setObject(PreferredInterfaceKey, pf::Value(*interface->bsdName()));
        else
            defaults.removeObjectForKey(PreferredInterfaceKey);
        defaults.synchronize();
        if (m_interfaceImageView)
            m_interfaceImageView->setImage(headerImageForInterface(*interface));
    }
    // The Wi-Fi flag has to be settled before this call, as it decides which key list the refresh
    // writes and reloads.
    updateNetworkInfo();
}

void TodayViewController::updateHeight()
{
    double height = 0.0;
    for (const auto &table : {m_internetTableView, m_interfaceTableView}) {
        if (!table)
            continue;
        // The count is what the table holds now, so this runs after the reloads. The taller table
        // decides: with 7 and 9 lines and equal spacing, the height is 9 rows and 9 spacings plus
        // the header.
        const double lines = static_cast<double>(table->numberOfRows());
        height = std::max(height, lines * ROWS_HEIGHT + lines * table->intercellSpacing().height());
    }
    m_preferredContentSize = QSizeF(Width, height + HeaderHeight);
}

void TodayViewController::updateNetworkInfo()
{
    const auto manager = KRInterfaceManager::sharedManager();
    const auto wifi = KRWiFiManager::sharedManager();
    // Both managers are refreshed before anything is read from them, so the list, the choice and
    // the totals below come from the same refresh.
    manager->refresh();
    wifi->refresh();
    // The order matters: first the new list, then the choice looked up again by name, then the
    // pop-up's index, which is computed from both.
    setInterfaces(manager->sortedInterfaces());
    followSelectedInterface();
    showSelectionInPopUp();
    const std::vector<std::string> *shownInterfaceKeys = m_shownInterfaceKeys;
    RowMap interfaceBefore;
    RowMap internetBefore;
    // The swap keeps the old rows for the comparison below and leaves the live maps empty. Without
    // that, a change from Wi-Fi to another interface would leave the ssid row behind in the map.
    interfaceBefore.swap(m_interfaceRows);
    internetBefore.swap(m_internetRows);
    const KRInterfaceStats totals = manager->aggregatedStatsForInterfaces(m_interfaces);
    const auto info = IPInfo::sharedInstance();
    std::string servers;
    // The separator goes in front of each server but the first: "a" and "b" give "a, b", and no
    // servers give an empty text.
    for (const std::string &server : info->getDNSServers())
        servers += (servers.empty() ? "" : ", ") + server;
    const std::string status
        = info->getCurrentNetworkReachabilityStatusString().value_or("Unknown");
    // Unknown (no report yet) is no reason to leave the rows empty.
    const bool offline
        = info->getCurrentNetworkReachabilityStatus() == NetworkReachabilityStatusNotReachable;
    // These rows have to exist before the lookups start, because answerArrived() fills in only
    // rows that are there. The provider and address rows return to the placeholder at each refresh
    // until their answers come.
    m_internetRows[RowKey::status] = {std::string(), localizedString(status)};
    m_internetRows[RowKey::isp] = {localizedString("ISP"), Placeholder};
    m_internetRows[RowKey::ip] = {localizedString("IP"), Placeholder};
    m_internetRows[RowKey::ipv6] = {localizedString("IPv6"), Placeholder};
    m_internetRows[RowKey::dns] = {localizedString("DNS"), servers};
    m_internetRows[RowKey::sent] = {SentLabel, bytesText(totals.sentBytes())};
    m_internetRows[RowKey::received] = {ReceivedLabel, bytesText(totals.receivedBytes())};
    // Offline, the lookups could only fail, and answers of earlier ones
    // would show an address the machine no longer has.
    if (offline)
        forgetLookups();
    else
        updateAsyncInfos();
    writeInterfaceRows();
    // The manager was refreshed above: only the speed lines are missing.
    if (m_selectedInterface)
        writeSpeedLines(false);
    // Most lines read as before: only the changed ones are made again.
    const auto &interfaceKeys = interfaceRowKeys();
    if (m_interfaceTableView)
        reloadChangedRows(*m_interfaceTableView, interfaceKeys,
                          shownInterfaceKeys == &interfaceKeys, interfaceBefore, m_interfaceRows);
    // Remembered by address, so that the next refresh can tell whether the table already shows
    // this list.
    m_shownInterfaceKeys = &interfaceKeys;
    // This table has a single key list, hence the fixed true; a table not loaded yet is caught by
    // its row count.
    if (m_internetTableView)
        reloadChangedRows(*m_internetTableView, internetRowKeys(), true, internetBefore,
                          m_internetRows);
    updateHeight();
}

// Expects a manager that has just been refreshed. Returns true only when the chosen name now
// belongs to a link with another index, say 9 instead of 7. A choice that vanished or came back
// returns false, and updateInterfaceSpeeds() detects that by comparing the selection before and
// after.
bool TodayViewController::followSelectedInterface()
{
    const auto manager = KRInterfaceManager::sharedManager();
    if (m_selectedInterface) {
        // Read before the next line replaces the object it belongs to.
        const int index = m_selectedInterface->linkIndex();
        m_selectedInterface = manager->interfaceByName(m_selectedInterface->bsdName());
        // Another link under the chosen name (a tunnel that reconnected at
        // once) has an address, hardware address and type of its own.
        if (m_selectedInterface && m_selectedInterface->linkIndex() != index) {
            if (m_interfaceImageView)
                m_interfaceImageView->setImage(headerImageForInterface(*m_selectedInterface));
            return true;
        }
        if (!m_selectedInterface) {
            // The table and its placeholders must match: a vanished choice
            // shows as no choice at all.
            m_selectedInterfaceIsWiFi = false;
            if (m_interfaceImageView)
                m_interfaceImageView->setImage(pfui::Image());
        }
    } else if (const auto stored
               = pf::UserDefaults::standardUserDefaults().stringForKey(PreferredInterfaceKey)) {
        // The stored choice may come back while the program runs: a tunnel
        // that reconnects or an adapter plugged in again is a new link of
        // the same name.
        if ((m_selectedInterface = manager->interfaceByName(*stored))) {
            const auto wifiName = KRWiFiManager::sharedManager()->bsdName();
            m_selectedInterfaceIsWiFi = wifiName && *wifiName == *stored;
            if (m_interfaceImageView)
                m_interfaceImageView->setImage(headerImageForInterface(*m_selectedInterface));
        }
    }
    return false;
}

void TodayViewController::writeInterfaceRows()
{
    const auto &interface = m_selectedInterface;
    // Without a chosen interface each value becomes the placeholder, so the table keeps its full
    // set of lines instead of shrinking.
    auto text = [&](const pf::str::OptString &value) {
        return interface ? placeholderIfMissing(value) : std::string(Placeholder);
    };
    m_interfaceRows[RowKey::active]
        = {std::string(), interface ? (interface->active() ? "On" : "Off") : Placeholder};
    m_interfaceRows[RowKey::ip]
        = {localizedString("IP"), text(interface ? interface->IPAddress() : std::nullopt)};
    m_interfaceRows[RowKey::router]
        = {localizedString("GW"), text(interface ? interface->gatewayAddress() : std::nullopt)};
    m_interfaceRows[RowKey::mask]
        = {localizedString("MASK"), text(interface ? interface->subnetMask() : std::nullopt)};
    m_interfaceRows[RowKey::bsd]
        = {localizedString("BSD"), text(interface ? interface->bsdName() : std::nullopt)};
    m_interfaceRows[RowKey::mac]
        = {localizedString("MAC"), text(interface ? interface->hwAddress() : std::nullopt)};
    m_interfaceRows[RowKey::sent]
        = {SentLabel, interface ? bytesText(interface->stats().sentBytes()) : Placeholder};
    m_interfaceRows[RowKey::received]
        = {ReceivedLabel, interface ? bytesText(interface->stats().receivedBytes()) : Placeholder};
    // ssid and type exclude each other, as they do in wifiRowKeys() and otherInterfaceRowKeys().
    // This method adds and overwrites but removes nothing, so the map has to be emptied before a
    // change from one kind of interface to the other.
    if (interface && m_selectedInterfaceIsWiFi)
        m_interfaceRows[RowKey::ssid] = {
            localizedString("SSID"), placeholderIfMissing(KRWiFiManager::sharedManager()->ssid())};
    else
        m_interfaceRows[RowKey::type]
            = {localizedString("TYPE"), text(interface ? interface->type() : std::nullopt)};
}

void TodayViewController::setInterfaces(std::vector<std::shared_ptr<KRInterface>> interfaces)
{
    willChangeValueForKey(InterfacesKey);
    // The assignment has to stand between the two announcements: they are how the pop-up button
    // learns that its titles have changed.
    m_interfaces = std::move(interfaces);
    didChangeValueForKey(InterfacesKey);
}

void TodayViewController::observeInterfacesInPopUp()
{
    if (!m_interfacePopUpBtn)
        return;
    std::weak_ptr<TodayViewController> weak = sharedAs<TodayViewController>();
    // One title per interface, in the order of m_interfaces. The button's index is used as an
    // index into that list, so skipping or sorting titles here would make a choice land on the
    // wrong interface.
    m_interfacePopUpBtn->observeItemTitles(*this, InterfacesKey, [weak] {
        std::vector<std::string> titles;
        if (auto self = weak.lock())
            for (const auto &interface : self->m_interfaces)
                titles.push_back(interfaceTitle(*interface));
        return titles;
    });
}

void TodayViewController::showSelectionInPopUp()
{
    if (!m_interfacePopUpBtn)
        return;
    // -1 stands for no selection and stays when the choice is null or not in the list. The first
    // match ends the loop.
    long selected = -1;
    if (m_selectedInterface) {
        const auto &name = m_selectedInterface->bsdName();
        for (std::size_t i = 0; i < m_interfaces.size() && selected < 0; ++i)
            if (m_interfaces[i]->bsdName() == name)
                selected = static_cast<long>(i);
    }
    m_interfacePopUpBtn->selectItemAtIndex(selected);
}

void TodayViewController::popUpChoseItem()
{
    const long index = m_interfacePopUpBtn->indexOfSelectedItem();
    // A button without a selection, or an index past the current list, changes nothing.
    if (index < 0 || index >= static_cast<long>(m_interfaces.size()))
        return;
    setSelectedInterface(m_interfaces[static_cast<std::size_t>(index)]);
}

void TodayViewController::updateAsyncInfos()
{
    // A new number outdates the answers of earlier refreshes. If refresh 4 is followed by refresh
    // 5, an answer tagged 4 no longer equals m_generation and is dropped.
    const std::uint64_t generation = ++m_lastGeneration;
    m_generation = generation;
    std::weak_ptr<TodayViewController> weak = sharedAs<TodayViewController>();
    auto handler = [weak, generation](const char *key, const char *placeholder, long row) {
        // key and placeholder are copied as pointers, so they have to point to strings that
        // outlive the request, as the constants passed below do. The error is not looked at: a
        // missing value is enough to show the placeholder.
        return [=](const std::optional<std::string> &value, const pf::OptError &) {
            if (auto self = weak.lock())
                self->answerArrived(generation, key, placeholder, row, value);
        };
    };
    m_ispLookup.request(&IPInfo::getISP, handler(RowKey::isp, Placeholder, IspRow));
    m_ipLookup.request(&IPInfo::getIPAddress, handler(RowKey::ip, Placeholder, IPRow));
    // IPv6 has a placeholder of its own: the row reads "---" while the lookup runs and "N/A" once
    // it has ended without a usable address.
    m_ipv6Lookup.request(&IPInfo::getIPv6Address,
                         handler(RowKey::ipv6, NoIPv6Placeholder, IPv6Row));
}

void TodayViewController::forgetLookups()
{
    // Zero means that no answer is wanted. The counter in m_lastGeneration is left alone, so the
    // next refresh gets a number that no earlier lookup carries.
    m_generation = 0;
    m_ispLookup.dropFollowUp();
    m_ipLookup.dropFollowUp();
    m_ipv6Lookup.dropFollowUp();
}

void TodayViewController::answerArrived(std::uint64_t generation, const char *key,
                                        const char *placeholder, long row,
                                        const std::optional<std::string> &value)
{
    if (generation == 0 || generation != m_generation)
        return;
    const std::string rowKey(key);
    // Only the two address rows require a family; the provider's name is taken as it came.
    const int family = rowKey == RowKey::ip ? AF_INET
        : rowKey == RowKey::ipv6            ? AF_INET6
                                            : AF_UNSPEC;
    const std::optional<std::string> shown
        = family == AF_UNSPEC ? value : IPInfo::addressOfFamily(value, family);
    // A missing value, an address of the other family, an empty text, one that is too long or one
    // with a line break all end as the placeholder.
    const bool usable = shown && acceptableAnswer(*shown);
    setValue(m_internetRows, rowKey, usable ? *shown : std::string(placeholder));
    if (m_internetTableView)
        m_internetTableView->reloadDataForRowIndexes({row}, {0});
}

void TodayViewController::startSpeedMonitor()
{
    m_speedMonitor->startMonitoring();
    // A second appearance without a disappearance in between keeps the running timer, so the
    // speeds are not updated twice per interval.
    if (m_speedMonitorTimer && m_speedMonitorTimer->isValid())
        return;
    std::weak_ptr<TodayViewController> weak = sharedAs<TodayViewController>();
    m_speedMonitorTimer = commonModesTimer(m_speedMonitorInterval, [weak](pf::Timer &) {
        if (auto self = weak.lock())
            self->updateInterfaceSpeeds(true);
    });
}

void TodayViewController::stopSpeedMonitor()
{
    if (m_speedMonitorTimer)
        m_speedMonitorTimer->invalidate();
    m_speedMonitorTimer.reset();
    m_speedMonitor->stopMonitoring();
}

void TodayViewController::updateInterfaceSpeeds(bool reload)
{
    const auto manager = KRInterfaceManager::sharedManager();
    manager->refresh();
    setInterfaces(manager->sortedInterfaces());
    // Noted before the lookup below can change it: the comparison further down is how a link that
    // left or came back is noticed.
    const bool hadSelection = m_selectedInterface != nullptr;
    const bool remade = followSelectedInterface();
    showSelectionInPopUp();
    const KRInterfaceStats totals = manager->aggregatedStatsForInterfaces(m_interfaces);
    m_internetRows[RowKey::sent] = {SentLabel, bytesText(totals.sentBytes())};
    m_internetRows[RowKey::received] = {ReceivedLabel, bytesText(totals.receivedBytes())};
    if (reload && m_internetTableView)
        m_internetTableView->reloadDataForRowIndexes({InternetSentRow, InternetReceivedRow}, {0});
    if (hadSelection != (m_selectedInterface != nullptr) || remade) {
        // The interface left, and its lines would otherwise look live, or
        // came back or was made anew: every line changes, the list itself
        // with the Wi-Fi's.
        m_interfaceRows.clear();
        writeInterfaceRows();
        if (m_selectedInterface)
            writeSpeedLines(false);
        if (reload && m_interfaceTableView)
            m_interfaceTableView->reloadData();
        return;
    }
    if (!m_selectedInterface)
        return;
    if (m_interfaceRows.empty()) {
        writeSpeedLines(reload);
        return;
    }
    // An address added to or removed from the chosen link: no notification need
    // follow while the Internet stays reachable, and the lines would go on
    // showing what the link no longer has beside its live totals.
    const RowMap before = m_interfaceRows;
    // Written over the old rows without emptying them: the choice is still the same link, so the
    // set of keys has not changed.
    writeInterfaceRows();
    // Has to follow writeInterfaceRows(), which has just put bare totals in the sent and received
    // rows. Comparing before the speeds are back would see a change where there is none. No reload
    // here, as the comparison below takes care of it.
    writeSpeedLines(false);
    if (reload && m_interfaceTableView) {
        const auto &keys = interfaceRowKeys();
        reloadChangedRows(*m_interfaceTableView, keys, m_shownInterfaceKeys == &keys, before,
                          m_interfaceRows);
        m_shownInterfaceKeys = &keys;
    }
}

void TodayViewController::writeSpeedLines(bool reload)
{
    // Needs a chosen interface; the callers check for one first.
    const KRInterface &interface = *m_selectedInterface;
    // An interface the monitor has no figures for is shown with those of a default
    // KRInterfaceStats.
    const KRInterfaceStats changes
        = m_speedMonitor->changesForInterface(interface.bsdName().value_or(std::string()))
              .value_or(KRInterfaceStats());
    const std::string receivedSpeed = bytesText(changes.receivedBytes()) + "/s";
    const std::string sentSpeed = bytesText(changes.sentBytes()) + "/s";
    const std::string receivedTotal = bytesText(interface.stats().receivedBytes());
    const std::string sentTotal = bytesText(interface.stats().sentBytes());
    const bool active = interface.active();
    if (!m_interfaceRows.empty()) {
        // An active link reads speed, separator, total, as in "2 KB/s | 5 MB"; an inactive one
        // shows the total alone.
        setValue(m_interfaceRows, RowKey::sent,
                 active ? sentSpeed + Separator + sentTotal : sentTotal);
        setValue(m_interfaceRows, RowKey::received,
                 active ? receivedSpeed + Separator + receivedTotal : receivedTotal);
    }
    if (reload && m_interfaceTableView) {
        const long rows = m_interfaceTableView->numberOfRows();
        // sent and received close both interface lists, so with nine lines these are rows 7 and 8.
        m_interfaceTableView->reloadDataForRowIndexes({rows - 2, rows - 1}, {0});
    }
}

pfui::Image TodayViewController::headerImageForInterface(const KRInterface &interface) const
{
    return m_icons.imageForInterface(interface);
}

const std::vector<std::string> &TodayViewController::interfaceRowKeys() const
{
    return m_selectedInterfaceIsWiFi ? wifiRowKeys() : otherInterfaceRowKeys();
}

long TodayViewController::numberOfRows(pfui::TableView &tableView)
{
    if (&tableView == m_internetTableView.get())
        return static_cast<long>(internetRowKeys().size());
    // A table other than the Internet one is taken for the interface table.
    return static_cast<long>(interfaceRowKeys().size());
}

std::any TodayViewController::objectValue(pfui::TableView &, pfui::TableColumn *, long)
{
    // The lines are views filled by viewForTableColumn(), so the table gets no values from here.
    return {};
}

std::shared_ptr<pfui::View> TodayViewController::viewForTableColumn(pfui::TableView &tableView,
                                                                    pfui::TableColumn *, long row)
{
    auto view = std::dynamic_pointer_cast<SingleValueRow>(
        tableView.makeViewWithIdentifier(RowIdentifier, sharedAs<pfui::Object>()));
    if (!view)
        return nullptr;
    const bool internet = &tableView == m_internetTableView.get();
    const auto &keys = internet ? internetRowKeys() : interfaceRowKeys();
    // A row outside the key list gets the view without any text being set.
    if (row < 0 || row >= static_cast<long>(keys.size()))
        return view;
    const std::string &key = keys[static_cast<std::size_t>(row)];
    const RowMap &rows = internet ? m_internetRows : m_interfaceRows;
    const auto entry = rows.find(key);
    auto keyLabel = view->keyLabel();
    auto valueLabel = view->valueLabel();
    // A missing row or text becomes an empty string, which also wipes what a reused view showed
    // before.
    const std::string label = entry != rows.end() ? entry->second.key.value_or("") : "";
    const std::string value = entry != rows.end() ? entry->second.value.value_or("") : "";
    if (keyLabel)
        keyLabel->setStringValue(label);
    if (valueLabel) {
        valueLabel->setStringValue(value);
        // A reused view must not keep another row's truncation.
        valueLabel->setLineBreakMode(internet && key == RowKey::ipv6
                                         ? pfui::LineBreakMode::ByTruncatingMiddle
                                         : pfui::LineBreakMode::ByTruncatingTail);
        // The font is set before the fit, because the fit measures the value's text in that font.
        valueLabel->setFont(valueFont(value));
        view->fitValueLabel();
    }
    // Rows 1, 3, 5 and so on are tinted. The others are given no colour explicitly, as a reused
    // view may still carry the tint.
    view->setBackgroundColor(row % 2 == 1 ? std::optional<pfui::Color>(OddRowTint) : std::nullopt);
    return view;
}

double TodayViewController::heightOfRow(pfui::TableView &, long)
{
    // updateHeight() counts with the same constant; a different height here would no longer match
    // the widget's size.
    return ROWS_HEIGHT;
}

void TodayViewController::didClickRow(pfui::TableView &tableView, long row)
{
    auto view = std::dynamic_pointer_cast<SingleValueRow>(tableView.viewAtColumn(-1, row, false));
    if (!view || !view->valueLabel())
        return;
    auto pasteboard = pfui::Pasteboard::generalPasteboard();
    pasteboard->declareTypes({pfui::PasteboardTypeString}, nullptr);
    // Copies what the label holds at the moment of the click, so a placeholder or a speed line
    // with its total is copied as shown.
    pasteboard->setString(view->valueLabel()->stringValue(), pfui::PasteboardTypeString);
}
