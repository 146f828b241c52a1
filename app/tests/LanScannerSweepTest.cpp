/*
 * Runs real sweeps from the LAN scanner screen against a small network of namespaces, and checks
 * which interface the screen chooses, stores and offers. The network is set up once for the
 * process; the fixture then opens the window on the LAN tab for each test with a known stored
 * interface, and skips the test if the network could not be made. Tests press buttons, pick menu
 * entries or change links with ip commands, and run the main loop until the sweep has ended before
 * they read the table. The stored preference and the links outlive a window, so tests set the
 * former before opening one and remove the links they add.
 */
#include <Corvane/AppDelegate.h>
#include <Corvane/AppHelpers.h>
#include <Corvane/CorvaneApp.h>
#include <Corvane/InterfaceMenuItem.h>
#include <Corvane/LANScannerSettingsViewController.h>
#include <Corvane/LANScannerViewController.h>
#include <Corvane/LanScanDeviceTableCellView.h>
#include <Corvane/TabID.h>
#include <Corvane/testing/AppRenders.h>
#include <Corvane/testing/AppTesting.h>

#include <Kestrane/KRInterfaceManager.h>

#include <Lumenkit/LMTabViewController.h>
#include <Lumenkit/LMTheme.h>
#include <Lumenkit/LMThemeManager.h>

#include <pf/UserActivity.h>
#include <pf/UserActivityCenter.h>
#include <pf/UserDefaults.h>
#include <pf/testing/NamespaceLan.h>
#include <pf/testing/NamespaceLanEnvironment.h>
#include <pf/testing/RunLoopTesting.h>
#include <pfui/Alert.h>
#include <pfui/Application.h>
#include <pfui/Sheet.h>

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using pf::testing::NamespaceLan;

namespace {

// A /28 of namespaces that the whole process joins before Qt or any thread
// starts: the scanner en0 at .1 with a default route via .2, answering
// hosts at .2 (the gateway) and .3, a silent one at .4; beside en0 a link
// that is down and has no address (down0, with its peer down0p).
NamespaceLan::Options lanOptions()
{
    NamespaceLan::Options options;
    options.scannerAddress = "192.0.2.1";
    options.prefixLength = 28;
    options.scannerMac = "02:4c:41:00:01:01";
    // The last value says whether the host answers pings; .4 does not.
    options.hosts = {{"192.0.2.2", "02:4c:41:00:01:02", true},
                     {"192.0.2.3", "02:4c:41:00:01:03", true},
                     {"192.0.2.4", "02:4c:41:00:01:04", false}};
    // The name would suggest a router, yet the sweep test expects the gateway icon for this host,
    // so being the gateway must outrank it.
    options.hostNames = {{"192.0.2.2", "home-router.lan.test"}};
    return options;
}

// On failure the reason goes to whyNot, and the fixture prints such a reason when it skips a test.
bool prepareScanner(NamespaceLan &lan, std::string *whyNot)
{
    // This route is what gives en0 a gateway, and with it the preference in the automatic choice.
    if (!lan.scanner().ip({"route", "add", "default", "via", "192.0.2.2"})) {
        *whyNot = "no default route in the scanner's namespace";
        return false;
    }
    // A veth link always comes as a pair, so this adds two interfaces, down0 and down0p. With en0
    // that makes the three which the menu and sheet tests count.
    if (!lan.scanner().ip({"link", "add", "down0", "type", "veth", "peer", "name", "down0p"})) {
        *whyNot = "no second link in the scanner's namespace";
        return false;
    }
    return true;
}

// Initialised at namespace scope, so this runs before main. Moving it into a fixture would come
// too late to join the namespaces ahead of Qt.
pf::testing::NamespaceLanEnvironment *const g_environment
    = pf::testing::NamespaceLanEnvironment::add(lanOptions(), prepareScanner);

class LanScannerSweepTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping here leaves out the test body, but TearDown still runs, with m_screen null.
        if (!g_environment->lan())
            GTEST_SKIP() << "no namespace LAN: " << g_environment->whyNot();
        ASSERT_TRUE(NamespaceLan::setPingGroupRange(true));
        setUpProgramForTests();
        pfui::Alert::setTestResponder([this](pfui::Alert &alert, bool) {
            m_alerts.push_back(alert.messageText());
            return pfui::Alert::FirstButtonReturn;
        });
        // Starts each test with nothing stored, so the choice made by the test before it cannot
        // leak in.
        reopen(std::nullopt);
    }
    // Opens the program's window on the LAN tab afresh, with the name
    // stored as the preferred interface (or none).
    void reopen(const std::optional<std::string> &stored)
    {
        // Only one main window is to be open at a time; on the call from SetUp there is none yet
        // to close.
        if (m_shown.window)
            m_shown.closeMainWindow();
        auto &defaults = pf::UserDefaults::standardUserDefaults();
        // Written before the window opens, because the screen reads the preference when it is set
        // up. Having no value differs from an empty one, hence the removal.
        if (stored)
            defaults.setObject(LANScannerViewController::PreferredInterfaceKey, *stored);
        else
            defaults.removeObjectForKey(LANScannerViewController::PreferredInterfaceKey);
        m_shown = showMainWindow();
        ASSERT_TRUE(m_shown.window);
        m_screen = m_shown.show<LANScannerViewController>(TabID::LANScanner);
        ASSERT_TRUE(m_screen && m_screen->presenter());
    }
    void TearDown() override
    {
        // The sweep is stopped while its window still exists. The checks cover a test that was
        // skipped or failed before the screen was found.
        if (m_screen && m_screen->presenter())
            m_screen->presenter()->stopNetworkScan();
        m_shown.closeMainWindow();
        pfui::Alert::setTestResponder({});
    }

    // Runs the main loop so that the sweep can make progress. Returns at once if no sweep is
    // running, and gives false if the time runs out first, so callers assert on it.
    bool sweepEnded(double seconds)
    {
        return pf::runMainLoopUntil([this] { return !m_screen->presenter()->isScanRunning(); },
                                    seconds);
    }
    // Empty when no interface is stored.
    std::optional<std::string> stored() const
    {
        return pf::UserDefaults::standardUserDefaults().stringForKey(
            LANScannerViewController::PreferredInterfaceKey);
    }

    // Pops up the interface menu by its button; the menu shown.
    QMenu *popUpInterfaces()
    {
        // The menu may become visible only after the action has returned, so the main loop is run
        // for up to two seconds. The result is null if none showed up, and callers must check it.
        EXPECT_TRUE(m_screen->interfacesSelector()->sendAction());
        QMenu *shown = nullptr;
        pf::runMainLoopUntil(
            [&] {
                // Menus that exist but are hidden are passed over, so an earlier menu has to be
                // closed before the next one is popped up.
                for (QMenu *menu : m_shown.window->widget()->findChildren<QMenu *>())
                    shown = menu->isVisible() ? menu : shown;
                return shown != nullptr;
            },
            2.0);
        return shown;
    }
    // Its entries as "title: on" or "title: off".
    static std::vector<std::string> entries(const QMenu &menu)
    {
        std::vector<std::string> shown;
        for (const QAction *action : menu.actions())
            shown.push_back(action->text().toStdString()
                            + (action->isEnabled() ? ": on" : ": off"));
        return shown;
    }

    TestWindow m_shown;
    std::shared_ptr<LANScannerViewController> m_screen;
    std::vector<std::string> m_alerts;
};

// Follows one sweep from click to result: the buttons swap while it runs and swap back at its end,
// and sharing is off in between.
TEST_F(LanScannerSweepTest, TheStartButtonSweepsTheSubnetOfTheChosenInterface)
{
    ASSERT_TRUE(m_screen->selectedInterface());
    EXPECT_EQ(m_screen->selectedInterface()->bsdName(), "en0") << "nothing stored: en0";
    // The automatic choice is also written to the settings, although the user picked nothing.
    EXPECT_EQ(pf::UserDefaults::standardUserDefaults().stringForKey(
                  LANScannerViewController::PreferredInterfaceKey),
              "en0");
    EXPECT_FALSE(m_screen->presenter()->isScanRunning()) << "no sweep at set-up";

    ASSERT_TRUE(m_screen->startButton()->sendAction());
    EXPECT_TRUE(m_screen->presenter()->isScanRunning());
    EXPECT_TRUE(m_screen->startButton()->isHidden());
    EXPECT_FALSE(m_screen->stopButton()->isHidden());
    EXPECT_FALSE(m_screen->textModeBtn()->isEnabled());
    // The limit is only there to end a hanging test; the wait stops as soon as the sweep does.
    ASSERT_TRUE(sweepEnded(30.0));
    EXPECT_TRUE(m_alerts.empty());

    auto table = m_screen->tableView();
    std::vector<std::string> shown;
    for (long row = 0; row < table->numberOfRows(); ++row) {
        auto cell = std::dynamic_pointer_cast<LanScanDeviceTableCellView>(
            table->viewAtColumn(0, row, true));
        ASSERT_TRUE(cell);
        shown.push_back(cell->ipLabel()->stringValue() + " " + cell->iconName());
    }
    // The host that ignores pings still answers ARP: the neighbour table
    // names it.
    EXPECT_EQ(shown,
              (std::vector<std::string> {
                  "192.0.2.1 DeviceIcon-generic", "192.0.2.2 DeviceIcon-gateway",
                  "192.0.2.3 DeviceIcon-generic", "192.0.2.4 DeviceIcon-generic"}));
    // The count includes the machine itself and the host that ignores pings.
    EXPECT_EQ(m_screen->subtitleLabel()->stringValue(), "4 devices found");
    auto theme = LMThemeManager::defaultManager()->currentTheme();
    // Rows are in address order, so row 0 is the scanner's own 192.0.2.1.
    auto own
        = std::dynamic_pointer_cast<LanScanDeviceTableCellView>(table->viewAtColumn(0, 0, true));
    EXPECT_EQ(own->ipLabel()->textColor(), theme->tintColor()) << "the machine's own address";
    EXPECT_FALSE(m_screen->startButton()->isHidden());
    EXPECT_TRUE(m_screen->stopButton()->isHidden());
    EXPECT_TRUE(m_screen->textModeBtn()->isEnabled());
    writeAppRender("lan-scanner-sweep", *m_shown.window);
}

TEST_F(LanScannerSweepTest, StopReturnsAtOnceWhileSilentHostsAreAwaitedAndARestartWorks)
{
    m_screen->startScan();
    ASSERT_TRUE(m_screen->presenter()->isScanRunning());
    // Mid-sweep: the silent host's pings are still awaited.
    pf::runMainLoopUntil([] { return false; }, 0.3);
    // If the sweep had already ended, the time measured below would prove nothing about stopping
    // it.
    ASSERT_TRUE(m_screen->presenter()->isScanRunning());
    // Only the call itself is timed, on a clock that does not jump when the system time is set.
    // The end of the sweep may come later and is awaited separately.
    const auto before = std::chrono::steady_clock::now();
    m_screen->stopAction(nullptr);
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, std::chrono::milliseconds(50));
    // The restart needs the first sweep to be over, so its end is awaited before starting again.
    ASSERT_TRUE(sweepEnded(10.0));
    m_screen->startScan();
    ASSERT_TRUE(sweepEnded(30.0));
    // At least the scanner and the two hosts that answer; the silent one may or may not be listed.
    EXPECT_GE(m_screen->tableView()->numberOfRows(), 3);
    EXPECT_TRUE(m_alerts.empty());
}

// A stored name is kept as long as a link bears it, even an inactive one: down0 stays chosen
// although en0 is active and has a gateway. Only a missing link, such as gone0, brings in the
// automatic choice.
TEST_F(LanScannerSweepTest, AStoredInterfaceIsKeptWhileItExistsAndReplacedOnceGone)
{
    struct Case
    {
        const char *name;
        std::optional<std::string> stored;
        std::string chosen;
    };
    const Case cases[] = {
        {"nothing stored", std::nullopt, "en0"},
        {"the stored name is gone", "gone0", "en0"},
        {"a stored inactive interface stays chosen", "down0", "down0"},
        {"en0 stored", "en0", "en0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reopen(c.stored);
        ASSERT_TRUE(m_screen->selectedInterface());
        EXPECT_EQ(m_screen->selectedInterface()->bsdName(), c.chosen);
        // The replacement is stored as well, so gone0 is overwritten by en0 and does not come
        // back.
        EXPECT_EQ(stored(), c.chosen);
        EXPECT_EQ(m_screen->titleLabel()->stringValue(), "Virtual Ethernet (" + c.chosen + ")");
        EXPECT_FALSE(m_screen->presenter()->isScanRunning()) << "no sweep when the tab opens";
    }
    EXPECT_TRUE(m_alerts.empty());
}

// The window opens on the network screen, whose rebuild reads the links;
// the stored link is then renamed or deleted while another tab is shown,
// before the LAN tab is first shown. The tab must not choose a link that is
// no longer there.
TEST_F(LanScannerSweepTest, AStoredLinkThatLeftBeforeTheTabFirstOpenedIsNotChosen)
{
    const auto &scanner = g_environment->lan()->scanner();
    struct Case
    {
        const char *name;
        std::vector<std::string> change;
    };
    // The deleted link takes its name with it, while the renamed one still exists and is active as
    // right0. Both must end in en0, since the stored name no longer fits a link.
    const Case cases[] = {
        {"deleted", {"link del left0"}},
        {"renamed", {"link set left0 down", "link set left0 name right0", "link set right0 up"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // An address on the link makes it an active one, so that it would be a valid choice if it
        // were still there.
        ASSERT_TRUE(scanner.setUp({"link add left0 type veth peer name left0p", "link set left0 up",
                                   "link set left0p up", "addr add 198.51.100.1/24 dev left0"}));
        // The fixture's reopen would show the LAN tab at once, which is just what must not happen
        // yet, so its steps are done by hand here. Until show() below, m_screen still refers to
        // the previous window's screen.
        m_shown.closeMainWindow();
        pf::UserDefaults::standardUserDefaults().setObject(
            LANScannerViewController::PreferredInterfaceKey, std::string("left0"));
        m_shown = showMainWindow();
        ASSERT_TRUE(m_shown.window);
        auto manager = KRInterfaceManager::sharedManager();
        // Makes certain that the manager knows left0 before the link changes; otherwise the test
        // would pass without an outdated entry to trip over.
        manager->refresh();
        ASSERT_TRUE(manager->interfaceByName(std::string("left0")));
        // Nothing reads the links while the ping tab is shown.
        m_shown.select(TabID::Ping);
        ASSERT_TRUE(scanner.setUp(c.change));
        settle();
        m_screen = m_shown.show<LANScannerViewController>(TabID::LANScanner);
        ASSERT_TRUE(m_screen && m_screen->selectedInterface());
        EXPECT_EQ(m_screen->selectedInterface()->bsdName(), "en0");
        EXPECT_EQ(stored(), "en0");
        EXPECT_EQ(m_screen->titleLabel()->stringValue(), "Virtual Ethernet (en0)");
        // Deleting the peer removes the pair under either name, left0 or right0. In the first case
        // both are already gone and the command's failure is ignored.
        scanner.ip({"link", "del", "left0p"});
    }
}

// A link's name may be any bytes but the stored setting is text: choosing a
// link whose name it cannot hold forgets the earlier choice instead of
// bringing it back at the next start.
TEST_F(LanScannerSweepTest, ChoosingALinkWhoseNameIsNotTextForgetsTheStoredChoice)
{
    // Three bytes, of which 0xff can never occur in UTF-8, so the name is valid for a link but
    // cannot be turned into text.
    const std::string odd = "e\xff"
                            "x";
    const auto &scanner = g_environment->lan()->scanner();
    ASSERT_TRUE(scanner.ip({"link", "add", odd, "type", "veth", "peer", "name", "oddp"}));
    // A destructor removes the link even when an ASSERT leaves the test early; otherwise later
    // tests would find extra interfaces. It uses the peer's plain name, which takes the odd one
    // along.
    struct Cleanup
    {
        const pf::testing::NetworkNamespace &scanner;
        ~Cleanup() { scanner.ip({"link", "del", "oddp"}); }
    } cleanup {scanner};
    // Stores a choice first, so that there is something to forget.
    reopen("en0");
    auto manager = KRInterfaceManager::sharedManager();
    manager->refresh();
    const auto interface = manager->interfaceByName(odd);
    ASSERT_TRUE(interface);
    m_screen->setSelectedInterface(interface);
    // The link is still used for this session; only the stored preference is dropped.
    EXPECT_EQ(m_screen->selectedInterface(), interface);
    EXPECT_EQ(stored(), std::nullopt);
}

// Starting on a link without an address ends the sweep with a single alert and brings back the
// start button. The menu then leads out of it, by offering the one active link.
TEST_F(LanScannerSweepTest, AnInactiveInterfaceFailsOnceAndTheMenuOffersTheActiveOnes)
{
    reopen("down0");
    ASSERT_TRUE(m_screen->startButton()->sendAction());
    ASSERT_TRUE(sweepEnded(5.0));
    settle();
    EXPECT_EQ(m_alerts, (std::vector<std::string> {"IP Search Failed"}));
    EXPECT_FALSE(m_screen->startButton()->isHidden());
    EXPECT_TRUE(m_screen->stopButton()->isHidden());

    QMenu *menu = popUpInterfaces();
    ASSERT_TRUE(menu);
    // Sorted by name, with inactive links listed but disabled. This order makes index 2 below en0.
    EXPECT_EQ(entries(*menu),
              (std::vector<std::string> {"Virtual Ethernet (down0): off",
                                         "Virtual Ethernet (down0p): off",
                                         "Virtual Ethernet (en0): on"}));
    const auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    actions[2]->trigger();
    // Closed by hand, as triggering the action from code does not go through the menu; left open,
    // it could be mistaken for the next one.
    menu->close();
    EXPECT_EQ(m_screen->selectedInterface()->bsdName(), "en0");
    EXPECT_EQ(stored(), "en0");
    EXPECT_TRUE(m_screen->presenter()->isScanRunning()) << "a choice sweeps at once";

    QMenu *whileRunning = popUpInterfaces();
    ASSERT_TRUE(whileRunning);
    // ": off" has five characters, so an enabled entry would give "): on" and fail. While a sweep
    // runs, even en0 cannot be chosen.
    for (const std::string &entry : entries(*whileRunning))
        EXPECT_EQ(entry.substr(entry.size() - 5), ": off") << entry;
    whileRunning->close();
    ASSERT_TRUE(sweepEnded(30.0));
    EXPECT_GE(m_screen->tableView()->numberOfRows(), 3);
    // Still the one alert from down0: the sweep on en0 added none.
    EXPECT_EQ(m_alerts.size(), 1u);
}

// Both ways lead to the LAN tab, but only a hand-off starts a sweep. Merely restarting the program
// must not send pings.
TEST_F(LanScannerSweepTest, TheRestoredActivityOfThePreviousRunSelectsTheTabAndSweepsNothing)
{
    struct Case
    {
        const char *name;
        bool fromStorage; // else a hand-off from elsewhere
        bool sweeps;
    };
    const Case cases[] = {
        {"the previous run's activity at start-up", true, false},
        {"a hand-off from elsewhere", false, true},
    };
    auto &application = pfui::Application::shared();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass begins on another tab, so that ending on the LAN tab is the activity's doing.
        m_shown.select(TabID::NetworkInfo);
        if (c.fromStorage) {
            // Puts in place what a previous run would have left, with the activity's type as the
            // only entry.
            pf::UserDefaults::standardUserDefaults().setObject(
                pf::UserActivityCenter::DefaultsKey,
                pf::Dictionary {{"activityType", LANScannerActivityType}});
            ASSERT_TRUE(application.continueStoredUserActivity());
        } else {
            application.continueUserActivity(pf::UserActivity::create(LANScannerActivityType));
        }
        settle();
        EXPECT_EQ(m_shown.tabs->selectedTabViewItemIndex(), static_cast<long>(TabID::LANScanner));
        EXPECT_EQ(m_screen->presenter()->isScanRunning(), c.sweeps);
        // Ends the sweep of the hand-off; in the other case none is running and the wait returns
        // at once.
        m_screen->stopAction(nullptr);
        ASSERT_TRUE(sweepEnded(5.0));
    }
    EXPECT_TRUE(m_alerts.empty());
}

// The sheet's choice has no effect on the screen: it prints one line and leaves both the selection
// and the stored name at en0.
TEST_F(LanScannerSweepTest, TheSettingsSheetListsEveryInterfaceAndAChoiceOnlyWritesALine)
{
    ASSERT_TRUE(m_screen->performSegueWithIdentifier("ShowLANSettings", m_screen));
    settle();
    const auto sheets = pfui::Sheet::shownSheets();
    ASSERT_EQ(sheets.size(), 1u);
    auto settings = std::dynamic_pointer_cast<LANScannerSettingsViewController>(
        sheets[0]->contentViewController());
    ASSERT_TRUE(settings && settings->interfacesPopUpBtn());
    auto popUp = settings->interfacesPopUpBtn();
    // In the manager's order, inactive ones too.
    std::vector<std::string> listed;
    for (long i = 0; i < popUp->numberOfItems(); ++i) {
        auto item = std::dynamic_pointer_cast<InterfaceMenuItem>(popUp->itemAtIndex(i));
        ASSERT_TRUE(item && item->interface());
        listed.push_back(item->title());
    }
    std::vector<std::string> expected;
    // Built from the manager's own list and left unsorted, so the comparison also checks the
    // order.
    for (const auto &interface : KRInterfaceManager::sharedManager()->allInterfaces())
        expected.push_back("Virtual Ethernet (" + interface->bsdName().value_or("?") + ")");
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(listed.size(), 3u);
    writeAppRender("lan-settings-sheet", *sheets[0]->window());

    for (long i = 0; i < popUp->numberOfItems(); ++i) {
        auto item = std::dynamic_pointer_cast<InterfaceMenuItem>(popUp->itemAtIndex(i));
        SCOPED_TRACE(item->title());
        ::testing::internal::CaptureStdout();
        popUp->chooseItemAtIndex(i);
        // The full output is compared, so a second line or a repeated one would fail too.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "Interface: " + item->interface()->bsdName().value_or("") + "\n");
        EXPECT_EQ(stored(), "en0") << "the sheet stores nothing";
        EXPECT_EQ(m_screen->selectedInterface()->bsdName(), "en0");
    }
}

// The sheet lists the links there are when it opens: not one deleted since
// the LAN tab last read them, and one made since.
TEST_F(LanScannerSweepTest, TheSettingsSheetListsTheLinksThereAreWhenItOpens)
{
    const auto &scanner = g_environment->lan()->scanner();
    // Made before the tab opens, so that the tab has read it by the time it is deleted.
    ASSERT_TRUE(scanner.setUp({"link add gone0 type veth peer name gone0p"}));
    reopen(std::nullopt);
    // Both changes come after the tab has read the links and before the sheet opens, so a list
    // kept from the tab would be wrong twice: it would have gone0 and lack late0.
    ASSERT_TRUE(scanner.setUp({"link del gone0", "link add late0 type veth peer name late0p"}));
    ASSERT_TRUE(m_screen->performSegueWithIdentifier("ShowLANSettings", m_screen));
    settle();
    // Removed before the checks, so that a failing one does not leave the link behind. The open
    // sheet is expected to keep the entries it was filled with; late0p goes with its peer.
    scanner.ip({"link", "del", "late0"});
    const auto sheets = pfui::Sheet::shownSheets();
    ASSERT_EQ(sheets.size(), 1u);
    auto settings = std::dynamic_pointer_cast<LANScannerSettingsViewController>(
        sheets[0]->contentViewController());
    ASSERT_TRUE(settings && settings->interfacesPopUpBtn());
    std::vector<std::string> listed;
    for (long i = 0; i < settings->interfacesPopUpBtn()->numberOfItems(); ++i)
        listed.push_back(settings->interfacesPopUpBtn()->itemAtIndex(i)->title());
    // Only which links are listed matters here, so sorting makes the comparison independent of the
    // manager's order.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed,
              (std::vector<std::string> {"Virtual Ethernet (down0)", "Virtual Ethernet (down0p)",
                                         "Virtual Ethernet (en0)", "Virtual Ethernet (late0)",
                                         "Virtual Ethernet (late0p)"}));
}

} // namespace
