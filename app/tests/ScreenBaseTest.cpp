/*
 * Drives lookup screens inside a test window and checks what they share: the run guard, the list
 * of recent searches, the current user activity and its saved copy. Input goes in through the
 * search field or a restore request, and results are read from the screen's recorded runs, the
 * analytics sink and the user defaults. Saves and restores finish only once the main loop turns,
 * so those tests first check that nothing has happened yet, then let the loop run. Each test gets
 * its own window and sink.
 */
#include <Corvane/AppHelpers.h>
#include <Corvane/DomainViewController.h>
#include <Corvane/testing/AppTesting.h>
#include <Corvane/testing/RecordingAnalyticsSink.h>
#include <Corvane/testing/TestScreens.h>

#include <pf/UserActivityCenter.h>
#include <pf/UserDefaults.h>
#include <pf/testing/RunLoopTesting.h>
#include <pfui/Application.h>
#include <pfui/Menu.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

constexpr double WaitSeconds = 5.0;

class ScreenBaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_shown = showTestWindow();
        ASSERT_TRUE(m_shown.window);
        // Installed once the window is up, so events sent while it opens do not reach this sink.
        m_sink = RecordingAnalyticsSink::install();
    }
    void TearDown() override
    {
        m_shown.close();
        // The shared sink is global state. It is reset after the window has closed, so the next
        // test does not start with this one's recorder.
        AnalyticsSink::setShared(nullptr);
    }

    std::shared_ptr<TestLookupScreen> whois() const
    {
        return m_shown.screen<TestLookupScreen>(TabID::Whois);
    }

    TestWindow m_shown;
    std::shared_ptr<RecordingAnalyticsSink> m_sink;
};

TEST_F(ScreenBaseTest, RunGuardsAndTheStartEvent)
{
    m_shown.select(TabID::Whois);
    auto screen = whois();
    ASSERT_TRUE(screen);
    struct Row
    {
        const char *what;
        std::string text;
        bool alreadyRunning;
        bool screenStarts;
        bool runs;
        bool runningAfter;
    };
    // The third and fourth rows differ only in the screen's answer: both record a run and send the
    // event, but a refusal leaves no action in progress. In the second row the flag is set by
    // hand, so the commit records nothing, the flag stays true and the indicator does not animate.
    const Row rows[] = {
        {"empty text", "", false, true, false, false},
        {"a run in progress", "example.com", true, true, false, true},
        {"the screen starts", "example.com", false, true, true, true},
        {"the screen refuses", "example.com", false, false, true, false},
        {"spaces only pass unchanged", "   ", false, true, true, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // The "screen starts" row ends with the indicator animating, and the row after it expects
        // it still. Stopping also has to come before the flag is set, so that the row's own value
        // is the one in force at the commit.
        screen->stopProgressIndicator();
        screen->setActionInProgress(row.alreadyRunning);
        screen->runs.clear();
        screen->startsRuns = row.screenStarts;
        m_sink->clear();
        screen->searchField()->setStringValue(row.text);
        // Return in the field sends its action to the screen.
        screen->searchField()->commitSearch();
        EXPECT_EQ(screen->runs,
                  row.runs ? std::vector<std::string> {row.text} : std::vector<std::string> {});
        EXPECT_EQ(screen->actionInProgress(), row.runningAfter);
        EXPECT_EQ(screen->progressIndicator()->isAnimating(), row.runs && row.runningAfter);
        // The event belongs to the attempt, not to its success: it is expected whenever the screen
        // was asked to run, even if it refused.
        const std::vector<std::string> expected = row.runs
            ? std::vector<std::string> {"event UI Action {Event ID=Whois Tab - Start "
                                        "Action, Action=buttonPress}"}
            : std::vector<std::string> {};
        EXPECT_EQ(m_sink->lines(), expected);
        // Editing is refused exactly while a run is in progress.
        EXPECT_EQ(screen->controlTextShouldBeginEditing(*screen->searchField()),
                  !screen->actionInProgress());
    }
    screen->stopProgressIndicator();
}

TEST_F(ScreenBaseTest, RecentsAreSharedNewestFirstAndSurviveARestart)
{
    auto whoisScreen = whois();
    auto ping = m_shown.screen<TestLookupScreen>(TabID::Ping);
    m_shown.select(TabID::Ping);
    m_shown.select(TabID::Whois);
    ASSERT_TRUE(whoisScreen && ping);
    whoisScreen->searchField()->clearRecentSearches();
    for (int i = 1; i <= 12; ++i) {
        // A run in progress turns away the next start, so each one is ended before the following
        // commit.
        whoisScreen->stopProgressIndicator();
        whoisScreen->searchField()->setStringValue("host" + std::to_string(i) + ".example");
        whoisScreen->searchField()->commitSearch();
    }
    whoisScreen->stopProgressIndicator();
    // Again: it moves to the front instead of appearing twice.
    whoisScreen->searchField()->setStringValue("host5.example");
    whoisScreen->searchField()->commitSearch();
    whoisScreen->stopProgressIndicator();
    // Ten entries remain out of twelve hosts: host1 and host2 have dropped off the end, and host5
    // has left its place between host6 and host4 for the front.
    const std::vector<std::string> expected
        = {"host5.example", "host12.example", "host11.example", "host10.example", "host9.example",
           "host8.example", "host7.example",  "host6.example",  "host4.example",  "host3.example"};
    EXPECT_EQ(whoisScreen->searchField()->recentSearches(), expected);
    EXPECT_EQ(ping->searchField()->recentSearches(), expected);

    // A restart reads the file the defaults wrote.
    ASSERT_TRUE(pf::UserDefaults::standardUserDefaults().synchronize());
    // A second object over the same domain stands in for a new process. It can see only what was
    // written out, hence the synchronize() before it.
    pf::UserDefaults restarted(pf::UserDefaults::applicationDomain());
    const auto stored = restarted.arrayForKey(DomainViewController::RecentsAutosaveName);
    ASSERT_TRUE(stored);
    std::vector<std::string> texts;
    for (const pf::Value &entry : *stored)
        texts.push_back(entry.toString());
    EXPECT_EQ(texts, expected);
    EXPECT_NE(restarted.filePath().find(getenv("XDG_CONFIG_HOME")), std::string::npos);

    // The recents menu of the template: title, the entries, separator, clear.
    auto menu = ping->searchField()->recentsMenu();
    // One title, ten entries, a separator and the clear item make 13, so the entries sit at 1 to
    // 10, the separator at 11 and the clear item at 12.
    ASSERT_EQ(menu->numberOfItems(), 13);
    EXPECT_EQ(menu->itemAtIndex(0)->title(), "Recents");
    EXPECT_EQ(menu->itemAtIndex(1)->title(), "host5.example");
    EXPECT_TRUE(menu->itemAtIndex(11)->isSeparatorItem());
    EXPECT_EQ(menu->itemAtIndex(12)->title(), "Clear Recents");
    // Calls the item's handler directly, without opening the menu. It is taken from the ping
    // field's menu and checked on the whois field, which shows that clearing is shared too.
    menu->itemAtIndex(12)->handler()(*menu->itemAtIndex(12));
    EXPECT_TRUE(whoisScreen->searchField()->recentSearches().empty());
    auto empty = ping->searchField()->recentsMenu();
    ASSERT_EQ(empty->numberOfItems(), 1);
    EXPECT_EQ(empty->itemAtIndex(0)->title(), "No Recents");
}

TEST_F(ScreenBaseTest, ASaveOnTheBackgroundQueueWaitsForABusyMainThread)
{
    m_shown.select(TabID::Whois);
    auto screen = whois();
    auto activity = screen->handoffActivity();
    ASSERT_TRUE(activity);
    ASSERT_EQ(pf::UserActivityCenter::shared().currentActivity(), activity);
    // Finishes saves that are already pending, so the flag and the stored dictionary checked below
    // come from the edit that follows.
    ASSERT_TRUE(pf::UserActivityCenter::shared().waitForPendingSaves(WaitSeconds));
    screen->searchField()->setStringValue("busy.example");
    activity->setNeedsSave(true);
    // The main thread is busy while the save queue asks it for the text.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Sleeping blocks the main thread without turning its loop, so the save cannot get the text
    // and the flag has to be still set after 200 ms.
    EXPECT_TRUE(activity->needsSave());
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return !activity->needsSave(); }, WaitSeconds));
    // The cleared flag alone does not show that the dictionary has been stored, so the queue is
    // drained before the defaults are read.
    ASSERT_TRUE(pf::UserActivityCenter::shared().waitForPendingSaves(WaitSeconds));
    const auto stored = pf::UserDefaults::standardUserDefaults().dictionaryForKey(
        pf::UserActivityCenter::DefaultsKey);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->get("activityType").toString(), WhoisActivityType);
    const pf::Value &info = stored->get("userInfo");
    EXPECT_EQ(info[HandoffDomainKey].toString(), "busy.example");
    // Checked first because the next line dereferences the result of realIf().
    ASSERT_TRUE(info[HandoffVersionKey].isReal());
    EXPECT_EQ(*info[HandoffVersionKey].realIf(), 1.0);
}

TEST_F(ScreenBaseTest, TheActivityIsCurrentAgainAfterSwitchingAwayAndBack)
{
    m_shown.select(TabID::Ping);
    auto ping = m_shown.screen<TestLookupScreen>(TabID::Ping);
    auto first = ping->handoffActivity();
    ASSERT_TRUE(first);
    EXPECT_EQ(pf::UserActivityCenter::shared().currentActivity(), first);

    m_shown.select(TabID::GeoIP);
    // Leaving the tab invalidates its activity, so after the return the screen is asked for its
    // activity again instead of relying on this pointer.
    EXPECT_FALSE(first->isValid());
    auto geo = m_shown.screen<TestLookupScreen>(TabID::GeoIP)->handoffActivity();
    EXPECT_EQ(pf::UserActivityCenter::shared().currentActivity(), geo);

    m_shown.select(TabID::Ping);
    auto again = ping->handoffActivity();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->isValid());
    EXPECT_EQ(again->activityType(), PingActivityType);
    EXPECT_EQ(again->title(), "Ping");
    EXPECT_EQ(pf::UserActivityCenter::shared().currentActivity(), again);

    // A placeholder screen has no activity: nothing stays current.
    m_shown.select(TabID::Dig);
    EXPECT_EQ(pf::UserActivityCenter::shared().currentActivity(), nullptr);
}

TEST_F(ScreenBaseTest, ARestoreFillsTheFieldAndRunsUnlessItComesFromThePreviousRun)
{
    auto screen = whois();
    struct Row
    {
        const char *what;
        pf::Dictionary userInfo;
        bool fromPreviousRun;
        const char *fieldAfter;
        bool runs;
    };
    // Only text under "domain" reaches the field; a missing key or the number 42 leaves
    // "untouched" in place. An activity from the previous run fills the field but starts nothing.
    const Row rows[] = {
        {"a hand-off", {{"domain", "restored.example"}}, false, "restored.example", true},
        {"the previous run's activity",
         {{"domain", "saved.example"}},
         true,
         "saved.example",
         false},
        {"no domain", {{"other", "x"}}, false, "untouched", false},
        {"a domain that is not text", {{"domain", 42}}, false, "untouched", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // The first row leaves a run behind. If it were still in progress, a run wrongly started
        // by the second row could be turned away and go unnoticed.
        screen->stopProgressIndicator();
        screen->runs.clear();
        screen->searchField()->setStringValue("untouched");
        auto activity = pf::UserActivity::create(WhoisActivityType);
        activity->setUserInfo(row.userInfo);
        activity->setFromPreviousRun(row.fromPreviousRun);
        screen->perform("restoreUserActivityState:", {activity});
        // Deferred to the main queue.
        EXPECT_EQ(screen->searchField()->stringValue(), "untouched");
        // Lets the deferred restore take place. The rows that expect no change need it as well,
        // since without it they would pass before the restore had been handled.
        settle();
        EXPECT_EQ(screen->searchField()->stringValue(), row.fieldAfter);
        EXPECT_EQ(screen->runs.size(), row.runs ? 1u : 0u);
    }
    screen->stopProgressIndicator();
}

} // namespace
