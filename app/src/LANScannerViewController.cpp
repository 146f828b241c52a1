/*
 * Scans the local network through a presenter and shows the devices it finds. The interface comes
 * from the stored preference, the menu or automaticChoice; setSelectedInterface stores its name
 * and gives the presenter its address and mask, and startScan then starts the scan. Results come
 * back through observations of the presenter, which reload the table and switch the buttons, so
 * the presenter has to exist before addObservers and before the first selection. The table's cells
 * and the CSV text both read the presenter's device list.
 */
#include <Corvane/AppHelpers.h>
#include <Corvane/InterfaceMenuItem.h>
#include <Corvane/LANScannerViewController.h>
#include <Corvane/LanScanDeviceTableCellView.h>
#include <Corvane/TextModePopover.h>
#include <Corvane/TextModeViewController.h>

#include <Kestrane/KRErrors.h>
#include <Kestrane/KRInterfaceManager.h>

#include <Lumenkit/LMTheme.h>
#include <Lumenkit/LMThemeManager.h>

#include <pf/DispatchQueue.h>
#include <pf/Error.h>
#include <pf/Log.h>
#include <pf/PropertyList.h>
#include <pf/Strings.h>
#include <pf/UserActivity.h>
#include <pf/UserDefaults.h>
#include <pfui/MethodTable.h>

#include <QFile>

#include <algorithm>

namespace {

constexpr const char *LogCategory = "LANScannerViewController";
constexpr const char *NoInterfaceTitle = "-- (--)";

// May be null; the callers test it and then leave the colours as they are.
std::shared_ptr<LMTheme> currentTheme()
{
    return LMThemeManager::defaultManager()->currentTheme();
}

// One CSV field: quoted when asked or when it holds a comma, quote, CR or
// LF, with inner quotes doubled; a leading =, +, -, @, tab or CR is
// preceded by an apostrophe inside the quotes, so no spreadsheet takes the
// field for a formula.
std::string csvField(const std::string &value, bool alwaysQuoted)
{
    // The test for empty comes first because front() must not be called on an empty string.
    const bool formulaLike
        = !value.empty() && std::string_view("=+-@\t\r").find(value.front()) != std::string::npos;
    const bool special = value.find_first_of(",\"\r\n") != std::string::npos;
    if (!alwaysQuoted && !special && !formulaLike)
        return value;
    // From here on the field is quoted: a,b becomes "a,b", a"b becomes "a""b", and =1+1 becomes
    // "'=1+1". An empty value gets here only if quotes are asked for, and becomes "".
    std::string field = "\"";
    if (formulaLike)
        field += '\'';
    for (char c : value) {
        if (c == '"')
            field += '"';
        field += c;
    }
    return field + "\"";
}

} // namespace

// The menu exists from construction on, so the methods below use it without a null test.
LANScannerViewController::LANScannerViewController(const pfui::Coder &coder)
    : NetworkViewController(coder), m_interfacesMenu(pfui::make<pfui::Menu>())
{ }

LANScannerViewController::~LANScannerViewController()
{
    removeObservers();
}

pfui::MethodTable &LANScannerViewController::methodTable()
{
    static pfui::MethodTable *table = [] {
        auto *t = new pfui::MethodTable("LANScannerViewController",
                                        &NetworkViewController::methodTable());
        using Self = LANScannerViewController;
        using Args = pfui::MessageArguments;
        // For outlets that need more than storing: the table also gets this object as its data
        // source and delegate. The plain ones go through addOutletSetter with a pointer to their
        // member.
        auto outlet = [t](const char *selector, auto apply) {
            pfui::addInstanceMethod<Self>(
                *t, selector, [apply](Self &self, const Args &args) { return apply(self, args); });
        };
        addOutletSetter(*t, "setTitleLabel:", &Self::m_titleLabel);
        addOutletSetter(*t, "setSubtitleLabel:", &Self::m_subtitleLabel);
        outlet("setTableView:", [](Self &self, const Args &args) {
            auto table = objectArgument<pfui::TableView>(args);
            self.m_tableView = table;
            if (table) {
                table->setDataSource(self.sharedAs<LANScannerViewController>());
                table->setDelegate(self.sharedAs<LANScannerViewController>());
            }
            return table != nullptr;
        });
        addOutletSetter(*t, "setHeaderBgView:", &Self::m_headerBgView);
        addOutletSetter(*t, "setInterfacesSelector:", &Self::m_interfacesSelector);
        addOutletSetter(*t, "setStartButton:", &Self::m_startButton);
        addOutletSetter(*t, "setStopButton:", &Self::m_stopButton);
        addOutletSetter(*t, "setTextModeBtn:", &Self::m_textModeBtn);
        addOutletSetter(*t, "setProgressView:", &Self::m_progressView);
        const std::pair<const char *, void (Self::*)(const std::shared_ptr<pfui::Object> &)>
            actions[]
            = {{"startAction:", &Self::startAction},
               {"refreshAction:", &Self::refreshAction},
               {"stopAction:", &Self::stopAction},
               {"interfacesSelectorShowMenuAction:", &Self::interfacesSelectorShowMenuAction},
               {"interfacesMenuItemSelectedAction:", &Self::interfacesMenuItemSelectedAction},
               {"shareAction:", &Self::shareAction}};
        // The sender goes to the handler as a plain object; a handler that needs a certain class
        // casts it itself.
        for (const auto &[selector, action] : actions)
            pfui::addInstanceMethod<Self>(*t, selector, [action](Self &self, const Args &args) {
                (self.*action)(pfui::messageArgument<std::shared_ptr<pfui::Object>>(args, 0));
            });
        pfui::addInstanceMethod<Self>(*t, "validateMenuItem:", [](Self &self, const Args &args) {
            return self.validateMenuItem(objectArgument<pfui::MenuItem>(args));
        });
        pfui::addInstanceMethod<Self>(*t, "startScan",
                                      [](Self &self, const Args &) { self.startScan(); });
        return t;
    }();
    return *table;
}

std::optional<std::string> LANScannerViewController::userActivityType() const
{
    return LANScannerActivityType;
}

void LANScannerViewController::viewDidLoad()
{
    NetworkViewController::viewDidLoad();
    startUserActivity();
    auto table = tableView();
    if (table)
        table->sizeLastColumnToFit();
    if (auto theme = currentTheme()) {
        if (auto header = m_headerBgView.lock())
            header->setBackgroundColor(theme->foregroungColor());
        if (table)
            table->setBackgroundColor(theme->foregroungColor());
    }
    if (m_progressView)
        m_progressView->setProgress(0.0);
    // The presenter gets only a weak reference back, since this object owns it: a strong one would
    // keep both alive. It is created before an interface is selected, because setSelectedInterface
    // passes the address on only if there is a presenter.
    m_presenter = LNLANScannerPresenter::create(weakAs<LNLANScannerPresenterDelegate>());
    addObservers();
    auto manager = KRInterfaceManager::sharedManager();
    // The shared list is as old as the last screen that read it: a stored
    // link renamed or deleted since must not come back as the choice.
    manager->refresh();
    const auto stored
        = pf::UserDefaults::standardUserDefaults().stringForKey(PreferredInterfaceKey);
    // A stored name that matches no present interface gives null and leaves the choice to the
    // steps below.
    if (auto preferred = stored ? manager->interfaceByName(*stored) : nullptr)
        setSelectedInterface(preferred);
    // Building the menu also makes the automatic choice if nothing is selected yet. Only if that
    // finds no active interface does the first one by name serve instead.
    const auto sorted = buildInterfacesMenu();
    if (!m_selectedInterface && !sorted.empty())
        setSelectedInterface(sorted.front());
    // Still nothing, so there is no interface at all: the call is made for the placeholder title.
    if (!m_selectedInterface)
        setSelectedInterface(nullptr);
    m_brandsIds = loadBrandsIds(BrandsMapResource);
}

void LANScannerViewController::addObservers()
{
    if (!m_presenter)
        return;
    // The callbacks hold this object weakly. It owns the presenter they are registered with, so
    // strong references would close a circle and the destructor would not run.
    std::weak_ptr<LANScannerViewController> weakSelf = sharedAs<LANScannerViewController>();
    m_observations.push_back(m_presenter->addObserver("connectedDevices", pf::ObservingOptions {},
                                                      nullptr,
                                                      [weakSelf](const pf::ObservedChange &) {
                                                          if (auto self = weakSelf.lock())
                                                              self->connectedDevicesDidChange();
                                                      }));
    m_observations.push_back(m_presenter->addObserver(
        "progressValue", pf::ObservingOptions {}, nullptr, [weakSelf](const pf::ObservedChange &) {
            auto self = weakSelf.lock();
            // The callback reads the presenter's present value and not the reported change, so it
            // shows the latest state even if several changes follow each other quickly.
            if (self && self->m_progressView)
                self->m_progressView->setProgress(self->m_presenter->progressValue());
        }));
    m_observations.push_back(m_presenter->addObserver(
        "isScanRunning", pf::ObservingOptions {}, nullptr, [weakSelf](const pf::ObservedChange &) {
            if (auto self = weakSelf.lock())
                self->scanRunningDidChange(self->m_presenter->isScanRunning());
        }));
}

void LANScannerViewController::removeObservers()
{
    // The observations are held by these handles, so they have to stay in m_observations as long
    // as the callbacks are wanted.
    m_observations.clear();
}

void LANScannerViewController::connectedDevicesDidChange()
{
    if (auto table = tableView())
        table->reloadData();
    // The presenter needs no null test here, because this method is called from an observation
    // registered on it. A list that does not exist yet counts as 0 devices.
    const auto &devices = m_presenter->connectedDevices();
    if (auto subtitle = subtitleLabel())
        subtitle->setStringValue(std::to_string(devices ? devices->size() : 0) + " "
                                 + localizedString("devices found"));
}

// Start and stop swap places, so one of the two is visible at a time; the progress view shows only
// during a scan and the text mode button works only outside one.
void LANScannerViewController::scanRunningDidChange(bool running)
{
    if (m_progressView)
        m_progressView->setHidden(!running);
    if (auto start = startButton())
        start->setHidden(running);
    if (auto stop = stopButton())
        stop->setHidden(!running);
    if (auto textMode = textModeBtn())
        textMode->setEnabled(!running);
}

std::vector<std::shared_ptr<KRInterface>>
LANScannerViewController::sortedByName(std::vector<std::shared_ptr<KRInterface>> interfaces)
{
    // Compares the names byte by byte, so en10 comes before en2. Interfaces without a name count
    // as an empty string and come first; equal names keep the order they came in.
    std::stable_sort(interfaces.begin(), interfaces.end(), [](const auto &a, const auto &b) {
        return a->bsdName().value_or(std::string()) < b->bsdName().value_or(std::string());
    });
    return interfaces;
}

// Takes the first active interface with a gateway, else the first active one, else null. With br0
// active but without a gateway and wl0 active with one, the choice is wl0; if neither has a
// gateway, it is br0. The order of the list decides ties, so callers pass it sorted by name.
std::shared_ptr<KRInterface> LANScannerViewController::automaticChoice(
    const std::vector<std::shared_ptr<KRInterface>> &interfaces)
{
    // Bridges sort before en… and wl… and often hold an address: the one
    // with a gateway is the one that reaches the LAN.
    for (const auto &interface : interfaces)
        if (interface->active() && interface->gatewayAddress())
            return interface;
    for (const auto &interface : interfaces)
        if (interface->active())
            return interface;
    return nullptr;
}

// Rebuilds the menu from a fresh list, both when the view loads and each time the menu is opened,
// and returns that list sorted, so that viewDidLoad can fall back on its first entry.
std::vector<std::shared_ptr<KRInterface>> LANScannerViewController::buildInterfacesMenu()
{
    m_interfacesMenu->removeAllItems();
    auto manager = KRInterfaceManager::sharedManager();
    manager->refresh();
    const auto sorted = sortedByName(manager->allInterfaces());
    for (const auto &interface : sorted) {
        auto item = pfui::make<InterfaceMenuItem>(InterfaceMenuItem::titleFor(*interface),
                                                  "interfacesMenuItemSelectedAction:", "");
        item->setTarget(sharedAs<pfui::Responder>());
        item->setInterface(interface);
        m_interfacesMenu->addItem(item);
    }
    // An existing selection is kept even if the fresh list no longer holds it; startScan is what
    // notices that.
    if (!m_selectedInterface)
        if (auto chosen = automaticChoice(sorted))
            setSelectedInterface(chosen);
    return sorted;
}

// The one place that changes the selection, because title, stored preference and presenter have to
// follow it. An automatic choice is stored just like one made by the user.
void LANScannerViewController::setSelectedInterface(std::shared_ptr<KRInterface> interface)
{
    m_selectedInterface = std::move(interface);
    auto title = titleLabel();
    // With no interface only the title changes: the stored preference is kept, so the interface
    // can be chosen again once it is back, and the presenter keeps the device it had.
    if (!m_selectedInterface) {
        if (title)
            title->setStringValue(NoInterfaceTitle);
        return;
    }
    if (title)
        title->setStringValue(InterfaceMenuItem::titleFor(*m_selectedInterface));
    auto &defaults = pf::UserDefaults::standardUserDefaults();
    // The store keeps text only and refuses other bytes, which would leave
    // the choice before this one to come back at the next start.
    if (const auto &name = m_selectedInterface->bsdName(); name && pf::str::isValidUtf8(*name))
        defaults.setObject(PreferredInterfaceKey, *name);
    else
        defaults.removeObjectForKey(PreferredInterfaceKey);
    defaults.synchronize();
    if (m_presenter) {
        // A new device each time, holding just the address and mask of the chosen interface,
        // either of which may be missing.
        auto device = std::make_shared<LNDevice>();
        device->setIpAddress(m_selectedInterface->IPAddress());
        device->setSubnetMask(m_selectedInterface->subnetMask());
        m_presenter->setLocalDevice(device);
    }
}

void LANScannerViewController::startScan()
{
    auto manager = KRInterfaceManager::sharedManager();
    manager->refresh();
    // Looks the selection up again by name, since the stored object may hold an address or mask
    // that has changed since. No selection, or a name that is gone, gives null.
    auto fresh
        = m_selectedInterface ? manager->interfaceByName(m_selectedInterface->bsdName()) : nullptr;
    if (fresh) {
        // Has to come before the scan starts: this is what gives the presenter the current address
        // and mask.
        setSelectedInterface(fresh);
        if (m_presenter)
            m_presenter->startNetworkScan();
        if (auto table = tableView())
            table->reloadData();
        return;
    }
    // The selected interface is gone: another one is selected and shown, but no scan is started on
    // it, so the user sees the change before starting again. If no active interface is left, the
    // old selection stays.
    if (auto other = automaticChoice(sortedByName(manager->allInterfaces())))
        setSelectedInterface(other);
}

void LANScannerViewController::startAction(const std::shared_ptr<pfui::Object> &)
{
    startScan();
}

void LANScannerViewController::refreshAction(const std::shared_ptr<pfui::Object> &)
{
    startScan();
}

void LANScannerViewController::stopAction(const std::shared_ptr<pfui::Object> &)
{
    if (m_presenter)
        m_presenter->stopNetworkScan();
}

void LANScannerViewController::interfacesSelectorShowMenuAction(
    const std::shared_ptr<pfui::Object> &sender)
{
    // Comes before the sender is checked, so the menu is up to date even if it cannot be shown.
    buildInterfacesMenu();
    auto view = std::dynamic_pointer_cast<pfui::View>(sender);
    if (!view)
        return;
    auto title = titleLabel();
    // Offset by the height of the title, or by 0 if there is none: a title 20 high places the menu
    // at (0, 20) in the sender.
    m_interfacesMenu->popUp(*view, QPointF(0.0, title ? title->frame().height() : 0.0));
}

void LANScannerViewController::interfacesMenuItemSelectedAction(
    const std::shared_ptr<pfui::Object> &sender)
{
    auto item = std::dynamic_pointer_cast<InterfaceMenuItem>(sender);
    if (!item)
        return;
    // Choosing an interface starts a scan at once. The selection comes first, because startScan
    // works on m_selectedInterface.
    setSelectedInterface(item->interface());
    startScan();
}

std::string LANScannerViewController::csvText(const LNLANScannerPresenter::DeviceList &devices)
{
    std::string text = "ip,mac,hostname,brand\n";
    for (const auto &device : devices) {
        if (!device)
            continue;
        // The order has to match the header line. Host name and brand are quoted even if empty,
        // address and MAC only if needed, so a device with none of the four gives ,,"","" as its
        // line.
        text += csvField(device->ipAddress().value_or(std::string()), false) + ","
            + csvField(device->macAddress().value_or(std::string()), false) + ","
            + csvField(device->hostname().value_or(std::string()), true) + ","
            + csvField(device->brand(), true) + "\n";
    }
    return text;
}

void LANScannerViewController::shareAction(const std::shared_ptr<pfui::Object> &sender)
{
    // Needs a device list, though it may be empty: the text is then the header line alone. A
    // sender that is not a button has no popover to open.
    if (!m_presenter || !m_presenter->connectedDevices()
        || !std::dynamic_pointer_cast<pfui::Button>(sender))
        return;
    if (auto controller = showTextModePopover(sender))
        controller->setText(csvText(*m_presenter->connectedDevices()));
}

bool LANScannerViewController::validateMenuItem(const std::shared_ptr<pfui::MenuItem> &item)
{
    if (!item)
        return false;
    const bool running = m_presenter && m_presenter->isScanRunning();
    // Tested first, since these items have an action of their own that matches neither case below.
    // They can be chosen only between scans, and only if their interface is active.
    if (auto interfaceItem = std::dynamic_pointer_cast<InterfaceMenuItem>(item))
        return !running && interfaceItem->interface() && interfaceItem->interface()->active();
    // Refresh and stop exclude each other: one is enabled exactly when the other is not. Without a
    // presenter no scan counts as running.
    if (item->action() == "refreshAction:")
        return !running;
    if (item->action() == "stopAction:")
        return running;
    return false;
}

void LANScannerViewController::restoreUserActivityState(
    const std::shared_ptr<pf::UserActivity> &activity)
{
    // The previous run's activity comes back at start-up without the user
    // asking for a sweep: it only selects the tab.
    if (!activity || !activity->isFromPreviousRun()) {
        // A missing activity starts a scan as well. The start is queued on the main thread, and
        // the weak reference lets the screen close before it runs.
        std::weak_ptr<LANScannerViewController> weakSelf = sharedAs<LANScannerViewController>();
        pf::DispatchQueue::main()->async([weakSelf] {
            if (auto self = weakSelf.lock())
                self->startScan();
        });
    }
    NetworkViewController::restoreUserActivityState(activity);
}

// Nothing to do on finish or cancel: the buttons and the progress view follow the observed
// isScanRunning, and the table follows connectedDevices.
void LANScannerViewController::mainPresenterIPSearchFinished()
{ }

void LANScannerViewController::mainPresenterIPSearchCancelled()
{ }

void LANScannerViewController::mainPresenterIPSearchFailed()
{
    pf::Error error
        = errorWithDomain(pf::kCocoaErrorDomain, -1, localizedString("IP Search Failed"));
    // Why, where the scanner knows: a link whose routes lead elsewhere, or
    // a user who may not send ping requests (and how to allow it).
    if (const pf::OptError reason = m_presenter ? m_presenter->lastError() : pf::OptError()) {
        // Reason and suggestion become one text with an empty line between them; without a
        // suggestion the reason stands alone.
        std::string text = reason->localizedDescription();
        if (const pf::Value *suggestion
            = reason->userInfo().find(pf::kLocalizedRecoverySuggestionErrorKey);
            suggestion && suggestion->stringIf())
            text += "\n\n" + *suggestion->stringIf();
        // The call returns a changed copy, so its result has to be assigned; the general message
        // stays and the text is added as the failure reason.
        error = error.withUserInfoValue(pf::kLocalizedFailureReasonErrorKey, text);
    }
    displayError(error);
}

// No presenter or no list means 0 rows. viewForTableColumn relies on this: a row below this count
// proves that the list exists.
long LANScannerViewController::numberOfRows(pfui::TableView &)
{
    if (!m_presenter || !m_presenter->connectedDevices())
        return 0;
    return static_cast<long>(m_presenter->connectedDevices()->size());
}

// No values are given here, because viewForTableColumn fills the cell views itself.
std::any LANScannerViewController::objectValue(pfui::TableView &, pfui::TableColumn *, long)
{
    return {};
}

std::shared_ptr<pfui::View> LANScannerViewController::viewForTableColumn(pfui::TableView &tableView,
                                                                         pfui::TableColumn *,
                                                                         long row)
{
    auto cell = std::dynamic_pointer_cast<LanScanDeviceTableCellView>(
        tableView.makeViewWithIdentifier(CellIdentifier, sharedAs<pfui::Object>()));
    // The cell goes back as it is if the row is outside the list, which also covers a missing
    // presenter or list before they are read below.
    if (!cell || row < 0 || row >= numberOfRows(tableView))
        return cell;
    const auto &device = (*m_presenter->connectedDevices())[static_cast<std::size_t>(row)];
    // A named empty value, so that the references below have something to refer to until the
    // function ends if no interface is selected.
    const pf::str::OptString noValue;
    const auto &ownAddress = m_selectedInterface ? m_selectedInterface->IPAddress() : noValue;
    const auto &gateway = m_selectedInterface ? m_selectedInterface->gatewayAddress() : noValue;
    const bool own = device->ipAddress() == ownAddress;
    const bool isGateway = device->ipAddress() == gateway;
    if (auto label = cell->ipLabel())
        label->setStringValue(device->ipAddress().value_or(std::string()));
    if (auto label = cell->macLabel())
        label->setStringValue(device->macAddress().value_or("N/A"));
    if (auto label = cell->hostLabel())
        label->setStringValue(device->hostname().value_or(std::string()));
    if (auto label = cell->brandLabel())
        label->setStringValue(device->brand());
    cell->setIconName("DeviceIcon-generic");
    // Logo and brand name exclude each other: a brand found in the map shows its logo and hides
    // the name, any other shows its name. Both states are set each time, because the table may
    // hand back a cell that showed another device.
    const auto logo = m_brandsIds.find(device->brand());
    if (auto brandLogo = cell->brandLogo()) {
        brandLogo->setHidden(logo == m_brandsIds.end());
        if (logo != m_brandsIds.end())
            brandLogo->setImage(pfui::Image::named("BrandLogo-" + logo->second));
    }
    if (auto label = cell->brandLabel())
        label->setHidden(logo != m_brandsIds.end());
    cell->setIconName(LanScanDeviceTableCellView::iconNameForHost(device->hostname(), isGateway));
    if (auto theme = currentTheme()) {
        // The row of this machine's own address stands out in the tint colour; the others are set
        // back to the primary text colour, again because cells can be reused.
        if (auto label = cell->ipLabel())
            label->setTextColor(own ? theme->tintColor() : theme->primaryTextColor());
        if (auto background = cell->bgView())
            background->setBackgroundColor(theme->foregroungColor());
    }
    return cell;
}

// Reads a property list that maps brand names to identifiers; the identifier abc leads to the
// image BrandLogo-abc. Each failure is logged and gives an empty map, so the table still works and
// shows names instead of logos.
std::map<std::string, std::string> LANScannerViewController::loadBrandsIds(const std::string &path)
{
    std::map<std::string, std::string> ids;
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        pf::log::error(LogCategory, "no brand map at %s: brands show as names", path.c_str());
        return ids;
    }
    const QByteArray bytes = file.readAll();
    pf::OptError error;
    // The parser gets a view into bytes and not a copy, so bytes has to stay alive during the
    // call; value in turn has to outlive entries, which points into it.
    const auto value = pf::plist::parse(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), &error);
    const pf::Dictionary *entries = value ? value->dictionaryIf() : nullptr;
    if (!entries) {
        pf::log::error(LogCategory, "the brand map %s is not a dictionary: brands show as names",
                       path.c_str());
        return ids;
    }
    // An entry whose value is not text is skipped, and its brand then shows as a name.
    for (const auto &[brand, identifier] : *entries)
        if (const std::string *text = identifier.stringIf())
            ids[brand] = *text;
    return ids;
}
