/*
 * Checks the ICMP echo engine without sending anything on the network. Packets it builds are
 * judged by a separately written checksum, and replies made up by hand are given to its
 * validation. Two recording delegates capture what it reports: one for failed sends, which need no
 * start, the other for a failed start, which needs the main loop to run. No test expects an engine
 * to get as far as a working socket.
 */
#include <LanScan/LNEchoPing.h>

#include <pf/HostResolver.h>
#include <pf/testing/RunLoopTesting.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <netinet/in.h>

using pf::Data;

namespace {

// An independent RFC 1071 sum over big-endian words.
std::uint16_t referenceChecksum(const Data &bytes, std::size_t from = 0)
{
    // An odd last byte counts as the high half of a word padded with zero, so {0x01} sums to
    // 0x0100 and gives 0xfeff.
    std::uint32_t sum = 0;
    for (std::size_t i = from; i < bytes.size(); i += 2)
        sum += (std::uint32_t(bytes[i]) << 8) | (i + 1 < bytes.size() ? bytes[i + 1] : 0);
    // Carries are added back in until none is left: ff ff ff sums to 0xffff + 0xff00 = 0x1feff,
    // folds to 0xff00, and its complement is 0x00ff.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// An echo reply inside an IPv4 header of the given length, checksum right.
Data reply(std::uint16_t identifier, std::uint16_t sequence, std::size_t headerLength = 20,
           std::uint8_t type = 0)
{
    Data packet(headerLength, 0);
    // Version 4 in the high half, the header length in 4-byte words in the low half: 20 bytes give
    // 0x45, 24 give 0x46.
    packet[0] = std::uint8_t(0x40 | (headerLength / 4));
    packet[9] = IPPROTO_ICMP;
    const Data payload = LNEchoPing::defaultPayload(sequence);
    Data icmp {type,
               0,
               0,
               0,
               std::uint8_t(identifier >> 8),
               std::uint8_t(identifier),
               std::uint8_t(sequence >> 8),
               std::uint8_t(sequence)};
    icmp.insert(icmp.end(), payload.begin(), payload.end());
    // Summed while the two checksum bytes are still zero, as the receiver's check requires, then
    // stored high byte first.
    const std::uint16_t sum = referenceChecksum(icmp);
    icmp[2] = std::uint8_t(sum >> 8);
    icmp[3] = std::uint8_t(sum);
    packet.insert(packet.end(), icmp.begin(), icmp.end());
    return packet;
}

// Keeps each failed packet beside its error code, at the same index in both lists, so that a test
// can read the sequence number out of the packet.
class SendRecorder : public LNEchoPingDelegate
{
public:
    std::vector<Data> failedPackets;
    std::vector<long> errorCodes;
    void echoPingDidFailToSendPacket(LNEchoPing &, const Data &packet,
                                     const pf::Error &error) override
    {
        failedPackets.push_back(packet);
        errorCodes.push_back(error.code());
    }
};

class FailureRecorder : public LNEchoPingDelegate
{
public:
    // Empty until a failure arrives, which is what the test waits for.
    std::optional<pf::Error> error;
    bool started = false;
    void echoPingDidStartWithAddress(LNEchoPing &, const Data &) override { started = true; }
    void echoPingDidFailWithError(LNEchoPing &, const pf::Error &failure) override
    {
        error = failure;
    }
};

} // namespace

// A host the sweep cannot ping fails with a reason a person can read. Only
// numeric addresses are resolved, so nothing here asks a name server.
TEST(LNEchoPing, HostsThatCannotBePingedFailWithAReadableReason)
{
    const struct
    {
        const char *host;
        long code;
        std::string description;
    } cases[] = {
        {"nosuch.test", pf::kCFHostErrorUnknown,
         "Cannot find the host \u201cnosuch.test\u201d: Name or service not known."},
        {"::1", pf::kCFHostErrorHostNotFound,
         "Cannot find the host \u201c::1\u201d: it has no IPv4 address."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        auto engine = LNEchoPing::echoPingWithHostName(c.host);
        auto recorder = std::make_shared<FailureRecorder>();
        engine->setDelegate(recorder);
        engine->start();
        // The failure is reported through the main loop. ASSERT stops here on a timeout, because
        // the lines below read the error.
        ASSERT_TRUE(pf::runMainLoopUntil([&] { return recorder->error.has_value(); }, 10.0));
        EXPECT_FALSE(recorder->started);
        EXPECT_EQ(recorder->error->domain(), pf::kCFErrorDomainCFNetwork);
        EXPECT_EQ(recorder->error->code(), c.code);
        EXPECT_EQ(recorder->error->localizedDescription(), c.description);
    }
}

TEST(LNEchoPing, RequestBytesAndPayload)
{
    auto engine = LNEchoPing::echoPingWithHostName("192.0.2.1");
    EXPECT_NE(engine->identifier(), 0);
    const Data packet = engine->pingPacketWithData(std::nullopt);
    // 8 bytes of ICMP header and 56 of payload: 26 spaces and a text of 30 characters.
    ASSERT_EQ(packet.size(), 64u);
    EXPECT_EQ(packet[0], 8);
    EXPECT_EQ(packet[1], 0);
    EXPECT_EQ((packet[4] << 8) | packet[5], engine->identifier());
    EXPECT_EQ((packet[6] << 8) | packet[7], 0);
    // A sum over bytes that already hold their right checksum comes to 0xffff, whose complement is
    // 0. The same check works for the odd packet of 11 bytes below.
    EXPECT_EQ(referenceChecksum(packet), 0) << "the stored checksum sums the packet to zero";
    const std::string payload(packet.begin() + 8, packet.end());
    EXPECT_EQ(payload, std::string(26, ' ') + "99 bottles of beer on the wall");

    // The count in the text runs down from 99 as the sequence number rises and starts over after
    // 100 numbers: 0 and 100 both say 99, 5 says 94.
    EXPECT_EQ(LNEchoPing::defaultPayload(100), LNEchoPing::defaultPayload(0));
    const Data five = LNEchoPing::defaultPayload(5);
    EXPECT_EQ(std::string(five.begin(), five.end()),
              std::string(26, ' ') + "94 bottles of beer on the wall");

    const Data custom {1, 2, 3};
    const Data small = engine->pingPacketWithData(custom);
    ASSERT_EQ(small.size(), 11u);
    EXPECT_EQ(referenceChecksum(small), 0) << "odd length: the last byte is padded";
}

TEST(LNEchoPing, ChecksumOfOddAndEvenLengths)
{
    // Lengths 0, 1, 4, 3 and 9: the odd ones need the padding byte, and ff ff ff also needs a
    // carry folded back.
    const Data cases[] = {
        {},
        {0x01},
        {0x45, 0x00, 0x00, 0x1c},
        {0xff, 0xff, 0xff},
        {0x08, 0x00, 0x00, 0x00, 0x12, 0x34, 0x00, 0x01, 0xab},
    };
    for (const Data &bytes : cases) {
        SCOPED_TRACE(bytes.size());
        EXPECT_EQ(LNEchoPing::checksum(bytes.data(), bytes.size()), referenceChecksum(bytes));
    }
}

TEST(LNEchoPing, SequenceNumbersWrapAndSendsWithoutSocketFail)
{
    auto engine = LNEchoPing::echoPingWithHostName("192.0.2.1");
    auto recorder = std::make_shared<SendRecorder>();
    engine->setDelegate(recorder);
    engine->setNextSequenceNumber(65535);
    // The engine was never started and has no socket, so the send fails with EBADF before it
    // returns. It still uses up its sequence number, and 65535 is followed by 0.
    engine->sendPingWithData(std::nullopt);
    EXPECT_EQ(engine->nextSequenceNumber(), 0);
    engine->sendPingWithData(std::nullopt);
    EXPECT_EQ(engine->nextSequenceNumber(), 1);
    ASSERT_EQ(recorder->errorCodes.size(), 2u);
    EXPECT_EQ(recorder->errorCodes[0], EBADF);
    EXPECT_EQ((recorder->failedPackets[0][6] << 8) | recorder->failedPackets[0][7], 65535);
    EXPECT_EQ((recorder->failedPackets[1][6] << 8) | recorder->failedPackets[1][7], 0);
}

TEST(LNEchoPing, ReplyValidation)
{
    auto engine = LNEchoPing::echoPingWithHostName("192.0.2.1");
    const std::uint16_t id = engine->identifier();
    // Makes 0, 1 and 2 the numbers already sent, so a reply numbered 3 answers nothing.
    engine->setNextSequenceNumber(3);
    Data badChecksum = reply(id, 1);
    // One flipped payload bit leaves the header fields right, so only the checksum can give this
    // packet away.
    badChecksum.back() ^= 0x01;
    Data shortHeader = reply(id, 1);
    // 20 bytes of IP header and 7 more, one short of a whole ICMP header.
    shortHeader.resize(27);
    Data longHeaderCut(60, 0);
    longHeaderCut[0] = 0x4f; // 60 bytes of header, nothing after it
    const struct
    {
        const char *name;
        Data packet;
        bool valid;
    } cases[] = {
        {"reply", reply(id, 2), true},
        {"first sequence", reply(id, 0), true},
        {"options in the IP header", reply(id, 1, 24), true},
        {"sequence not yet sent", reply(id, 3), false},
        {"other identifier", reply(std::uint16_t(id + 1), 1), false},
        {"echo request", reply(id, 1, 20, 8), false},
        {"bad checksum", badChecksum, false},
        {"27 bytes", shortHeader, false},
        {"header leaves no room", longHeaderCut, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(engine->isValidPingResponsePacket(c.packet), c.valid);
    }
    // The offset follows the length stated in the packet, not a fixed 20 bytes.
    EXPECT_EQ(LNEchoPing::icmpHeaderOffsetInPacket(reply(id, 1, 24)), 24u);
    EXPECT_EQ(LNEchoPing::icmpHeaderOffsetInPacket(shortHeader), std::nullopt);
    EXPECT_EQ(LNEchoPing::icmpHeaderOffsetInPacket(longHeaderCut), std::nullopt);
}

TEST(LNEchoPing, EnginesNeverShareAnIdentifier)
{
    std::vector<std::shared_ptr<LNEchoPing>> engines;
    std::set<std::uint16_t> identifiers;
    // All 2,000 engines stay alive in the vector, so their identifiers must differ at the same
    // time. Picking 16-bit numbers at random without a check would give about 30 clashes here
    // (1,999,000 pairs over 65,535 values).
    for (int i = 0; i < 2000; ++i) {
        engines.push_back(LNEchoPing::echoPingWithHostName("192.0.2.1"));
        EXPECT_NE(engines.back()->identifier(), 0);
        identifiers.insert(engines.back()->identifier());
    }
    EXPECT_EQ(identifiers.size(), engines.size());
}
