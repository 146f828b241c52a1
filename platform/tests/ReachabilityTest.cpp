/*
 * Checks how links, routes and addresses turn into reachability flags, at two levels. Table tests
 * build links and routes by hand and pass them to the static flag functions, so the machine's own
 * network plays no part. Tests on the fixture configure real interfaces and routes in a network
 * namespace, create Reachability objects inside it, and then read flags directly or receive them
 * through callbacks on the main run loop. Commands within one such test build on each other, so
 * their order is part of what is tested.
 */
#include <pf/NetlinkLink.h>
#include <pf/NetlinkRoute.h>
#include <pf/Reachability.h>
#include <pf/testing/NamespaceTest.h>
#include <pf/testing/NetworkNamespace.h>
#include <pf/testing/RunLoopTesting.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/rtnetlink.h>

#include <chrono>
#include <optional>
#include <thread>

using namespace pf;
using pf::testing::NetworkNamespace;

namespace {

// The tests compare the whole flag word, so an extra bit fails just as a missing one does. A
// destination behind a gateway has Reachable alone.
constexpr std::uint32_t kReachable = Reachability::Reachable;
constexpr std::uint32_t kDirect = Reachability::Reachable | Reachability::IsDirect;
constexpr std::uint32_t kLocal
    = Reachability::Reachable | Reachability::IsDirect | Reachability::IsLocalAddress;

// A link that is not running still has IFF_UP, so it looks like an interface that is switched on
// but has no carrier. This makes the tests show that IFF_UP alone does not count as usable.
NetlinkLink link(int index, bool running)
{
    NetlinkLink l;
    l.index = index;
    l.name = "en" + std::to_string(index);
    l.flags = running ? IFF_UP | IFF_RUNNING : IFF_UP;
    return l;
}

// Builds a route with exactly one next hop. An empty gateway means the destination is attached
// directly, and a length of 0 makes a default route. The hop flags belong to the next hop, not to
// the route as a whole.
NetlinkRoute route(std::uint8_t type, int family, std::uint8_t length, int outputIndex,
                   std::vector<std::uint8_t> gateway, std::uint32_t hopFlags = 0,
                   std::uint32_t table = RT_TABLE_MAIN)
{
    NetlinkRoute r;
    r.family = family;
    r.type = type;
    r.table = table;
    r.destinationLength = length;
    r.nexthops.push_back({std::move(gateway), outputIndex, hopFlags});
    return r;
}

// The result of inet_pton is not checked, so callers must pass a well-formed dotted quad.
sockaddr_in ipv4(const char *text)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, text, &address.sin_addr);
    return address;
}

// The socket address is a local that ends with this call, while the tests ask the returned object
// for flags later. They therefore rely on the object not needing the pointer any more.
std::shared_ptr<Reachability> forAddress(const char *text)
{
    const sockaddr_in address = ipv4(text);
    return Reachability::createWithAddress(reinterpret_cast<const sockaddr *>(&address),
                                           sizeof(address));
}

} // namespace

TEST(Reachability, JudgesTheNetworkAtLargeByItsDefaultRoutes)
{
    const std::vector<std::uint8_t> gateway {192, 0, 2, 1};
    // Link 2 has carrier and link 3 does not. Index 9, used below, belongs to neither and so
    // stands for a link that has disappeared.
    const std::vector<NetlinkLink> links {link(2, true), link(3, false)};
    struct Case
    {
        const char *what;
        std::vector<NetlinkRoute> routes;
        std::uint32_t flags;
    };
    // Each failing case spoils one thing and leaves the rest usable. The link-down route, for
    // example, leaves through link 2, which is running, so only its hop flag can explain the 0. In
    // the last case the route through link 3 gives nothing, and the search must go on to the one
    // through link 2.
    const Case cases[] = {
        {"no routes at all", {}, 0},
        {"a default route out of a running link",
         {route(RTN_UNICAST, AF_INET, 0, 2, gateway)},
         kReachable},
        {"a default route out of a link without carrier",
         {route(RTN_UNICAST, AF_INET, 0, 3, gateway)},
         0},
        {"a default route the kernel marked link-down",
         {route(RTN_UNICAST, AF_INET, 0, 2, gateway, RTNH_F_LINKDOWN)},
         0},
        {"a default route through a link that is gone",
         {route(RTN_UNICAST, AF_INET, 0, 9, gateway)},
         0},
        {"only a network route", {route(RTN_UNICAST, AF_INET, 24, 2, {})}, 0},
        {"an unreachable default", {route(RTN_UNREACHABLE, AF_INET, 0, 2, {})}, 0},
        {"a default route of another table",
         {route(RTN_UNICAST, AF_INET, 0, 2, gateway, 0, 100)},
         0},
        {"a default route of the other family", {route(RTN_UNICAST, AF_INET6, 0, 2, {})}, 0},
        {"the second default route works when the first does not",
         {route(RTN_UNICAST, AF_INET, 0, 3, gateway), route(RTN_UNICAST, AF_INET, 0, 2, gateway)},
         kReachable},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The question is always about AF_INET, which is what makes the AF_INET6 route one of the
        // other family.
        EXPECT_EQ(Reachability::flagsForNetwork(AF_INET, links, c.routes), c.flags);
    }
}

TEST(Reachability, JudgesOneAddressByTheRouteTheKernelChose)
{
    const std::vector<NetlinkLink> links {link(1, true), link(2, true), link(3, false)};
    struct Case
    {
        const char *what;
        std::optional<NetlinkRoute> route;
        std::uint32_t flags;
    };
    // Length 32 imitates the kernel's answer for a single IPv4 address. With the same unicast type
    // and the same running link 2, the gateway alone decides between kDirect and kReachable. The
    // blackhole and prohibited routes name output index 0, which matches no link.
    const Case cases[] = {
        {"no route", std::nullopt, 0},
        {"one of our own addresses", route(RTN_LOCAL, AF_INET, 32, 1, {}), kLocal},
        {"a neighbour on an attached network", route(RTN_UNICAST, AF_INET, 32, 2, {}), kDirect},
        {"a host behind a gateway", route(RTN_UNICAST, AF_INET, 32, 2, {192, 0, 2, 1}), kReachable},
        {"a neighbour on a link without carrier", route(RTN_UNICAST, AF_INET, 32, 3, {}), 0},
        {"a blackhole", route(RTN_BLACKHOLE, AF_INET, 32, 0, {}), 0},
        {"a prohibited destination", route(RTN_PROHIBIT, AF_INET, 32, 0, {}), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A null pointer stands for "the kernel found no route". Otherwise the pointer refers into
        // the case itself, which outlives the call.
        EXPECT_EQ(Reachability::flagsForRoute(links, c.route ? &*c.route : nullptr), c.flags);
    }
}

TEST(Reachability, RefusesAddressesItCannotRead)
{
    // The address is complete in memory, but the stated length is 8. That covers family, port and
    // IPv4 address (2 + 2 + 4 bytes) yet is less than a whole sockaddr_in, so the length must
    // decide and not the bytes.
    sockaddr_in tooShort = ipv4("192.0.2.1");
    EXPECT_EQ(Reachability::createWithAddress(reinterpret_cast<sockaddr *>(&tooShort), 8), nullptr);
    // Pointer and length are consistent here, which leaves the address family as the reason to
    // refuse.
    sockaddr unix {};
    unix.sa_family = AF_UNIX;
    EXPECT_EQ(Reachability::createWithAddress(&unix, sizeof(unix)), nullptr);
    EXPECT_EQ(Reachability::createWithAddress(nullptr, 0), nullptr);
}

TEST(Reachability, NoNetworkAtAllIsNotReachableRatherThanUnknown)
{
    // Loopback down and no route at all, as `unshare -n` leaves a namespace.
    for (const char *target : {"0.0.0.0", "::", "host.example"}) {
        SCOPED_TRACE(target);
        // Starts empty for each target, so a lambda that leaves early cannot pass for a result of
        // 0.
        std::optional<std::uint32_t> flags;
        pf::OptError error;
        std::string whyNot;
        // Without a namespace there is nothing to test, and the skip ends the whole test, not just
        // this target.
        if (!NetworkNamespace::runInUntouchedNamespace(
                [&] {
                    auto reachability = Reachability::createWithName(target);
                    // A failed assertion returns from the lambda only. The comparison after the
                    // run then fails as well, because flags is still empty.
                    ASSERT_TRUE(reachability);
                    flags = reachability->flags(&error);
                },
                &whyNot))
            GTEST_SKIP() << "no network namespace of its own: " << whyNot;
        // Comparing with an optional holding 0 separates "known to be unreachable" from "could not
        // be determined", which would be an empty optional.
        EXPECT_EQ(flags, std::optional<std::uint32_t>(0u))
            << (error ? error->localizedDescription() : "");
    }
}

// Gives each test a namespace with a veth pair, where en0 carries the address and en1 serves as
// the far end of the cable. Taking en1 down therefore removes the carrier from en0.
class ReachabilityNamespaceTest : public pf::testing::NamespaceTest
{
protected:
    void SetUp() override
    {
        // The base class goes first because it may skip the test. A skip there returns only from
        // its own SetUp, so this one has to check and stop before it runs any commands.
        NamespaceTest::SetUp();
        if (IsSkipped())
            return;
        setUpOrFail({"link add en0 type veth peer name en1", "link set en0 up", "link set en1 up",
                     "addr add 192.0.2.10/24 dev en0"});
    }

    // Made inside the namespace, so it reads the namespace's tables.
    std::shared_ptr<Reachability>
    make(const std::function<std::shared_ptr<Reachability>()> &factory)
    {
        // Stays null if the run fails. EXPECT is used because ASSERT cannot appear in a function
        // that returns a value.
        std::shared_ptr<Reachability> made;
        EXPECT_TRUE(m_namespace->run([&] { made = factory(); }));
        return made;
    }
};

TEST_F(ReachabilityNamespaceTest, ReadsFlagsForAddressesAndNames)
{
    struct Case
    {
        const char *target;
        bool isName;
        std::uint32_t flags;
    };
    setUpOrFail({"route add 198.51.100.0/24 via 192.0.2.1"});
    const Case cases[] = {
        {"0.0.0.0", false, 0}, // no default route yet
        {"192.0.2.10", false, kLocal},
        {"192.0.2.77", false, kDirect},
        {"198.51.100.5", false, kReachable},
        {"203.0.113.5", false, 0},
        {"127.0.0.1", false, kLocal},
        {"localhost", true, kLocal},
        {"192.0.2.77", true, kDirect},
        {"host.example", true, 0}, // judged as the network at large
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        auto reachability = make([&] {
            return c.isName ? Reachability::createWithName(c.target) : forAddress(c.target);
        });
        ASSERT_TRUE(reachability);
        EXPECT_EQ(reachability->flags(), c.flags);
    }

    setUpOrFail({"route add default via 192.0.2.1"});
    EXPECT_EQ(make([] { return forAddress("0.0.0.0"); })->flags(), kReachable);
    EXPECT_EQ(make([] { return Reachability::createWithName("host.example"); })->flags(),
              kReachable);
    // Without carrier the route stays, but nothing leaves through it. The
    // kernel passes the peer's carrier loss on from a deferred work item, so
    // give it a bounded moment to arrive.
    setUpOrFail({"link set en1 down"});
    std::optional<std::uint32_t> flags;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // An empty optional differs from 0, so the loop body runs at least once. When the deadline
    // passes, the last value read stays in flags and fails the check below.
    while (flags != 0u && std::chrono::steady_clock::now() < deadline) {
        flags = make([] { return forAddress("0.0.0.0"); })->flags();
        if (flags != 0u)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(flags, std::optional<std::uint32_t>(0u));
}

TEST_F(ReachabilityNamespaceTest, ADefaultRouteOfEitherFamilyReachesTheNetworkAtLarge)
{
    // With nodad the kernel skips duplicate address detection, so the address is usable at once
    // instead of staying tentative for a while.
    setUpOrFail({"addr add 2001:db8:1::10/64 dev en0 nodad"});
    // The all-zero IPv6 address, the counterpart of 0.0.0.0.
    const auto zero6 = [] {
        sockaddr_in6 in6 {};
        in6.sin6_family = AF_INET6;
        return Reachability::createWithAddress(reinterpret_cast<const sockaddr *>(&in6),
                                               sizeof(in6));
    };
    struct Case
    {
        const char *what;
        std::vector<std::string> commands;
        std::uint32_t flags;
    };
    // The commands accumulate: the third case adds IPv4 to the IPv6 route already there, and the
    // fourth leaves IPv4 alone by deleting the IPv6 one. Reordering the cases would change what
    // they test.
    const Case cases[] = {
        {"no default route", {}, 0},
        {"an IPv6 default route only",
         {"-6 route add default via 2001:db8:1::1 dev en0"},
         kReachable},
        {"both", {"route add default via 192.0.2.1"}, kReachable},
        {"an IPv4 default route only",
         {"-6 route del default via 2001:db8:1::1 dev en0"},
         kReachable},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        setUpOrFail(c.commands);
        EXPECT_EQ(make([] { return forAddress("0.0.0.0"); })->flags(), c.flags);
        EXPECT_EQ(make(zero6)->flags(), c.flags);
        EXPECT_EQ(make([] { return Reachability::createWithName("host.example"); })->flags(),
                  c.flags);
    }
}

TEST_F(ReachabilityNamespaceTest, CallsBackOnTheRunLoopForEveryChangeOfFlags)
{
    auto network = make([] { return forAddress("0.0.0.0"); });
    auto neighbour = make([] { return forAddress("192.0.2.77"); });
    ASSERT_TRUE(network && neighbour);
    std::vector<std::uint32_t> networkReports;
    std::vector<std::uint32_t> neighbourReports;
    // Combined with "and" on each report, so a single call on another thread leaves it false for
    // good.
    bool onMainThread = true;
    const auto mainThread = std::this_thread::get_id();
    network->setCallback([&](std::uint32_t flags) {
        onMainThread = onMainThread && std::this_thread::get_id() == mainThread;
        networkReports.push_back(flags);
    });
    neighbour->setCallback([&](std::uint32_t flags) { neighbourReports.push_back(flags); });
    // Both observers are scheduled before any route changes, so the first change below is already
    // one they must report.
    ASSERT_TRUE(network->scheduleWithRunLoop(RunLoop::main(), kRunLoopCommonModes));
    ASSERT_TRUE(neighbour->scheduleWithRunLoop(RunLoop::main(), kRunLoopCommonModes));

    // A route added and removed while the observers run.
    setUpOrFail({"route add default via 192.0.2.1"});
    // The first report must arrive before the route is deleted again. Otherwise both changes could
    // be read together, with the flags back at 0 and nothing to report.
    EXPECT_TRUE(runMainLoopUntil([&] { return networkReports.size() == 1; }, 10.0));
    setUpOrFail({"route del default via 192.0.2.1"});
    EXPECT_TRUE(runMainLoopUntil([&] { return networkReports.size() == 2; }, 10.0));
    EXPECT_EQ(networkReports, (std::vector<std::uint32_t> {kReachable, 0}));
    EXPECT_TRUE(onMainThread);

    // The neighbour stays reachable, but no longer directly: still a report.
    setUpOrFail({"addr add 198.51.100.10/24 dev en0", "route add default via 198.51.100.1",
                 "addr del 192.0.2.10/24 dev en0"});
    EXPECT_TRUE(runMainLoopUntil([&] { return !neighbourReports.empty(); }, 10.0));
    EXPECT_EQ(neighbourReports, std::vector<std::uint32_t> {kReachable});

    // Changes that leave the flags as they were call nobody.
    const std::size_t before = networkReports.size();
    setUpOrFail({"addr add 203.0.113.10/24 dev en0"});
    // The absence of a call cannot be waited for, so the loop simply runs for a fixed time in
    // which a wrong report could arrive.
    runMainLoopFor(0.3);
    EXPECT_EQ(networkReports.size(), before);
}

TEST_F(ReachabilityNamespaceTest, StopsCallingBackWhenUnscheduled)
{
    auto network = make([] { return forAddress("0.0.0.0"); });
    ASSERT_TRUE(network);
    int reports = 0;
    // The callback stays set throughout, so the silence checked at the end must come from
    // unscheduling.
    network->setCallback([&](std::uint32_t) { ++reports; });
    ASSERT_TRUE(network->scheduleWithRunLoop(RunLoop::main(), kRunLoopDefaultMode));
    EXPECT_TRUE(network->unscheduleFromRunLoop(RunLoop::main(), kRunLoopDefaultMode));
    // A second removal finds nothing scheduled and says so with false.
    EXPECT_FALSE(network->unscheduleFromRunLoop(RunLoop::main(), kRunLoopDefaultMode));
    setUpOrFail({"route add default via 192.0.2.1"});
    runMainLoopFor(0.3);
    EXPECT_EQ(reports, 0);
}
