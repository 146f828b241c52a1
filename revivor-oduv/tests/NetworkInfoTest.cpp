/*
 * Checks which link types count as Wi-Fi or WWAN traffic, and which addresses and counters are
 * reported from them. The first tests hand interface descriptions straight to the classifying
 * functions or read the machine's own settings. The fixture tests build two network namespaces
 * joined by veth pairs, run the code under test on the local side through run(), and carry results
 * out in captured variables. The Wi-Fi provider is shared state: SetUp installs a fake, a test may
 * swap it, and TearDown clears it. Where no namespace can be made, the fixture tests are skipped.
 */
#include <Kestrane/NetworkInfo.h>
#include <Kestrane/NetworkInterfaces.h>

#include <pf/FakeWiFiProvider.h>
#include <pf/NetlinkSocket.h>
#include <pf/testing/NetworkNamespace.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

using pf::testing::NetworkNamespace;

namespace {

// Replaces the shared provider, so a second call in the middle of a test moves the Wi-Fi role to
// another link.
std::shared_ptr<pf::FakeWiFiProvider> installFakeWiFi(const std::string &name)
{
    auto fake = pf::FakeWiFiProvider::create();
    pf::WiFiInterfaceState state;
    state.name = name;
    state.interfaceMode = pf::WiFiInterfaceMode::Station;
    fake->setInterface(state);
    pf::WiFiProvider::setShared(fake);
    return fake;
}

pf::SCInterface interfaceOfType(const std::string &name, std::optional<std::string> type)
{
    pf::SCInterface interface;
    interface.bsdName = name;
    interface.type = std::move(type);
    return interface;
}

// Sends UDP datagrams from the calling thread's namespace; the peer need
// not listen (its port-unreachable answers are traffic too).
void sendDatagrams(const char *from, const char *to, int count, std::size_t size)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    // The local port stays 0, so the kernel picks a free one and only the source address is fixed.
    bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local);
    sockaddr_in remote = {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(9);
    inet_pton(AF_INET, to, &remote.sin_addr);
    const std::string payload(size, 'x');
    for (int i = 0; i < count; ++i)
        sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr *>(&remote),
               sizeof remote);
    close(fd);
}

std::uint64_t counter(const pf::Dictionary &counters, const char *key)
{
    // EXPECT, not ASSERT: a fatal assertion returns without a value and so cannot stand in a
    // function that returns one.
    const pf::Value &value = counters.get(key);
    EXPECT_TRUE(value.isInteger()) << key;
    return static_cast<std::uint64_t>(value.toInteger());
}

} // namespace

TEST(NetworkInfo, TrafficRolesOfTheLinkTypes)
{
    using Role = NetworkInfo::TrafficRole;
    // Wired and wireless links both count as Wi-Fi. A link with a type outside the table's first
    // three, or with no type at all, counts for nothing.
    const std::pair<std::optional<std::string>, Role> cases[] = {
        {"Ethernet", Role::WiFi},  {"IEEE80211", Role::WiFi},  {"WWAN", Role::WWAN},
        {"Bridge", Role::None},    {"IPv4", Role::None},       {"PPP", Role::None},
        {"Bluetooth", Role::None}, {std::nullopt, Role::None},
    };
    for (const auto &[type, role] : cases)
        EXPECT_EQ(NetworkInfo::trafficRoleFor(interfaceOfType("x", type)), role)
            << type.value_or("(none)");

    // With two WWAN links the earlier one in the list is taken. With none the name is empty.
    EXPECT_EQ(NetworkInfo::wwanInterfaceName({interfaceOfType("eth0", "Ethernet"),
                                              interfaceOfType("wwan0", "WWAN"),
                                              interfaceOfType("wwan1", "WWAN")}),
              "wwan0");
    EXPECT_EQ(NetworkInfo::wwanInterfaceName({interfaceOfType("eth0", "Ethernet")}), "");
}

TEST(NetworkInfo, VirtualBridgePortsCountForNothing)
{
    using Role = NetworkInfo::TrafficRole;
    // Neither condition is enough alone: a link drops out only when it is shown as virtual and
    // also has a master. An index of 0 means no master.
    const struct
    {
        const char *displayName;
        int masterIndex;
        Role role;
    } cases[] = {
        {"Virtual Ethernet", 7, Role::None}, // a container's veth in docker0
        {"Virtual Ethernet", 0, Role::WiFi}, // a veth that carries traffic itself
        {"Ethernet", 7, Role::WiFi}, // a real NIC bridged for virtual machines
        {"Ethernet", 0, Role::WiFi},
    };
    for (const auto &c : cases) {
        pf::SCInterface interface = interfaceOfType("x", "Ethernet");
        interface.displayName = c.displayName;
        pf::NetlinkLink link;
        link.masterIndex = c.masterIndex;
        EXPECT_EQ(NetworkInfo::trafficRoleFor(interface, link), c.role)
            << c.displayName << " master " << c.masterIndex;
    }
}

TEST(NetworkInfo, DnsServersAreIPv4Texts)
{
    // The servers are whatever this machine has configured, possibly none, so only the form of
    // each text is checked.
    for (const std::string &server : NetworkInfo().getDNSServers()) {
        in_addr parsed {};
        EXPECT_EQ(inet_pton(AF_INET, server.c_str(), &parsed), 1) << server;
    }
}

TEST(NetworkInfoDeathTest, ActivityIndicatorIsNotImplemented)
{
    // The threadsafe style starts the test program anew for the dying child instead of only
    // forking, so other threads of this process cannot disturb it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(NetworkInfo().setNetworkActivityIndicatorEnabled(true), "Method not implemented");
}

// Two namespaces joined by veth pairs: "en0" and "en5" (Ethernet links,
// which count as the Wi-Fi traffic) and a tun "utun0" in the first, their
// peers in the second. The fake Wi-Fi provider names en0 as the Wi-Fi
// interface.
class NetworkInfoNamespaceTest : public ::testing::Test
{
protected:
    // Order matters: creating en0 and en5 here also creates p0 and p5 in the second namespace, so
    // the remote commands can only follow. A skip or a fatal failure keeps the test body from
    // running, but TearDown still runs.
    void SetUp() override
    {
        std::string whyNot;
        // The second namespace is tried only after the first succeeds, so whyNot keeps the reason
        // of the one that failed.
        m_local = NetworkNamespace::create(&whyNot);
        m_remote = m_local ? NetworkNamespace::create(&whyNot) : nullptr;
        if (!m_local || !m_remote)
            GTEST_SKIP() << "no network namespace: " << whyNot;
        std::string failure;
        const std::string peerNs = " netns " + m_remote->name();
        ASSERT_TRUE(m_local->setUp(
            {"link set lo up", "link add en0 type veth peer name p0" + peerNs,
             "link add en5 type veth peer name p5" + peerNs, "link set en0 up", "link set en5 up",
             "addr add 192.0.2.10/24 dev en0",
             // An alias address, which getifaddrs names "en0:1".
             "addr add 198.51.100.10/25 dev en0 label en0:1", "addr add 203.0.113.10/24 dev en5"},
            &failure))
            << failure;
        ASSERT_TRUE(
            m_remote->setUp({"link set lo up", "link set p0 up", "link set p5 up",
                             "addr add 192.0.2.11/24 dev p0", "addr add 203.0.113.11/24 dev p5"},
                            &failure))
            << failure;
        // A tun device may be unavailable where namespaces are not, so its absence is noted
        // instead of failing the setup.
        m_hasTun = m_local->ip({"tuntap", "add", "dev", "utun0", "mode", "tun"});
        m_fake = installFakeWiFi("en0");
    }
    void TearDown() override { pf::WiFiProvider::setShared(nullptr); }

    // Reads the kernel's link counters without going through NetworkInfo, as an independent
    // reference for its sums. A link without statistics is entered with zeros.
    std::map<std::string, pf::NetlinkLinkStats> linkCounters() const
    {
        std::map<std::string, pf::NetlinkLinkStats> counters;
        m_local->run([&] {
            // A netlink socket belongs to the namespace of the thread that opens it, so it has to
            // be opened inside run().
            auto socket = pf::NetlinkSocket::open();
            for (const auto &link : socket->links().value_or(std::vector<pf::NetlinkLink> {}))
                counters[link.name] = link.stats.value_or(pf::NetlinkLinkStats {});
        });
        return counters;
    }

    std::unique_ptr<NetworkNamespace> m_local;
    // Holds the far ends of the pairs. Deleting one end of a veth pair deletes the other, so this
    // must live as long as the local links are used.
    std::unique_ptr<NetworkNamespace> m_remote;
    std::shared_ptr<pf::FakeWiFiProvider> m_fake;
    bool m_hasTun = false;
};

TEST_F(NetworkInfoNamespaceTest, AddressesOfTheWiFiInterfaceLaterEntryWins)
{
    pf::Dictionary info;
    ASSERT_TRUE(m_local->run([&] { info = NetworkInfo().getNetworkInterfacesInfo(); }));
    // No WWAN link here: only the two Wi-Fi keys.
    EXPECT_EQ(info.keys(), (std::vector<std::string> {"WiFiIP", "WiFiSubnetMask"}));
    EXPECT_EQ(info.get(kWiFiIP).toString(), "198.51.100.10");
    EXPECT_EQ(info.get(kWiFiSubnetMask).toString(), "255.255.255.128");

    // Another link in the Wi-Fi role; without one, no keys at all.
    installFakeWiFi("en5");
    ASSERT_TRUE(m_local->run([&] { info = NetworkInfo().getNetworkInterfacesInfo(); }));
    EXPECT_EQ(info.get(kWiFiIP).toString(), "203.0.113.10");
    // This provider names no interface, so neither en0 nor en5 is taken although both are up with
    // addresses.
    pf::WiFiProvider::setShared(pf::FakeWiFiProvider::create());
    ASSERT_TRUE(m_local->run([&] { info = NetworkInfo().getNetworkInterfacesInfo(); }));
    EXPECT_TRUE(info.empty());
}

TEST_F(NetworkInfoNamespaceTest, CountersSumTheLanLinksAndNothingElse)
{
    // Traffic over both veths, and a lot more over loopback, which must not
    // show in any sum.
    ASSERT_TRUE(m_local->run([] {
        sendDatagrams("192.0.2.10", "192.0.2.11", 150, 1000);
        sendDatagrams("203.0.113.10", "203.0.113.11", 50, 500);
        sendDatagrams("127.0.0.1", "127.0.0.1", 400, 1400);
    }));
    // The kernel's figures are read before and after the call. Counters only grow here, so a
    // correct sum lies between the two readings.
    const auto before = linkCounters();
    pf::Dictionary counters;
    ASSERT_TRUE(m_local->run([&] { counters = NetworkInfo().getDataCounters(); }));
    const auto after = linkCounters();

    // Three groups (Wi-Fi, WWAN, total), each with bytes and packets in both directions: 3 * 2 * 2
    // = 12 keys.
    EXPECT_EQ(counters.size(), 12u);
    // at() throws when a link is absent, so a failed reading cannot pass as a sum of zero.
    const auto lanSum = [](const std::map<std::string, pf::NetlinkLinkStats> &links,
                           std::uint64_t pf::NetlinkLinkStats::*field) {
        return (links.at("en0").*field) + (links.at("en5").*field);
    };
    const struct
    {
        const char *key;
        std::uint64_t pf::NetlinkLinkStats::*field;
    } sums[] = {
        {kWiFiDataSent, &pf::NetlinkLinkStats::txBytes},
        {kWiFiDataReceived, &pf::NetlinkLinkStats::rxBytes},
        {kWiFiPacketsSent, &pf::NetlinkLinkStats::txPackets},
        {kWiFiPacketsReceived, &pf::NetlinkLinkStats::rxPackets},
    };
    for (const auto &sum : sums) {
        // The links may carry a little more traffic of their own meanwhile
        // (IPv6 neighbour discovery), hence the bracket.
        EXPECT_GE(counter(counters, sum.key), lanSum(before, sum.field)) << sum.key;
        EXPECT_LE(counter(counters, sum.key), lanSum(after, sum.field)) << sum.key;
    }
    // Payload alone is 150 * 1000 + 50 * 500 = 175000 bytes in 200 datagrams. Headers come on top,
    // hence a lower bound.
    EXPECT_GE(counter(counters, kWiFiDataSent), 150u * 1000 + 50u * 500);
    EXPECT_GE(counter(counters, kWiFiPacketsSent), 200u);
    // Proves that the 560000 bytes over loopback were really counted by the kernel, so their
    // absence from the sums means something.
    EXPECT_GT(after.at("lo").txBytes, 400u * 1400);
    if (m_hasTun) {
        EXPECT_TRUE(after.count("utun0"));
    }
    // Without a WWAN link the keys are still there, as integer zeros.
    for (const char *key :
         {kWWANDataSent, kWWANDataReceived, kWWANPacketsSent, kWWANPacketsReceived})
        EXPECT_EQ(counter(counters, key), 0u) << key;
    EXPECT_EQ(counter(counters, kTotalDataSent), counter(counters, kWiFiDataSent));
    EXPECT_EQ(counter(counters, kTotalDataReceived), counter(counters, kWiFiDataReceived));
    EXPECT_EQ(counter(counters, kTotalPacketsSent), counter(counters, kWiFiPacketsSent));
    EXPECT_EQ(counter(counters, kTotalPacketsReceived), counter(counters, kWiFiPacketsReceived));
}

TEST_F(NetworkInfoNamespaceTest, DiagnosticsWalkEveryListWithoutFault)
{
    std::vector<std::string> servers;
    // The two walks return nothing to compare: getting through them without a crash is the check.
    ASSERT_TRUE(m_local->run([&] {
        NetworkInterfaces::test();
        NetworkInterfaces::test2();
        servers = NetworkInterfaces::getDNSServers();
    }));
    // The raw list keeps an IPv6 server's place as 0.0.0.0: texts all the same.
    for (const std::string &server : servers) {
        in_addr parsed {};
        EXPECT_EQ(inet_pton(AF_INET, server.c_str(), &parsed), 1) << server;
    }
}
