/*
 * Tests the netlink code at two levels. The parser tests build message buffers byte by byte, with
 * small helpers for headers, attributes and padding, and hand them to NetlinkParser, including
 * damaged ones that must yield less rather than break. The remaining tests talk to the real kernel
 * inside separate network namespaces: commands shape the namespace, NetlinkSocket dumps or looks
 * up what is there, and NetlinkMonitor reports changes on the main run loop. Sockets and monitors
 * are opened inside the namespace's run call, because a socket belongs to the namespace it was
 * created in; results are carried out through captured variables and checked afterwards.
 */
#include <pf/NetlinkMonitor.h>
#include <pf/NetlinkParser.h>
#include <pf/NetlinkSocket.h>
#include <pf/testing/NamespaceTest.h>
#include <pf/testing/NetworkNamespace.h>
#include <pf/testing/RunLoopTesting.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <atomic>
#include <cstring>
#include <fstream>

using namespace pf;
using pf::testing::NetworkNamespace;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the object as it lies in memory, so numbers are in the host's byte order, which is what
// netlink uses. T must be trivially copyable.
template<typename T>
Bytes bytesOf(const T &value)
{
    Bytes bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

// Adds the terminating NUL that the kernel includes in string attributes: "en0" gives four bytes.
Bytes textBytes(const std::string &text)
{
    Bytes bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

// Gives the four bytes in network order, as address attributes carry them. The text must be a
// valid dotted address, since the conversion's result is not looked at.
Bytes ipv4(const char *text)
{
    Bytes bytes(4);
    inet_pton(AF_INET, text, bytes.data());
    return bytes;
}

// Builds attributes the way the kernel lays them out.
class Attributes
{
public:
    // The length field counts the four-byte header and the payload but not the padding. A six-byte
    // hardware address gets the length 10 and occupies 12 bytes, and a parser has to round up to
    // find the next attribute.
    Attributes &add(std::uint16_t type, const Bytes &payload)
    {
        rtattr header {};
        header.rta_type = type;
        header.rta_len = static_cast<unsigned short>(RTA_LENGTH(payload.size()));
        append(bytesOf(header));
        append(payload);
        pad();
        return *this;
    }
    // The inner attributes become the payload, and the flag is set in the type field. The parser
    // must recognise the type in spite of that bit.
    Attributes &nested(std::uint16_t type, const Attributes &inner)
    {
        return add(type | NLA_F_NESTED, inner.m_bytes);
    }
    // Raw bytes, for malformed input.
    Attributes &raw(const Bytes &bytes)
    {
        // No header and no padding are added, so whatever follows starts exactly where these bytes
        // end.
        append(bytes);
        return *this;
    }
    const Bytes &bytes() const { return m_bytes; }

private:
    void append(const Bytes &bytes) { m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end()); }
    // Pads with zeros to the next multiple of four, counted from the start of the list. That works
    // because the list itself is placed at an aligned offset of a message or another attribute.
    void pad() { m_bytes.resize(RTA_ALIGN(m_bytes.size()), 0); }
    Bytes m_bytes;
};

// Lays out a whole message: netlink header, fixed header of the family, attributes. Flags,
// sequence number and port stay zero. The default for the attributes gives a message that ends
// after its fixed header.
template<typename Header>
Bytes message(std::uint16_t type, const Header &header, const Attributes &attributes = {})
{
    Bytes body = bytesOf(header);
    // The attributes must begin on a four-byte boundary, whatever the size of the fixed header.
    body.resize(NLMSG_ALIGN(body.size()), 0);
    body.insert(body.end(), attributes.bytes().begin(), attributes.bytes().end());
    nlmsghdr nl {};
    // Set before the final padding, which the length must not include. A link message without
    // attributes gets 16 + 16 = 32.
    nl.nlmsg_len = static_cast<std::uint32_t>(NLMSG_HDRLEN + body.size());
    nl.nlmsg_type = type;
    Bytes bytes = bytesOf(nl);
    bytes.insert(bytes.end(), body.begin(), body.end());
    // Lets another message follow directly, so that whole messages can be joined into one buffer.
    bytes.resize(NLMSG_ALIGN(bytes.size()), 0);
    return bytes;
}

// Joins the parts without padding between them. Each part that is to be followed by another must
// already end on a boundary, as the output of message() does.
Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Parses the first message of a buffer with the given parser.
template<typename Parse>
auto parseFirst(const Bytes &bytes, Parse parse) -> decltype(parse(NetlinkParser::Message()))
{
    // Starts out as an empty optional for the parsers used here, and stays so if the buffer holds
    // no readable message.
    decltype(parse(NetlinkParser::Message())) result;
    NetlinkParser::forEachMessage(bytes, [&](const NetlinkParser::Message &m) {
        result = parse(m);
        // Returning false ends the walk, so later messages cannot overwrite the result.
        return false;
    });
    return result;
}

std::optional<NetlinkLink> parseLink(const Bytes &bytes)
{
    return parseFirst(bytes,
                      [](const NetlinkParser::Message &m) { return NetlinkParser::parseLink(m); });
}

std::optional<NetlinkAddress> parseAddress(const Bytes &bytes)
{
    return parseFirst(
        bytes, [](const NetlinkParser::Message &m) { return NetlinkParser::parseAddress(m); });
}

std::optional<NetlinkRoute> parseRoute(const Bytes &bytes)
{
    return parseFirst(bytes,
                      [](const NetlinkParser::Message &m) { return NetlinkParser::parseRoute(m); });
}

// Describes an Ethernet link that is up and running unless other flags are given. The index is the
// one field the tests vary.
ifinfomsg linkHeader(int index, unsigned flags = IFF_UP | IFF_RUNNING)
{
    ifinfomsg header {};
    header.ifi_family = AF_UNSPEC;
    header.ifi_type = ARPHRD_ETHER;
    header.ifi_index = index;
    header.ifi_flags = flags;
    return header;
}

} // namespace

// ---------------------------------------------------------------------------
// Parsing: what the kernel sends, and what a damaged buffer must not break.

TEST(NetlinkParser, ReadsACompleteLinkMessage)
{
    // The counters all have different values, so two fields mixed up in the parser would show.
    rtnl_link_stats64 stats {};
    stats.rx_bytes = 5'000'000'000ULL; // past what a 32-bit counter holds
    stats.tx_bytes = 7;
    stats.rx_packets = 11;
    stats.tx_packets = 13;
    stats.rx_errors = 2;
    stats.tx_errors = 3;
    stats.collisions = 4;
    // Covers attributes of different shapes in one message: text, numbers, raw bytes, a single
    // byte, a whole structure and a nested list.
    const Bytes bytes
        = message(RTM_NEWLINK, linkHeader(7),
                  Attributes()
                      .add(IFLA_IFNAME, textBytes("en0"))
                      .add(IFLA_MTU, bytesOf(std::uint32_t(9000)))
                      .add(IFLA_ADDRESS, {0x02, 0xab, 0x00, 0x01, 0x02, 0xff})
                      .add(IFLA_OPERSTATE, {IF_OPER_UP})
                      .add(IFLA_MASTER, bytesOf(std::int32_t(4)))
                      .add(IFLA_STATS64, bytesOf(stats))
                      .nested(IFLA_LINKINFO, Attributes().add(IFLA_INFO_KIND, textBytes("veth"))));
    const auto link = parseLink(bytes);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->index, 7);
    EXPECT_EQ(link->name, "en0");
    EXPECT_EQ(link->type, ARPHRD_ETHER);
    EXPECT_EQ(link->mtu, 9000u);
    EXPECT_EQ(link->kind, "veth");
    EXPECT_EQ(link->masterIndex, 4);
    EXPECT_EQ(link->operState, IF_OPER_UP);
    // Follows from the flags in the fixed header, not from the operational state attribute.
    EXPECT_TRUE(link->isRunning());
    EXPECT_EQ(link->hardwareAddressText(), "02:ab:00:01:02:ff");
    ASSERT_TRUE(link->stats);
    EXPECT_EQ(link->stats->rxBytes, 5'000'000'000ULL);
    EXPECT_EQ(link->stats->txBytes, 7u);
    EXPECT_EQ(link->stats->rxPackets, 11u);
    EXPECT_EQ(link->stats->txPackets, 13u);
    EXPECT_EQ(link->stats->rxErrors, 2u);
    EXPECT_EQ(link->stats->txErrors, 3u);
    EXPECT_EQ(link->stats->collisions, 4u);
}

TEST(NetlinkParser, PrefersTheWideCountersAndFallsBackToTheNarrowOnes)
{
    // The two blocks disagree on purpose, which makes it visible which of them was used.
    rtnl_link_stats narrow {};
    narrow.rx_bytes = 100;
    rtnl_link_stats64 wide {};
    wide.rx_bytes = 200;
    // The kernel sends the narrow block first; the wide one must still win.
    const auto both = parseLink(
        message(RTM_NEWLINK, linkHeader(1),
                Attributes().add(IFLA_STATS, bytesOf(narrow)).add(IFLA_STATS64, bytesOf(wide))));
    ASSERT_TRUE(both && both->stats);
    EXPECT_EQ(both->stats->rxBytes, 200u);

    const auto narrowOnly = parseLink(
        message(RTM_NEWLINK, linkHeader(1), Attributes().add(IFLA_STATS, bytesOf(narrow))));
    ASSERT_TRUE(narrowOnly && narrowOnly->stats);
    EXPECT_EQ(narrowOnly->stats->rxBytes, 100u);

    // With neither block present the statistics are absent, which a caller can tell apart from
    // counters that are zero.
    const auto none = parseLink(message(RTM_NEWLINK, linkHeader(1)));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->stats);
}

TEST(NetlinkParser, TakesTheCountersAShortStatsBlockHasAndZeroesTheRest)
{
    // An older kernel's block ends early; only its first four fields here.
    const std::uint64_t fields[4] = {1, 2, 3, 4};
    // 32 bytes, less than the full structure. The counters at its start are received packets, sent
    // packets, received bytes and sent bytes, which is why the values 1 to 4 are expected in that
    // order below.
    Bytes shortBlock(sizeof(fields));
    std::memcpy(shortBlock.data(), fields, sizeof(fields));
    const auto link = parseLink(
        message(RTM_NEWLINK, linkHeader(1), Attributes().add(IFLA_STATS64, shortBlock)));
    ASSERT_TRUE(link && link->stats);
    EXPECT_EQ(link->stats->rxPackets, 1u);
    EXPECT_EQ(link->stats->txPackets, 2u);
    EXPECT_EQ(link->stats->rxBytes, 3u);
    EXPECT_EQ(link->stats->txBytes, 4u);
    // These fields lie past the end of the short block, so the parser must neither read beyond the
    // attribute nor discard the part that was sent.
    EXPECT_EQ(link->stats->rxErrors, 0u);
    EXPECT_EQ(link->stats->collisions, 0u);

    // A span with no storage at all (a null pointer) gives zeroes, too.
    const NetlinkLinkStats none = NetlinkParser::parseStats32({});
    EXPECT_EQ(none.rxPackets, 0u);
    EXPECT_EQ(none.collisions, 0u);
}

TEST(NetlinkParser, SurvivesDamagedLinkMessages)
{
    // An mtu of 0 stands for "not read" in this table, and name and mtu are ignored where parses
    // is false.
    struct Case
    {
        const char *what;
        Bytes bytes;
        bool parses;
        std::string name;
        std::uint32_t mtu;
    };
    // The cases copy this list before adding to it, so they do not affect each other.
    const Attributes named = Attributes().add(IFLA_IFNAME, textBytes("eth9"));
    // An attribute that claims 200 bytes when 8 follow.
    rtattr overlong {200, IFLA_MTU};
    // The damage is of two kinds. A bad attribute costs at most itself and what follows it, and
    // the link is still returned. A fixed header that is too short, here 4 bytes where 16 are
    // needed, or a wrong message type gives no link at all.
    const Case cases[] = {
        {"unknown attributes are skipped",
         message(RTM_NEWLINK, linkHeader(1),
                 Attributes(named).add(999, {1, 2, 3}).add(IFLA_MTU, bytesOf(std::uint32_t(1400)))),
         true, "eth9", 1400},
        {"a too-short MTU is ignored",
         message(RTM_NEWLINK, linkHeader(1), Attributes(named).add(IFLA_MTU, {0x05, 0xdc})), true,
         "eth9", 0},
        {"an overlong attribute ends the walk, keeping what came before",
         message(RTM_NEWLINK, linkHeader(1),
                 Attributes(named).raw(bytesOf(overlong)).raw({0, 0, 0, 0})),
         true, "eth9", 0},
        {"a name without its terminating NUL is taken as it stands",
         message(RTM_NEWLINK, linkHeader(1), Attributes().add(IFLA_IFNAME, {'w', 'l', '0'})), true,
         "wl0", 0},
        {"a message shorter than its fixed header gives nothing",
         message(RTM_NEWLINK, std::uint32_t(0)), false, "", 0},
        {"an address message is not a link", message(RTM_NEWADDR, linkHeader(1)), false, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto link = parseLink(c.bytes);
        // Asserted rather than expected, so that the fields are compared only where both sides
        // agree that there is a link.
        ASSERT_EQ(link.has_value(), c.parses);
        if (link) {
            EXPECT_EQ(link->name, c.name);
            EXPECT_EQ(link->mtu, c.mtu);
        }
    }
}

TEST(NetlinkParser, WalksMessagesUntilAHeaderIsImpossible)
{
    const Bytes first
        = message(RTM_NEWLINK, linkHeader(1), Attributes().add(IFLA_IFNAME, textBytes("a")));
    const Bytes second
        = message(RTM_NEWLINK, linkHeader(2), Attributes().add(IFLA_IFNAME, textBytes("b")));
    // Sixteen bytes of header that announce 4096: the walk must compare the length with what is
    // left in the buffer.
    nlmsghdr tooLong {};
    tooLong.nlmsg_len = 4096;
    tooLong.nlmsg_type = RTM_NEWLINK;
    nlmsghdr tooShort {};
    // Less than the 16 bytes of the header itself. Accepting such a length would let a walk
    // advance by too little, or not at all if the length were zero.
    tooShort.nlmsg_len = 8;

    struct Case
    {
        const char *what;
        Bytes bytes;
        bool wellFormed;
        int visited;
    };
    // Messages before the damage are still visited, and the damage shows in the return value. An
    // empty buffer counts as well formed: there was nothing to read and nothing was left over.
    const Case cases[] = {
        {"two whole messages", concat({first, second}), true, 2},
        {"a message claiming more bytes than there are", concat({first, bytesOf(tooLong)}), false,
         1},
        {"a message shorter than its own header", concat({first, bytesOf(tooShort)}), false, 1},
        {"a buffer cut inside a header", concat({first, Bytes {1, 2, 3}}), false, 1},
        {"an empty buffer", Bytes {}, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int visited = 0;
        EXPECT_EQ(NetlinkParser::forEachMessage(c.bytes,
                                                [&](const NetlinkParser::Message &) {
                                                    // Counts and asks for more, so the walk ends by
                                                    // itself and its return value is its verdict on the
                                                    // buffer.
                                                    ++visited;
                                                    return true;
                                                }),
                  c.wellFormed);
        EXPECT_EQ(visited, c.visited);
    }
}

TEST(NetlinkParser, ReadsFromUnalignedBuffers)
{
    const Bytes bytes = message(RTM_NEWLINK, linkHeader(3),
                                Attributes().add(IFLA_MTU, bytesOf(std::uint32_t(1500))));
    // One extra byte in front moves the message to an odd address. Fields must then be copied out,
    // because reading them through a cast pointer would be a misaligned access.
    Bytes shifted(1, 0xee);
    shifted.insert(shifted.end(), bytes.begin(), bytes.end());
    std::optional<NetlinkLink> link;
    // The span merely refers to the vector, which has to live until the walk is over.
    NetlinkParser::forEachMessage(std::span(shifted).subspan(1),
                                  [&](const NetlinkParser::Message &m) {
                                      link = NetlinkParser::parseLink(m);
                                      return false;
                                  });
    ASSERT_TRUE(link);
    EXPECT_EQ(link->index, 3);
    EXPECT_EQ(link->mtu, 1500u);
}

TEST(NetlinkParser, ReadsAddressesTakingTheLocalOneOnPointToPointLinks)
{
    ifaddrmsg header {};
    header.ifa_family = AF_INET;
    header.ifa_prefixlen = 24;
    header.ifa_index = 5;
    // With just IFA_ADDRESS present, that is the interface's own address. The mask is not in the
    // message; it is derived from the prefix length, 24 bits giving three full bytes.
    const auto plain = parseAddress(message(
        RTM_NEWADDR, header,
        Attributes().add(IFA_ADDRESS, ipv4("192.0.2.10")).add(IFA_LABEL, textBytes("en0"))));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->addressText(), "192.0.2.10");
    EXPECT_EQ(plain->maskText(), "255.255.255.0");
    EXPECT_EQ(plain->index, 5);
    EXPECT_EQ(plain->label, "en0");

    header.ifa_prefixlen = 32;
    // On a point-to-point link IFA_ADDRESS names the other end and IFA_LOCAL this one, so the
    // local attribute must win when both are there.
    const auto pointToPoint = parseAddress(message(
        RTM_NEWADDR, header,
        Attributes().add(IFA_ADDRESS, ipv4("198.51.100.1")).add(IFA_LOCAL, ipv4("198.51.100.2"))));
    ASSERT_TRUE(pointToPoint);
    EXPECT_EQ(pointToPoint->addressText(), "198.51.100.2");

    // An IPv4 address of the wrong size is dropped, not misread.
    const auto damaged
        = parseAddress(message(RTM_NEWADDR, header, Attributes().add(IFA_ADDRESS, {1, 2, 3})));
    // The message is still returned; it is the address alone that stays empty, and its text with
    // it.
    ASSERT_TRUE(damaged);
    EXPECT_TRUE(damaged->address.empty());
    EXPECT_EQ(damaged->addressText(), "");
}

TEST(NetlinkParser, MasksForEveryPrefixLength)
{
    struct Case
    {
        int family;
        std::uint8_t prefix;
        const char *mask;
    };
    // Prefix 20 is two full bytes and four bits of the third, hence 240. A length of 40 is more
    // than an IPv4 address has and is treated like 32, and a family that is neither IPv4 nor IPv6
    // gives an empty text.
    const Case cases[] = {
        {AF_INET, 0, "0.0.0.0"},
        {AF_INET, 8, "255.0.0.0"},
        {AF_INET, 20, "255.255.240.0"},
        {AF_INET, 32, "255.255.255.255"},
        {AF_INET, 40, "255.255.255.255"},
        {AF_INET6, 64, "ffff:ffff:ffff:ffff::"},
        {AF_INET6, 128, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        {AF_UNSPEC, 8, ""},
    };
    for (const Case &c : cases) {
        NetlinkAddress address;
        address.family = c.family;
        address.prefixLength = c.prefix;
        EXPECT_EQ(address.maskText(), c.mask) << c.family << "/" << int(c.prefix);
    }
}

TEST(NetlinkParser, ReadsRoutesWithOneOrManyHops)
{
    rtmsg header {};
    header.rtm_family = AF_INET;
    header.rtm_table = RT_TABLE_MAIN;
    header.rtm_type = RTN_UNICAST;
    // A destination of zero bits matches everything, which is what makes this the default route.
    header.rtm_dst_len = 0;
    // A route with a single hop has its gateway and interface directly among the route's
    // attributes. The parser presents it as a list of one, so callers need not tell the two forms
    // apart.
    const auto single = parseRoute(message(RTM_NEWROUTE, header,
                                           Attributes()
                                               .add(RTA_GATEWAY, ipv4("192.0.2.1"))
                                               .add(RTA_OIF, bytesOf(std::int32_t(3)))
                                               .add(RTA_PRIORITY, bytesOf(std::uint32_t(100)))));
    ASSERT_TRUE(single);
    EXPECT_TRUE(single->isDefault());
    EXPECT_EQ(single->priority, 100u);
    ASSERT_EQ(single->nexthops.size(), 1u);
    EXPECT_EQ(single->firstGateway(), ipv4("192.0.2.1"));
    EXPECT_EQ(single->firstOutputIndex(), 3);

    // Two hops, then a third whose length runs past the attribute.
    auto hop = [](int index, const char *gateway) {
        Attributes inner = Attributes().add(RTA_GATEWAY, ipv4(gateway));
        rtnexthop nh {};
        // The length of a hop covers its 8-byte structure and its own attributes: 8 + 8 = 16 with
        // an IPv4 gateway. The parser uses it to find the next hop.
        nh.rtnh_len = static_cast<unsigned short>(sizeof(rtnexthop) + inner.bytes().size());
        nh.rtnh_ifindex = index;
        return concat({bytesOf(nh), inner.bytes()});
    };
    rtnexthop broken {};
    // Claims 64 bytes where just the 8 of the structure itself are present.
    broken.rtnh_len = 64;
    // The field in the header is left unspecified, so the table must come from the RTA_TABLE
    // attribute, which has room for numbers beyond the header's single byte.
    header.rtm_table = RT_TABLE_UNSPEC;
    const auto multi = parseRoute(message(
        RTM_NEWROUTE, header,
        Attributes()
            .add(RTA_TABLE, bytesOf(std::uint32_t(RT_TABLE_MAIN)))
            .add(RTA_MULTIPATH,
                 concat({hop(2, "198.51.100.1"), hop(4, "203.0.113.1"), bytesOf(broken)}))));
    ASSERT_TRUE(multi);
    EXPECT_EQ(multi->table, unsigned(RT_TABLE_MAIN));
    // The damaged third hop ends the list without costing the two before it.
    ASSERT_EQ(multi->nexthops.size(), 2u);
    EXPECT_EQ(multi->nexthops[0].gateway, ipv4("198.51.100.1"));
    EXPECT_EQ(multi->nexthops[0].outputIndex, 2);
    EXPECT_EQ(multi->nexthops[1].gateway, ipv4("203.0.113.1"));
    EXPECT_EQ(multi->firstGateway(), ipv4("198.51.100.1"));

    // With 24 destination bits the route is no default any more, and without a gateway attribute
    // the first gateway is empty.
    header.rtm_dst_len = 24;
    const auto network
        = parseRoute(message(RTM_NEWROUTE, header, Attributes().add(RTA_DST, ipv4("192.0.2.0"))));
    ASSERT_TRUE(network);
    EXPECT_FALSE(network->isDefault());
    EXPECT_TRUE(network->firstGateway().empty());
}

TEST(NetlinkParser, ReadsErrorCodesEvenFromShortErrorMessages)
{
    // The payload is the bare code, without the copy of the failed request's header that normally
    // follows it. The code alone must be enough.
    EXPECT_EQ(
        parseFirst(message(NLMSG_ERROR, std::int32_t(-ENETUNREACH)),
                   [](const NetlinkParser::Message &m) { return NetlinkParser::errorCode(m); }),
        -ENETUNREACH);
    // A header that announces two payload bytes, too few for the code.
    nlmsghdr cut {};
    // 16 + 2 = 18, so the message as such is whole but its payload is shorter than the four bytes
    // of a code. The answer must be "none", not a number made up from whatever lies behind.
    cut.nlmsg_len = NLMSG_HDRLEN + 2;
    cut.nlmsg_type = NLMSG_ERROR;
    EXPECT_EQ(
        parseFirst(concat({bytesOf(cut), Bytes {0xff, 0xff}}),
                   [](const NetlinkParser::Message &m) { return NetlinkParser::errorCode(m); }),
        std::nullopt);
    // A done message can carry a number in the same place; the type has to be checked before the
    // payload is taken for an error.
    EXPECT_EQ(
        parseFirst(message(NLMSG_DONE, std::int32_t(0)),
                   [](const NetlinkParser::Message &m) { return NetlinkParser::errorCode(m); }),
        std::nullopt);
}

// ---------------------------------------------------------------------------
// The real kernel, inside a namespace of the test's own.

class NetlinkNamespaceTest : public pf::testing::NamespaceTest
{
protected:
};

TEST_F(NetlinkNamespaceTest, DumpsLinksAddressesAndRoutesOfTheNamespace)
{
    // Two default routes can share the main table because their metrics differ, and the third
    // lives in a table of its own. The IPv6 address is there to show that a dump for IPv4 leaves
    // it out.
    setUpOrFail({"link add en0 type veth peer name en1", "link set en0 mtu 1400", "link set en0 up",
                 "link set en1 up", "link add bridge0 type bridge",
                 "addr add 192.0.2.10/24 dev en0", "addr add 198.51.100.10/26 dev en0",
                 "addr add 2001:db8::10/64 dev en0 nodad",
                 "route add default via 192.0.2.1 dev en0",
                 "route add default via 198.51.100.1 dev en0 metric 50",
                 "route add default via 192.0.2.254 dev en0 table 100"});
    std::optional<std::vector<NetlinkLink>> links;
    std::optional<std::vector<NetlinkAddress>> addresses;
    std::optional<std::vector<NetlinkRoute>> routes;
    std::optional<std::vector<NetlinkRoute>> mainRoutes;
    std::optional<std::vector<NetlinkRoute>> table100;
    // An assertion inside the lambda leaves the lambda, not the test. The optionals then stay
    // empty, and the check after the call stops the test.
    ASSERT_TRUE(m_namespace->run([&] {
        auto socket = NetlinkSocket::open();
        ASSERT_TRUE(socket);
        links = socket->links();
        addresses = socket->addresses(AF_INET);
        // Asking for RT_TABLE_UNSPEC sets no table filter, so this list also holds routes of other
        // tables and is filtered by hand further down.
        routes = socket->routes(AF_INET, RT_TABLE_UNSPEC);
        mainRoutes = socket->routes(AF_INET, RT_TABLE_MAIN);
        table100 = socket->routes(AF_INET, 100);
    }));
    ASSERT_TRUE(links && addresses && routes && mainRoutes && table100);

    // Only the namespace's links: loopback and the three made above.
    std::vector<std::string> names;
    for (const auto &link : *links)
        names.push_back(link.name);
    // The links come in the order of their indices; en1 precedes en0 because the kernel registers
    // the peer of a veth pair first.
    EXPECT_EQ(names, (std::vector<std::string> {"lo", "en1", "en0", "bridge0"}));
    const auto en0
        = std::find_if(links->begin(), links->end(), [](auto &l) { return l.name == "en0"; });
    EXPECT_EQ(en0->kind, "veth");
    EXPECT_EQ(en0->mtu, 1400u);
    EXPECT_EQ(en0->hardwareAddress.size(), 6u);
    EXPECT_TRUE(en0->stats.has_value());
    EXPECT_EQ(links->back().kind, "bridge");

    // The two IPv4 addresses in the order they were added; IPv6 left out.
    std::vector<std::string> texts;
    for (const auto &address : *addresses) {
        // The dump covers the whole namespace, so the loopback's address has to be left out by its
        // interface index.
        if (address.index == en0->index)
            texts.push_back(address.addressText() + "/" + address.maskText());
    }
    EXPECT_EQ(
        texts,
        (std::vector<std::string> {"192.0.2.10/255.255.255.0", "198.51.100.10/255.255.255.192"}));

    // Default routes of the main table, in the kernel's order (by metric).
    std::vector<std::string> gateways;
    for (const auto &route : *routes) {
        // The default route of table 100 would otherwise appear here as well.
        if (route.table == RT_TABLE_MAIN && route.isDefault()) {
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, route.firstGateway().data(), text, sizeof(text));
            gateways.push_back(text);
        }
    }
    // The route added without a metric has metric 0 and so comes before the one with 50.
    EXPECT_EQ(gateways, (std::vector<std::string> {"192.0.2.1", "198.51.100.1"}));

    // Asked for one table, the dump holds that table's routes only.
    EXPECT_LT(mainRoutes->size(), routes->size());
    for (const auto &route : *mainRoutes)
        EXPECT_EQ(route.table, unsigned(RT_TABLE_MAIN));
    ASSERT_EQ(table100->size(), 1u);
    EXPECT_EQ(table100->front().firstGateway(), ipv4("192.0.2.254"));
}

TEST(NetlinkUntouchedNamespace, ATableWithoutRoutesIsEmptyNotAnError)
{
    // A namespace as `unshare -n` leaves it: loopback down, no routes, and
    // tables the kernel has not even made yet.
    struct Dump
    {
        // The last two fields are results, filled in inside the namespace and checked after it is
        // left.
        const char *what;
        int family;
        std::uint32_t table;
        std::optional<std::vector<NetlinkRoute>> routes;
        OptError error;
    };
    std::vector<Dump> dumps = {
        {"IPv4 main", AF_INET, RT_TABLE_MAIN, {}, {}},
        {"IPv6 main", AF_INET6, RT_TABLE_MAIN, {}, {}},
        {"IPv4 table 100", AF_INET, 100, {}, {}},
    };
    std::string whyNot;
    // If such a namespace cannot be had, the test is skipped with the reason, since that says
    // nothing about the code under test.
    if (!pf::testing::NetworkNamespace::runInUntouchedNamespace(
            [&] {
                auto socket = NetlinkSocket::open();
                ASSERT_TRUE(socket);
                for (Dump &dump : dumps)
                    dump.routes = socket->routes(dump.family, dump.table, &dump.error);
            },
            &whyNot))
        GTEST_SKIP() << "no network namespace of its own: " << whyNot;
    for (const Dump &dump : dumps) {
        SCOPED_TRACE(dump.what);
        // A dump that failed has no list, while an empty table has a list without entries. The two
        // must stay distinct, and no error may be set beside an empty list.
        ASSERT_TRUE(dump.routes) << (dump.error ? dump.error->localizedDescription() : "");
        EXPECT_TRUE(dump.routes->empty());
        EXPECT_FALSE(dump.error);
    }
}

TEST_F(NetlinkNamespaceTest, LooksUpTheRouteToOneDestination)
{
    setUpOrFail({"link add en0 type veth peer name en1", "link set en0 up", "link set en1 up",
                 "addr add 192.0.2.10/24 dev en0"});
    std::optional<NetlinkRoute> onLink;
    std::optional<NetlinkRoute> local;
    std::optional<NetlinkRoute> nowhere;
    OptError nowhereError;
    int en0Index = 0;
    ASSERT_TRUE(m_namespace->run([&] {
        auto socket = NetlinkSocket::open();
        ASSERT_TRUE(socket);
        // Nobody needs to answer at this address: the kernel is asked for a routing decision and
        // no packet is sent.
        onLink = socket->routeTo(AF_INET, ipv4("192.0.2.77"));
        local = socket->routeTo(AF_INET, ipv4("192.0.2.10"));
        // There is no default route in this namespace, so a destination outside the interface's
        // /24 matches nothing. The kernel's negative code must arrive as a positive errno in the
        // POSIX domain.
        nowhere = socket->routeTo(AF_INET, ipv4("203.0.113.5"), &nowhereError);
        // The kernel assigns interface indices, so the expected one is looked up by name.
        const auto links = socket->links();
        ASSERT_TRUE(links);
        for (const auto &link : *links) {
            if (link.name == "en0")
                en0Index = link.index;
        }
    }));
    ASSERT_TRUE(onLink);
    EXPECT_EQ(onLink->type, RTN_UNICAST);
    EXPECT_EQ(onLink->firstOutputIndex(), en0Index);
    // The destination is on the interface's own network, so no gateway takes part.
    EXPECT_TRUE(onLink->firstGateway().empty());
    ASSERT_TRUE(local);
    EXPECT_EQ(local->type, RTN_LOCAL);
    EXPECT_FALSE(nowhere);
    ASSERT_TRUE(nowhereError);
    EXPECT_EQ(nowhereError->domain(), kPOSIXErrorDomain);
    EXPECT_EQ(nowhereError->code(), ENETUNREACH);
}

TEST_F(NetlinkNamespaceTest, CountsTrafficInSixtyFourBits)
{
    // A fixed neighbour entry sends the datagrams out of en0 without any
    // address resolution; the peer end simply drops them.
    setUpOrFail({"link add en0 type veth peer name en1", "link set en0 up", "link set en1 up",
                 "addr add 192.0.2.1/24 dev en0",
                 "neigh add 192.0.2.2 lladdr 02:00:00:00:00:02 dev en0 nud permanent"});
    std::optional<NetlinkLinkStats> before;
    std::optional<NetlinkLinkStats> after;
    ASSERT_TRUE(m_namespace->run([&] {
        auto socket = NetlinkSocket::open();
        ASSERT_TRUE(socket);
        // Takes a fresh dump each time it is called. A failed dump and a missing en0 both give
        // nullopt, which the check after the run call catches.
        auto readEn0 = [&]() -> std::optional<NetlinkLinkStats> {
            const auto links = socket->links();
            for (const auto &link : links.value_or(std::vector<NetlinkLink>())) {
                if (link.name == "en0")
                    return link.stats;
            }
            return std::nullopt;
        };
        before = readEn0();
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(9);
        inet_pton(AF_INET, "192.0.2.2", &to.sin_addr);
        // The copy takes over the address family; the address is then replaced by en0's own, and
        // port 0 leaves the choice of port to the kernel.
        sockaddr_in from = to;
        inet_pton(AF_INET, "192.0.2.1", &from.sin_addr);
        from.sin_port = 0;
        ::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof(from));
        const std::vector<char> payload(1000, 'x');
        for (int i = 0; i < 100; ++i)
            ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr *>(&to),
                     sizeof(to));
        ::close(fd);
        // Read only after the last datagram was handed over, so the difference contains all
        // hundred.
        after = readEn0();
    }));
    ASSERT_TRUE(before && after);
    // 100 datagrams of 1000 bytes each; headers and ARP add a little.
    EXPECT_GE(after->txPackets - before->txPackets, 100u);
    // The payload alone is 100000 bytes. With 42 bytes of UDP, IP and Ethernet headers per
    // datagram the total is 104200, which leaves some room for other traffic below the limit of
    // 110000. A counter that was misread would hardly fall into this band.
    EXPECT_GE(after->txBytes - before->txBytes, 100u * 1000u);
    EXPECT_LT(after->txBytes - before->txBytes, 100u * 1100u);
}

TEST_F(NetlinkNamespaceTest, MonitorReportsAddressAndRouteChangesOnTheRunLoop)
{
    setUpOrFail({"link add en0 type veth peer name en1", "link set en0 up", "link set en1 up"});
    // The callback adds its bits to those already there, so several notices before a check do not
    // hide each other.
    std::atomic<unsigned> changes {0};
    // Declared after changes and so destroyed before it, since the callback holds a reference to
    // changes.
    std::unique_ptr<NetlinkMonitor> monitor;
    // Created inside the namespace, where its socket has to be opened, but scheduled outside, on
    // the main run loop that the test drives.
    ASSERT_TRUE(m_namespace->run(
        [&] { monitor = NetlinkMonitor::create([&](unsigned c) { changes |= c; }); }));
    ASSERT_TRUE(monitor);
    monitor->schedule(RunLoop::main(), kRunLoopCommonModes);

    setUpOrFail({"addr add 192.0.2.10/24 dev en0"});
    EXPECT_TRUE(runMainLoopUntil([&] { return (changes & NetlinkMonitor::Addresses) != 0; }, 10.0));
    setUpOrFail({"route add default via 192.0.2.1 dev en0"});
    EXPECT_TRUE(runMainLoopUntil([&] { return (changes & NetlinkMonitor::Routes) != 0; }, 10.0));
    setUpOrFail({"link set en1 down"});
    EXPECT_TRUE(runMainLoopUntil([&] { return (changes & NetlinkMonitor::Links) != 0; }, 10.0));

    // After the monitor is gone, changes no longer reach its callback.
    monitor.reset();
    changes = 0;
    setUpOrFail({"addr add 192.0.2.11/24 dev en0"});
    // Nothing is expected to happen, so there is no condition to wait for; the loop simply gets a
    // moment in which a stray callback could run.
    runMainLoopFor(0.3);
    EXPECT_EQ(changes.load(), 0u);
}

TEST_F(NetlinkNamespaceTest, MonitorSeesOnlyItsOwnNamespace)
{
    std::atomic<unsigned> changes {0};
    std::unique_ptr<NetlinkMonitor> monitor;
    ASSERT_TRUE(m_namespace->run(
        [&] { monitor = NetlinkMonitor::create([&](unsigned c) { changes |= c; }); }));
    ASSERT_TRUE(monitor);
    monitor->schedule(RunLoop::main(), kRunLoopDefaultMode);

    // A change in a second namespace is not ours to see.
    std::string whyNot;
    // The monitored namespace is left alone from here on, so a bit that gets set could come only
    // from the change made in this second one.
    auto other = NetworkNamespace::create(&whyNot);
    ASSERT_TRUE(other) << whyNot;
    ASSERT_TRUE(other->setUp({"link add en0 type veth peer name en1"}));
    runMainLoopFor(0.3);
    EXPECT_EQ(changes.load(), 0u);
}

namespace {

// Appends to a message under construction and then pads the whole buffer. The payload thus lands
// on an aligned offset, provided the buffer began with an aligned size.
void appendRouteAttribute(Bytes &message, std::uint16_t type, const Bytes &payload)
{
    rtattr attribute {};
    attribute.rta_type = type;
    attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(payload.size()));
    const Bytes header = bytesOf(attribute);
    message.insert(message.end(), header.begin(), header.end());
    message.insert(message.end(), payload.begin(), payload.end());
    message.resize(NLMSG_ALIGN(message.size()), 0);
}

// An RTM_NEWROUTE request for 203.0.113.0/24 over `count` next hops on one
// link, gateways 198.18.x.y: the kernel's notice of it carries them all.
Bytes multipathRouteRequest(int linkIndex, int count)
{
    Bytes nexthops;
    for (int i = 0; i < count; ++i) {
        Bytes gateway(4);
        gateway[0] = 198;
        gateway[1] = 18;
        // Spreads the gateways over the last two bytes, neither of which becomes 0: hop 0 gets 1
        // and 1, hop 249 gets 1 and 250, hop 250 gets 2 and 1, and hop 4094 gets 17 and 95.
        gateway[2] = std::uint8_t(1 + i / 250);
        gateway[3] = std::uint8_t(1 + i % 250);
        Bytes gatewayAttribute;
        appendRouteAttribute(gatewayAttribute, RTA_GATEWAY, gateway);
        rtnexthop hop {};
        // 8 bytes of structure and 8 of gateway attribute, 16 per hop.
        hop.rtnh_len = static_cast<unsigned short>(sizeof(hop) + gatewayAttribute.size());
        hop.rtnh_ifindex = linkIndex;
        const Bytes hopBytes = bytesOf(hop);
        nexthops.insert(nexthops.end(), hopBytes.begin(), hopBytes.end());
        nexthops.insert(nexthops.end(), gatewayAttribute.begin(), gatewayAttribute.end());
    }
    rtmsg route {};
    route.rtm_family = AF_INET;
    route.rtm_dst_len = 24;
    route.rtm_table = RT_TABLE_MAIN;
    route.rtm_protocol = RTPROT_STATIC;
    route.rtm_scope = RT_SCOPE_UNIVERSE;
    route.rtm_type = RTN_UNICAST;
    // Room for the netlink header, which is written last because its length field needs the
    // finished size.
    Bytes message(NLMSG_HDRLEN, 0);
    const Bytes body = bytesOf(route);
    message.insert(message.end(), body.begin(), body.end());
    appendRouteAttribute(message, RTA_DST, Bytes {203, 0, 113, 0});
    appendRouteAttribute(message, RTA_MULTIPATH, nexthops);
    nlmsghdr header {};
    header.nlmsg_len = std::uint32_t(message.size());
    header.nlmsg_type = RTM_NEWROUTE;
    // NLM_F_ACK makes the kernel answer on success too, so the sender has something to wait for.
    // With NLM_F_EXCL an existing route would be refused rather than silently kept.
    header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL;
    header.nlmsg_seq = 1;
    std::memcpy(message.data(), &header, sizeof(header));
    return message;
}

} // namespace

TEST_F(NetlinkNamespaceTest, MonitorReadsANoticeLargerThan64KiBWhole)
{
    // Without IPv6 no link-local routes appear on their own, so the only
    // route notice is the one sent below.
    ASSERT_TRUE(m_namespace->run([] {
        // The value under "default" is taken over by interfaces made later, so both files must be
        // written before the links are created.
        std::ofstream("/proc/sys/net/ipv6/conf/all/disable_ipv6") << "1";
        std::ofstream("/proc/sys/net/ipv6/conf/default/disable_ipv6") << "1";
    }));
    // The /15 network contains the gateways used in the request. Without it the kernel would not
    // find them reachable on the link and would refuse the route.
    setUpOrFail({"link add en0 type veth peer name en1", "link set en0 up", "link set en1 up",
                 "addr add 198.18.0.1/15 dev en0"});
    std::atomic<unsigned> changes {0};
    std::unique_ptr<NetlinkMonitor> monitor;
    std::size_t noticeSize = 0;
    // Starts at a value that is not success, so a missing or short answer cannot pass for an
    // acknowledgement.
    int ackCode = -1;
    ASSERT_TRUE(m_namespace->run([&] {
        // The monitor exists before the route is sent but is not scheduled yet, so the notice
        // waits in its socket until the run loop picks it up later.
        monitor = NetlinkMonitor::create([&](unsigned c) { changes |= c; });
        // A listener of our own measures the notice the monitor will get.
        const int listener = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        sockaddr_nl groups {};
        groups.nl_family = AF_NETLINK;
        // The listener must join the group before the route is sent, because notices are not kept
        // for sockets that join afterwards.
        groups.nl_groups = RTMGRP_IPV4_ROUTE;
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&groups), sizeof(groups)), 0);
        // A socket of its own for the request keeps the acknowledgement apart from the notice.
        const int sender = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        // The largest multipath attribute there is: 4095 next hops.
        int en0 = 0;
        for (const NetlinkLink &link :
             NetlinkSocket::open()->links().value_or(std::vector<NetlinkLink>())) {
            if (link.name == "en0")
                en0 = link.index;
        }
        // An attribute's length field has 16 bits. 4095 hops of 16 bytes and the 4-byte attribute
        // header make 65524, which still fits; one hop more would make 65540, which does not.
        const Bytes request = multipathRouteRequest(en0, 4095);
        sockaddr_nl kernel {};
        kernel.nl_family = AF_NETLINK;
        ASSERT_EQ(::sendto(sender, request.data(), request.size(), 0,
                           reinterpret_cast<sockaddr *>(&kernel), sizeof(kernel)),
                  ssize_t(request.size()));
        // A refusal may echo the request and so be far larger than this buffer. That does no harm,
        // since the code stands directly behind the header and the rest is not looked at.
        std::uint8_t ack[1024];
        if (::recv(sender, ack, sizeof(ack), 0) >= ssize_t(NLMSG_HDRLEN + sizeof(int)))
            std::memcpy(&ackCode, ack + NLMSG_HDRLEN, sizeof(int));
        // Bounds the wait for the notice to five seconds. If none comes, the failed receive is
        // turned into size 0 and the check below reports it instead of the test hanging.
        const timeval wait {5, 0};
        ::setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
        // With MSG_TRUNC the kernel returns the full length of the message even though no buffer
        // is given, and MSG_PEEK leaves it in the queue.
        noticeSize
            = std::size_t(std::max<ssize_t>(0, ::recv(listener, nullptr, 0, MSG_PEEK | MSG_TRUNC)));
        ::close(sender);
        ::close(listener);
    }));
    ASSERT_EQ(ackCode, 0) << "the kernel refused the route";
    // Confirms the premise before the monitor is judged. The request itself already has 16 + 12 +
    // 8 + 65524 = 65560 bytes, just above 65536, and the notice has to carry the same hops.
    ASSERT_GT(noticeSize, 64u * 1024u);
    ASSERT_TRUE(monitor);
    monitor->schedule(RunLoop::main(), kRunLoopDefaultMode);
    EXPECT_TRUE(runMainLoopUntil([&] { return (changes & NetlinkMonitor::Routes) != 0; }, 10.0));

    // And the monitor reads on past it.
    changes = 0;
    // A reader that had lost its place or stopped at the large notice would not report this later,
    // ordinary change.
    setUpOrFail({"addr add 198.18.0.2/15 dev en0"});
    EXPECT_TRUE(runMainLoopUntil([&] { return (changes & NetlinkMonitor::Addresses) != 0; }, 10.0));
}
