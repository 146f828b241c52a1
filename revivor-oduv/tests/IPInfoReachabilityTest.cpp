/*
 * Changes links and routes inside a network namespace and checks how the resulting reachability
 * reports arrive as notifications. The observer records the status text, object and thread of the
 * posts, while the test body alters the network, runs the main loop and compares counts. The steps
 * build on one another, so their order matters.
 */
#include <Kestrane/IPInfo.h>
#include <Kestrane/NLNetworkReachabilityManager.h>

#include <pf/DispatchQueue.h>
#include <pf/NotificationCenter.h>
#include <pf/testing/NamespaceTest.h>
#include <pf/testing/RunLoopTesting.h>

#include <gtest/gtest.h>

// The only test of this program: the shared reachability manager is made once
// per process, and here it must watch the test's namespace.
class IPInfoReachabilityTest : public pf::testing::NamespaceTest
{ };

TEST_F(IPInfoReachabilityTest, EveryReportPostsTheNotificationOnce)
{
    setUpOrFail({"link add en0 type veth peer name en1", "link set en0 up", "link set en1 up",
                 "addr add 192.0.2.10/24 dev en0"});
    // Has to come ahead of the IPInfo calls below: a manager first made outside run() would watch
    // the wrong network.
    ASSERT_TRUE(m_namespace->run([] { NLNetworkReachabilityManager::sharedManager(); }));

    std::vector<std::string> statusTexts;
    bool rightObject = true;
    bool onMainThread = true;
    pf::NotificationToken token = pf::NotificationCenter::defaultCenter().addObserver(
        IPInfoDidChangeNotification, nullptr, nullptr, [&](const pf::Notification &notification) {
            rightObject = rightObject && notification.object() == kIPInfoReachabilityStatusChange
                && notification.userInfo().empty();
            onMainThread = onMainThread && pf::DispatchQueue::isMainThread();
            statusTexts.push_back(
                IPInfo::sharedInstance()->getCurrentNetworkReachabilityStatusString().value_or(
                    "?"));
        });

    const auto info = IPInfo::sharedInstance();
    EXPECT_EQ(info->getCurrentNetworkReachabilityStatusString(), "Unknown");
    // The wait ends as soon as count is reached; the extra 0.3 seconds let a surplus post arrive
    // and break the equality.
    const auto reportsSettleAt = [&](std::size_t count) {
        EXPECT_TRUE(pf::runMainLoopUntil([&] { return statusTexts.size() >= count; }, 10.0));
        pf::runMainLoopFor(0.3);
        EXPECT_EQ(statusTexts.size(), count) << "one notification per report";
    };

    reportsSettleAt(1);
    setUpOrFail({"route add default via 192.0.2.1"});
    reportsSettleAt(2);
    // The kernel drops the default route along with the link, so it is added again below.
    setUpOrFail({"link set en0 down"});
    reportsSettleAt(3);
    EXPECT_EQ(info->getCurrentNetworkReachabilityStatus(), NetworkReachabilityStatusNotReachable);
    // Waits for a text, not a count, because coming back up may take more than one report.
    setUpOrFail({"link set en0 up", "route add default via 192.0.2.1"});
    EXPECT_TRUE(pf::runMainLoopUntil(
        [&] { return !statusTexts.empty() && statusTexts.back() == "Reachable"; }, 10.0));
    const std::size_t beforeRemoval = statusTexts.size();
    setUpOrFail({"route del default via 192.0.2.1"});
    reportsSettleAt(beforeRemoval + 1);

    EXPECT_EQ(std::vector<std::string>(statusTexts.begin(), statusTexts.begin() + 3),
              (std::vector<std::string> {"Not Reachable", "Reachable", "Not Reachable"}));
    EXPECT_EQ(statusTexts.back(), "Not Reachable");
    EXPECT_TRUE(rightObject);
    EXPECT_TRUE(onMainThread);
}
