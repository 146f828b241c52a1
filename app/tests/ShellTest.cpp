/*
 * Tests what surrounds the screens: menu validation and actions, tab switching, continued
 * activities, analytics, alerts and quitting. ShellTest puts test screens into a window and calls
 * the delegate or the application, then reads counters on those screens or lines in the recording
 * sink. MainWindowTest loads the real interface file and acts as a user would, through menu items,
 * key presses and the clipboard. The delegate, the sink and the alert responder are shared by the
 * whole process, so the fixtures install them in SetUp and take them out again in TearDown.
 */
#include <Corvane/AppDelegate.h>
#include <Corvane/AppHelpers.h>
#include <Corvane/CorvaneApp.h>
#include <Corvane/testing/AppRenders.h>
#include <Corvane/testing/AppTesting.h>
#include <Corvane/testing/RecordingAnalyticsSink.h>
#include <Corvane/testing/TestScreens.h>
#include <Corvane/testing/URLCatcher.h>

#include <Kestrane/SystemInfo.h>

#include <pf/UserActivityCenter.h>
#include <pf/UserDefaults.h>
#include <pfui/Application.h>
#include <pfui/InterfaceFile.h>
#include <pfui/Menu.h>

#include <pfui/Alert.h>
#include <pfui/Button.h>
#include <pfui/TextAttributes.h>
#include <pfui/Window.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace {

// Replaces the system's language list with one that a test can change between two launches.
class LanguagesDelegate : public AppDelegate
{
public:
    std::vector<std::string> preferredLanguages() const override { return languages; }
    std::vector<std::string> languages;
};

// The title and the empty key equivalent play no part in the checks. The item has no target, so a
// caller that sends or validates it sets one first.
std::shared_ptr<pfui::MenuItem> itemFor(const std::string &action, long tag = 0)
{
    auto item = pfui::make<pfui::MenuItem>("Item", action, std::string());
    item->setTag(tag);
    return item;
}

// Walks depth first and visits an item before its submenu. Parents of submenus are visited too, so
// a visitor has to pass over items without an action itself.
void forEachItem(const pfui::Menu &menu, const std::function<void(pfui::MenuItem &)> &visit)
{
    for (const auto &item : menu.items()) {
        visit(*item);
        if (auto submenu = item->submenu())
            forEachItem(*submenu, visit);
    }
}

class ShellTest : public ::testing::Test
{
protected:
    // The sink is installed after the window is shown, so events from the opening do not reach
    // m_sink. The delegate is set on the shared application, because validation and activities go
    // through that object.
    void SetUp() override
    {
        m_shown = showTestWindow();
        ASSERT_TRUE(m_shown.window);
        m_delegate = pfui::make<LanguagesDelegate>();
        pfui::Application::shared().setDelegate(m_delegate);
        m_sink = RecordingAnalyticsSink::install();
    }
    void TearDown() override
    {
        // Some tests close the window themselves, and it must not be closed a second time here.
        if (m_shown.window->isVisible())
            m_shown.close();
        pfui::Application::shared().setDelegate(nullptr);
        AnalyticsSink::setShared(nullptr);
    }

    // Asks through the application, as a real menu does, with the delegate as the item's target.
    // The answer therefore depends on the tab selected at that moment and on the state of its
    // screen.
    bool validate(const std::string &action, long tag = 0)
    {
        auto item = itemFor(action, tag);
        item->setTarget(m_delegate);
        return pfui::Application::shared().validateMenuItem(item);
    }

    TestWindow m_shown;
    std::shared_ptr<LanguagesDelegate> m_delegate;
    std::shared_ptr<RecordingAnalyticsSink> m_sink;
};

TEST_F(ShellTest, TheMainInterfaceFileHasTheSevenTabsInOrderAndAValidMenu)
{
    pf::OptError error;
    // Builds a second window from the interface file, beside the fixture's test window, and brings
    // its main menu with it.
    auto window = loadMainWindow(m_delegate, error);
    ASSERT_TRUE(window) << error->localizedDescription();
    auto tabs = std::dynamic_pointer_cast<LMTabViewController>(window->contentViewController());
    ASSERT_TRUE(tabs);
    // Fatal, because the loop below indexes the items by the positions in AllTabIDs.
    ASSERT_EQ(tabs->tabViewItems().size(), AllTabIDs.size());
    for (std::size_t i = 0; i < AllTabIDs.size(); ++i) {
        EXPECT_EQ(tabs->tabViewItems()[i]->identifier(), rawValue(AllTabIDs[i]));
        EXPECT_TRUE(tabs->tabViewItems()[i]->viewController());
    }
    auto menu = pfui::Application::shared().mainMenu();
    ASSERT_TRUE(menu);
    std::set<long> tabTags;
    int actions = 0;
    forEachItem(*menu, [&](pfui::MenuItem &item) {
        // Items without an action, such as the parents of submenus, have nothing to check.
        if (item.action().empty())
            return;
        ++actions;
        SCOPED_TRACE(item.title());
        // Without a target the action goes to the focused view and on to
        // the window, which takes the edit actions.
        auto target
            = item.target() ? item.target() : std::static_pointer_cast<pfui::Responder>(window);
        // The interface file names actions as plain text, so a misspelt one would show up only
        // when chosen. Here each name is looked up in the table of the object that would receive
        // it.
        EXPECT_TRUE(target->respondsToSelector(item.action())) << item.action();
        if (item.action() == "switchActiveTabAction:")
            tabTags.insert(item.tag());
    });
    // A lower bound, so that new items do not break the test while a walk that finds nothing still
    // does.
    EXPECT_GE(actions, 14);
    // The tag of a switching item is the index of its tab. The set shows that the seven indexes
    // are all offered and no other.
    EXPECT_EQ(tabTags, (std::set<long> {0, 1, 2, 3, 4, 5, 6}));
    // The menu was set on the shared application, so it is taken out again for the tests that
    // follow.
    pfui::Application::shared().setMainMenu(nullptr);
}

// The ping and dig screens take their item prototypes from the main file
// while the window built from it still holds it: they share that reading
// instead of parsing the file again, and none is kept once nothing holds it.
TEST_F(ShellTest, OpeningTheMainFileWhileItIsHeldSharesTheReading)
{
    pf::OptError error;
    auto first = pfui::InterfaceFile::open("Main", error);
    ASSERT_TRUE(first) << error->localizedDescription();
    // The same pointer, and not merely equal content, shows that no second reading took place.
    EXPECT_EQ(pfui::InterfaceFile::open("Main", error), first);
    const std::weak_ptr<pfui::InterfaceFile> held = first;
    first.reset();
    // Only first held the reading, as the pointer returned in the comparison was a temporary. A
    // cache with a strong reference would fail here.
    EXPECT_TRUE(held.expired());
    auto again = pfui::InterfaceFile::open("Main", error);
    ASSERT_TRUE(again) << error->localizedDescription();
    EXPECT_TRUE(again->hasTopLevelObject(again->initialObjectName()));
    // A fresh error variable, so that a value found in it can only come from this call.
    pf::OptError missing;
    EXPECT_FALSE(pfui::InterfaceFile::open("NoSuchFile", missing));
    EXPECT_TRUE(missing);
}

TEST_F(ShellTest, MenuValidationFollowsTheTabAndItsState)
{
    auto ping = m_shown.screen<TestStoppableScreen>(TabID::Ping);
    auto whois = m_shown.screen<TestLookupScreen>(TabID::Whois);
    enum class State { Idle, Empty, Running };
    struct Row
    {
        TabID tab;
        State state;
        const char *action;
        bool enabled;
    };
    // Refresh needs a text in the field and no run in progress; Stop needs a run and a screen that
    // can stop, which the whois test screen cannot. NetworkInfo is the first tab and LANScanner
    // the last, so each turns off one of the two moving actions.
    const Row rows[] = {
        // A screen without validateMenuItem: leaves Refresh and Stop off.
        {TabID::NetworkInfo, State::Idle, "refreshAction:", false},
        {TabID::NetworkInfo, State::Idle, "stopAction:", false},
        {TabID::Ping, State::Idle, "refreshAction:", true},
        {TabID::Ping, State::Empty, "refreshAction:", false},
        {TabID::Ping, State::Running, "refreshAction:", false},
        {TabID::Ping, State::Running, "stopAction:", true},
        {TabID::Ping, State::Idle, "stopAction:", false},
        {TabID::Whois, State::Idle, "refreshAction:", true},
        {TabID::Whois, State::Running, "stopAction:", false},
        {TabID::Dig, State::Idle, "refreshAction:", false},
        {TabID::NetworkInfo, State::Idle, "prevTabAction:", false},
        {TabID::NetworkInfo, State::Idle, "nextTabAction:", true},
        {TabID::Whois, State::Idle, "prevTabAction:", true},
        {TabID::LANScanner, State::Idle, "nextTabAction:", false},
        {TabID::LANScanner, State::Idle, "prevTabAction:", true},
        {TabID::Dig, State::Idle, "showHelpAction:", true},
        {TabID::Dig, State::Idle, "switchActiveTabAction:", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(rawValue(row.tab)) + " " + row.action + " state "
                     + std::to_string(static_cast<int>(row.state)));
        m_shown.select(row.tab);
        // Both screens are set anew for every row, since the row before may have left them running
        // or empty. Stopping comes first and starting last, so that the state asked for is the one
        // that remains.
        for (const auto &screen : {std::static_pointer_cast<DomainViewController>(ping),
                                   std::static_pointer_cast<DomainViewController>(whois)}) {
            screen->stopProgressIndicator();
            screen->searchField()->setStringValue(row.state == State::Empty ? "" : "example.com");
            if (row.state == State::Running)
                screen->startProgressIndicator();
        }
        EXPECT_EQ(validate(row.action), row.enabled);
    }
    ping->stopProgressIndicator();
    whois->stopProgressIndicator();

    // Without a window, hence no tab view controller.
    m_shown.close();
    ASSERT_FALSE(m_delegate->mainTabViewController());
    // Refresh and Stop need a screen to act on, so they are off without a window. The moving
    // actions stay enabled, as no first or last tab is there to rule them out.
    EXPECT_FALSE(validate("refreshAction:"));
    EXPECT_FALSE(validate("stopAction:"));
    EXPECT_TRUE(validate("prevTabAction:"));
    EXPECT_TRUE(validate("nextTabAction:"));
}

TEST_F(ShellTest, RefreshAndStopReachOnlyScreensWhoseTableHasThem)
{
    auto info = m_shown.screen<TestInfoScreen>(TabID::NetworkInfo);
    auto ping = m_shown.screen<TestStoppableScreen>(TabID::Ping);
    auto whois = m_shown.screen<TestLookupScreen>(TabID::Whois);
    whois->searchField()->setStringValue("example.com");
    ping->searchField()->setStringValue("example.com");

    m_shown.select(TabID::NetworkInfo);
    // The delegate is called directly, without the menu's validation, so its own look at the
    // screen's table is what is tested.
    m_delegate->refreshAction(itemFor("refreshAction:"));
    m_delegate->stopAction(itemFor("stopAction:"));
    // Stop on this screen changes nothing, and Refresh arrived exactly once.
    EXPECT_EQ(info->refreshes, 1);

    m_shown.select(TabID::Whois);
    m_delegate->refreshAction(itemFor("refreshAction:"));
    EXPECT_EQ(whois->runs, std::vector<std::string> {"example.com"});
    // No "stopAction:" in its table: the run goes on.
    m_delegate->stopAction(itemFor("stopAction:"));
    EXPECT_TRUE(whois->actionInProgress());
    // The test screen's run does not end by itself, so it is ended here.
    whois->stopProgressIndicator();

    m_shown.select(TabID::Ping);
    m_delegate->refreshAction(itemFor("refreshAction:"));
    EXPECT_TRUE(ping->actionInProgress());
    m_delegate->stopAction(itemFor("stopAction:"));
    EXPECT_EQ(ping->stops, 1);
    EXPECT_FALSE(ping->actionInProgress());

    // A placeholder has neither: nothing happens.
    m_shown.select(TabID::Dig);
    m_delegate->refreshAction(itemFor("refreshAction:"));
    m_delegate->stopAction(itemFor("stopAction:"));
    // The counts are the same as before the Dig tab was selected, so neither action went to a
    // screen in another tab.
    EXPECT_EQ(info->refreshes, 1);
    EXPECT_EQ(whois->runs.size(), 1u);
    EXPECT_EQ(ping->runs.size(), 1u);
}

TEST_F(ShellTest, TabActionsMoveWithinTheTabs)
{
    struct Row
    {
        long from;
        const char *action;
        long tag;
        long to;
    };
    // Tags 7 and -1 lie outside the indexes 0 to 6 and leave the selection alone. The moving
    // actions stop at the ends: previous from 0 stays at 0 and next from 6 stays at 6, with no
    // wrap-around.
    const Row rows[] = {
        {0, "switchActiveTabAction:", 3, 3}, {3, "switchActiveTabAction:", 6, 6},
        {2, "switchActiveTabAction:", 7, 2}, {2, "switchActiveTabAction:", -1, 2},
        {0, "prevTabAction:", 0, 0},         {4, "prevTabAction:", 0, 3},
        {6, "nextTabAction:", 0, 6},         {5, "nextTabAction:", 0, 6},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.action) + " from " + std::to_string(row.from) + " tag "
                     + std::to_string(row.tag));
        m_shown.tabs->setSelectedTabViewItemIndex(row.from);
        auto item = itemFor(row.action, row.tag);
        item->setTarget(m_delegate);
        // Sent by name through the application, so the entry in the delegate's table is tested
        // along with the method.
        pfui::Application::shared().sendAction(row.action, m_delegate, item);
        EXPECT_EQ(m_shown.tabs->selectedTabViewItemIndex(), row.to);
    }
}

TEST_F(ShellTest, ContinuingSelectsTheActivitysTabAndHandsOverItsScreen)
{
    for (TabID tab : AllTabIDs) {
        SCOPED_TRACE(std::string(rawValue(tab)));
        m_shown.tabs->setSelectedTabViewItemIndex(tab == TabID::Dig ? 0 : 5);
        std::vector<std::shared_ptr<pfui::Responder>> handed;
        int calls = 0;
        const bool answer = m_delegate->continueUserActivity(
            pf::UserActivity::create(std::string(activityType(tab))),
            [&](const std::vector<std::shared_ptr<pfui::Responder>> &objects) {
                handed = objects;
                ++calls;
            });
        // The answer is false even though the tab was selected and the handler called. A caller
        // must not read it as a sign that nothing happened.
        EXPECT_FALSE(answer);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(m_shown.tabs->selectedTabViewItemIndex(), static_cast<long>(tab));
        // Fatal, because the next line reads the first element.
        ASSERT_EQ(handed.size(), 1u);
        EXPECT_EQ(handed[0],
                  m_shown.tabs->tabViewItems()[static_cast<std::size_t>(tab)]->viewController());
    }
    m_shown.tabs->setSelectedTabViewItemIndex(2);
    // Starts with one null element, so that the empty list below proves the handler was called for
    // an unknown activity too, with nothing to hand over.
    std::vector<std::shared_ptr<pfui::Responder>> handed {nullptr};
    EXPECT_FALSE(m_delegate->continueUserActivity(
        pf::UserActivity::create("net.brantwell.viewing.traceroute"),
        [&](const std::vector<std::shared_ptr<pfui::Responder>> &objects) { handed = objects; }));
    EXPECT_TRUE(handed.empty());
    EXPECT_EQ(m_shown.tabs->selectedTabViewItemIndex(), 2);

    // Through the application: a placeholder screen ignores the restore.
    auto dig = pf::UserActivity::create(DigActivityType);
    dig->setUserInfo({{HandoffDomainKey, "example.com"}});
    pfui::Application::shared().continueUserActivity(dig);
    // Work that the application has queued gets its turn before the selection is read.
    settle();
    EXPECT_EQ(m_shown.tabs->selectedTabViewItemIndex(), static_cast<long>(TabID::Dig));
}

TEST_F(ShellTest, AStartUpRestoreOnlyFillsTheFieldAHandOffRuns)
{
    auto whois = m_shown.screen<TestLookupScreen>(TabID::Whois);
    // Writes the same structure that the program leaves behind when it quits, so the restore below
    // finds what an earlier session would have saved.
    pf::UserDefaults::standardUserDefaults().setObject(
        pf::UserActivityCenter::DefaultsKey,
        pf::Dictionary {{"activityType", WhoisActivityType},
                        {"userInfo", pf::Dictionary {{HandoffDomainKey, "saved.example"}}}});
    ASSERT_TRUE(pfui::Application::shared().continueStoredUserActivity());
    settle();
    EXPECT_EQ(m_shown.tabs->selectedTabViewItemIndex(), static_cast<long>(TabID::Whois));
    EXPECT_EQ(whois->searchField()->stringValue(), "saved.example");
    // The field was filled but no lookup started. A program that has just been opened should not
    // send a query nobody asked for.
    EXPECT_TRUE(whois->runs.empty());

    // The same kind of activity, now handed over while the program is running, does start the
    // lookup.
    auto handOff = pf::UserActivity::create(WhoisActivityType);
    handOff->setUserInfo({{HandoffDomainKey, "asked.example"}});
    pfui::Application::shared().continueUserActivity(handOff);
    settle();
    EXPECT_EQ(whois->runs, std::vector<std::string> {"asked.example"});
    whois->stopProgressIndicator();
}

TEST_F(ShellTest, HelpRatingAndTheContactMailOpenTheirURLs)
{
    // While it lives, the catcher takes the links of these three schemes, so no browser or mail
    // program opens during the test.
    URLCatcher catcher({"mailto", "https", "appstream"});
    m_delegate->showHelpAction(nullptr);
    m_delegate->rateAppAction(nullptr);
    m_delegate->contactMeAction(nullptr);
    ASSERT_EQ(catcher.urls().size(), 3u);
    EXPECT_EQ(catcher.urls()[0].toString().toStdString(), "https://brantwell.net/corvane/help/");
    EXPECT_EQ(catcher.urls()[1].toString().toStdString(), "appstream://net.brantwell.corvane");

    // The escaped form of some line breaks, a row of equals signs and a final line break. The
    // system description follows it.
    std::string body = "%0A%0A%0A%0A%0A%3D%3D%3D%3D%3D%3D%3D%3D%3D%3D%3D%3D%0A";
    // The loop needs unsigned char: a negative value is not allowed in isalnum(), and %02X would
    // print it with more than two digits. Letters, digits and the four signs stay as they are, and
    // everything else is escaped byte by byte, so a space becomes %20.
    for (unsigned char c : SystemInfo::systemDescription()) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            body += static_cast<char>(c);
        } else {
            // Room for the percent sign, two hex digits and the closing null.
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            body += escape;
        }
    }
    // Compared in encoded form, because decoding would hide a character that was left unescaped.
    EXPECT_EQ(catcher.urls()[2].toEncoded().toStdString(),
              "mailto:support@brantwell.net?subject=%5BCorvane%5D%20Issue&body=" + body);
    EXPECT_EQ(
        m_sink->lines(),
        (std::vector<std::string> {"event UI Action {Action=buttonPress, Event ID=Show Help}",
                                   "event UI Action {Action=buttonPress, Event ID=Rate App}",
                                   "event UI Action {Action=buttonPress, Event ID=Contact me}"}));
}

TEST_F(ShellTest, AnalyticsArriveInOrder)
{
    m_delegate->languages = {"de-CH", "fr"};
    m_delegate->applicationDidFinishLaunching();
    m_delegate->languages = {};
    // With no preferred language there is nothing to report, so the second launch adds only the
    // line for the kits.
    m_delegate->applicationDidFinishLaunching();
    EXPECT_EQ(
        m_sink->lines(),
        (std::vector<std::string> {"kits: Faultline, Tally", "event App Start {Language=de-CH}",
                                   "kits: Faultline, Tally"}));
    EXPECT_TRUE(
        pf::UserDefaults::standardUserDefaults().boolForKey("NSApplicationCrashOnExceptions"));

    m_sink->clear();
    auto ping = m_shown.screen<TestLookupScreen>(TabID::Ping);
    ping->searchField()->setStringValue("example.com");
    // Five selections give three view lines: the Dig and LANScanner tabs report none in this
    // window. Coming back to Ping is reported again.
    for (TabID tab : {TabID::Ping, TabID::Dig, TabID::LANScanner, TabID::NetworkInfo, TabID::Ping})
        m_shown.select(tab);
    // The commit reports its start before the run. Its parameters are expected with the event's
    // name first, the other way round from the menu actions, and the comparison is sensitive to
    // that order.
    ping->searchField()->commitSearch();
    ping->stopProgressIndicator();
    m_delegate->showHelpAction(nullptr);
    EXPECT_EQ(m_sink->lines(),
              (std::vector<std::string> {
                  "view Ping Tab (Screen View, Ping Tab)",
                  "view Network Info Tab (Screen View, Network Info Tab)",
                  "view Ping Tab (Screen View, Ping Tab)",
                  "event UI Action {Event ID=Ping Tab - Start Action, Action=buttonPress}",
                  "event UI Action {Action=buttonPress, Event ID=Show Help}"}));
}

TEST_F(ShellTest, ClosingTheWindowQuitsAndKeepsTheActivity)
{
    auto &app = pfui::Application::shared();
    // The application asks this setting and not the delegate when the last window closes. It is
    // process-wide, so it is turned off again after the run.
    app.setTerminatesAfterLastWindowClosed(
        m_delegate->applicationShouldTerminateAfterLastWindowClosed());
    m_shown.select(TabID::Whois);
    auto whois = m_shown.screen<TestLookupScreen>(TabID::Whois);
    whois->searchField()->setStringValue("typed.example");

    bool timedOut = false;
    // run() blocks until the program quits, so the closing has to be scheduled before it is
    // called.
    QTimer::singleShot(20, [&] { m_shown.window->close(); });
    // Ends the loop after 5 s if closing the window did not, so that the test fails instead of
    // hanging. The flag tells the two ways of ending apart.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        timedOut = true;
        QCoreApplication::quit();
    });
    watchdog.start(5000);
    app.run();
    EXPECT_FALSE(timedOut);
    app.setTerminatesAfterLastWindowClosed(false);

    // The activity may still be on its way to the defaults when the loop ends, so pending saves
    // are waited for before reading.
    ASSERT_TRUE(pf::UserActivityCenter::shared().waitForPendingSaves(5.0));
    const auto stored = pf::UserDefaults::standardUserDefaults().dictionaryForKey(
        pf::UserActivityCenter::DefaultsKey);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->get("activityType").toString(), WhoisActivityType);
    // The text was put in the field without a run, so what is kept is the field's content and not
    // the last lookup.
    EXPECT_EQ(stored->get("userInfo")[HandoffDomainKey].toString(), "typed.example");
}

// The window of the interface file with its real screens, as a user meets it.
class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_shown = showMainWindow();
        ASSERT_TRUE(m_shown.window && m_shown.tabs);
        // Answers each alert at once with the first button, so that none waits for a click, and
        // notes its two texts joined by " | ".
        pfui::Alert::setTestResponder([this](pfui::Alert &alert, bool) {
            m_alerts.push_back(alert.messageText() + " | " + alert.informativeText());
            return pfui::Alert::FirstButtonReturn;
        });
    }
    void TearDown() override
    {
        // The responder holds a pointer to this fixture, so it has to go before the fixture does.
        pfui::Alert::setTestResponder(nullptr);
        m_shown.closeMainWindow();
    }

    // Records a failure that names the path and returns null when the menu or the item is missing.
    // choose() then returns false without performing anything.
    std::shared_ptr<pfui::MenuItem> item(const std::string &menu, const std::string &title) const
    {
        auto top = pfui::Application::shared().mainMenu()->itemWithTitle(menu);
        auto found = top && top->submenu() ? top->submenu()->itemWithTitle(title) : nullptr;
        EXPECT_TRUE(found) << menu << " > " << title;
        return found;
    }
    bool choose(const std::string &menu, const std::string &title) const
    {
        auto chosen = item(menu, title);
        return chosen && pfui::Application::shared().performMenuItem(chosen);
    }
    // The widget that typing reaches.
    QWidget *keyboardTarget() const { return m_shown.window->widget()->focusWidget(); }
    // Sends each character as a key press that carries only its text, with no key code, to the
    // widget that has the focus at the start. A failed assertion here ends this helper but not the
    // test that called it.
    void type(const QString &text) const
    {
        QWidget *target = keyboardTarget();
        ASSERT_TRUE(target);
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(target, &press);
        }
    }

    TestWindow m_shown;
    std::vector<std::string> m_alerts;
};

TEST_F(MainWindowTest, SwitchingToATabPutsTheKeyboardInItsSearchField)
{
    auto *bar = qobject_cast<QMenuBar *>(m_shown.window->menuBarWidget());
    ASSERT_TRUE(bar);
    enum class How { Click, ViewMenu, Shortcut };
    // Switches in one of three ways and then lets pending work finish, since the focus may move
    // only after the action returns. Its assertions end the lambda alone, so the caller checks the
    // selected index again.
    const auto switchTo = [&](std::size_t index, How how) {
        const auto tab = m_shown.tabs->tabViewItems().at(index);
        if (how == How::Click) {
            // The tab bar's buttons carry the index of their tab as tag.
            auto button = std::dynamic_pointer_cast<pfui::Button>(
                m_shown.tabs->tabBar()->viewWithTag(static_cast<long>(index)));
            ASSERT_TRUE(button);
            button->performClick();
        } else if (how == How::ViewMenu) {
            ASSERT_TRUE(choose("View", tab->label()));
        } else {
            // Shortcuts count from one while the indexes count from zero, so index 2 has Ctrl+3.
            const QKeySequence keys(QStringLiteral("Ctrl+%1").arg(index + 1));
            QAction *bound = nullptr;
            for (QAction *top : bar->actions())
                for (QAction *action : top->menu() ? top->menu()->actions() : QList<QAction *>())
                    if (action->shortcut() == keys)
                        bound = action;
            ASSERT_TRUE(bound) << keys.toString().toStdString();
            bound->trigger();
        }
        settle();
    };
    int searchScreens = 0;
    for (const How how : {How::Click, How::ViewMenu, How::Shortcut}) {
        for (std::size_t index = 0; index < m_shown.tabs->tabViewItems().size(); ++index) {
            auto screen = std::dynamic_pointer_cast<DomainViewController>(
                m_shown.tabs->tabViewItems()[index]->viewController());
            // Tabs whose screen has no search field are left out; the final count makes sure that
            // not too many are.
            if (!screen)
                continue;
            SCOPED_TRACE(m_shown.tabs->tabViewItems()[index]->label() + " by "
                         + std::to_string(static_cast<int>(how)));
            ++searchScreens;
            // Going to the first tab before each switch takes the keyboard away from the field, so
            // a focus left over from the previous round cannot pass the test.
            switchTo(0, How::Click);
            switchTo(index, how);
            ASSERT_EQ(m_shown.tabs->selectedTabViewItemIndex(), static_cast<long>(index));
            EXPECT_EQ(keyboardTarget(), screen->searchField()->widget());
            // Emptied first, so the comparison sees just the characters typed here.
            screen->searchField()->setStringValue("");
            type(QStringLiteral("host.test"));
            EXPECT_EQ(screen->searchField()->stringValue(), "host.test");
        }
    }
    // Geographic IP, whois and nslookup at least, by each of the three ways.
    EXPECT_GE(searchScreens, 9);
}

TEST_F(MainWindowTest, EveryTabReadsWholeInTheSmallestWindow)
{
    // The part of the window's height that is not content. It is measured before the resize and
    // has to stay the same after it.
    const double bar
        = m_shown.window->frame().height() - m_shown.window->contentView()->frame().height();
    // Asked for less, the window stops at its minimum.
    m_shown.window->setFrame(QRectF(0, 0, 300, 200));
    m_shown.window->contentView()->layoutSubtreeIfNeeded();
    settle();
    // The minimum size applies to the content, and the bar's height comes on top of it.
    EXPECT_EQ(m_shown.window->contentView()->frame().size(), m_shown.window->minSize());
    EXPECT_EQ(m_shown.window->frame().height(), m_shown.window->minSize().height() + bar);
    const double barHeight = m_shown.tabs->tabBar()->frame().height();
    // The tab bar runs down the whole height of the content, so the smallest height decides
    // whether all its buttons fit.
    EXPECT_EQ(barHeight, m_shown.window->minSize().height());
    const auto buttons = m_shown.tabs->tabBar()->subviews();
    ASSERT_EQ(buttons.size(), m_shown.tabs->tabViewItems().size());
    for (const auto &view : buttons) {
        auto button = std::dynamic_pointer_cast<pfui::Button>(view);
        ASSERT_TRUE(button);
        SCOPED_TRACE(button->title());
        EXPECT_LE(button->frame().bottom(), barHeight);
        pfui::TextAttributes attributes;
        attributes.font = button->font();
        // The title is measured in the button's own font, which may have been made smaller to fit,
        // and must not be wider than the button.
        EXPECT_LE(pfui::sizeWithAttributes(button->title(), attributes).width(),
                  button->frame().width());
        // Legible still.
        EXPECT_GE(button->font().pointSize(), 8.0);
    }
    EXPECT_TRUE(writeAppRender("WindowAtMinimumSize", *m_shown.window));
}

TEST_F(MainWindowTest, TheEditMenuActsOnTheFocusedText)
{
    m_shown.tabs->setSelectedTabViewItemIndex(static_cast<long>(TabID::Whois));
    settle();
    auto whois
        = std::dynamic_pointer_cast<DomainViewController>(m_shown.tabs->selectedViewController());
    ASSERT_TRUE(whois);
    auto field = whois->searchField();
    // Fatal, because the Edit items carry no target and act on whatever has the focus; anywhere
    // else the checks below would say nothing about the field.
    ASSERT_EQ(keyboardTarget(), field->widget());
    field->setStringValue("example.test");
    QGuiApplication::clipboard()->clear();

    ASSERT_TRUE(choose("Edit", "Select All"));
    ASSERT_TRUE(choose("Edit", "Copy"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("example.test"));
    ASSERT_TRUE(choose("Edit", "Cut"));
    EXPECT_EQ(field->stringValue(), "");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("example.test"));
    // Cut left the field empty, so the first Paste restores the text. The second adds it again at
    // the cursor, which shows that pasting does not replace the content and keeps the clipboard.
    ASSERT_TRUE(choose("Edit", "Paste"));
    ASSERT_TRUE(choose("Edit", "Paste"));
    EXPECT_EQ(field->stringValue(), "example.testexample.test");
    for (const char *title : {"Cut", "Copy", "Paste", "Select All"})
        EXPECT_FALSE(item("Edit", title)->keyEquivalent().empty()) << title;
}

TEST_F(MainWindowTest, AboutNamesTheProgramItsVersionAndLicence)
{
    ASSERT_TRUE(choose("Corvane", "About Corvane"));
    ASSERT_EQ(m_alerts.size(), 1u);
    const std::string &about = m_alerts.front();
    // The alert's first text is the program's name and its second starts with the version; the
    // responder put the separator between them.
    EXPECT_EQ(about.rfind("Corvane | Version 0.1 (1)", 0), 0u) << about;
    EXPECT_NE(about.find("licence"), std::string::npos) << about;
    // The window system shows the program's name for the title-less window.
    EXPECT_EQ(m_shown.window->title(), "");
    EXPECT_EQ(m_shown.window->widget()->windowTitle(), QStringLiteral("Corvane"));
}

TEST_F(MainWindowTest, PagesAndMailThatNothingCanOpenAreExplainedInAnAlert)
{
    struct Row
    {
        const char *item;
        const char *message;
        const char *informative;
    };
    // The expected explanations name the address for the two links, so that a user can still open
    // it by hand. The one for mail gives the recipient in its first text.
    const Row rows[] = {
        {"Corvane Help", "Corvane cannot open the help page.",
         "No web browser on this Linux desktop could open it: "
         "https://brantwell.net/corvane/help/."},
        {"Rate App", "Corvane cannot open the program's page in the software centre.",
         "No software centre on this Linux desktop could open it: "
         "appstream://net.brantwell.corvane."},
        {"Contact Support", "Corvane cannot open a mail to support@brantwell.net.",
         "No mail program on this Linux desktop could open it."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.item);
        // Alerts from the row before are dropped, so both halves of this row count from zero.
        m_alerts.clear();
        {
            // A desktop that takes the link: no alert.
            URLCatcher catcher({"mailto", "https", "appstream"});
            ASSERT_TRUE(choose("Help", row.item));
            EXPECT_EQ(catcher.urls().size(), 1u);
            EXPECT_TRUE(m_alerts.empty());
        }
        // The catcher ended with the block above, so the same menu item now meets a desktop
        // without a handler. Comparing the whole list also rules out a second alert.
        ASSERT_TRUE(choose("Help", row.item));
        EXPECT_EQ(m_alerts,
                  std::vector<std::string> {std::string(row.message) + " | " + row.informative});
    }
}

} // namespace
