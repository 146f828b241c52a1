#include <Kestrane/KRSpeedMonitor.h>

#include <pf/DispatchQueue.h>
#include <pf/DispatchSemaphore.h>
#include <pf/NetlinkSocket.h>
#include <pf/RunLoop.h>
#include <pf/Timer.h>
#include <pf/testing/NetworkNamespace.h>
#include <pf/testing/RunLoopTesting.h>
#include <pf/testing/SteadyTime.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

using pf::testing::NetworkNamespace;
using pf::testing::secondsBetween;

namespace {

// The whole test program runs inside one namespace of its own, entered
// before any worker thread exists, so the monitor's background samples see
// the same links as the test: en0 and en1, a veth pair, with a fixed
// neighbour behind en0 that traffic can be sent to without any lookup.
class NamespaceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        m_namespace = NetworkNamespace::create(&m_whyNot);
        if (!m_namespace)
            return;
        std::string failure;
        if (!m_namespace->setUp(
                {"link add en0 type veth peer name en1", "link set en0 up", "link set en1 up",
                 "addr add 192.0.2.1/24 dev en0",
                 "neigh add 192.0.2.2 lladdr 02:00:00:00:00:02 dev en0 nud permanent"},
                &failure)
            || !m_namespace->enterForProcess(&failure)) {
            m_whyNot = failure;
            m_namespace.reset();
        }
    }
    void TearDown() override { m_namespace.reset(); }

    static bool ready() { return s_instance->m_namespace != nullptr; }
    static bool setUpLinks(const std::vector<std::string> &commands)
    {
        std::string failure;
        const bool done = s_instance->m_namespace->setUp(commands, &failure);
        EXPECT_TRUE(done) << failure;
        return done;
    }
    static const std::string &whyNot() { return s_instance->m_whyNot; }
    static NamespaceEnvironment *s_instance;

private:
    std::unique_ptr<NetworkNamespace> m_namespace;
    std::string m_whyNot;
};

NamespaceEnvironment *NamespaceEnvironment::s_instance = static_cast<NamespaceEnvironment *>(
    ::testing::AddGlobalTestEnvironment(new NamespaceEnvironment));

#define REQUIRE_NAMESPACE()                                                                        \
    if (!NamespaceEnvironment::ready())                                                            \
    GTEST_SKIP() << "no network namespace: " << NamespaceEnvironment::whyNot()

// Sends datagrams to an address; the kernel counts each on the transmit
// side of the link its route goes out of.
void sendDatagrams(const char *address, int count, std::size_t size)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = inet_addr(address);
    const std::vector<char> payload(size, 'x');
    for (int i = 0; i < count; ++i)
        ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr *>(&to),
                 sizeof(to));
    ::close(fd);
}

// Out of en0, whose neighbour 192.0.2.2 is never there.
void sendThroughEn0(int count, std::size_t size)
{
    sendDatagrams("192.0.2.2", count, size);
}

std::uint64_t kernelTxBytes(const std::string &name)
{
    auto socket = pf::NetlinkSocket::open();
    const auto links = socket ? socket->links() : std::nullopt;
    for (const auto &link : links.value_or(std::vector<pf::NetlinkLink>())) {
        if (link.name == name && link.stats)
            return link.stats->txBytes;
    }
    return 0;
}

using Clock = std::chrono::steady_clock;

KRInterfaceStats sent(std::uint64_t bytes, std::uint64_t packets = 0)
{
    KRInterfaceStats stats;
    stats.setSentBytes(bytes);
    stats.setSentPackets(packets);
    return stats;
}

} // namespace

TEST(KRSpeedMonitor, ScalesChangesToOneSecond)
{
    const KRSpeedMonitor::StatsTable earlier {{"en0", sent(5000, 10)}};
    const KRSpeedMonitor::StatsTable later {{"en0", sent(6000, 30)}};
    struct Case
    {
        double elapsed;
        std::uint64_t bytes;
        std::uint64_t packets;
    };
    // Within 10 % of a second the raw change stands.
    const Case cases[] = {{2.0, 500, 10},  {1.05, 1000, 20}, {0.95, 1000, 20},
                          {0.5, 2000, 40}, {1.2, 833, 16},   {0.1, 10000, 200}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.elapsed);
        const auto changes = KRSpeedMonitor::changesBetween(earlier, later, c.elapsed);
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes.at("en0").sentBytes(), c.bytes);
        EXPECT_EQ(changes.at("en0").sentPackets(), c.packets);
    }
}

TEST(KRSpeedMonitor, TreatsResetCountersAndNewOrGoneInterfaces)
{
    KRInterfaceStats before = sent(1000, 50);
    before.setReceivedBytes(100);
    KRInterfaceStats after = sent(400, 60); // bytes went down: reset
    after.setReceivedBytes(350);
    const auto changes = KRSpeedMonitor::changesBetween({{"en0", before}, {"gone0", sent(1)}},
                                                        {{"en0", after}, {"new0", sent(777)}}, 1.0);
    EXPECT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes.at("en0").sentBytes(), 0u);
    EXPECT_EQ(changes.at("en0").sentPackets(), 10u);
    EXPECT_EQ(changes.at("en0").receivedBytes(), 250u);
    EXPECT_EQ(changes.at("new0"), KRInterfaceStats());
    EXPECT_FALSE(changes.contains("gone0"));
}

TEST(KRSpeedMonitor, StartsAtZeroAndKeepsOneTimer)
{
    REQUIRE_NAMESPACE();
    auto monitor = KRSpeedMonitor::create();
    EXPECT_EQ(monitor->pollInterval(), 1.0);
    EXPECT_FALSE(monitor->active());
    EXPECT_EQ(monitor->pollingTimer(), nullptr);

    monitor->startMonitoring();
    EXPECT_TRUE(monitor->active());
    const auto timer = monitor->pollingTimer();
    ASSERT_TRUE(timer && timer->isValid());
    EXPECT_EQ(timer->interval(), 1.0);
    EXPECT_EQ(monitor->changesForInterface("en0"), KRInterfaceStats());
    EXPECT_EQ(monitor->changesForInterface("en1"), KRInterfaceStats());
    EXPECT_EQ(monitor->changesForInterface("nothing0"), std::nullopt);
    EXPECT_EQ(monitor->changes()->size(), 2u) << "loopback is not listed";

    monitor->startMonitoring();
    EXPECT_EQ(monitor->pollingTimer(), timer);

    monitor->stopMonitoring();
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(monitor->pollingTimer(), nullptr);
    EXPECT_FALSE(monitor->active());
    monitor->stopMonitoring();

    monitor->startMonitoring();
    EXPECT_NE(monitor->pollingTimer(), timer);
    EXPECT_EQ(monitor->changesForInterface("en0"), KRInterfaceStats());
    monitor->stopMonitoring();
}

TEST(KRSpeedMonitor, ASampleMatchesTheCountersTheKernelReports)
{
    REQUIRE_NAMESPACE();
    auto monitor = KRSpeedMonitor::createWithPollInterval(1.0);
    // Kernel readings and clock readings around each sample bound what the
    // monitor can have seen, whatever the exact moments of its readings.
    const std::uint64_t k0 = kernelTxBytes("en0");
    const auto t0 = Clock::now();
    monitor->setupIntialStats();
    const auto t1 = Clock::now();
    const std::uint64_t k1 = kernelTxBytes("en0");

    sendThroughEn0(200, 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const std::uint64_t k2 = kernelTxBytes("en0");
    const auto t2 = Clock::now();
    monitor->calculateChanges();
    const auto t3 = Clock::now();
    const std::uint64_t k3 = kernelTxBytes("en0");

    ASSERT_GE(k2 - k1, 200u * 1000u);
    const auto change = monitor->changesForInterface("en0");
    ASSERT_TRUE(change);
    // About 0.3 s passed, so the change was scaled up to one second.
    const double lowest = double(k2 - k1) / secondsBetween(t0, t3);
    const double highest = double(k3 - k0) / secondsBetween(t1, t2);
    EXPECT_GE(double(change->sentBytes()), std::floor(lowest) - 1);
    EXPECT_LE(double(change->sentBytes()), highest);
    // en1 sends only what the kernel itself says now and then.
    EXPECT_LT(monitor->changesForInterface("en1")->sentBytes(), change->sentBytes() / 100);
}

TEST(KRSpeedMonitor, ALinkUnderANameAnotherHadStartsWithZeroChange)
{
    REQUIRE_NAMESPACE();
    // Two links; the busy one sends, then the two swap names between two
    // samples.
    ASSERT_TRUE(NamespaceEnvironment::setUpLinks(
        {"link add busy type veth peer name busy-peer",
         "link add idle type veth peer name idle-peer", "link set busy-peer up",
         "link set idle-peer up", "link set busy up", "link set idle up",
         "addr add 198.51.100.1/24 dev busy",
         "neigh add 198.51.100.2 lladdr 02:00:00:00:00:03 dev busy nud permanent"}));
    sendDatagrams("198.51.100.2", 300, 1000);
    ASSERT_GE(kernelTxBytes("busy"), 300u * 1000u);
    auto monitor = KRSpeedMonitor::createWithPollInterval(1.0);
    monitor->setupIntialStats();
    ASSERT_TRUE(NamespaceEnvironment::setUpLinks(
        {"link set busy down", "link set idle down", "link set busy name swap",
         "link set idle name busy", "link set swap name idle", "link set busy up",
         "link set idle up"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    monitor->calculateChanges();
    // Nothing was sent since the first sample, whatever the names say.
    for (const char *name : {"busy", "idle"}) {
        SCOPED_TRACE(name);
        const auto change = monitor->changesForInterface(name);
        ASSERT_TRUE(change);
        EXPECT_LT(change->sentBytes(), 20000u);
    }
    NamespaceEnvironment::setUpLinks({"link del busy", "link del idle"});
}

TEST(KRSpeedMonitor, TimerSamplesInTheBackgroundWhileTheMainLoopTracksEvents)
{
    REQUIRE_NAMESPACE();
    auto monitor = KRSpeedMonitor::createWithPollInterval(0.2);
    monitor->startMonitoring();
    // Keep traffic flowing while the main loop runs in the event-tracking
    // mode, one of the common modes the timer is scheduled in.
    const bool sampled = pf::runMainLoopUntil(
        [&] {
            sendThroughEn0(5, 500);
            const auto change = monitor->changesForInterface("en0");
            return change && change->sentBytes() > 0;
        },
        10.0, pf::kRunLoopEventTrackingMode);
    monitor->stopMonitoring();
    EXPECT_TRUE(sampled);
}

TEST(KRSpeedMonitor, StopAndRestartDropSamplesStillUnderWay)
{
    REQUIRE_NAMESPACE();
    auto queue = pf::DispatchQueue::create("test.speedmonitor.samples");
    auto monitor = KRSpeedMonitor::createWithPollInterval(60.0, queue);
    monitor->startMonitoring();

    // Hold the sample queue, queue a sample behind the hold, then stop.
    pf::DispatchSemaphore hold;
    queue->async([hold]() mutable { hold.wait(10.0); });
    sendThroughEn0(20, 1000);
    monitor->poll(*monitor->pollingTimer());
    monitor->stopMonitoring();
    hold.signal();
    queue->sync([] {});
    EXPECT_EQ(monitor->changesForInterface("en0"), KRInterfaceStats())
        << "a sample of a stopped run must not be published";

    // The same across a restart: the restart's first sample waits for the
    // held one, which must then be dropped.
    monitor->startMonitoring();
    queue->async([hold]() mutable { hold.wait(10.0); });
    sendThroughEn0(20, 1000);
    monitor->poll(*monitor->pollingTimer());
    monitor->stopMonitoring();
    std::thread release([hold]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        hold.signal();
    });
    monitor->startMonitoring();
    release.join();
    queue->sync([] {});
    EXPECT_EQ(monitor->changesForInterface("en0"), KRInterfaceStats());
    monitor->stopMonitoring();
}

TEST(KRSpeedMonitor, TheTimerKeepsARunningMonitorAlive)
{
    REQUIRE_NAMESPACE();
    auto monitor = KRSpeedMonitor::create();
    std::weak_ptr<KRSpeedMonitor> weak = monitor;
    monitor->startMonitoring();
    monitor.reset();
    ASSERT_FALSE(weak.expired());
    weak.lock()->stopMonitoring();
    EXPECT_TRUE(weak.expired());
}
