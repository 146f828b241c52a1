// Sweeps a LAN of network namespaces: the test program moves into the
// scanner's namespace before any thread exists, so the queue's workers and
// every socket they open are there too.
#include "FrameTarget.h"
#include "RecordingScreen.h"
#include "TestTiming.h"

#include <LanScan/LNLANScannerPresenter.h>
#include <LanScan/MACOperation.h>
#include <LanScan/PingOperation.h>
#include <LanScan/SweepLink.h>

#include <pf/IcmpSocket.h>
#include <pf/OperationQueue.h>
#include <pf/testing/NamespaceLan.h>
#include <pf/testing/NamespaceLanEnvironment.h>
#include <pf/testing/RunLoopTesting.h>
#include <pf/testing/SteadyTime.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

using pf::testing::NamespaceLan;
using pf::testing::secondsSince;

namespace {

using Clock = std::chrono::steady_clock;

// What a /16 sweep may add to the resident set. Sanitizers keep shadow
// memory for each of the queue's threads; the bound there still tells a
// sweep made as it goes from one made up front (about 490 MB).
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr long kWideSweepGrowthKiB = 128 * 1024;
#else
constexpr long kWideSweepGrowthKiB = 16 * 1024;
#endif

constexpr const char *kScannerMac = "02:4c:41:00:00:01";
constexpr const char *kHost1Mac = "02:4c:41:00:00:02";
constexpr const char *kHost2Mac = "02:4c:41:00:00:03";

// Built once and entered before any test (and any thread) runs.
NamespaceLan::Options lanOptions()
{
    NamespaceLan::Options options;
    options.scannerAddress = "192.0.2.1";
    options.prefixLength = 28;
    options.scannerMac = kScannerMac;
    options.hosts = {{"192.0.2.2", kHost1Mac, true}, {"192.0.2.3", kHost2Mac, false}};
    options.hostNames = {{"192.0.2.1", "scanner.lan.test"}, {"192.0.2.2", "h1.lan.test"}};
    options.reverseNames = {{"192.0.2.3", "h2.lan.test"}};
    return options;
}

pf::testing::NamespaceLanEnvironment *const g_environment
    = pf::testing::NamespaceLanEnvironment::add(lanOptions());

class LanNamespaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!g_environment->lan())
            GTEST_SKIP() << "no namespace LAN: " << g_environment->whyNot();
        ASSERT_TRUE(NamespaceLan::setPingGroupRange(true));
        ASSERT_TRUE(g_environment->lan()->flushNeighbours());
    }
};

struct PingOutcome
{
    pf::OptError error;
    double seconds = 0;
};

LNDevicePtr localDevice()
{
    auto device = std::make_shared<LNDevice>();
    device->setIpAddress(std::string("192.0.2.1"));
    device->setSubnetMask(std::string("255.255.255.240"));
    return device;
}

int openSockets()
{
    int count = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        count += !error && target.string().rfind("socket:", 0) == 0;
    }
    return count;
}

// Pings the addresses at once through a queue; the outcome of each.
std::map<std::string, PingOutcome> pingAll(const std::vector<std::string> &addresses,
                                           std::vector<std::shared_ptr<PingOperation>> *keep
                                           = nullptr)
{
    std::mutex mutex;
    std::map<std::string, PingOutcome> outcomes;
    pf::OperationQueue queue;
    const auto start = Clock::now();
    for (const std::string &address : addresses) {
        auto operation = PingOperation::create(
            address, [&, start](const pf::OptError &error, const std::string &name) {
                std::lock_guard lock(mutex);
                outcomes[name]
                    = {error, std::chrono::duration<double>(Clock::now() - start).count()};
            });
        if (keep)
            keep->push_back(operation);
        queue.addOperation(operation);
    }
    EXPECT_TRUE(queue.waitUntilAllOperationsAreFinishedFor(std::chrono::seconds(10)));
    return outcomes;
}

long statusKiB(const char *field)
{
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    }
    return -1;
}

// The addresses of 198.18.0.0/16 that frames on the capture are about: the
// target of an ARP request or the destination of an IPv4 packet.
std::set<std::uint32_t> benchmarkRangeTargets(int capture)
{
    std::set<std::uint32_t> targets;
    std::uint8_t frame[2048];
    for (ssize_t n; (n = ::recv(capture, frame, sizeof frame, 0)) > 0;) {
        const std::uint8_t *target = frameTarget(frame, n);
        if (target && target[0] == 198 && target[1] == 18)
            targets.insert(std::uint32_t(target[2]) << 8 | target[3]);
    }
    return targets;
}

// A DNS server on 127.0.0.2 that answers every reverse query with the name
// late.lan.test, but only after a delay; the process's resolver is pointed at
// it (and given time to wait for it) while the object lives.
class LateNameServer
{
public:
    explicit LateNameServer(double delay) : m_delay(delay)
    {
        {
            std::ifstream file("/etc/resolv.conf");
            m_savedResolver.assign(std::istreambuf_iterator<char>(file), {});
        }
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        ::inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return;
        std::ofstream("/etc/resolv.conf", std::ios::trunc)
            << "nameserver 127.0.0.2\noptions timeout:8 attempts:1\n";
        m_thread = std::thread([this] { serve(); });
    }
    ~LateNameServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
        std::ofstream("/etc/resolv.conf", std::ios::trunc) << m_savedResolver;
    }
    bool ready() const { return m_thread.joinable(); }
    int queries() const { return m_queries; }

private:
    struct Pending
    {
        Clock::time_point due;
        sockaddr_in peer;
        std::vector<std::uint8_t> reply;
    };

    // The query turned into its answer: one PTR record naming late.lan.test.
    static std::vector<std::uint8_t> answer(const std::uint8_t *query, std::size_t length)
    {
        std::vector<std::uint8_t> reply(query, query + length);
        reply[2] = 0x81; // a response, recursion desired
        reply[3] = 0x80; // recursion available, no error
        reply[7] = 1; // one answer
        reply[8] = reply[9] = reply[10] = reply[11] = 0;
        const std::uint8_t record[] = {0xc0, 0x0c, 0, 12, 0, 1, 0, 0, 0, 60, 0, 15};
        reply.insert(reply.end(), std::begin(record), std::end(record));
        for (const char *label : {"late", "lan", "test"}) {
            reply.push_back(std::uint8_t(std::strlen(label)));
            reply.insert(reply.end(), label, label + std::strlen(label));
        }
        reply.push_back(0);
        return reply;
    }

    void serve()
    {
        std::vector<Pending> pending;
        while (!m_stop) {
            const auto now = Clock::now();
            for (auto it = pending.begin(); it != pending.end();) {
                if (it->due > now) {
                    ++it;
                    continue;
                }
                ::sendto(m_fd, it->reply.data(), it->reply.size(), 0,
                         reinterpret_cast<const sockaddr *>(&it->peer), sizeof it->peer);
                it = pending.erase(it);
            }
            pollfd poller {m_fd, POLLIN, 0};
            if (::poll(&poller, 1, 20) <= 0)
                continue;
            std::uint8_t query[512];
            sockaddr_in peer {};
            socklen_t peerLength = sizeof peer;
            const ssize_t n = ::recvfrom(m_fd, query, sizeof query, 0,
                                         reinterpret_cast<sockaddr *>(&peer), &peerLength);
            if (n < 12)
                continue;
            ++m_queries;
            pending.push_back({Clock::now()
                                   + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(m_delay)),
                               peer, answer(query, std::size_t(n))});
        }
    }

    const double m_delay;
    std::string m_savedResolver;
    int m_fd = -1;
    std::atomic<bool> m_stop {false};
    std::atomic<int> m_queries {0};
    std::thread m_thread;
};

// A sweep of the LAN while the resolver asks a name server that answers
// only after `answerDelay` seconds.
struct SweepWithLateNameServer
{
    explicit SweepWithLateNameServer(double answerDelay = 4.5) : server(answerDelay) { }

    void start()
    {
        presenter->setLocalDevice(localDevice());
        started = Clock::now();
        presenter->startNetworkScan();
    }

    LateNameServer server;
    std::shared_ptr<RecordingScreen> screen = std::make_shared<RecordingScreen>();
    std::shared_ptr<LNLANScannerPresenter> presenter = LNLANScannerPresenter::create(screen);
    Clock::time_point started;
};

std::vector<std::string> listedDevices(const LNLANScannerPresenter &presenter)
{
    std::vector<std::string> devices;
    for (const LNDevicePtr &device :
         presenter.connectedDevices().value_or(LNLANScannerPresenter::DeviceList {}))
        devices.push_back(device->ipAddress().value_or("") + " "
                          + device->hostname().value_or("-"));
    return devices;
}

} // namespace

TEST_F(LanNamespaceTest, PingOperationsOnEitherSocketKind)
{
    for (bool datagram : {true, false}) {
        SCOPED_TRACE(datagram ? "datagram socket" : "raw socket");
        ASSERT_TRUE(NamespaceLan::setPingGroupRange(datagram));
        pf::OptError error;
        const auto probe = pf::IcmpSocket::open(AF_INET, 4321, error);
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->kind(),
                  datagram ? pf::IcmpSocket::Kind::Datagram : pf::IcmpSocket::Kind::Raw);

        const int sockets = openSockets();
        // Finished operations may live on (a sweep's MAC operation holds its
        // ping); their sockets must not.
        std::vector<std::shared_ptr<PingOperation>> finished;
        auto outcomes = pingAll({"192.0.2.2", "192.0.2.3", "192.0.2.4"}, &finished);
        ASSERT_EQ(outcomes.size(), 3u);
        EXPECT_EQ(openSockets(), sockets) << "every socket closes as its ping ends";
        finished.clear();
        EXPECT_FALSE(outcomes["192.0.2.2"].error);
        EXPECT_LT(outcomes["192.0.2.2"].seconds, 0.9);
        for (const char *silent : {"192.0.2.3", "192.0.2.4"}) {
            SCOPED_TRACE(silent);
            const PingOutcome &outcome = outcomes[silent];
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->domain(), "Ping timeout");
            EXPECT_EQ(outcome.error->code(), 11);
            EXPECT_TRUE(outcome.error->userInfo().empty());
            EXPECT_GT(outcome.seconds, 0.9);
            EXPECT_LT(outcome.seconds, 2.5);
        }
    }

    bool called = false;
    auto cancelled = PingOperation::create(
        "192.0.2.2", [&](const pf::OptError &, const std::string &) { called = true; });
    cancelled->cancel();
    pf::OperationQueue queue;
    queue.addOperation(cancelled);
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinishedFor(std::chrono::seconds(5)));
    EXPECT_TRUE(cancelled->isFinished());
    EXPECT_FALSE(called);
}

TEST_F(LanNamespaceTest, MacOperationsDescribeHostsOnTheLink)
{
    pingAll({"192.0.2.2", "192.0.2.3", "192.0.2.4"});
    auto brands = std::make_shared<const BrandDictionary>(
        BrandDictionary {{"02-4C-41", "Corvane Test Vendor"}});
    std::mutex mutex;
    std::map<std::string, std::pair<pf::OptError, LNDevicePtr>> results;
    pf::OperationQueue queue;
    for (const char *address : {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4"}) {
        queue.addOperation(MACOperation::create(
            address, brands,
            [&](const pf::OptError &error, const std::string &name, const LNDevicePtr &device) {
                std::lock_guard lock(mutex);
                results[name] = {error, device};
            }));
    }
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinishedFor(std::chrono::seconds(10)));
    const struct
    {
        const char *address;
        std::optional<std::string> mac;
        std::optional<std::string> hostname;
    } expected[] = {
        {"192.0.2.1", "02:4C:41:00:00:01", "scanner.lan.test"},
        {"192.0.2.2", "02:4C:41:00:00:02", "h1.lan.test"},
        {"192.0.2.3", "02:4C:41:00:00:03", "h2.lan.test"},
        {"192.0.2.4", std::nullopt, std::nullopt},
    };
    for (const auto &e : expected) {
        SCOPED_TRACE(e.address);
        const auto &[error, device] = results[e.address];
        ASSERT_TRUE(device);
        EXPECT_EQ(device->ipAddress(), e.address);
        EXPECT_EQ(device->macAddress(), e.mac);
        EXPECT_EQ(device->hostname(), e.hostname);
        if (e.mac) {
            EXPECT_FALSE(error);
            EXPECT_EQ(device->brand(), "Corvane Test Vendor");
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain(), "MAC Address Not Exist");
            EXPECT_EQ(error->code(), 10);
            EXPECT_EQ(device->brand(), "");
        }
    }
}

// The sweep as the screen runs it, watched from the bridge: only ARP and
// IPv4 inside the subnet crosses it, and no DNS query.
TEST_F(LanNamespaceTest, PresenterSweepFindsTheHostsOfTheSubnet)
{
    const int capture = g_environment->lan()->openBridgeCapture();
    ASSERT_GE(capture, 0);
    auto screen = std::make_shared<RecordingScreen>();
    auto presenter = LNLANScannerPresenter::create(screen);
    presenter->setLocalDevice(localDevice());
    presenter->startNetworkScan();
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return !screen->calls.empty(); }, 15.0));
    pf::runMainLoopFor(0.2);
    EXPECT_EQ(screen->calls, std::vector<std::string> {"finished"});
    EXPECT_FALSE(presenter->isScanRunning());
    EXPECT_FLOAT_EQ(presenter->progressValue(), 1.0f);
    std::vector<std::string> devices;
    for (const LNDevicePtr &device : presenter->connectedDevices().value())
        devices.push_back(device->ipAddress().value_or("") + " " + device->macAddressLabel() + " "
                          + device->hostname().value_or("-"));
    EXPECT_EQ(devices,
              (std::vector<std::string> {"192.0.2.1 02:4C:41:00:00:01 scanner.lan.test",
                                         "192.0.2.2 02:4C:41:00:00:02 h1.lan.test",
                                         "192.0.2.3 02:4C:41:00:00:03 h2.lan.test"}));

    int frames = 0;
    std::uint8_t frame[2048];
    for (ssize_t n; (n = ::recv(capture, frame, sizeof frame, 0)) > 0; ++frames) {
        ASSERT_GE(n, 14);
        const int type = (frame[12] << 8) | frame[13];
        ASSERT_TRUE(type == ETH_P_ARP || type == ETH_P_IP) << "ethertype " << type;
        if (type != ETH_P_IP)
            continue;
        ASSERT_GE(n, 14 + 20);
        const std::uint8_t *ip = frame + 14;
        // The kernel's own multicast membership reports of links that came
        // up a moment ago (source 0.0.0.0 before an address is set) are not
        // the sweep's.
        if (ip[9] == IPPROTO_IGMP)
            continue;
        for (int offset : {12, 16}) {
            EXPECT_EQ(ip[offset], 192);
            EXPECT_EQ(ip[offset + 1], 0);
            EXPECT_EQ(ip[offset + 2], 2);
            EXPECT_LT(ip[offset + 3], 16);
        }
        const std::size_t headerLength = std::size_t(ip[0] & 0x0f) * 4;
        if ((ip[9] == IPPROTO_UDP || ip[9] == IPPROTO_TCP) && n >= ssize_t(14 + headerLength + 4)) {
            const std::uint8_t *ports = ip + headerLength;
            EXPECT_NE((ports[0] << 8) | ports[1], 53);
            EXPECT_NE((ports[2] << 8) | ports[3], 53);
        }
    }
    ::close(capture);
    EXPECT_GT(frames, 14) << "the capture saw the sweep";
}

TEST_F(LanNamespaceTest, StopMidSweepReturnsAtOnceThenCancels)
{
    auto screen = std::make_shared<RecordingScreen>();
    auto presenter = LNLANScannerPresenter::create(screen);
    presenter->setLocalDevice(localDevice());
    presenter->startNetworkScan();
    pf::runMainLoopFor(0.3);
    const auto before = Clock::now();
    presenter->stopNetworkScan();
    EXPECT_LT(Clock::now() - before, kReturnsAtOnce);
    EXPECT_FALSE(presenter->isScanRunning());
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return !screen->calls.empty(); }, 10.0));
    pf::runMainLoopFor(0.3);
    EXPECT_EQ(screen->calls, std::vector<std::string> {"cancelled"});
}

// A /16 (of the benchmarking range, on the scanner's link) as the screen
// runs it: the start and the stop hold the main thread only briefly, memory
// stays small, and once stopped the sweep asks for no address it had not
// asked for before the stop.
TEST_F(LanNamespaceTest, WideSweepStartsAndStopsAtOnceAndThenSendsNothingNew)
{
    ASSERT_TRUE(g_environment->lan()->scanner().ip({"addr", "add", "198.18.0.1/16", "dev", "en0"}));
    struct Cleanup
    {
        ~Cleanup()
        {
            g_environment->lan()->scanner().ip({"addr", "del", "198.18.0.1/16", "dev", "en0"});
        }
    } cleanup;
    const int capture = g_environment->lan()->openBridgeCapture();
    ASSERT_GE(capture, 0);
    auto screen = std::make_shared<RecordingScreen>();
    auto presenter = LNLANScannerPresenter::create(screen);
    auto device = std::make_shared<LNDevice>();
    device->setIpAddress(std::string("198.18.0.1"));
    device->setSubnetMask(std::string("255.255.0.0"));
    presenter->setLocalDevice(device);
    // The vendor table is read on the first lookup; its size is not the
    // sweep's growth.
    ASSERT_TRUE(presenter->lanScanner()->brandDictionary());
    pf::runMainLoopFor(0.1);

    const long residentBefore = statusKiB("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";
    const auto start = Clock::now();
    const ThreadHold starting;
    presenter->startNetworkScan();
    EXPECT_LT(starting.cpu(), kStartsAtOnce);
    EXPECT_LT(starting.wall(), kReturnsAtOnce);
    EXPECT_TRUE(presenter->isScanRunning());
    // Two seconds of sweeping, and until the first hosts are done (their
    // pings wait 1 s; slower under sanitizers).
    long residentMost = residentBefore;
    EXPECT_TRUE(pf::runMainLoopUntil(
        [&] {
            residentMost = std::max(residentMost, statusKiB("VmRSS"));
            return secondsSince(start) >= 2.0 && presenter->progressValue() > 0.0f;
        },
        15.0));
    residentMost = std::max(residentMost, statusKiB("VmHWM"));
    EXPECT_LT(residentMost - residentBefore, kWideSweepGrowthKiB) << "KiB more while sweeping";
    EXPECT_LT(presenter->progressValue(), 0.01f);

    const ThreadHold stopping;
    presenter->stopNetworkScan();
    EXPECT_LT(stopping.cpu(), kStartsAtOnce);
    EXPECT_LT(stopping.wall(), kReturnsAtOnce);
    EXPECT_FALSE(presenter->isScanRunning());
    pf::runMainLoopFor(0.2);
    const auto before = benchmarkRangeTargets(capture);
    EXPECT_GT(before.size(), 40u) << "the sweep reached the link";
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return !screen->calls.empty(); }, 5.0));
    pf::runMainLoopFor(1.0);
    const auto after = benchmarkRangeTargets(capture);
    ::close(capture);
    for (std::uint32_t target : after)
        EXPECT_TRUE(before.count(target)) << "198.18." << (target >> 8) << "." << (target & 0xff)
                                          << " first asked for after the stop";
    EXPECT_EQ(screen->calls, std::vector<std::string> {"cancelled"});
}

// A name server that answers only after 12 s: each lookup gives up after
// 2 s, the host is listed without a name, and the late answer changes
// nothing.
TEST_F(LanNamespaceTest, LateNameServerDelaysNoDeviceBeyondTheLookupBound)
{
    constexpr double kAnswerDelay = 12.0;
    SweepWithLateNameServer sweep(kAnswerDelay);
    ASSERT_TRUE(sweep.server.ready());
    sweep.start();
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return !sweep.screen->calls.empty(); }, 20.0));
    const double ended = secondsSince(sweep.started);
    // A ping's second and the lookup's two; the answer comes so much later
    // that a slow machine's spare time cannot be mistaken for waiting.
    EXPECT_LT(ended, kAnswerDelay - 3.0) << "the sweep waited for the name server";
    EXPECT_GE(sweep.server.queries(), 1) << "192.0.2.3 is named by DNS only";
    const std::vector<std::string> expected {"192.0.2.1 scanner.lan.test", "192.0.2.2 h1.lan.test",
                                             "192.0.2.3 -"};
    EXPECT_EQ(listedDevices(*sweep.presenter), expected);
    pf::runMainLoopFor(std::max(0.0, kAnswerDelay + 0.5 - ended));
    EXPECT_EQ(listedDevices(*sweep.presenter), expected) << "a late answer changes nothing";
    EXPECT_EQ(sweep.screen->calls, std::vector<std::string> {"finished"});
}

// A silent name server holds every look-up thread the operations may have;
// a host named in the hosts file still gets its name within the bound.
TEST_F(LanNamespaceTest, HostsFileNamesComeWhileASilentServerHoldsTheLookups)
{
    LateNameServer server {60.0};
    ASSERT_TRUE(server.ready());
    pingAll({"192.0.2.2", "192.0.2.3"});
    pf::OperationQueue queue;
    queue.setMaxConcurrentOperationCount(100);
    // 192.0.2.3 is named by DNS only.
    for (int i = 0; i < 80; ++i)
        queue.addOperation(MACOperation::create("192.0.2.3", {}, nullptr));
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return server.queries() >= 64; }, 10.0));
    std::mutex mutex;
    std::optional<std::string> name;
    double answeredAfter = 0;
    const auto asked = Clock::now();
    queue.addOperation(MACOperation::create(
        "192.0.2.2", {}, [&](const pf::OptError &, const std::string &, const LNDevicePtr &device) {
            std::lock_guard lock(mutex);
            name = device->hostname();
            answeredAfter = secondsSince(asked);
        }));
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinishedFor(std::chrono::seconds(20)));
    std::lock_guard lock(mutex);
    EXPECT_EQ(name, "h1.lan.test");
    // The look-up's two seconds, and time to spare.
    EXPECT_LT(answeredAfter, 2.9) << "the look-up waited past its bound";
}

// A stop while a lookup waits for the name server ends the sweep at once.
TEST_F(LanNamespaceTest, StopDoesNotWaitForLookupsUnderWay)
{
    SweepWithLateNameServer sweep;
    ASSERT_TRUE(sweep.server.ready());
    sweep.start();
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return sweep.server.queries() >= 1; }, 10.0));
    pf::runMainLoopFor(0.2);
    const auto stopping = Clock::now();
    const ThreadHold held;
    sweep.presenter->stopNetworkScan();
    EXPECT_LT(held.cpu(), kStartsAtOnce);
    EXPECT_LT(held.wall(), kReturnsAtOnce);
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return !sweep.screen->calls.empty(); }, 10.0));
    EXPECT_LT(secondsSince(stopping), 1.0) << "the cancellation waited for a lookup";
    pf::runMainLoopFor(4.5);
    EXPECT_EQ(sweep.screen->calls, std::vector<std::string> {"cancelled"});
    for (const std::string &listed : listedDevices(*sweep.presenter))
        EXPECT_EQ(listed.rfind("192.0.2.3", 0), std::string::npos) << "a late answer is dropped";
}

// The sweep's link goes down while hosts are still to be asked: with no
// other route the requests cannot be sent, and with a default route through
// another link they would leave through it. Either way the sweep cannot
// cover its subnet, and ends as a failure that names the link, not as
// finished.
TEST_F(LanNamespaceTest, ALinkThatGoesDownMidSweepFailsTheSweep)
{
    const auto &scanner = g_environment->lan()->scanner();
    for (bool otherRoute : {false, true}) {
        SCOPED_TRACE(otherRoute ? "a default route through another link" : "no other route");
        ASSERT_TRUE(scanner.ip({"addr", "add", "198.18.0.1/24", "dev", "en0"}));
        struct Cleanup
        {
            const pf::testing::NetworkNamespace &scanner;
            ~Cleanup()
            {
                scanner.ip({"link", "del", "wan0"});
                scanner.ip({"link", "set", "en0", "up"});
                scanner.ip({"addr", "del", "198.18.0.1/24", "dev", "en0"});
            }
        } cleanup {scanner};
        if (otherRoute) {
            // A link of this namespace only: what leaves through it stays here.
            ASSERT_TRUE(
                scanner.ip({"link", "add", "wan0", "type", "veth", "peer", "name", "wan0p"}));
            ASSERT_TRUE(scanner.ip({"addr", "add", "203.0.113.1/24", "dev", "wan0"}));
            ASSERT_TRUE(scanner.ip({"link", "set", "wan0", "up"}));
            ASSERT_TRUE(scanner.ip({"link", "set", "wan0p", "up"}));
            ASSERT_TRUE(scanner.ip({"route", "add", "default", "via", "203.0.113.2"}));
        }
        auto screen = std::make_shared<RecordingScreen>();
        auto presenter = LNLANScannerPresenter::create(screen);
        auto device = std::make_shared<LNDevice>();
        device->setIpAddress(std::string("198.18.0.1"));
        device->setSubnetMask(std::string("255.255.255.0"));
        presenter->setLocalDevice(device);
        presenter->startNetworkScan();
        ASSERT_TRUE(presenter->isScanRunning());
        // The first silent hosts wait out their second.
        ASSERT_TRUE(pf::runMainLoopUntil([&] { return presenter->progressValue() > 0.0f; }, 10.0));
        ASSERT_TRUE(screen->calls.empty());
        ASSERT_TRUE(scanner.ip({"link", "set", "en0", "down"}));
        ASSERT_TRUE(pf::runMainLoopUntil([&] { return !screen->calls.empty(); }, 15.0));
        pf::runMainLoopFor(0.2);
        EXPECT_EQ(screen->calls, std::vector<std::string> {"failed"});
        EXPECT_FALSE(presenter->isScanRunning());
        const pf::OptError reason = presenter->lastError();
        EXPECT_EQ(reason ? reason->code() : 0, SweepLink::kLinkDownCode);
        EXPECT_EQ(reason ? reason->localizedDescription() : "", "The interface en0 is down");
        if (otherRoute) {
            EXPECT_LT(presenter->progressValue(), 0.9f) << "the sweep went on through wan0";
        }
    }
}
