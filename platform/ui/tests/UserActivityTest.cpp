/*
 * Follows a user activity from becoming current, through being saved into the user defaults with
 * what its delegate adds, to being read back and handed to the application's delegate. The
 * defaults entry links the two halves: saving writes it, and continuing a stored activity starts
 * from it. The activity centre, the application and the defaults are shared by the whole process,
 * so the fixture clears the entry before each test. Saves normally run off the main thread, so a
 * test waits for pending saves before it looks at their results.
 */
#include <pfui/Application.h>
#include <pfui/ApplicationDelegate.h>

#include <pf/DispatchQueue.h>
#include <pf/MainBundle.h>
#include <pf/UserActivity.h>
#include <pf/UserActivityCenter.h>
#include <pf/UserDefaults.h>
#include <pf/testing/ProcessTemporaryDirectory.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

using pf::UserActivity;
using pf::UserActivityCenter;

// Upper limit for one wait; the tests assert the result, so a save that does not finish in time
// ends the test with a failure.
constexpr double SaveTimeoutSeconds = 5.0;

// Adds a counter to the user info at each save and notes the thread.
class CountingDelegate : public pf::UserActivityDelegate
{
public:
    void userActivityWillSave(const std::shared_ptr<UserActivity> &activity) override
    {
        ++saves;
        // Overwritten at each save, so it tells only where the latest one ran.
        onMainThread = pf::DispatchQueue::isMainThread();
        // The number grows with each save, so the stored value shows which save wrote it: 2 after
        // the second.
        activity->addUserInfoEntries({{"saves", saves.load()}});
    }
    // Both members are atomic because the saving thread writes them while the test's thread reads
    // them.
    std::atomic<int> saves {0};
    std::atomic<bool> onMainThread {false};
};

// Restores by name: the object the delegate hands back records the call.
class RestoringScreen : public pfui::Responder
{
public:
    static pfui::MethodTable &methodTable()
    {
        // Built once, at the first call, and never deleted, so references to it stay valid until
        // the process ends. It is chained to the table of Responder.
        static pfui::MethodTable *table = [] {
            auto *t = new pfui::MethodTable("RestoringScreen", &pfui::Responder::methodTable());
            // The method is registered under its name and takes the activity as argument 0;
            // nothing in this class is overridden for it, so only a call by name can fill
            // restored.
            pfui::addInstanceMethod<RestoringScreen>(
                *t, "restoreUserActivityState:",
                [](RestoringScreen &self, const pfui::MessageArguments &args) {
                    self.restored.push_back(
                        pfui::messageArgument<std::shared_ptr<UserActivity>>(args, 0));
                });
            return t;
        }();
        return *table;
    }
    // Leads from an instance to the table of its own class; without this override the name
    // registered above would not be found on a RestoringScreen.
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }
    std::vector<std::shared_ptr<UserActivity>> restored;
};

class ContinuingDelegate : public pfui::Responder, public pfui::ApplicationDelegate
{
public:
    bool continueUserActivity(const std::shared_ptr<UserActivity> &activity,
                              const RestorationHandler &handler) override
    {
        asked.push_back(activity->activityType());
        // Called before returning, so a test can look at the screen's record as soon as the
        // application's call is back. The delegate only names the object to restore and does not
        // restore it itself.
        handler({screen});
        return true;
    }
    std::shared_ptr<RestoringScreen> screen = pfui::make<RestoringScreen>();
    std::vector<std::string> asked;
};

class UserActivityTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process-wide defaults are written once more at exit.
        const std::string defaults
            = pf::testing::makeProcessTemporaryDirectory("user-activity-test");
        // Ends the set-up before any defaults are touched if there is no directory to put them in.
        ASSERT_FALSE(defaults.empty());
        // Must come before the first use of the standard defaults below, so that the entry is
        // removed from, and later written to, the temporary directory.
        pf::UserDefaults::setStorageDirectory(defaults);
        pfui::Application::ensureQtApplication();
        // An entry left by an earlier test would otherwise be taken for the previous run's
        // activity.
        pf::UserDefaults::standardUserDefaults().removeObjectForKey(
            UserActivityCenter::DefaultsKey);
        // Lists the types ending in a and b; the test of continuing depends on any other type
        // being absent.
        pf::MainBundle::setInfoDictionary(
            {{"CFBundleIdentifier", "net.example.tool"},
             {"NSUserActivityTypes",
              pf::Array {"net.example.viewing.a", "net.example.viewing.b"}}});
    }

    static pf::Dictionary stored()
    {
        auto entry = pf::UserDefaults::standardUserDefaults().dictionaryForKey(
            UserActivityCenter::DefaultsKey);
        // A missing entry becomes an empty dictionary, so a save that never happened fails a
        // comparison instead of dereferencing nothing.
        return entry ? *entry : pf::Dictionary();
    }
};

TEST_F(UserActivityTest, CurrentActivityIsSavedOffTheMainThreadWithTheDelegatesState)
{
    auto delegate = std::make_shared<CountingDelegate>();
    auto activity = UserActivity::create("net.example.viewing.a");
    activity->setTitle("Lookup");
    activity->setDelegate(delegate);
    activity->becomeCurrent();
    ASSERT_TRUE(UserActivityCenter::shared().waitForPendingSaves(SaveTimeoutSeconds));
    EXPECT_EQ(UserActivityCenter::shared().currentActivity(), activity);
    // Becoming current is enough to cause a save; needsSave has not been set yet.
    EXPECT_EQ(delegate->saves, 1);
    // The flag also starts out false, so this says something only together with the count of 1
    // above.
    EXPECT_FALSE(delegate->onMainThread);
    EXPECT_EQ(stored().get("activityType").toString(), "net.example.viewing.a");
    EXPECT_EQ(stored().get("title").toString(), "Lookup");
    EXPECT_EQ(stored().get("userInfo")["saves"].toInteger(), 1);

    activity->setNeedsSave(true);
    ASSERT_TRUE(UserActivityCenter::shared().waitForPendingSaves(SaveTimeoutSeconds));
    EXPECT_EQ(delegate->saves, 2);
    // The save itself clears the flag; the test never resets it.
    EXPECT_FALSE(activity->needsSave());
    EXPECT_EQ(stored().get("userInfo")["saves"].toInteger(), 2);

    // At quit the save runs on the calling thread.
    UserActivityCenter::shared().saveCurrentActivityNow();
    // There is no wait before this check: the count must already be 3 when the call returns.
    EXPECT_EQ(delegate->saves, 3);
    EXPECT_TRUE(delegate->onMainThread);
}

TEST_F(UserActivityTest, AnInvalidatedActivityStopsBeingCurrentAndStaysSo)
{
    auto delegate = std::make_shared<CountingDelegate>();
    auto activity = UserActivity::create("net.example.viewing.a");
    activity->setDelegate(delegate);
    activity->becomeCurrent();
    activity->invalidate();
    EXPECT_FALSE(activity->isValid());
    EXPECT_EQ(UserActivityCenter::shared().currentActivity(), nullptr);
    // Neither becoming current again nor asking for a save may revive an invalidated activity.
    activity->becomeCurrent();
    activity->setNeedsSave(true);
    ASSERT_TRUE(UserActivityCenter::shared().waitForPendingSaves(SaveTimeoutSeconds));
    EXPECT_EQ(UserActivityCenter::shared().currentActivity(), nullptr);
    // Only the save queued while it was current may have run; none later.
    EXPECT_LE(delegate->saves, 1);

    // The centre must still accept and save another activity after one was invalidated.
    auto next = UserActivity::create("net.example.viewing.b");
    next->becomeCurrent();
    ASSERT_TRUE(UserActivityCenter::shared().waitForPendingSaves(SaveTimeoutSeconds));
    EXPECT_EQ(stored().get("activityType").toString(), "net.example.viewing.b");
}

TEST_F(UserActivityTest, StoredEntriesComeBackOrAreDropped)
{
    struct Row
    {
        const char *what;
        pf::Value entry;
        bool usable;
    };
    // An entry is usable if it is a dictionary with a non-empty text as its type. User info may be
    // missing, but if present it must be a dictionary.
    const Row rows[] = {
        {"complete",
         pf::Dictionary {{"activityType", "net.example.viewing.a"},
                         {"title", "A"},
                         {"userInfo", pf::Dictionary {{"domain", "example.com"}}}},
         true},
        {"without user info", pf::Dictionary {{"activityType", "net.example.viewing.b"}}, true},
        {"not a dictionary", pf::Value("net.example.viewing.a"), false},
        {"no type", pf::Dictionary {{"title", "A"}}, false},
        {"empty type", pf::Dictionary {{"activityType", ""}}, false},
        {"type not text", pf::Dictionary {{"activityType", 7}}, false},
        {"user info not a dictionary",
         pf::Dictionary {{"activityType", "net.example.viewing.a"}, {"userInfo", "domain"}}, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Each round overwrites the same key, so no row sees the entry of the one before.
        pf::UserDefaults::standardUserDefaults().setObject(UserActivityCenter::DefaultsKey,
                                                           row.entry);
        auto activity = UserActivityCenter::shared().storedActivity();
        EXPECT_EQ(activity != nullptr, row.usable);
        if (activity) {
            EXPECT_TRUE(activity->isFromPreviousRun());
            EXPECT_EQ(activity->activityType(), row.entry["activityType"].toString());
            // In the row without user info both lookups find nothing, and their texts must still
            // agree.
            EXPECT_EQ(activity->userInfo().get("domain").toString(),
                      row.entry["userInfo"]["domain"].toString());
        }
    }
}

TEST_F(UserActivityTest, ContinuingRestoresByNameOnlyListedTypes)
{
    auto &app = pfui::Application::shared();
    auto delegate = pfui::make<ContinuingDelegate>();
    app.setDelegate(delegate);

    auto unlisted = UserActivity::create("net.example.viewing.other");
    EXPECT_FALSE(app.continueUserActivity(unlisted));
    // A type that is not listed is turned down before the delegate hears of it.
    EXPECT_TRUE(delegate->asked.empty());
    EXPECT_TRUE(delegate->screen->restored.empty());

    auto listed = UserActivity::create("net.example.viewing.b");
    EXPECT_TRUE(app.continueUserActivity(listed));
    EXPECT_EQ(delegate->asked, std::vector<std::string> {"net.example.viewing.b"});
    ASSERT_EQ(delegate->screen->restored.size(), 1u);
    // Compares pointers: the screen receives the very activity that was passed in, not a copy.
    EXPECT_EQ(delegate->screen->restored[0], listed);

    // The previous run's activity, from the user defaults.
    EXPECT_FALSE(app.continueStoredUserActivity());
    // Stands in for what an earlier run would have saved; until now the entry was missing, which
    // made the call above return false.
    pf::UserDefaults::standardUserDefaults().setObject(
        UserActivityCenter::DefaultsKey,
        pf::Dictionary {{"activityType", "net.example.viewing.a"},
                        {"userInfo", pf::Dictionary {{"domain", "example.org"}}}});
    EXPECT_TRUE(app.continueStoredUserActivity());
    ASSERT_EQ(delegate->screen->restored.size(), 2u);
    EXPECT_TRUE(delegate->screen->restored[1]->isFromPreviousRun());
    EXPECT_EQ(delegate->screen->restored[1]->userInfo().get("domain").toString(), "example.org");
    // The application outlives this test, so the delegate is taken out again and later tests start
    // without it.
    app.setDelegate(nullptr);
}

} // namespace
