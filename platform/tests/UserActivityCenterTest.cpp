#include <pf/DispatchQueue.h>
#include <pf/DispatchSemaphore.h>
#include <pf/UserActivity.h>
#include <pf/UserActivityCenter.h>
#include <pf/UserActivityDelegate.h>
#include <pf/UserDefaults.h>
#include <pf/testing/ProcessTemporaryDirectory.h>
#include <pf/testing/RunLoopTesting.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace pf;

namespace {

constexpr double WaitSeconds = 5.0;

// A delegate that notes the thread it ends on and, while asked to save,
// holds the save until the test lets it go.
class HeldDelegate : public UserActivityDelegate
{
public:
    HeldDelegate(std::atomic<bool> &endedOnMain, std::atomic<bool> &ended)
        : m_endedOnMain(endedOnMain), m_ended(ended)
    { }
    ~HeldDelegate() override
    {
        m_endedOnMain = DispatchQueue::isMainThread();
        m_ended = true;
    }
    void userActivityWillSave(const std::shared_ptr<UserActivity> &) override
    {
        entered.signal();
        release.wait(WaitSeconds);
    }

    DispatchSemaphore entered;
    DispatchSemaphore release;

private:
    std::atomic<bool> &m_endedOnMain;
    std::atomic<bool> &m_ended;
};

class UserActivityCenterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process-wide defaults are written once more at exit.
        const std::string dir = pf::testing::makeProcessTemporaryDirectory("pf-activity");
        ASSERT_FALSE(dir.empty());
        UserDefaults::setStorageDirectory(dir + "/config");
    }
    void TearDown() override
    {
        UserActivityCenter::shared().waitForPendingSaves(WaitSeconds);
        UserDefaults::setStorageDirectory({});
    }
};

// The delegate is usually a screen, whose views may only go on the main
// thread: a save on the save queue must not be the one that ends it.
TEST_F(UserActivityCenterTest, ADelegateReleasedDuringASaveEndsOnTheMainThread)
{
    std::atomic<bool> endedOnMain {false};
    std::atomic<bool> ended {false};
    auto delegate = std::make_shared<HeldDelegate>(endedOnMain, ended);
    auto activity = UserActivity::create("net.example.viewing.test");
    activity->setDelegate(delegate);
    activity->becomeCurrent();
    ASSERT_TRUE(delegate->entered.wait(WaitSeconds));
    // The screen goes while its activity is being saved.
    DispatchSemaphore release = delegate->release;
    delegate.reset();
    release.signal();
    ASSERT_TRUE(runMainLoopUntil([&] { return ended.load(); }, WaitSeconds));
    EXPECT_TRUE(endedOnMain);
    activity->invalidate();
}

} // namespace
