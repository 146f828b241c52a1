/*
 * Checks the steps from a kernel neighbour reply to a MAC address, and from a MAC address to a
 * vendor name. Captured netlink bytes go through pf::NetlinkSocket::scanReplies, whose callback
 * reads each message with pf::NetlinkParser::parseNeighbour; the first entry found then goes to
 * MacFinder::macFromNeighbour. The second test fills neighbour entries by hand, so that state and
 * address can vary one at a time. The last gives MACOperation::brandForMac a small dictionary.
 */
#include <LanScan/MACOperation.h>
#include <LanScan/MacFinder.h>

#include <pf/NetlinkParser.h>
#include <pf/NetlinkSocket.h>

#include <gtest/gtest.h>

#include <linux/neighbour.h>
#include <sys/socket.h>

namespace {

// Replies of a Linux 6.1 kernel to RTM_GETNEIGH requests for 192.0.2.9
// (REACHABLE, 02:00:5e:10:00:09), 192.0.2.10 (FAILED) and 192.0.2.11 (no
// entry), sent by port id 8203 with sequence numbers 7, 8 and 9.
constexpr std::uint32_t kPortId = 8203;
constexpr const char *kReachableReply
    = "4c0000001c000000070000000b20000002000000030000000200000108000100c00002090a00020002005e"
      "10000900000800040000000000140003006f0300006f0300006f03000002000000";
constexpr const char *kFailedReply
    = "400000001c000000080000000b20000002000000030000002000000108000100c000020a08000400000000"
      "0014000300d01a0000600300006003000001000000";
constexpr const char *kMissingReply
    = "3800000002000000090000000b200000feffffff240000001e000100090000000000000002000000030000"
      "000000000008000100c000020b";
// Where the NDA_LLADDR attribute's length lies in the reachable reply.
constexpr std::size_t kLinkAddressLengthOffset = 36;

// Two digits make one byte, so "4c00" gives 0x4c and 0x00. Comparing i + 1 with the size also
// covers an empty string and drops an unpaired last digit; a pair such as "zz" makes std::stoul
// throw.
std::vector<std::uint8_t> fromHex(const std::string &hex)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

struct Outcome
{
    pf::NetlinkSocket::ReplyScan scan;
    std::vector<pf::NetlinkNeighbour> neighbours;
};

// The callback fills the local outcome by reference, so it has to run before scanReplies returns.
// A message that parseNeighbour cannot read leaves no entry, yet the scan's own result is still
// kept.
Outcome scan(const std::vector<std::uint8_t> &bytes, std::uint32_t sequence,
             std::uint32_t portId = kPortId)
{
    Outcome outcome;
    outcome.scan = pf::NetlinkSocket::scanReplies(
        bytes, sequence, portId, false, [&](const pf::NetlinkParser::Message &reply) {
            if (auto neighbour = pf::NetlinkParser::parseNeighbour(reply))
                outcome.neighbours.push_back(*neighbour);
        });
    return outcome;
}

} // namespace

TEST(MacFinder, NeighbourRepliesAreMatchedAndRead)
{
    auto truncated = fromHex(kReachableReply);
    // The attribute's length grows from 10 to 64, though only 40 of the message's 76 bytes remain
    // from this offset. Its row expects the scan to finish without an error and without a MAC
    // address.
    truncated[kLinkAddressLengthOffset] = 0x40;
    const struct
    {
        const char *name;
        std::vector<std::uint8_t> bytes;
        std::uint32_t sequence;
        std::uint32_t portId;
        bool finished;
        int failure;
        std::optional<std::string> mac;
    } cases[] = {
        {"reachable", fromHex(kReachableReply), 7, kPortId, true, 0, "02:00:5e:10:00:09"},
        {"failed entry", fromHex(kFailedReply), 8, kPortId, true, 0, std::nullopt},
        {"other sequence", fromHex(kReachableReply), 8, kPortId, false, 0, std::nullopt},
        {"other port id", fromHex(kReachableReply), 7, kPortId + 1, false, 0, std::nullopt},
        {"no entry", fromHex(kMissingReply), 9, kPortId, true, ENOENT, std::nullopt},
        {"truncated attribute", truncated, 7, kPortId, true, 0, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = scan(c.bytes, c.sequence, c.portId);
        EXPECT_EQ(outcome.scan.finished, c.finished);
        EXPECT_EQ(outcome.scan.failure, c.failure);
        // Stays empty both when no reply matched and when an entry gave no usable address. The
        // finished flag tells these apart: a reply numbered 7 leaves a scan for 8 unfinished,
        // while the failed entry finishes its scan.
        std::optional<std::string> mac;
        if (!outcome.neighbours.empty())
            mac = MacFinder::macFromNeighbour(outcome.neighbours.front());
        EXPECT_EQ(mac, c.mac);
    }
    const Outcome reachable = scan(fromHex(kReachableReply), 7);
    ASSERT_EQ(reachable.neighbours.size(), 1u);
    EXPECT_EQ(reachable.neighbours[0].index, 3);
    EXPECT_EQ(reachable.neighbours[0].destination, (std::vector<std::uint8_t> {192, 0, 2, 9}));
}

TEST(MacFinder, OnlyVouchedSixByteAddressesCount)
{
    // The state rows share this address, so there the state alone decides. The address rows all
    // use NUD_REACHABLE, so there only the bytes do: six of them, not all zero.
    const std::vector<std::uint8_t> mac {0xa4, 0x83, 0xe7, 0x01, 0x02, 0x03};
    const struct
    {
        const char *name;
        std::uint16_t state;
        std::vector<std::uint8_t> address;
        bool found;
    } cases[] = {
        {"reachable", NUD_REACHABLE, mac, true},
        {"stale", NUD_STALE, mac, true},
        {"delay", NUD_DELAY, mac, true},
        {"probe", NUD_PROBE, mac, true},
        {"permanent", NUD_PERMANENT, mac, true},
        {"incomplete", NUD_INCOMPLETE, mac, false},
        {"failed", NUD_FAILED, mac, false},
        {"no arp", NUD_NOARP, mac, false},
        {"no address", NUD_REACHABLE, {}, false},
        {"zero address", NUD_REACHABLE, std::vector<std::uint8_t>(6, 0), false},
        {"4-byte address", NUD_REACHABLE, {192, 0, 2, 1}, false},
        {"20-byte address", NUD_REACHABLE, std::vector<std::uint8_t>(20, 0x11), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pf::NetlinkNeighbour neighbour;
        neighbour.family = AF_INET;
        neighbour.state = c.state;
        neighbour.linkAddress = c.address;
        const auto text = MacFinder::macFromNeighbour(neighbour);
        EXPECT_EQ(text, c.found ? std::optional<std::string>("a4:83:e7:01:02:03") : std::nullopt);
    }
    EXPECT_EQ(MacFinder::ip2mac("not an address"), std::nullopt);
}

// Nine, seven and six hex digits can each form a key, and the longest one present wins.
// 70:B3:D5:F2:F0:01 matches the nine digits 70-B3-D5-F2-F, while 70:B3:D5:F3:00:01 differs in the
// eighth digit and falls back to 70-B3-D5. The case of the digits in the address does not matter.
TEST(MacFinder, VendorIsTheLongestPrefixPresent)
{
    const BrandDictionary brands {
        {"A4-83-E7", "Apple"},
        {"70-B3-D5", "IEEE Registration Authority"},
        {"70-B3-D5-F2-F", "TELEPLATFORMS"},
        {"00-55-DA", "IEEE Registration Authority"},
        {"00-55-DA-5", "Nanoleaf"},
    };
    const struct
    {
        const char *mac;
        std::optional<std::string> brand;
    } cases[] = {
        {"A4:83:E7:01:02:03", "Apple"},
        {"a4:83:e7:01:02:03", "Apple"},
        {"70:B3:D5:F2:F0:01", "TELEPLATFORMS"},
        {"70:B3:D5:F3:00:01", "IEEE Registration Authority"},
        {"00:55:DA:50:00:01", "Nanoleaf"},
        {"00:55:DA:60:00:01", "IEEE Registration Authority"},
        {"02:00:00:00:00:01", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mac);
        EXPECT_EQ(MACOperation::brandForMac(brands, c.mac), c.brand);
    }
}
