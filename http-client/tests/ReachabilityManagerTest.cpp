/*
 * Checks how reachability flags become a status and how a manager reports it. The first tests need
 * no network; the later ones run in a network namespace where adding and deleting routes causes
 * real changes. A report updates the stored status and then reaches the block, the key observers
 * and the notification log on the main queue, so the tests run the main loop to receive it. They
 * start a log before monitoring and wait for its count before the next change.
 */
#include <Kestrane/NLNetworkReachabilityManager.h>

#include <pf/DispatchQueue.h>
#include <pf/NotificationCenter.h>
#include <pf/Reachability.h>
#include <pf/testing/NamespaceTest.h>
#include <pf/testing/NetworkNamespace.h>
#include <pf/testing/RunLoopTesting.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>

using pf::Reachability;
using pf::testing::NetworkNamespace;

namespace {

// Every reachability notification, as the default centre delivers it.
class NotificationLog
{
public:
    // The observer captures this, so a log has to stay where it was made for as long as its token
    // is registered.
    NotificationLog()
    {
        m_token = pf::NotificationCenter::defaultCenter().addObserver(
            NLNetworkingReachabilityDidChangeNotification, nullptr, nullptr,
            [this](const pf::Notification &notification) {
                EXPECT_EQ(notification.object(), nullptr);
                const pf::Value *status
                    = notification.userInfo().find(NLNetworkingReachabilityNotificationStatusItem);
                // A missing status item is stored as -98, a number that no test expects, so it
                // shows up when the lists are compared.
                m_statuses.push_back(status ? status->toInteger(-99) : -98);
                // Once false it stays false: a single delivery off the main thread is enough to
                // fail the check.
                m_onMainThread = m_onMainThread && pf::DispatchQueue::isMainThread();
            });
    }
    const std::vector<long long> &statuses() const { return m_statuses; }
    bool allOnMainThread() const { return m_onMainThread; }

private:
    pf::NotificationToken m_token;
    std::vector<long long> m_statuses;
    bool m_onMainThread = true;
};

} // namespace

// The reachable bit is necessary but not sufficient. If a connection is required, it must also
// come up by itself, on demand or on traffic, and without intervention.
TEST(NLNetworkReachabilityManager, DerivesTheStatusFromTheFlags)
{
    struct Case
    {
        const char *what;
        std::uint32_t flags;
        NetworkReachabilityStatus status;
    };
    // For example, Reachable with ConnectionRequired is not reachable; adding ConnectionOnDemand
    // makes it WiFi, and adding InterventionRequired to that makes it not reachable again. The
    // last row sets all bits except Reachable, which must outweigh the rest.
    const Case cases[] = {
        {"nothing", 0, NetworkReachabilityStatusNotReachable},
        {"reachable alone", Reachability::Reachable, NetworkReachabilityStatusReachableViaWiFi},
        {"reachable, local and direct",
         Reachability::Reachable | Reachability::IsLocalAddress | Reachability::IsDirect,
         NetworkReachabilityStatusReachableViaWiFi},
        {"reachable with a connection required",
         Reachability::Reachable | Reachability::ConnectionRequired,
         NetworkReachabilityStatusNotReachable},
        {"connection required, made on demand",
         Reachability::Reachable | Reachability::ConnectionRequired
             | Reachability::ConnectionOnDemand,
         NetworkReachabilityStatusReachableViaWiFi},
        {"connection required, made on traffic",
         Reachability::Reachable | Reachability::ConnectionRequired
             | Reachability::ConnectionOnTraffic,
         NetworkReachabilityStatusReachableViaWiFi},
        {"on demand but a person must step in",
         Reachability::Reachable | Reachability::ConnectionRequired
             | Reachability::ConnectionOnDemand | Reachability::InterventionRequired,
         NetworkReachabilityStatusNotReachable},
        {"a wide-area link still counts as plain reachable",
         Reachability::Reachable | Reachability::IsWWAN, NetworkReachabilityStatusReachableViaWiFi},
        {"everything but the reachable bit", ~std::uint32_t(Reachability::Reachable),
         NetworkReachabilityStatusNotReachable},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(NLNetworkReachabilityManager::statusForFlags(c.flags), c.status);
    }
}

TEST(NLNetworkReachabilityManager, NamesEveryStatus)
{
    EXPECT_EQ(NLStringFromNetworkReachabilityStatus(NetworkReachabilityStatusUnknown), "Unknown");
    EXPECT_EQ(NLStringFromNetworkReachabilityStatus(NetworkReachabilityStatusNotReachable),
              "Not Reachable");
    EXPECT_EQ(NLStringFromNetworkReachabilityStatus(NetworkReachabilityStatusReachableViaWWAN),
              "Reachable via WWAN");
    EXPECT_EQ(NLStringFromNetworkReachabilityStatus(NetworkReachabilityStatusReachableViaWiFi),
              "Reachable via WiFi");
    // Values outside the enumeration, such as 7 and -2, get a name as well instead of failing.
    EXPECT_EQ(NLStringFromNetworkReachabilityStatus(NetworkReachabilityStatus(7)), "Unknown");
    EXPECT_EQ(NLStringFromNetworkReachabilityStatus(NetworkReachabilityStatus(-2)), "Unknown");
}

// A manager without a reachability object can be started, but it has nothing to watch: it stays at
// Unknown, and neither the block nor a notification comes.
TEST(NLNetworkReachabilityManager, StartsUnknownAndWithoutAnObjectNeverReports)
{
    auto manager = NLNetworkReachabilityManager::initWithReachability(nullptr);
    EXPECT_EQ(manager->networkReachabilityStatus(), NetworkReachabilityStatusUnknown);
    EXPECT_FALSE(manager->isReachable());
    EXPECT_FALSE(manager->isReachableViaWiFi());
    EXPECT_FALSE(manager->isReachableViaWWAN());
    EXPECT_EQ(manager->localizedNetworkReachabilityStatusString(), "Unknown");

    NotificationLog log;
    int calls = 0;
    manager->setReachabilityStatusChangeBlock([&](NetworkReachabilityStatus) { ++calls; });
    manager->startMonitoring();
    // Reports arrive through the main loop, so it must run for a while before their absence means
    // anything.
    pf::runMainLoopFor(0.2);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(log.statuses().empty());

    // An address family other than an internet one still gives a manager, but one without a
    // reachability object.
    sockaddr unix {};
    unix.sa_family = AF_UNIX;
    EXPECT_EQ(NLNetworkReachabilityManager::managerForAddress(&unix)->networkReachability(),
              nullptr);
}

// Repeated calls return the same object. Its status is Unknown because nothing in this program has
// started it.
TEST(NLNetworkReachabilityManager, TheSharedManagerIsMadeOnce)
{
    const auto first = NLNetworkReachabilityManager::sharedManager();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(NLNetworkReachabilityManager::sharedManager(), first);
    EXPECT_EQ(first->networkReachabilityStatus(), NetworkReachabilityStatusUnknown);
}

// Works in a network namespace with a pair of linked interfaces and no default route, so a test
// decides by its routes what can be reached.
class ReachabilityManagerNamespaceTest : public pf::testing::NamespaceTest
{
protected:
    void SetUp() override
    {
        NamespaceTest::SetUp();
        // A skip in the base class returns from the base SetUp alone, so it has to be checked here
        // before the commands run.
        if (IsSkipped())
            return;
        // Both ends of the pair are brought up because en0 has no carrier while en1 is down. The
        // /24 address makes 192.0.2.x directly reachable and nothing beyond it.
        setUpOrFail({"link add en0 type veth peer name en1", "link set en0 up", "link set en1 up",
                     "addr add 192.0.2.10/24 dev en0"});
    }

    // A manager whose reachability object watches the test's namespace.
    std::shared_ptr<NLNetworkReachabilityManager> managerFor(const char *address)
    {
        sockaddr_in in {};
        in.sin_family = AF_INET;
        inet_pton(AF_INET, address, &in.sin_addr);
        std::shared_ptr<NLNetworkReachabilityManager> manager;
        // The manager is made inside the namespace, since that is where its object has to watch.
        // This function returns a value, so ASSERT_TRUE cannot be used; on failure the caller gets
        // null and checks for it.
        EXPECT_TRUE(m_namespace->run([&] {
            manager = NLNetworkReachabilityManager::managerForAddress(
                reinterpret_cast<sockaddr *>(&in));
        }));
        return manager;
    }
};

// Follows one manager from no default route to a route and back, and compares what the block, the
// notifications and the key observer heard.
TEST_F(ReachabilityManagerNamespaceTest, ReportsTheFirstStatusAndEveryChangeOnTheMainQueue)
{
    auto manager = managerFor("0.0.0.0");
    ASSERT_TRUE(manager && manager->networkReachability());
    NotificationLog log;
    std::vector<NetworkReachabilityStatus> blockStatuses;
    std::vector<NetworkReachabilityStatus> statusAtBlock;
    int reachableNotices = 0;
    // The token is held in a local, so the observation lasts through all three reports.
    pf::ObservationToken observation
        = manager->addObserver("reachable", pf::ObservingOptionNew, nullptr,
                               [&](const pf::ObservedChange &) { ++reachableNotices; });

    // The first report waits for the main loop, which has not run yet when the block is set on the
    // next line.
    manager->startMonitoring();
    // Set after the start, as callers do: it still hears the first report.
    manager->setReachabilityStatusChangeBlock([&](NetworkReachabilityStatus status) {
        blockStatuses.push_back(status);
        statusAtBlock.push_back(manager->networkReachabilityStatus());
    });
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return log.statuses().size() == 1; }, 10.0));
    EXPECT_EQ(manager->networkReachabilityStatus(), NetworkReachabilityStatusNotReachable);
    EXPECT_EQ(manager->localizedNetworkReachabilityStatusString(), "Not Reachable");

    // Each change is made after the previous report has come in, so two changes cannot merge into
    // one report.
    setUpOrFail({"route add default via 192.0.2.1"});
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return log.statuses().size() == 2; }, 10.0));
    EXPECT_TRUE(manager->isReachable());
    EXPECT_TRUE(manager->isReachableViaWiFi());
    EXPECT_FALSE(manager->isReachableViaWWAN());
    EXPECT_EQ(manager->localizedNetworkReachabilityStatusString(), "Reachable via WiFi");

    setUpOrFail({"route del default via 192.0.2.1"});
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return log.statuses().size() == 3; }, 10.0));

    // 0 is not reachable and 2 is reachable via WiFi: no route, route added, route deleted.
    const std::vector<long long> expected {0, 2, 0};
    EXPECT_EQ(log.statuses(), expected);
    EXPECT_EQ(blockStatuses,
              (std::vector<NetworkReachabilityStatus> {NetworkReachabilityStatusNotReachable,
                                                       NetworkReachabilityStatusReachableViaWiFi,
                                                       NetworkReachabilityStatusNotReachable}));
    // The status is stored before the block runs.
    EXPECT_EQ(statusAtBlock, blockStatuses);
    EXPECT_EQ(reachableNotices, 3) << "observers of a key derived from the status hear each report";
    EXPECT_TRUE(log.allOnMainThread());
}

TEST_F(ReachabilityManagerNamespaceTest, ReportsAChangeOfFlagsThatKeepsTheStatus)
{
    // 192.0.2.77 is on a directly attached network; after the change it is
    // reached through a gateway: still status 2, but other flags.
    auto manager = managerFor("192.0.2.77");
    ASSERT_TRUE(manager);
    NotificationLog log;
    manager->startMonitoring();
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return log.statuses().size() == 1; }, 10.0));
    setUpOrFail({"addr add 198.51.100.10/24 dev en0", "route add default via 198.51.100.1",
                 "addr del 192.0.2.10/24 dev en0"});
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return log.statuses().size() == 2; }, 10.0));
    EXPECT_EQ(log.statuses(), (std::vector<long long> {2, 2}));
}

// Two starts give two initial reports, but a later change must be reported once; a second
// registration would report it twice.
TEST_F(ReachabilityManagerNamespaceTest, StartingTwiceKeepsOneRegistrationAndStoppingEndsReports)
{
    auto manager = managerFor("0.0.0.0");
    ASSERT_TRUE(manager);
    NotificationLog log;
    manager->startMonitoring();
    manager->startMonitoring();
    // Each start reads the flags once.
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return log.statuses().size() == 2; }, 10.0));
    setUpOrFail({"route add default via 192.0.2.1"});
    // Waits for at least 3 because a doubled report could take the count past 3 within one turn of
    // the loop, and a test for equality would then wait in vain.
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return log.statuses().size() >= 3; }, 10.0));
    // Gives a surplus report time to arrive before the count is checked.
    pf::runMainLoopFor(0.3);
    EXPECT_EQ(log.statuses().size(), 3u) << "one change, one report";

    manager->stopMonitoring();
    setUpOrFail({"route del default via 192.0.2.1"});
    // The route is gone now, but a stopped manager does not notice: no fourth report comes and the
    // status stays at WiFi.
    pf::runMainLoopFor(0.3);
    EXPECT_EQ(log.statuses().size(), 3u);
    EXPECT_EQ(manager->networkReachabilityStatus(), NetworkReachabilityStatusReachableViaWiFi)
        << "the last status stays after a stop";
}

// Waits for the first report, so that monitoring is known to work before the manager goes.
TEST_F(ReachabilityManagerNamespaceTest, DestroyingTheManagerStopsIt)
{
    auto manager = managerFor("0.0.0.0");
    ASSERT_TRUE(manager);
    NotificationLog log;
    manager->startMonitoring();
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return log.statuses().size() == 1; }, 10.0));
    // Drops the test's reference without calling stopMonitoring, so destruction alone has to end
    // the reports. The route added next would otherwise bring a second one.
    manager.reset();
    setUpOrFail({"route add default via 192.0.2.1"});
    pf::runMainLoopFor(0.3);
    EXPECT_EQ(log.statuses().size(), 1u);
}
