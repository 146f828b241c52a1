/*
 * Tests KRInterfaceManager and its C helper functions in two layers. Sorting, lookup, counter sums
 * and subnet comparison work on tables and values built by hand. The other tests create links,
 * addresses and routes in a network namespace first and then make the manager inside it, because
 * its constructor reads the interfaces there. The objects it has stored are mostly examined after
 * run() has returned.
 */
#include <Kestrane/KRInterfaceManager.h>

#include <pf/NetlinkSocket.h>
#include <pf/testing/NamespaceTest.h>
#include <pf/testing/NetworkNamespace.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <limits>

using pf::testing::NetworkNamespace;

namespace {

in_addr_t address(const char *text)
{
    return inet_addr(text);
}

std::shared_ptr<KRInterface> named(const std::string &name)
{
    auto interface = std::make_shared<KRInterface>();
    interface->setBsdName(name);
    return interface;
}

// Gives the seven counters different values, base to base + 6, so that mixing up two fields shows
// in a comparison.
KRInterfaceStats stats(std::uint64_t base)
{
    KRInterfaceStats s;
    s.setSentBytes(base);
    s.setReceivedBytes(base + 1);
    s.setSentPackets(base + 2);
    s.setReceivedPackets(base + 3);
    s.setInErrors(base + 4);
    s.setOutErrors(base + 5);
    s.setCollisions(base + 6);
    return s;
}

std::vector<std::string> namesOf(const std::vector<std::shared_ptr<KRInterface>> &interfaces)
{
    std::vector<std::string> names;
    for (const auto &interface : interfaces)
        names.push_back(interface->bsdName().value_or("<none>"));
    return names;
}

} // namespace

// ---------------------------------------------------------------------------
// Rules that need no kernel.

TEST(KRInterfaceManager, SortsNamesBeginningWithEnFirstThenPlainly)
{
    struct Case
    {
        std::vector<std::string> names;
        std::vector<std::string> sorted;
    };
    const Case cases[] = {
        {{"en0", "en1", "bridge0", "awdl0", "en10"}, {"en0", "en1", "en10", "awdl0", "bridge0"}},
        // Character by character: no numeric order.
        {{"en2", "en10", "en1"}, {"en1", "en10", "en2"}},
        // The prefix test is case-sensitive, and upper case sorts first.
        {{"eth0", "En0", "en9", "e"}, {"en9", "En0", "e", "eth0"}},
        // UTF-16 order: a character beyond U+FFFF (a surrogate pair) sorts
        // before U+FF21, although its UTF-8 bytes are larger.
        {{"x\uFF21", "x\U0001F600", "xz"}, {"xz", "x\U0001F600", "x\uFF21"}},
        {{}, {}},
    };
    for (const Case &c : cases) {
        KRInterfaceManager manager;
        // The name serves as both key and bsdName. setInterfaces() then puts this table in place
        // of whatever the constructor found on the host, which keeps the result independent of the
        // machine.
        KRInterfaceManager::InterfaceTable table;
        for (const auto &name : c.names)
            table[name] = named(name);
        manager.setInterfaces(table);
        EXPECT_EQ(namesOf(manager.sortedInterfaces()), c.sorted);
    }
}

TEST(KRInterfaceManager, LooksUpInterfacesByName)
{
    KRInterfaceManager manager;
    manager.setInterfaces(KRInterfaceManager::InterfaceTable {{"en0", named("en0")}});
    // A missing name and an unknown one are answered alike, with a null pointer, so callers must
    // check before use.
    EXPECT_EQ(manager.interfaceByName(std::nullopt), nullptr);
    EXPECT_EQ(manager.interfaceByName("en1"), nullptr);
    ASSERT_NE(manager.interfaceByName("en0"), nullptr);
    EXPECT_EQ(manager.interfaceByName("en0")->bsdName(), "en0");

    // Passing no table empties the manager; it does not keep the old entries.
    manager.setInterfaces(std::nullopt);
    EXPECT_TRUE(manager.allInterfaces().empty());
    EXPECT_EQ(manager.interfaceByName("en0"), nullptr);
}

TEST(KRInterfaceManager, AggregatesCountersWrappingAtSixtyFourBits)
{
    KRInterfaceManager manager;
    EXPECT_EQ(manager.aggregatedStatsForInterfaces({}), KRInterfaceStats());

    auto one = named("en0");
    one->setStats(stats(10));
    EXPECT_EQ(manager.aggregatedStatsForInterfaces({one}), stats(10));

    auto two = named("en1");
    two->setStats(stats(100));
    // Sent bytes are 10 + 100 = 110. Collisions, the last field stats() sets, are 16 + 106 = 122.
    EXPECT_EQ(manager.aggregatedStatsForInterfaces({one, two}).sentBytes(), 110u);
    EXPECT_EQ(manager.aggregatedStatsForInterfaces({one, two}).collisions(), 122u);

    auto huge = named("en2");
    KRInterfaceStats nearlyFull;
    // The maximum plus the 11 received bytes of en0 passes 64 bits and wraps to 10, as unsigned
    // arithmetic does.
    nearlyFull.setReceivedBytes(std::numeric_limits<std::uint64_t>::max());
    huge->setStats(nearlyFull);
    EXPECT_EQ(manager.aggregatedStatsForInterfaces({huge, one}).receivedBytes(), 10u);
}

TEST(KRInterfaceManager, TellsWhetherTwoAddressesShareASubnet)
{
    struct Case
    {
        const char *first;
        const char *second;
        const char *mask;
        // Follows the C convention, 0 for the same subnet and -1 for different ones, so it must
        // not be read as a bool.
        int result;
    };
    const Case cases[] = {
        {"198.51.2.3", "198.51.9.9", "255.255.0.0", 0},
        {"198.51.2.3", "198.51.9.9", "255.255.255.0", -1},
        {"192.0.2.1", "192.0.2.254", "255.255.255.0", 0},
        {"192.0.2.1", "203.0.113.1", "0.0.0.0", 0},
        {"192.0.2.1", "192.0.2.2", "255.255.255.255", -1},
    };
    for (const Case &c : cases) {
        const in_addr_t first = address(c.first), second = address(c.second),
                        mask = address(c.mask);
        EXPECT_EQ(iscorrectgateway(&first, &second, &mask), c.result)
            << c.first << " " << c.second << " " << c.mask;
    }
}

// ---------------------------------------------------------------------------
// The real kernel, inside a namespace of the test's own.

class InterfaceManagerNamespaceTest : public pf::testing::NamespaceTest
{
protected:
    // A manager made and refreshed inside the namespace.
    std::shared_ptr<KRInterfaceManager> refreshedManager()
    {
        // Filled in through the reference capture. It stays null if run() fails, and the EXPECT
        // below does not stop the test, so callers assert the pointer before using it.
        std::shared_ptr<KRInterfaceManager> manager;
        EXPECT_TRUE(m_namespace->run([&] { manager = std::make_shared<KRInterfaceManager>(); }));
        return manager;
    }
};

TEST_F(InterfaceManagerNamespaceTest, ListsAndFillsTheNamespacesInterfaces)
{
    // The order counts: a route needs its link up and its gateway within an address already
    // assigned. The second default route has a metric of its own because the kernel refuses to add
    // two with the same destination and metric. With nodad the IPv6 address is usable at once,
    // without the duplicate check.
    setUpOrFail({
        "link add en0 type veth peer name en1",
        "link add en10 type veth peer name awdl0",
        "link add bridge0 type bridge",
        "link set en0 address 02:00:5e:00:53:0a",
        "link set en0 mtu 1400",
        "link set en0 up",
        "link set en1 up",
        "link set en10 up",
        "link set awdl0 up",
        // Two IPv4 addresses on one link, each with a default route of its
        // own; the second is an alias, labelled "en0:1".
        "addr add 192.0.2.10/24 dev en0",
        "addr add 198.51.100.10/25 dev en0 label en0:1",
        "route add default via 192.0.2.1 dev en0",
        "route add default via 198.51.100.1 dev en0 metric 10",
        // An IPv6-only link.
        "addr add 2001:db8::1/64 dev en1 nodad",
        // An address with no default route in its subnet.
        "addr add 203.0.113.5/24 dev en10",
    });
    const auto manager = refreshedManager();
    ASSERT_TRUE(manager);
    EXPECT_EQ(namesOf(manager->sortedInterfaces()),
              (std::vector<std::string> {"en0", "en1", "en10", "awdl0", "bridge0"}));

    const auto en0 = manager->interfaceByName("en0");
    ASSERT_TRUE(en0);
    // The display name tells a veth link apart, while the type groups it with plain Ethernet.
    EXPECT_EQ(en0->displayName(), "Virtual Ethernet");
    EXPECT_EQ(en0->type(), "Ethernet");
    // Set in lower case above, reported in upper case.
    EXPECT_EQ(en0->hwAddress(), "02:00:5E:00:53:0A");
    EXPECT_EQ(en0->mtu(), 1400u);
    // The address listed last wins, with its own mask and the gateway found
    // for that pair.
    EXPECT_EQ(en0->IPAddress(), "198.51.100.10");
    EXPECT_EQ(en0->subnetMask(), "255.255.255.128");
    EXPECT_EQ(en0->gatewayAddress(), "198.51.100.1");
    EXPECT_TRUE(en0->active());

    const auto en1 = manager->interfaceByName("en1");
    ASSERT_TRUE(en1);
    EXPECT_TRUE(en1->IPv6());
    // IPv6 is reported as a flag with fixed texts, not with the real address. A missing IPv4
    // address, by contrast, is an empty optional and not "N.A.".
    EXPECT_EQ(en1->IPv6Address(), "N.A.");
    EXPECT_EQ(en1->subnetIPv6Mask(), "N.A.");
    EXPECT_EQ(en1->gatewayIPv6Address(), "N.A.");
    EXPECT_EQ(en1->IPAddress(), std::nullopt);
    // The link is up, so being up is not enough to count as active.
    EXPECT_FALSE(en1->active());

    const auto en10 = manager->interfaceByName("en10");
    ASSERT_TRUE(en10);
    EXPECT_EQ(en10->IPAddress(), "203.0.113.5");
    EXPECT_EQ(en10->gatewayAddress(), std::nullopt);

    const auto bridge = manager->interfaceByName("bridge0");
    ASSERT_TRUE(bridge);
    EXPECT_EQ(bridge->type(), "Bridge");
    EXPECT_FALSE(bridge->active());
    // A network namespace has a loopback link from the start, so this shows that the manager
    // leaves it out.
    EXPECT_EQ(manager->interfaceByName("lo"), nullptr);
}

TEST_F(InterfaceManagerNamespaceTest, FindsTheFirstDefaultGatewayInDumpOrderWithinTheSubnet)
{
    setUpOrFail({"link add en0 type veth peer name en1", "link set en0 up", "link set en1 up",
                 "addr add 192.0.2.10/24 dev en0", "addr add 198.51.100.10/24 dev en0",
                 // Dump order follows the metric: .254 first, then .1.
                 "route add default via 192.0.2.1 metric 100",
                 "route add default via 192.0.2.254 metric 50",
                 "route add default via 198.51.100.1 metric 10",
                 // Another table's default route never counts.
                 "route add default via 203.0.113.1 dev en0 onlink table 100"});
    struct Case
    {
        const char *address;
        const char *mask;
        int result;
        const char *gateway;
    };
    const Case cases[] = {
        {"192.0.2.10", "255.255.255.0", 0, "192.0.2.254"},
        {"198.51.100.77", "255.255.255.0", 0, "198.51.100.1"},
        {"203.0.113.9", "255.255.255.0", -1, nullptr},
        // Everything lies in a zero mask: the first default route in dump order.
        {"203.0.113.9", "0.0.0.0", 0, "198.51.100.1"},
    };
    std::shared_ptr<KRInterfaceManager> manager = refreshedManager();
    ASSERT_TRUE(manager);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        // Starts at a value that is neither 0 nor -1, so a result that was never assigned cannot
        // pass.
        int result = 1;
        in_addr_t gateway = 0;
        pf::str::OptString text;
        // Both forms of the search run in here so that they look at the namespace's routes and not
        // the host's.
        ASSERT_TRUE(m_namespace->run([&] {
            const in_addr_t a = address(c.address), m = address(c.mask);
            result = getdefaultgateway(&a, &m, &gateway);
            text = manager->gatewayForAddress(std::string(c.address), std::string(c.mask));
        }));
        EXPECT_EQ(result, c.result);
        if (c.gateway) {
            EXPECT_EQ(gateway, address(c.gateway));
            EXPECT_EQ(text, c.gateway);
        } else {
            EXPECT_EQ(text, std::nullopt);
        }
    }
    // Without an address or a mask there is no subnet to search, so the answer is empty.
    EXPECT_EQ(manager->gatewayForAddress(std::nullopt, "255.255.255.0"), std::nullopt);
    EXPECT_EQ(manager->gatewayForAddress("192.0.2.10", std::nullopt), std::nullopt);
}

TEST_F(InterfaceManagerNamespaceTest, CountersAreTheKernelsSixtyFourBitCounters)
{
    setUpOrFail({"link add en0 type veth peer name en1", "link set en0 up", "link set en1 up",
                 "addr add 192.0.2.1/24 dev en0",
                 "neigh add 192.0.2.2 lladdr 02:00:00:00:00:02 dev en0 nud permanent"});
    std::optional<pf::NetlinkLinkStats> before;
    std::optional<pf::NetlinkLinkStats> after;
    std::shared_ptr<KRInterfaceManager> manager;
    ASSERT_TRUE(m_namespace->run([&] {
        // Push some traffic out of en0.
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(9);
        to.sin_addr.s_addr = address("192.0.2.2");
        const std::vector<char> payload(1200, 'x');
        for (int i = 0; i < 50; ++i)
            ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr *>(&to),
                     sizeof(to));
        ::close(fd);
        auto socket = pf::NetlinkSocket::open();
        // Asks the kernel afresh on each call and returns a copy, so the two readings are
        // independent. The result is empty if the dump fails or en0 is not in it.
        auto readEn0 = [&]() -> std::optional<pf::NetlinkLinkStats> {
            const auto links = socket->links();
            for (const auto &link : links.value_or(std::vector<pf::NetlinkLink>())) {
                if (link.name == "en0")
                    return link.stats;
            }
            return std::nullopt;
        };
        before = readEn0();
        manager = std::make_shared<KRInterfaceManager>();
        after = readEn0();
    }));
    ASSERT_TRUE(manager && before && after);
    const auto en0 = manager->interfaceByName("en0");
    ASSERT_TRUE(en0);
    const KRInterfaceStats &s = en0->stats();
    // Readings around the refresh bound what the refresh saw (the kernel
    // may send a neighbour or router message of its own meanwhile).
    EXPECT_GE(s.sentBytes(), before->txBytes);
    EXPECT_LE(s.sentBytes(), after->txBytes);
    // 50 datagrams of 1200 bytes make 60000 bytes of payload; headers come on top, so this is a
    // lower bound.
    EXPECT_GE(s.sentBytes(), 50u * 1200u);
    EXPECT_GE(s.sentPackets(), 50u);
    EXPECT_GE(s.receivedPackets(), before->rxPackets);
    EXPECT_LE(s.receivedPackets(), after->rxPackets);
    // No errors are expected to occur between the readings, so these must match exactly and are
    // not just bounded.
    EXPECT_EQ(s.inErrors(), after->rxErrors);
    EXPECT_EQ(s.outErrors(), after->txErrors);
}

TEST_F(InterfaceManagerNamespaceTest, EveryRefreshMakesNewObjects)
{
    // The link stays down on purpose of nothing more than brevity: an IPv4 address is listed
    // without the link being up.
    setUpOrFail({"link add en0 type veth peer name en1", "addr add 192.0.2.10/24 dev en0"});
    const auto manager = refreshedManager();
    ASSERT_TRUE(manager);
    const auto before = manager->interfaceByName("en0");
    ASSERT_TRUE(before);
    setUpOrFail({"addr del 192.0.2.10/24 dev en0", "addr add 203.0.113.10/24 dev en0"});
    ASSERT_TRUE(m_namespace->run([&] { manager->refresh(); }));
    const auto after = manager->interfaceByName("en0");
    ASSERT_TRUE(after);
    // Compares pointers. An interface held across a refresh is a snapshot that keeps its old
    // address, so code that wants current values must look the name up again.
    EXPECT_NE(before, after);
    EXPECT_EQ(before->IPAddress(), "192.0.2.10");
    EXPECT_EQ(after->IPAddress(), "203.0.113.10");
}
