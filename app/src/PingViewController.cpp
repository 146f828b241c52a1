/*
 * Runs the ping screen: it starts an engine for the typed host and turns the engine's reports into
 * statistics cells, a graph and response rows. performActionWithDomain reads the options, replaces
 * the engine in m_pinger and resets the screen; the reports then refresh cells and add rows. A
 * finish, a failure and a stop by the user end in pingEnd, which recolours the rows and switches
 * the buttons back. The engine stays in m_pinger after a run, because the final figures, the row
 * colours and the exported text are read from it.
 */
#include <Corvane/AppHelpers.h>
#include <Corvane/PingOptions.h>
#include <Corvane/PingViewController.h>
#include <Corvane/TextModePopover.h>
#include <Corvane/TextModeViewController.h>

#include <Kestrane/KRErrors.h>
#include <Kestrane/PingPacket.h>

#include <Lumenkit/LMTheme.h>
#include <Lumenkit/LMThemeManager.h>

#include <pfui/CollectionViewItem.h>
#include <pfui/InterfaceFile.h>
#include <pfui/MethodTable.h>

#include <pf/DispatchQueue.h>
#include <pf/Log.h>
#include <pf/Strings.h>

#include <limits>

namespace {

constexpr const char *LogCategory = "PingViewController";
constexpr const char *ScreenName = "Ping Tab";
constexpr const char *StopActionSuffix = " - Stop Action";
constexpr const char *InterfaceFileName = "Main";
// The refused-start alert's error.
constexpr const char *RefusedStartDomain = "PingOptionsErrorDomain";
constexpr long RefusedStartCode = 1;

// The text of a wait or timeout cell: one decimal up to a second, none above.
std::string secondsText(double seconds)
{
    // The limit is inclusive: 1.0 gives "1.0", while 5.0 gives "5".
    return seconds <= 1.0 ? pf::str::format("%.1f", seconds) : pf::str::format("%.0f", seconds);
}

// The host of a typed text: blanks copied along with a name are none of it,
// as the other lookup screens take it.
std::string hostToPing(const std::string &text)
{
    const std::string trimmed = pf::str::trimWhitespace(text);
    // A text of nothing but blanks is handed on as typed, not as an empty name.
    return trimmed.empty() ? text : trimmed;
}

} // namespace

PingViewController::PingViewController(const pfui::Coder &coder)
    : DomainViewController(coder)
    , m_statistics(std::make_shared<pfui::ArrayController::Content>())
    , m_responses(std::make_shared<pfui::ArrayController::Content>())
{
    // Twelve is the number of cells loadBaseStats makes. For the responses it is only a starting
    // capacity, and a longer run grows past it.
    m_statistics->reserve(12);
    m_responses->reserve(12);
}

PingViewController::~PingViewController()
{
    // dropPinger detaches the engine before stopping it, so stopping sends no report to a screen
    // that is being destroyed.
    dropPinger();
}

pfui::MethodTable &PingViewController::methodTable()
{
    // Built on the first call and never freed, so the returned reference stays valid until the
    // program ends.
    static pfui::MethodTable *table = [] {
        auto *t = new pfui::MethodTable("PingViewController", &DomainViewController::methodTable());
        using Self = PingViewController;
        using Args = pfui::MessageArguments;
        // For selectors that do more than store a view, or that hand a value back to the caller.
        auto outlet = [t](const char *selector, auto apply) {
            pfui::addInstanceMethod<Self>(
                *t, selector, [apply](Self &self, const Args &args) { return apply(self, args); });
        };
        addOutletSetter(*t, "setGraphBoxView:", &Self::m_graphBoxView);
        addOutletSetter(*t, "setStopBarButton:", &Self::m_stopBarButton);
        addOutletSetter(*t, "setTextModeBtn:", &Self::m_textModeBtn);
        addOutletSetter(*t, "setSettingsBarButton:", &Self::m_settingsBarButton);
        // Goes through the setter, not a plain store, because the view also needs its item
        // prototype. The result is false when the argument held no collection view.
        outlet("setStatsCollectionView:", [](Self &self, const Args &args) {
            auto view = objectArgument<pfui::CollectionView>(args);
            self.setStatsCollectionView(view);
            return view != nullptr;
        });
        addOutletSetter(*t, "setStatisticsController:", &Self::m_statisticsController);
        outlet("setResponsesTableView:", [](Self &self, const Args &args) {
            auto table = objectArgument<pfui::TableView>(args);
            self.m_responsesTableView = table;
            // As the table's delegate this screen gets to refuse row selection in shouldSelectRow.
            if (table)
                table->setDelegate(self.sharedAs<PingViewController>());
            return table != nullptr;
        });
        addOutletSetter(*t, "setResponsesController:", &Self::m_responsesController);
        // The shared arrays the controllers' content bindings take.
        outlet("statistics", [](Self &self, const Args &) { return self.m_statistics; });
        outlet("responses", [](Self &self, const Args &) { return self.m_responses; });
        pfui::addInstanceMethod<Self>(*t, "stopAction:", [](Self &self, const Args &args) {
            self.stopAction(pfui::messageArgument<std::shared_ptr<pfui::Object>>(args, 0));
        });
        pfui::addInstanceMethod<Self>(*t, "shareAction:", [](Self &self, const Args &args) {
            self.shareAction(pfui::messageArgument<std::shared_ptr<pfui::Object>>(args, 0));
        });
        // These selectors take no argument, so one handler tells them apart by name. The last
        // branch catches whatever the others don't: a name added to this list needs its own
        // branch, or it would run pingEnd.
        for (const char *name : {"loadBaseStats", "reloadStatistics", "removeAllResponses",
                                 "reloadResponsesColor", "pingEnd"}) {
            // A copy per handler, because the comparison happens when the selector is called, long
            // after this loop has ended.
            const std::string selector = name;
            pfui::addInstanceMethod<Self>(*t, selector, [selector](Self &self, const Args &) {
                if (selector == "loadBaseStats")
                    self.loadBaseStats();
                else if (selector == "reloadStatistics")
                    self.reloadStatistics();
                else if (selector == "removeAllResponses")
                    self.removeAllResponses();
                else if (selector == "reloadResponsesColor")
                    self.reloadResponsesColor();
                else
                    self.pingEnd();
            });
        }
        pfui::addInstanceMethod<Self>(
            *t, "addPingResponseError:", [](Self &self, const Args &args) {
                self.addPingResponseError(pfui::messageArgument<std::string>(args, 0));
            });
        return t;
    }();
    return *table;
}

void PingViewController::setStatsCollectionView(const std::shared_ptr<pfui::CollectionView> &view)
{
    // Stored before the interface file is opened, so a missing prototype leaves the view
    // connected, only without a source of items.
    m_statsCollectionView = view;
    if (!view)
        return;
    pf::OptError error;
    auto file = pfui::InterfaceFile::open(InterfaceFileName, error);
    if (!file || !file->hasTopLevelObject(StatsItemIdentifier)) {
        // With no error to describe, as when the file opened but lacks the object, the identifier
        // looked for is logged instead.
        pf::log::error(LogCategory, "no statistics item prototype: %s",
                       error ? error->localizedDescription().c_str() : StatsItemIdentifier);
        return;
    }
    // The closure shares ownership of the file, which therefore lives as long as the view may ask
    // for items. Each call instantiates a new item.
    view->setItemPrototype([file]() {
        pf::OptError itemError;
        auto item = file->instantiateAs<pfui::CollectionViewItem>(StatsItemIdentifier, itemError);
        if (!item)
            pf::log::error(LogCategory, "statistics item: %s",
                           itemError ? itemError->localizedDescription().c_str() : "none");
        return item;
    });
}

std::optional<std::string> PingViewController::userActivityType() const
{
    return PingActivityType;
}

std::optional<std::string> PingViewController::screenName() const
{
    return ScreenName;
}

std::shared_ptr<PingStat> PingViewController::stat(PingStatType type) const
{
    // The enum's numeric value is the index into m_statistics, so PingStatType and the table in
    // loadBaseStats must keep the same order. Before the cells are loaded the result is null, and
    // the setStat methods then do nothing.
    const auto index = static_cast<std::size_t>(type);
    if (index >= m_statistics->size())
        return nullptr;
    return std::dynamic_pointer_cast<PingStat>((*m_statistics)[index]);
}

std::shared_ptr<PingResponse> PingViewController::response(std::size_t index) const
{
    // addPingResponseError relies on this check when the list is still empty.
    if (index >= m_responses->size())
        return nullptr;
    return std::dynamic_pointer_cast<PingResponse>((*m_responses)[index]);
}

std::shared_ptr<LMLineGraphView> PingViewController::graph() const
{
    auto box = graphBoxView();
    return box ? box->lineGraphView() : nullptr;
}

void PingViewController::viewDidLoad()
{
    DomainViewController::viewDidLoad();
    // Runs overwrite the title with an address or an error, so the one from the interface is kept
    // for the next start to restore.
    if (auto box = graphBoxView())
        m_graphTitle = box->title();
    if (auto grid = statsCollectionView()) {
        grid->setMinItemSize(QSizeF(120.0, 120.0));
        grid->setMaxItemSize(QSizeF(160.0, 140.0));
    }
    loadBaseStats();
    if (auto controller = responsesController()) {
        // Descending by receipt date, so the newest row comes first; automatic rearranging keeps
        // that order while rows arrive.
        controller->setSortDescriptors({{"receiptDate", false}});
        controller->setAutomaticallyRearrangesObjects(true);
    }
    if (auto table = responsesTableView())
        if (auto theme = LMThemeManager::defaultManager()->currentTheme())
            table->setBackgroundColor(theme->foregroungColor());
    // Nothing runs yet, so there is nothing to stop. The text button is visible but disabled until
    // pingEnd enables it, since an export needs an engine to read from.
    if (auto stop = stopBarButton()) {
        stop->setEnabled(false);
        stop->setHidden(true);
    }
    if (auto textMode = textModeBtn()) {
        textMode->setEnabled(false);
        textMode->setHidden(false);
    }
}

void PingViewController::dropPinger()
{
    if (!m_pinger)
        return;
    // The order matters: with the delegate cleared first, whatever stop() reports cannot reach
    // this screen and end the run that is about to start.
    m_pinger->setDelegate({});
    m_pinger->stop();
    m_pinger.reset();
}

bool PingViewController::performActionWithDomain(const std::string &domain)
{
    // The options are read at each start, so a changed option takes effect with the next run and
    // not in the one under way.
    const long count
        = PingOptions::optionWithIdentifier(PingOptionCount)->selectedValue()->value().toInteger();
    const long size = PingOptions::optionWithIdentifier(PingOptionPacketSize)
                          ->selectedValue()
                          ->value()
                          .toInteger();
    const double wait
        = PingOptions::optionWithIdentifier(PingOptionWait)->selectedValue()->value().toReal();
    const double timeout
        = PingOptions::optionWithIdentifier(PingOptionTimeout)->selectedValue()->value().toReal();
    const long style
        = PingOptions::optionWithIdentifier(PingOptionType)->selectedValue()->value().toInteger();

    // Asked before the last run's engine goes: a refused start leaves that
    // run, its rows, statistics and export as they were.
    if (!Pinger::acceptsArguments(count, static_cast<unsigned long>(size), wait, timeout)) {
        // The option tables allow a wait longer than a timeout; the engine
        // refuses that run, and the screen must not look busy for ever.
        displayError(errorWithDomain(
            RefusedStartDomain, RefusedStartCode,
            "Ping cannot start: the wait of " + secondsText(wait)
                + " s between packets is longer than the timeout of " + secondsText(timeout)
                + " s. Choose a shorter wait or a longer timeout in the ping options."));
        return false;
    }

    // The last run's "Ping - Error" or address would stand for this run
    // until its host resolves, and for good when it is stopped before then.
    if (auto box = graphBoxView())
        box->setTitle(m_graphTitle);
    dropPinger();
    m_pinger = Pinger::create(hostToPing(domain));
    if (!m_pinger)
        return false;
    // Set before the start, so that a report sent while starting already finds this screen.
    m_pinger->setDelegate(sharedAs<PingViewController>());
    if (!m_pinger->startWithPingCount(count, static_cast<unsigned long>(size), wait, timeout,
                                      style)) {
        // A failed start takes the same way out as a finished run, so the buttons and the progress
        // indicator do not stay busy.
        pingEnd();
        return false;
    }

    // From here on the run is under way: Stop replaces the text button, and the settings are
    // locked until pingEnd releases them.
    if (auto stop = stopBarButton()) {
        stop->setEnabled(true);
        stop->setHidden(false);
    }
    if (auto textMode = textModeBtn()) {
        textMode->setEnabled(false);
        textMode->setHidden(true);
    }
    if (auto settings = settingsBarButton())
        settings->setEnabled(false);
    // m_pinger is already the new engine, so this overwrites the last run's figures with the new
    // run's.
    reloadStatistics();
    if (auto lineGraph = graph()) {
        // The last run's scale would stand over an empty plot until the
        // first reply, which may never come.
        lineGraph->resetForNewSeries();
        lineGraph->setEstimatedValuesCount(count);
    }
    // reloadStatistics leaves LAST alone, because that figure comes from single replies. It has to
    // be cleared separately.
    setStatInteger(0, PingStatType::last);
    removeAllResponses();
    // A count below 1 is shown as the infinity sign, a count of 10 as "10". Passing nullopt keeps
    // the unit the cell already has.
    setStatText(count < 1 ? "\u221e" : std::to_string(count), std::nullopt, PingStatType::count);
    setStatText(secondsText(wait), std::nullopt, PingStatType::wait);
    setStatText(secondsText(timeout), std::nullopt, PingStatType::timeout);
    setStatInteger(size, PingStatType::size);
    // Replaces the text written a few lines above: a timeout of 0 would otherwise read "0.0".
    if (timeout <= 0.0)
        setStatText(localizedString("Off"), std::nullopt, PingStatType::timeout);
    return true;
}

bool PingViewController::validateMenuItem(const std::shared_ptr<pfui::MenuItem> &item)
{
    // Stop is the one menu action accepted here, and only while an action is in progress.
    return item && item->action() == "stopAction:" && actionInProgress();
}

void PingViewController::stopAction(const std::shared_ptr<pfui::Object> &)
{
    if (!m_pinger)
        return;
    // The screen is put back at once, without waiting for a report from the engine. The engine
    // itself is kept, so a stopped run can still be exported.
    m_pinger->stop();
    pingEnd();
    analyticsSendButtonPress(std::string(ScreenName) + StopActionSuffix);
}

void PingViewController::shareAction(const std::shared_ptr<pfui::Object> &sender)
{
    // The popover is placed at the button that sent the action, so any other sender is ignored, as
    // is a request before the first run.
    if (!m_pinger || !std::dynamic_pointer_cast<pfui::Button>(sender))
        return;
    auto controller = showTextModePopover(sender);
    if (!controller)
        return;
    // The popover may be gone before the text is ready. A weak pointer does not keep its
    // controller alive, and the text is then dropped. The hop to the main queue is needed because
    // setText changes a view.
    std::weak_ptr<TextModeViewController> weakController = controller;
    m_pinger->csvRepresentationWithHeader(true, true, [weakController](const std::string &csv) {
        pf::DispatchQueue::main()->async([weakController, csv] {
            if (auto shown = weakController.lock())
                shown->setText(csv);
        });
    });
}

void PingViewController::pingEnd()
{
    // Rows are coloured at the end because the average they are measured against moves with every
    // reply. Each step here sets a state and toggles nothing, so a second call for the same run,
    // say from a stop and then a finish report, leaves the screen as it is.
    reloadResponsesColor();
    reloadStatistics();
    if (auto stop = stopBarButton()) {
        stop->setEnabled(false);
        stop->setHidden(true);
    }
    if (auto textMode = textModeBtn()) {
        textMode->setEnabled(true);
        textMode->setHidden(false);
    }
    if (auto settings = settingsBarButton())
        settings->setEnabled(true);
    stopProgressIndicator();
}

bool PingViewController::shouldSelectRow(pfui::TableView &, long)
{
    return false;
}

// --- Engine reports -----------------------------------------------------------

void PingViewController::didStartWithAddress(Pinger &, const std::string &address)
{
    // Replaces the plain title once the engine knows the address it pings.
    if (auto box = graphBoxView())
        box->setTitle("Ping - " + address);
}

void PingViewController::didFailWithError(Pinger &, const pf::Error &error)
{
    // The screen leaves its busy state before the alert is shown. The error title then stands
    // until the next accepted start restores the kept one.
    pingEnd();
    if (auto box = graphBoxView())
        box->setTitle(localizedString("Ping - Error"));
    displayError(error);
}

void PingViewController::pingerDidFinish(Pinger &)
{
    pingEnd();
}

void PingViewController::didSendPingPacket(Pinger &, const std::shared_ptr<PingPacket> &)
{
    // Sending alone changes the figures, so they are refreshed even when no reply ever comes.
    reloadStatistics();
}

void PingViewController::didFailToSendPingPacket(Pinger &,
                                                 const std::shared_ptr<PingPacket> &packet,
                                                 const pf::Error &error)
{
    reloadStatistics();
    // Requests that never left count neither as sent nor as lost; without a
    // row a run of them would look like a clean one.
    const long number = packet ? static_cast<long>(packet->sequenceNumber()) : 0;
    // A report without a packet is shown as request 0.
    addPingResponseError(localizedString("Request ") + std::to_string(number)
                         + localizedString(" could not be sent: ") + error.localizedDescription());
}

void PingViewController::didReceivePingResponsePacket(Pinger &,
                                                      const std::shared_ptr<PingPacket> &packet)
{
    if (!packet)
        return;
    // The engine measures in seconds: 0.0125 becomes 12.5 for the graph, the LAST cell and the row
    // alike.
    const double milliseconds = packet->timeInterval() * 1000.0;
    if (auto lineGraph = graph())
        lineGraph->addValue(static_cast<float>(milliseconds));
    setStatMilliseconds(milliseconds, PingStatType::last);
    reloadStatistics();
    addPingResponse(packet->hostAddress().value_or(std::string()),
                    static_cast<long long>(packet->sequenceNumber()), milliseconds);
}

void PingViewController::pingerDidReceiveUnexpectedPingPacket(Pinger &)
{
    // Such a packet gets an error row but no point in the graph, and LAST keeps its value.
    reloadStatistics();
    addPingResponseError(localizedString("Unexpected ping packet received"));
}

// --- Cells and rows -----------------------------------------------------------

void PingViewController::loadBaseStats()
{
    // Appends twelve cells and removes none, so it is meant to run once per screen. After a second
    // call stat() would still find the first twelve, and the added ones would stay at "0".
    struct Cell
    {
        const char *label;
        const char *unit;
    };
    // The position in this table is the index stat() uses: MIN is cell 0, AVG cell 1, SIZE cell
    // 11. Labels are localized when the cells are made, units are taken as written.
    static const Cell cells[]
        = {{"MIN", "ms"},    {"AVG", "ms"}, {"MAX", "ms"},    {"LAST", "ms"},
           {"STDDEV", "ms"}, {"LOST", "%"}, {"SENT", ""},     {"RECEIVED", ""},
           {"COUNT", ""},    {"WAIT", "s"}, {"TIMEOUT", "s"}, {"SIZE", "B"}};
    pfui::ArrayController::Content made;
    made.reserve(12);
    for (const auto &cell : cells)
        made.push_back(std::make_shared<PingStat>(localizedString(cell.label), "0", cell.unit));
    // A connected controller adds the cells itself; without one they go straight into the shared
    // array, where stat() looks them up.
    if (auto controller = statisticsController())
        controller->addObjects(made);
    else
        m_statistics->insert(m_statistics->end(), made.begin(), made.end());
}

std::string PingViewController::millisecondText(double milliseconds)
{
    // Two decimals below 100 and one from there on: 8.5 gives "8.50", 250 gives "250.0".
    return milliseconds < 100.0 ? pf::str::format("%.2f", milliseconds)
                                : pf::str::format("%.1f", milliseconds);
}

void PingViewController::setStatText(const std::string &text,
                                     const std::optional<std::string> &unit, PingStatType type)
{
    auto cell = stat(type);
    if (!cell)
        return;
    cell->setValue(text);
    // Without a unit the old one stays; an empty string would replace it.
    if (unit)
        cell->setUnit(*unit);
}

void PingViewController::setStatMilliseconds(double milliseconds, PingStatType type)
{
    if (auto cell = stat(type))
        cell->setValue(millisecondText(milliseconds));
}

void PingViewController::setStatInteger(long long value, PingStatType type)
{
    if (auto cell = stat(type))
        cell->setValue(std::to_string(value));
}

void PingViewController::reloadStatistics()
{
    // Before the first run there is no engine to ask, and the cells keep their "0".
    if (!m_pinger)
        return;
    setStatMilliseconds(m_pinger->avgTimeInterval() * 1000.0, PingStatType::avg);
    setStatMilliseconds(m_pinger->minTimeInterval() * 1000.0, PingStatType::min);
    setStatMilliseconds(m_pinger->maxTimeInterval() * 1000.0, PingStatType::max);
    setStatMilliseconds(m_pinger->stddevTimeInterval() * 1000.0, PingStatType::stdDev);
    setStatInteger(static_cast<long long>(m_pinger->sentPingCount()), PingStatType::sent);
    setStatInteger(static_cast<long long>(m_pinger->receivedPingCount()), PingStatType::received);
    // The loss is a fraction and the cell shows percent. It borrows the millisecond format: 0.25
    // reads "25.00" and a total loss "100.0".
    setStatMilliseconds(static_cast<double>(m_pinger->lossPing()) * 100.0, PingStatType::lost);
}

void PingViewController::removeAllResponses()
{
    // Rows go in and out by the same path, through the controller when there is one and through
    // the array otherwise.
    if (auto controller = responsesController()) {
        controller->removeAllObjects();
        return;
    }
    m_responses->clear();
}

namespace {
// Adds through the controller if one is connected, so that its sorting applies to the new row, or
// else directly to the array.
void addRow(const std::shared_ptr<pfui::ArrayController> &controller,
            pfui::ArrayController::Content &rows, const std::shared_ptr<PingResponse> &row)
{
    if (controller)
        controller->addObject(row);
    else
        rows.push_back(row);
}
} // namespace

void PingViewController::addPingResponse(const std::string &address, long long number,
                                         double milliseconds)
{
    auto row = std::make_shared<PingResponse>("#" + std::to_string(number) + " from " + address,
                                              pf::str::format("%.2f ms", milliseconds));
    // The text is for display only; reloadResponsesColor compares this number, and the next error
    // row continues from the one set below.
    row->setInterval(milliseconds);
    row->setNumber(number);
    addRow(responsesController(), *m_responses, row);
    // The second label is one above the number of this row: reply 4 puts "#5" there.
    if (auto lineGraph = graph())
        lineGraph->setHorizontalHeader({"", "#" + std::to_string(number + 1)});
}

void PingViewController::addPingResponseError(const std::string &message)
{
    auto row = std::make_shared<PingResponse>(message, localizedString("ERROR"));
    row->setColor(pfui::Color::red());
    // Infinity is above any finite average, so reloadResponsesColor keeps error rows red when the
    // run ends.
    row->setInterval(std::numeric_limits<double>::infinity());
    // In an empty list size() - 1 wraps round to the largest size_t, which response() turns away,
    // and the row keeps its default number. Otherwise the number follows the last row's: after 7
    // comes 8.
    if (auto last = response(m_responses->size() - 1))
        row->setNumber(last->number() + 1);
    addRow(responsesController(), *m_responses, row);
}

void PingViewController::reloadResponsesColor()
{
    if (!m_pinger)
        return;
    // Both sides are in milliseconds. A row equal to the average counts as good: at an average of
    // 20, a reply of 20 turns green and one of 20.5 red.
    const double average = m_pinger->avgTimeInterval() * 1000.0;
    for (std::size_t i = 0; i < m_responses->size(); ++i)
        if (auto row = response(i))
            row->setColor(row->interval() <= average ? pfui::Color::green() : pfui::Color::red());
}
