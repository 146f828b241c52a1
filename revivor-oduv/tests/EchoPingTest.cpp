/*
 * Tests EchoPing at three levels: packets built and checked byte by byte with no socket open, the
 * engine's reading and failing over a Unix socket pair, and live echoes over loopback inside a
 * PingSandbox. An engine works asynchronously, so a test starts it, turns the run loop until a
 * Recorder, its delegate, holds the awaited report, and then compares what was recorded. The live
 * tests are skipped with a reason when the sandbox cannot be had. A clock_gettime defined here
 * shifts the date for the whole process by g_dateOffset, which must be back at 0 when a test ends.
 */
#include <Kestrane/EchoPing.h>

#include <pf/HostResolver.h>
#include <pf/IcmpSocket.h>
#include <pf/testing/PingSandbox.h>

#include "PingTestSupport.h"
#include <pf/testing/RunLoopTesting.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <ctime>

using pf::Data;
using pf::testing::PingSandbox;

namespace {

// Seconds by which this process's date is set off: the date can be set back
// or forward while a request is out without touching the machine's clock.
std::atomic<long> g_dateOffset {0};

} // namespace

// Every reading of the date in the process (the engine's, the library's)
// comes through here; the kernel's time stamps on replies do not.
extern "C" int clock_gettime(clockid_t clock, timespec *time)
{
    // The system call is made directly, because a call to clock_gettime would come back to this
    // very function without end.
    const int result = static_cast<int>(::syscall(SYS_clock_gettime, clock, time));
    // Only the real-time clock is moved; a monotonic reading keeps its pace. After a failed call
    // the structure may not have been filled in, so it is left alone.
    if (result == 0 && clock == CLOCK_REALTIME)
        time->tv_sec += g_dateOffset.load();
    return result;
}

namespace {

// An independent RFC 1071 checksum over big-endian words, to check the
// engine's against.
std::uint16_t referenceChecksum(const std::uint8_t *bytes, std::size_t length)
{
    // 32 bits hold the carries of the 16-bit additions until they are folded in below. 0x0001 +
    // 0xf203 + 0xf4f5 + 0xf6f7 gives 0x2ddf0, folded 0xddf2, and the complement is 0x220d.
    std::uint32_t sum = 0;
    // The bound is written as i + 1 < length because length - 1 would wrap around to a huge number
    // for an empty input.
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += (std::uint32_t(bytes[i]) << 8) | bytes[i + 1];
    // A last odd byte is the high half of a word whose low half is zero.
    if (length % 2)
        sum += std::uint32_t(bytes[length - 1]) << 8;
    // Folding can itself carry, hence a loop: 0x1ffff becomes 0x10000 and only then 0x0001.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    // Over a message that already holds its right checksum the sum is 0xffff, so 0 comes out here;
    // RequestLayout relies on that.
    return static_cast<std::uint16_t>(~sum);
}

// Sums everything from offset to the end and stores the result, high byte first, in the third and
// fourth byte from offset. The packet must reach at least four bytes past offset, which is the IP
// header's length for a datagram and 0 for a bare ICMP message.
void putChecksum(Data &packet, std::size_t offset)
{
    // The field lies within the bytes summed, so it has to count as zero while the sum is taken.
    packet[offset + 2] = packet[offset + 3] = 0;
    const std::uint16_t sum = referenceChecksum(packet.data() + offset, packet.size() - offset);
    packet[offset + 2] = std::uint8_t(sum >> 8);
    packet[offset + 3] = std::uint8_t(sum & 0xff);
}

// An IPv4 datagram carrying the message, with its ICMP checksum right.
Data ipv4Datagram(Data message, std::size_t headerLength = 20)
{
    // Bytes not set below stay zero, among them the options of a header longer than 20 bytes and
    // the IP header's own checksum.
    Data datagram(headerLength, 0);
    // Version 4 goes in the high half and the length in 32-bit words in the low half: 20 bytes
    // give 0x45, 24 give 0x46. The length must therefore be a multiple of 4 and at most 60.
    datagram[0] = std::uint8_t(0x40 | (headerLength / 4));
    const std::size_t total = headerLength + message.size();
    // The total length in network byte order: a 20-byte header with an 8-byte message gives 0x00,
    // 0x1c.
    datagram[2] = std::uint8_t(total >> 8);
    datagram[3] = std::uint8_t(total & 0xff);
    datagram[8] = 64;
    datagram[9] = IPPROTO_ICMP;
    datagram[12] = 127;
    datagram[15] = 1;
    datagram[16] = 127;
    datagram[19] = 1;
    datagram.insert(datagram.end(), message.begin(), message.end());
    // Comes after the insertion, since the checksum runs over the payload as well, and replaces
    // whatever checksum the message brought along.
    putChecksum(datagram, headerLength);
    return datagram;
}

// Gives the address without port or scope, so fe80::1%lk0 would read fe80::1. An empty address, or
// a family other than IPv4 and IPv6, gives an empty string.
std::string addressText(const Data &address)
{
    sockaddr_storage storage {};
    // The copy goes into a sockaddr_storage because that is aligned for every socket address type,
    // which plain bytes need not be. The bound keeps an oversized address from running past its
    // end; a short one leaves zeros behind it.
    std::memcpy(&storage, address.data(), std::min(address.size(), sizeof storage));
    char text[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in &>(storage).sin_addr, text, sizeof text);
    else if (storage.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 &>(storage).sin6_addr, text,
                    sizeof text);
    return text;
}

// Keeps every report of an engine.
class Recorder : public EchoPingDelegate
{
public:
    // The packet starts at the ICMP header, any IP header having been taken off, and the address
    // is the one the reply came from.
    struct Reply
    {
        Data packet;
        std::uint16_t sequenceNumber;
        Data address;
        pf::Date date;
    };
    // Entries stand in the order of sending; the live echo test pairs entry i with entry i of the
    // replies.
    struct Sent
    {
        Data packet;
        std::uint16_t sequenceNumber;
        pf::Date date;
    };
    // Keeps the packet as well, so that a test can look at a request that never got out.
    struct SendFailure
    {
        Data packet;
        std::uint16_t sequenceNumber;
        pf::Error error;
    };

    // Empty until a start is reported. A test that starts the same engine twice has to reset it in
    // between, or the second wait would end at once.
    std::optional<Data> startedAddress;
    // Set when the engine gives up as a whole; a request that could not be sent goes to
    // sendFailures instead and leaves this empty.
    std::optional<pf::Error> failure;
    std::vector<Sent> sent;
    std::vector<SendFailure> sendFailures;
    std::vector<Reply> replies;
    // Packets that did not pass validation, as they were read: from a raw IPv4 socket, with the IP
    // header still in front.
    std::vector<Data> unexpected;

    void didStartWithAddress(EchoPing &, const Data &address) override { startedAddress = address; }
    void didFailWithError(EchoPing &echoPing, const pf::Error &error) override
    {
        // The engine has stopped itself before it says so.
        EXPECT_EQ(echoPing.socket(), nullptr);
        EXPECT_EQ(echoPing.host(), nullptr);
        EXPECT_FALSE(echoPing.hostAddress());
        failure = error;
    }
    void didSendPacket(EchoPing &, const Data &packet, std::uint16_t sequenceNumber,
                       pf::Date date) override
    {
        sent.push_back({packet, sequenceNumber, date});
    }
    void didFailToSendPacket(EchoPing &, const Data &packet, std::uint16_t sequenceNumber,
                             const pf::Error &error) override
    {
        sendFailures.push_back({packet, sequenceNumber, error});
    }
    void didReceivePingResponsePacket(EchoPing &, const Data &packet, std::uint16_t sequenceNumber,
                                      const Data &address, pf::Date date) override
    {
        replies.push_back({packet, sequenceNumber, address, date});
    }
    void didReceiveUnexpectedPacket(EchoPing &, const Data &packet, const Data &, pf::Date) override
    {
        unexpected.push_back(packet);
    }
};

// The tests hold the recorder in a shared pointer declared before the engine, so it outlives the
// engine that reports to it.
std::shared_ptr<EchoPing> makeEngine(const std::string &host,
                                     const std::shared_ptr<Recorder> &recorder)
{
    auto engine = std::make_shared<EchoPing>(host);
    engine->setDelegate(recorder);
    return engine;
}

// Finds the number wherever it stands, so the restart test does not depend on the order in which
// replies arrive.
bool hasReplyFor(const Recorder &recorder, std::uint16_t sequenceNumber)
{
    for (const auto &reply : recorder.replies) {
        if (reply.sequenceNumber == sequenceNumber)
            return true;
    }
    return false;
}

} // namespace

// ---- Building and checking packets, byte by byte ----

TEST(EchoPingPackets, InternetChecksumFollowsRfc1071)
{
    // The odd row worked through: 0x12, 0x34, 0x56 sums as 0x1234 + 0x5600 = 0x6834, whose
    // complement is 0x97cb.
    const struct
    {
        Data bytes;
        Data expected; // the two bytes as stored
    } cases[] = {
        {{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}, {0x22, 0x0d}}, // RFC 1071's example
        {{}, {0xff, 0xff}},
        {{0x01}, {0xfe, 0xff}}, // an odd byte counts as the high byte of a padded word
        {{0x12, 0x34, 0x56}, {0x97, 0xcb}},
        {{0xff, 0xff}, {0x00, 0x00}},
        {{0xff, 0xff, 0xff, 0xff, 0x00, 0x02}, {0xff, 0xfd}}, // carries fold back in
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        // The result is laid out in memory as it goes into a packet. The stored bytes are compared
        // rather than the number, which would differ with the machine's byte order.
        const std::uint16_t sum = EchoPing::internetChecksum(c.bytes.data(), c.bytes.size());
        Data stored(2);
        std::memcpy(stored.data(), &sum, 2);
        EXPECT_EQ(stored, c.expected);
    }
}

// Building a packet does not use up a number: the third one made from this engine still carries
// the default payload for 0x1234.
TEST(EchoPingPackets, RequestLayout)
{
    EchoPing engine("127.0.0.1");
    engine.setNextSequenceNumber(0x1234);
    const std::uint16_t id = engine.identifier();

    // The last argument asks for the checksum to be worked out. The 8-byte header and 3 bytes of
    // payload make 11, an odd length, so the padding of the last word is covered too.
    const Data v4 = engine.pingPacketWithType(8, Data {1, 2, 3}, true);
    ASSERT_EQ(v4.size(), 11u); // a size that is not a multiple of 4
    EXPECT_EQ(v4[0], 8);
    EXPECT_EQ(v4[1], 0);
    // Identifier and number go out high byte first, whatever the machine's own order.
    EXPECT_EQ(v4[4], id >> 8);
    EXPECT_EQ(v4[5], id & 0xff);
    EXPECT_EQ(v4[6], 0x12);
    EXPECT_EQ(v4[7], 0x34);
    EXPECT_EQ(Data(v4.begin() + 8, v4.end()), (Data {1, 2, 3}));
    EXPECT_EQ(referenceChecksum(v4.data(), v4.size()), 0) << "checksum makes the sum vanish";

    // An ICMPv6 checksum also covers the source and destination addresses, which are not part of
    // this message, so the field is left at zero.
    const Data v6 = engine.pingPacketWithType(128, Data {9}, false);
    ASSERT_EQ(v6.size(), 9u);
    EXPECT_EQ(v6[0], 128);
    EXPECT_EQ(v6[2], 0);
    EXPECT_EQ(v6[3], 0) << "the kernel fills in the ICMPv6 checksum";

    // Without a payload of its own the request gets the 56-byte default text, which makes 64 bytes
    // with the header.
    const Data defaulted = engine.pingPacketWithType(8, std::nullopt, true);
    EXPECT_EQ(defaulted.size(), 64u);
    EXPECT_EQ(Data(defaulted.begin() + 8, defaulted.end()), EchoPing::defaultPayload(0x1234));
}

// The number shown is 99 less the remainder of the sequence number divided by 100: 4660 leaves 60,
// hence 39, and 65535 leaves 35, hence 64.
TEST(EchoPingPackets, DefaultPayloadCountsBottlesDown)
{
    const struct
    {
        std::uint16_t sequenceNumber;
        const char *number;
    } cases[] = {{0, "99"}, {1, "98"}, {99, "0"}, {100, "99"}, {4660, "39"}, {65535, "64"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sequenceNumber);
        const std::string text = pf::stringFromData(EchoPing::defaultPayload(c.sequenceNumber));
        const std::string number = c.number;
        EXPECT_EQ(text,
                  std::string(28 - number.size(), ' ') + number + " bottles of beer on the wall");
        // The number is padded on the left to 28 columns and the fixed text takes another 28, so
        // the length does not change with the count of digits.
        EXPECT_EQ(text.size(), 56u);
    }
}

// The offset is four times the low half of the first byte, provided that the version is 4, the
// protocol is ICMP and at least the 8 bytes of an ICMP header follow. Each bad packet except the
// empty one alters the good one in a single point, so that each condition is tried alone.
TEST(EchoPingPackets, IcmpHeaderOffsetInIPv4Packet)
{
    const Data reply = ipv4Datagram(echoMessage(0, 1, 1, 0)); // exactly 28 bytes
    Data withOptions = ipv4Datagram(echoMessage(0, 1, 1, 0), 24);
    Data notIPv4 = reply;
    // The low half still says 20 bytes, so the version alone is wrong.
    notIPv4[0] = 0x65;
    Data notIcmp = reply;
    notIcmp[9] = IPPROTO_UDP;
    Data headerTooLong = reply;
    headerTooLong[0] = 0x46; // 24 header bytes leave only 4 of ICMP
    // 28 bytes, 20 of IP and 8 of ICMP, are the least that can be accepted; this is one short.
    const Data truncated(reply.begin(), reply.end() - 1);
    Data headerTooShort = reply;
    headerTooShort[0] = 0x44; // 16 bytes: less than an IPv4 header's fixed part
    Data headerEmpty = reply;
    // Taken at its word, a length of 0 would place the ICMP header at the very start of the
    // datagram.
    headerEmpty[0] = 0x40;

    const struct
    {
        const char *name;
        Data packet;
        std::size_t offset;
    } cases[] = {
        {"plain header", reply, 20},
        {"header with options", withOptions, 24},
        {"IP version 6", notIPv4, EchoPing::kNotFound},
        {"UDP", notIcmp, EchoPing::kNotFound},
        {"no room for the ICMP header", headerTooLong, EchoPing::kNotFound},
        {"27 bytes", truncated, EchoPing::kNotFound},
        {"header length 16", headerTooShort, EchoPing::kNotFound},
        {"header length 0", headerEmpty, EchoPing::kNotFound},
        {"empty", {}, EchoPing::kNotFound},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EchoPing::icmpHeaderOffsetInIPv4Packet(c.packet), c.offset);
    }
    // The mark for "not found" is the largest long, not the largest size_t, and callers may
    // compare against it as such.
    EXPECT_EQ(EchoPing::kNotFound, std::size_t(std::numeric_limits<long>::max()));
}

// Replies as the kernel of a raw socket hands them over; many of these the
// kernel would drop before they reach a datagram socket.
TEST(EchoPingPackets, IPv4ReplyValidation)
{
    EchoPing engine("127.0.0.1");
    // The numbering has not wrapped, so 0 to 9 count as sent and 10 is the first number that does
    // not.
    engine.setNextSequenceNumber(10);
    const std::uint16_t id = engine.identifier();
    auto reply = [&](std::uint8_t type, std::uint16_t identifier, std::uint16_t sequence,
                     std::uint8_t code = 0) {
        // ipv4Datagram gives each message a right checksum, so a row with a wrong type, code,
        // identifier or number is refused for that reason alone.
        return ipv4Datagram(echoMessage(type, identifier, sequence, 16, code));
    };
    Data badChecksum = reply(0, id, 3);
    // Byte 22 is the high byte of the checksum: two bytes into the message behind the 20-byte IP
    // header.
    badChecksum[22] ^= 0x01;
    const Data whole = reply(0, id, 3);
    // Seven bytes of ICMP are left, one less than its header needs.
    const Data truncated(whole.begin(), whole.begin() + 27);
    Data badPayload = reply(0, id, 3);
    badPayload.back() ^= 0x80; // the checksum covers the payload too

    const struct
    {
        const char *name;
        Data datagram;
        bool valid;
        std::size_t headerLength;
    } cases[] = {
        {"echo reply", reply(0, id, 3), true, 20},
        {"first number", reply(0, id, 0), true, 20},
        {"latest number", reply(0, id, 9), true, 20},
        {"reply behind IP options", ipv4Datagram(echoMessage(0, id, 3), 28), true, 28},
        {"wrong checksum", badChecksum, false, 0},
        {"payload changed", badPayload, false, 0},
        {"our own request", reply(8, id, 3), false, 0},
        {"destination unreachable", reply(3, id, 3), false, 0},
        {"reply with code 1", reply(0, id, 3, 1), false, 0},
        {"another identifier", reply(0, std::uint16_t(id + 1), 3), false, 0},
        {"number not sent yet", reply(0, id, 10), false, 0},
        {"number far ahead", reply(0, id, 60000), false, 0},
        {"truncated", truncated, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because a valid reply has its IP header cut off in place while the row is still
        // needed for the comparison.
        Data datagram = c.datagram;
        // None of the rows carries this number, so a validator that accepts a reply without
        // storing its number is caught.
        std::uint16_t sequence = 0xffff;
        EXPECT_EQ(engine.validatePing4ResponsePacket(datagram, sequence), c.valid);
        if (c.valid) {
            // What is reported starts at the ICMP header.
            EXPECT_EQ(datagram, Data(c.datagram.begin() + long(c.headerLength), c.datagram.end()));
            // The number stands in bytes 6 and 7 of the ICMP header, high byte first; behind a
            // 28-byte IP header those are bytes 34 and 35 of the datagram.
            EXPECT_EQ(sequence,
                      (c.datagram[c.headerLength + 6] << 8) | c.datagram[c.headerLength + 7]);
        } else {
            EXPECT_EQ(datagram, c.datagram) << "an unexpected packet keeps its IP header";
        }
    }
}

// An IPv6 socket hands over the ICMPv6 message without an IP header, so there is nothing to cut
// off, and 8 bytes are enough for a valid reply. The type must be 129 here, where IPv4 has 0.
TEST(EchoPingPackets, IPv6ReplyValidation)
{
    EchoPing engine("::1");
    engine.setNextSequenceNumber(10);
    const std::uint16_t id = engine.identifier();
    Data wrongChecksum = echoMessage(129, id, 4);
    wrongChecksum[2] = 0xde; // the kernel checked it already

    const struct
    {
        const char *name;
        Data message;
        bool valid;
    } cases[] = {
        {"echo reply", echoMessage(129, id, 4), true},
        {"header only", echoMessage(129, id, 4, 0), true},
        {"checksum not looked at", wrongChecksum, true},
        {"our own request", echoMessage(128, id, 4), false},
        {"reply with code 1", echoMessage(129, id, 4, 16, 1), false},
        {"an IPv4 echo reply type", echoMessage(0, id, 4), false},
        {"another identifier", echoMessage(129, std::uint16_t(id ^ 0x8000), 4), false},
        {"number not sent yet", echoMessage(129, id, 10), false},
        {"7 bytes", Data(7, 0), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::uint16_t sequence = 0xffff;
        EXPECT_EQ(engine.validatePing6ResponsePacket(c.message, sequence), c.valid);
        if (c.valid) {
            // The valid rows all carry number 4.
            EXPECT_EQ(sequence, 4);
        }
    }
}

// Before the numbering wraps, a number is valid if it is below the next one. Afterwards the
// distance back from the next number, modulo 65536, must be under 120: with next 10, number 65427
// lies 10 - 65427 + 65536 = 119 behind and passes, while 65426 lies 120 behind and fails.
TEST(EchoPingPackets, SequenceNumberWindow)
{
    const struct
    {
        std::uint16_t next;
        bool wrapped;
        std::uint16_t number;
        bool valid;
    } cases[] = {
        {5, false, 0, true},      {5, false, 4, true},     {5, false, 5, false},
        {5, false, 65535, false}, {0, false, 0, false},    {10, true, 9, true},
        {10, true, 65535, true},  {10, true, 65427, true}, // 119 behind
        {10, true, 65426, false}, // 120 behind
        {10, true, 11, false},    {10, true, 10, true}, // 0 behind counts as well
        {200, true, 81, true},    {200, true, 80, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "next " << c.next << (c.wrapped ? " wrapped" : "")
                                        << ", number " << c.number);
        EchoPing engine("127.0.0.1");
        engine.setNextSequenceNumber(c.next);
        // Set by hand here; in use, sending number 65535 sets it, as
        // SendWithoutSocketFailsAndTheNumberingWraps shows.
        engine.setNextSequenceNumberHasWrapped(c.wrapped);
        EXPECT_EQ(engine.validateSequenceNumber(c.number), c.valid);
    }
}

TEST(EchoPingPackets, HostAddressFamilyNeedsAWholeSocketAddress)
{
    // This engine is not started, so its name is not looked up.
    EchoPing engine("x");
    EXPECT_EQ(engine.hostAddressFamily(), AF_UNSPEC);
    engine.setHostAddress(sockaddrBytes("127.0.0.1"));
    EXPECT_EQ(engine.hostAddressFamily(), AF_INET);
    engine.setHostAddress(sockaddrBytes("::1"));
    EXPECT_EQ(engine.hostAddressFamily(), AF_INET6);
    Data shortAddress = sockaddrBytes("127.0.0.1");
    // An IPv4 socket address takes 16 bytes. With 15 the family can still be read, yet the address
    // must not count as one.
    shortAddress.resize(15);
    engine.setHostAddress(shortAddress);
    EXPECT_EQ(engine.hostAddressFamily(), AF_UNSPEC);
}

TEST(EchoPing, IdentifierIsRandomPerEngineAndFixedForItsLife)
{
    // Two of the sixteen draws may well coincide, so the test asks only that they are not all the
    // same.
    std::set<std::uint16_t> identifiers;
    for (int i = 0; i < 16; ++i)
        identifiers.insert(EchoPing("127.0.0.1").identifier());
    EXPECT_GT(identifiers.size(), 1u);
}

// A send without a socket fails, but uses up its number all the same; the
// numbering wraps from 65535 to 0 and remembers that it did.
TEST(EchoPing, SendWithoutSocketFailsAndTheNumberingWraps)
{
    auto recorder = std::make_shared<Recorder>();
    auto engine = makeEngine("127.0.0.1", recorder);
    engine->setNextSequenceNumber(65535);
    // The engine has not been started and has no socket. The failure is reported during the call
    // itself, so no run loop has to turn.
    engine->sendPingWithData(std::nullopt);
    ASSERT_EQ(recorder->sendFailures.size(), 1u);
    const auto &failure = recorder->sendFailures[0];
    EXPECT_EQ(failure.sequenceNumber, 65535);
    EXPECT_EQ(failure.packet.size(), 64u);
    EXPECT_EQ(failure.error.domain(), pf::kPOSIXErrorDomain);
    EXPECT_EQ(failure.error.code(), EBADF);
    EXPECT_EQ(engine->nextSequenceNumber(), 0);
    EXPECT_TRUE(engine->nextSequenceNumberHasWrapped());

    engine->sendPingWithData(Data {7});
    ASSERT_EQ(recorder->sendFailures.size(), 2u);
    EXPECT_EQ(recorder->sendFailures[1].sequenceNumber, 0);
    // The 8-byte header and the single byte of payload.
    EXPECT_EQ(recorder->sendFailures[1].packet.size(), 9u);
    EXPECT_EQ(engine->nextSequenceNumber(), 1);
    // Once set, the mark stays, although the next number is small again.
    EXPECT_TRUE(engine->nextSequenceNumberHasWrapped());
    EXPECT_TRUE(recorder->sent.empty());
}

// ---- The engine's reading and failing, on a socket pair in place of ICMP ----

class EchoPingOnSocketPair : public testing::Test
{
protected:
    // Datagram sockets keep each send a separate read, as ICMP does, and non-blocking ones make a
    // read with nothing waiting return instead of holding up the run loop.
    void SetUp() override
    {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, m_pair), 0);
        m_engine = makeEngine("127.0.0.1", m_recorder);
        // The engine gets m_pair[0], while the test plays the network on m_pair[1]. Adopting it as
        // a raw socket makes the engine expect an IP header in front of each message, which is why
        // the tests deliver whole IPv4 datagrams.
        m_engine->setSocketOpener([this](int family, std::uint16_t, pf::OptError &) {
            m_openedFamily = family;
            return pf::IcmpSocket::adopt(m_pair[0], family, pf::IcmpSocket::Kind::Raw);
        });
    }
    void TearDown() override
    {
        // The engine goes before the fixture does, as its opener holds a pointer to it. m_pair[0]
        // is not closed here because it was handed to the engine's socket;
        // SocketThatCannotOpenFailsTheStart and StopWhileResolvingMeansNoReport, where the engine
        // does not take it, close it themselves.
        m_engine.reset();
        ::close(m_pair[1]);
    }

    // Brings the engine to the point where it has an address and a socket. The lookup is finished
    // in a later turn of the run loop, so host() is still set right after start() and gone once
    // the address has been reported. A failed ASSERT leaves this helper only, not the test that
    // called it.
    void startEngine()
    {
        m_engine->start();
        EXPECT_NE(m_engine->host(), nullptr) << "resolving";
        ASSERT_TRUE(
            pf::runMainLoopUntil([&] { return m_recorder->startedAddress.has_value(); }, 10.0));
        EXPECT_EQ(m_openedFamily, AF_INET);
        EXPECT_EQ(m_engine->host(), nullptr);
        EXPECT_EQ(addressText(*m_recorder->startedAddress), "127.0.0.1");
        EXPECT_EQ(m_engine->hostAddress(), m_recorder->startedAddress);
    }

    // Each call makes one datagram for the engine to read. Empty data is sent too, as a message of
    // length zero.
    void deliver(const Data &datagram)
    {
        ASSERT_EQ(::send(m_pair[1], datagram.data(), datagram.size(), 0), ssize_t(datagram.size()));
    }

    int m_pair[2] = {-1, -1};
    // Stays 0 until the opener is called, which tells a test whether the engine got as far as
    // asking for a socket.
    int m_openedFamily = 0;
    std::shared_ptr<Recorder> m_recorder = std::make_shared<Recorder>();
    std::shared_ptr<EchoPing> m_engine;
};

TEST_F(EchoPingOnSocketPair, EveryReadDatagramIsValidatedAndReported)
{
    startEngine();
    // Numbers 0 to 4 now count as sent though nothing has gone out, so replies to them can be made
    // up.
    m_engine->setNextSequenceNumber(5);
    const std::uint16_t id = m_engine->identifier();
    const Data good = ipv4Datagram(echoMessage(0, id, 2));
    Data corrupt = ipv4Datagram(echoMessage(0, id, 3));
    // The checksum was right until this bit was flipped, so it is the only thing wrong with the
    // datagram.
    corrupt.back() ^= 1;
    deliver(good);
    deliver(corrupt);
    deliver(ipv4Datagram(echoMessage(0, std::uint16_t(id + 1), 3)));
    // The wait counts both lists together, so a datagram put in the wrong one fails a check below
    // instead of running into the time limit.
    ASSERT_TRUE(pf::runMainLoopUntil(
        [&] { return m_recorder->replies.size() + m_recorder->unexpected.size() == 3; }, 10.0));

    ASSERT_EQ(m_recorder->replies.size(), 1u);
    EXPECT_EQ(m_recorder->replies[0].sequenceNumber, 2);
    EXPECT_EQ(m_recorder->replies[0].packet, Data(good.begin() + 20, good.end()));
    ASSERT_EQ(m_recorder->unexpected.size(), 2u);
    // Datagrams are read in the order delivered, so the corrupt one stands before the one with the
    // foreign identifier. It is reported with its IP header.
    EXPECT_EQ(m_recorder->unexpected[0], corrupt);
    EXPECT_FALSE(m_recorder->failure);
}

TEST_F(EchoPingOnSocketPair, SendErrorIsReportedAndTheEngineGoesOn)
{
    startEngine();
    // A socket pair refuses datagrams addressed elsewhere.
    m_engine->sendPingWithData(std::nullopt);
    // The report comes from within the send; the run loop has not turned in between.
    ASSERT_EQ(m_recorder->sendFailures.size(), 1u);
    const pf::Error &error = m_recorder->sendFailures[0].error;
    EXPECT_EQ(error.domain(), pf::kPOSIXErrorDomain);
    EXPECT_NE(error.code(), 0);
    // A failed send leaves the socket open and still uses up number 0.
    EXPECT_NE(m_engine->socket(), nullptr);
    EXPECT_EQ(m_engine->nextSequenceNumber(), 1);
    EXPECT_FALSE(m_recorder->failure);
}

TEST_F(EchoPingOnSocketPair, EmptyReadEndsTheEngineWithEPIPE)
{
    startEngine();
    // A read of zero bytes holds no packet: the engine stops with an error instead of reporting it
    // as unexpected.
    deliver({});
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return m_recorder->failure.has_value(); }, 10.0));
    EXPECT_EQ(m_recorder->failure->domain(), pf::kPOSIXErrorDomain);
    EXPECT_EQ(m_recorder->failure->code(), EPIPE);
    EXPECT_EQ(m_engine->socket(), nullptr);
}

TEST_F(EchoPingOnSocketPair, SocketThatCannotOpenFailsTheStart)
{
    // An opener reports failure by returning no socket and filling in the error, which has to
    // reach the delegate unchanged.
    m_engine->setSocketOpener([](int, std::uint16_t, pf::OptError &error) {
        error = pf::Error::posix(EACCES);
        return std::unique_ptr<pf::IcmpSocket>();
    });
    m_engine->start();
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return m_recorder->failure.has_value(); }, 10.0));
    EXPECT_EQ(*m_recorder->failure, pf::Error::posix(EACCES));
    EXPECT_FALSE(m_recorder->startedAddress);
    ::close(m_pair[0]);
}

// ::ffff:127.0.0.1 names an IPv4 host: ICMPv6 sent to it never leaves, so
// every request would fail to send.
TEST_F(EchoPingOnSocketPair, IPv4MappedAddressIsPingedOverIPv4)
{
    struct Case
    {
        EchoPingAddressStyle style;
        const char *started; // nullptr: the start fails
    };
    const Case cases[] = {{EchoPingAddressStyleAny, "127.0.0.1"},
                          {EchoPingAddressStyleICMPv4, "127.0.0.1"},
                          {EchoPingAddressStyleICMPv6, nullptr}};
    for (const Case &row : cases) {
        SCOPED_TRACE(row.style);
        auto recorder = std::make_shared<Recorder>();
        auto engine = makeEngine("::ffff:127.0.0.1", recorder);
        engine->setAddressStyle(row.style);
        int openedFamily = 0;
        // Each row's engine adopts a duplicate, so that m_pair[0] is still there for the next row
        // whatever becomes of this engine's socket.
        engine->setSocketOpener([&](int family, std::uint16_t, pf::OptError &) {
            openedFamily = family;
            return pf::IcmpSocket::adopt(::dup(m_pair[0]), family, pf::IcmpSocket::Kind::Raw);
        });
        engine->start();
        ASSERT_TRUE(pf::runMainLoopUntil(
            [&] { return recorder->startedAddress.has_value() || recorder->failure.has_value(); },
            10.0));
        if (!row.started) {
            ASSERT_TRUE(recorder->failure);
            EXPECT_EQ(
                recorder->failure->localizedDescription(),
                "\u201c::ffff:127.0.0.1\u201d has no IPv6 address; the Protocol option is set "
                "to IPv6.");
            // The address is refused for its family before a socket is asked for.
            EXPECT_EQ(openedFamily, 0);
            continue;
        }
        ASSERT_TRUE(recorder->startedAddress);
        EXPECT_EQ(addressText(*recorder->startedAddress), row.started);
        EXPECT_EQ(openedFamily, AF_INET);
        // A socket pair takes no IPv4 destination: the send fails, which
        // still shows the request that was built.
        engine->sendPingWithData(std::nullopt);
        // Either outcome will do, as long as there is exactly one; the request is then taken from
        // whichever list holds it.
        ASSERT_EQ(recorder->sent.size() + recorder->sendFailures.size(), 1u);
        const Data &request
            = recorder->sent.empty() ? recorder->sendFailures[0].packet : recorder->sent[0].packet;
        EXPECT_EQ(request[0], 8) << "an ICMPv4 echo request";
    }
}

TEST_F(EchoPingOnSocketPair, StopWhileResolvingMeansNoReport)
{
    // The run loop does not turn between these two calls, so whatever the lookup finds can only
    // come after the stop.
    m_engine->start();
    m_engine->stop();
    // Gives a late result the chance to be reported; none may be.
    pf::runMainLoopFor(0.3);
    EXPECT_FALSE(m_recorder->startedAddress);
    EXPECT_FALSE(m_recorder->failure);
    EXPECT_EQ(m_openedFamily, 0);
    ::close(m_pair[0]);
}

// ---- Live echo over loopback, in a network namespace of the test's own ----

namespace {

// Each path gives the sandbox its unprivilegedPing setting, the body its privileges, and the kind
// of socket the engine must end up with under them.
const LivePingPath kPaths[] = {kDatagramAsUser, kDatagramAsRoot, kRawAsRoot};

// Waits for either outcome, so a failed start shows its description at once instead of running
// into the time limit. The recorder's startedAddress must be empty beforehand. A failed ASSERT
// returns from this helper only; the calling test goes on.
void startAndWait(EchoPing &engine, const Recorder &recorder)
{
    engine.start();
    ASSERT_TRUE(PingSandbox::runCurrentLoopUntil(
        [&] { return recorder.startedAddress || recorder.failure; }, 10.0));
    ASSERT_FALSE(recorder.failure) << recorder.failure->localizedDescription();
}

} // namespace

TEST(EchoPingLive, EchoesOverLoopbackOnEverySocketKind)
{
    for (const LivePingPath &path : kPaths) {
        SCOPED_TRACE(path.name);
        PingSandbox::Options options;
        options.unprivilegedPing = path.unprivilegedPing;
        const std::string whyNot = runInSandbox(
            options,
            [&] {
                for (const char *host : {"127.0.0.1", "::1"}) {
                    SCOPED_TRACE(host);
                    const bool v4 = std::string(host) == "127.0.0.1";
                    auto recorder = std::make_shared<Recorder>();
                    auto engine = makeEngine(host, recorder);
                    startAndWait(*engine, *recorder);
                    ASSERT_NE(engine->socket(), nullptr);
                    EXPECT_EQ(engine->socket()->kind(), path.kind);
                    EXPECT_EQ(addressText(*recorder->startedAddress), host);

                    // The default text, 1 byte and 13 bytes make requests of 64, 9 and 21 bytes.
                    // The two odd lengths have the kernel itself judge how the last byte is padded
                    // in the IPv4 checksum.
                    const std::optional<Data> payloads[]
                        = {std::nullopt, Data {0x5a}, Data(13, 0x33)};
                    for (const auto &payload : payloads)
                        engine->sendPingWithData(payload);
                    // Sends are reported at once, before the run loop turns, so nothing has to be
                    // waited for here.
                    ASSERT_EQ(recorder->sent.size(), 3u);
                    EXPECT_EQ(recorder->sent[0].packet.size(), 64u);
                    EXPECT_EQ(recorder->sent[1].packet.size(), 9u);
                    EXPECT_EQ(recorder->sent[2].packet.size(), 21u);
                    ASSERT_TRUE(PingSandbox::runCurrentLoopUntil(
                        [&] { return recorder->replies.size() >= 3; }, 10.0));
                    for (std::size_t i = 0; i < 3; ++i) {
                        SCOPED_TRACE(i);
                        // Replies are paired with requests by position, and the comparison of
                        // sequence numbers confirms the pairing.
                        const auto &reply = recorder->replies[i];
                        const auto &request = recorder->sent[i];
                        EXPECT_EQ(reply.sequenceNumber, request.sequenceNumber);
                        ASSERT_EQ(reply.packet.size(), request.packet.size());
                        EXPECT_EQ(reply.packet[0], v4 ? 0 : 129);
                        // Bytes 0 to 3 are left out, because a reply has another type than its
                        // request and therefore another checksum.
                        EXPECT_TRUE(std::equal(request.packet.begin() + 4, request.packet.end(),
                                               reply.packet.begin() + 4))
                            << "identifier, number and payload come back";
                        EXPECT_EQ(addressText(reply.address), host);
                        EXPECT_GE(reply.date, request.date);
                        // Loopback answers at once; the bound allows for a
                        // busy machine holding the test up.
                        EXPECT_LT(reply.date.timeIntervalSince(request.date), 5.0);
                    }
                    // Neither kind of socket hands over our own requests.
                    EXPECT_TRUE(recorder->unexpected.empty());
                    EXPECT_FALSE(recorder->failure);
                }
            },
            path.privileges);
        // The text is empty when the body ran. Otherwise the test ends here, and the remaining
        // paths are not tried either.
        if (!whyNot.empty())
            GTEST_SKIP() << whyNot;
    }
}

// A raw socket could see the echo replies of every process on the host; it
// is narrowed to the engine's identifier, so another program's reply, sent
// ahead of ours, never reaches the engine as an unexpected packet.
TEST(EchoPingLive, RawSocketLeavesOtherProcessesRepliesAlone)
{
    // Default options and privileges lead to a raw socket, which the ASSERT on the kind makes sure
    // of; with a datagram socket the test would say nothing about the narrowing.
    const std::string whyNot = runInSandbox({}, [] {
        auto recorder = std::make_shared<Recorder>();
        auto engine = makeEngine("127.0.0.1", recorder);
        startAndWait(*engine, *recorder);
        ASSERT_EQ(engine->socket()->kind(), pf::IcmpSocket::Kind::Raw);

        const int other = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
        ASSERT_GE(other, 0);
        // An echo reply for a neighbouring identifier; the cast turns 65535 + 1 into 0.
        Data message = echoMessage(0, std::uint16_t(engine->identifier() + 1), 0);
        // The kernel sends an ICMPv4 message from a raw socket as it is given, so the checksum has
        // to be put in here.
        putChecksum(message, 0);
        const Data to = sockaddrBytes("127.0.0.1");
        ASSERT_EQ(::sendto(other, message.data(), message.size(), 0,
                           reinterpret_cast<const sockaddr *>(to.data()), socklen_t(to.size())),
                  ssize_t(message.size()));
        ::close(other);
        engine->sendPingWithData(std::nullopt);
        // The other program's reply was sent first, so by the time ours is in, it would have shown
        // up among the unexpected packets.
        ASSERT_TRUE(
            PingSandbox::runCurrentLoopUntil([&] { return recorder->replies.size() == 1; }, 10.0));
        EXPECT_TRUE(recorder->unexpected.empty());
    });
    if (!whyNot.empty())
        GTEST_SKIP() << whyNot;
}

TEST(EchoPingLive, RestartKeepsIdentifierAndNumberingAcrossTheWrap)
{
    PingSandbox::Options options;
    options.unprivilegedPing = true;
    const std::string whyNot = runInSandbox(options, [] {
        auto recorder = std::make_shared<Recorder>();
        auto engine = makeEngine("127.0.0.1", recorder);
        const std::uint16_t id = engine->identifier();
        // The two requests below take 65534 and 65535, which leaves the next number at 0 and the
        // numbering wrapped.
        engine->setNextSequenceNumber(65534);
        startAndWait(*engine, *recorder);
        engine->sendPingWithData(std::nullopt);
        engine->sendPingWithData(std::nullopt);
        EXPECT_TRUE(engine->nextSequenceNumberHasWrapped());
        // Both replies have to be in before stop(), which takes away the socket they arrive on.
        ASSERT_TRUE(
            PingSandbox::runCurrentLoopUntil([&] { return recorder->replies.size() >= 2; }, 10.0));

        engine->stop();
        EXPECT_EQ(engine->socket(), nullptr);
        EXPECT_FALSE(engine->hostAddress());
        // Left in place, the old address would end the wait in startAndWait before the restart is
        // through.
        recorder->startedAddress.reset();
        startAndWait(*engine, *recorder);
        EXPECT_EQ(engine->identifier(), id);
        EXPECT_EQ(engine->nextSequenceNumber(), 0);
        engine->sendPingWithData(std::nullopt);
        ASSERT_TRUE(
            PingSandbox::runCurrentLoopUntil([&] { return recorder->replies.size() >= 3; }, 10.0));
        EXPECT_TRUE(hasReplyFor(*recorder, 65534));
        EXPECT_TRUE(hasReplyFor(*recorder, 65535));
        EXPECT_TRUE(hasReplyFor(*recorder, 0));
        EXPECT_TRUE(recorder->unexpected.empty());
    });
    if (!whyNot.empty())
        GTEST_SKIP() << whyNot;
}

// A link-local host named with its link: the link is taken away and made
// again under the same name (an adapter unplugged and plugged in), which
// gives it another index. The requests go on through the link of that name
// once it is back, as a new run would send them.
TEST(EchoPingLive, ALinkMadeAgainUnderItsNameCarriesTheRequestsOnceBack)
{
    PingSandbox::Options options;
    options.unprivilegedPing = true;
    std::string whyNot;
    // Created directly rather than through runInSandbox, because the test needs the network
    // namespace at hand to change its links while the engine runs.
    const auto sandbox = PingSandbox::create(options, &whyNot);
    if (!sandbox)
        GTEST_SKIP() << "needs a network namespace: " << whyNot;
    const pf::testing::NetworkNamespace &network = sandbox->networkNamespace();
    // Called once before the run and once during it. Deleting lk0 takes its peer lk1 along, so
    // both ends are made anew. With nodad the address can be used at once, without waiting for
    // duplicate address detection. Neither link is given fe80::1, so no reply is awaited and the
    // test goes by the sends alone.
    const auto makeLink = [&] {
        std::string failure;
        EXPECT_TRUE(network.setUp({"link add lk0 type veth peer name lk1", "link set lk1 up",
                                   "link set lk0 up", "addr add fe80::2/64 dev lk0 nodad"},
                                  &failure))
            << failure;
    };
    makeLink();
    // The body deletes and makes links itself, which is why it runs with its privileges kept.
    const bool ran = sandbox->run(
        [&] {
            auto recorder = std::make_shared<Recorder>();
            auto engine = makeEngine("fe80::1%lk0", recorder);
            startAndWait(*engine, *recorder);
            engine->sendPingWithData(std::nullopt);
            ASSERT_EQ(recorder->sent.size(), 1u);

            ASSERT_TRUE(network.ip({"link", "del", "lk0"}));
            engine->sendPingWithData(std::nullopt);
            // With the link gone the request fails but the engine goes on. From here on there is
            // also a failure to quote, which the last message below needs for back().
            ASSERT_EQ(recorder->sendFailures.size(), 1u);

            makeLink();
            // One request every tenth of a second, as the shortest wait of a
            // run, for ten seconds at most.
            for (int tick = 0; tick < 100 && recorder->sent.size() < 2; ++tick) {
                // Requests may go on failing until the new link is found; the loop ends with the
                // first one that goes out.
                engine->sendPingWithData(std::nullopt);
                // The condition never holds, so this simply lets the run loop turn for a tenth of
                // a second.
                PingSandbox::runCurrentLoopUntil([] { return false; }, 0.1);
            }
            EXPECT_EQ(recorder->sent.size(), 2u)
                << "the last of " << recorder->sendFailures.size()
                << " failures: " << recorder->sendFailures.back().error.localizedDescription();
            EXPECT_FALSE(recorder->failure);
        },
        PingSandbox::Privileges::Keep, &whyNot);
    if (!ran)
        GTEST_SKIP() << whyNot;
}

// The date set back or forward between a request and its reply (by hand,
// or by a time service after a suspend) leaves the reply time what the
// network took, rather than negative or an hour long.
TEST(EchoPingLive, ReplyTimesDoNotMoveWhenTheDateIsSet)
{
    PingSandbox::Options options;
    options.unprivilegedPing = true;
    const std::string whyNot = runInSandbox(options, [] {
        for (const long jump : {-3600L, 3600L}) {
            SCOPED_TRACE(jump);
            auto recorder = std::make_shared<Recorder>();
            auto engine = makeEngine("127.0.0.1", recorder);
            // The request is sent with the date off by -jump; clearing the offset then moves the
            // date by jump while the request is out. For jump -3600 the request is dated an hour
            // late, and a plain difference from the kernel's unshifted stamp would be about -3600
            // seconds; for 3600 it would be about +3600.
            g_dateOffset = -jump;
            startAndWait(*engine, *recorder);
            engine->sendPingWithData(std::nullopt);
            // Cleared before the run loop turns, so the engine reads the reply under the changed
            // date.
            g_dateOffset = 0;
            ASSERT_TRUE(
                PingSandbox::runCurrentLoopUntil([&] { return !recorder->replies.empty(); }, 10.0));
            ASSERT_EQ(recorder->sent.size(), 1u);
            const double seconds
                = recorder->replies[0].date.timeIntervalSince(recorder->sent[0].date);
            EXPECT_GE(seconds, 0.0);
            EXPECT_LT(seconds, 5.0);
        }
    });
    // The offset belongs to the whole process, and the tests that follow must find the true date.
    g_dateOffset = 0;
    if (!whyNot.empty())
        GTEST_SKIP() << whyNot;
}

// Identifier 0 binds the datagram socket to port 0, and the kernel then
// puts an identifier of its own choosing on the wire: the engine checks
// replies against that one, keeps it across a restart, and sees every reply.
TEST(EchoPingLive, IdentifierZeroStillGetsItsReplies)
{
    PingSandbox::Options options;
    options.unprivilegedPing = true;
    const std::string whyNot = runInSandbox(
        options,
        [] {
            for (const char *host : {"127.0.0.1", "::1"}) {
                SCOPED_TRACE(host);
                auto recorder = std::make_shared<Recorder>();
                auto engine = makeEngine(host, recorder);
                // The first socket as an engine that drew 0 asks for it; later
                // ones with whatever the engine asks for then.
                auto opened = std::make_shared<int>(0);
                // The counter is shared with the opener and so counts across the restart: the
                // first call asks for 0, each later one passes on the identifier the engine wants.
                engine->setSocketOpener(
                    [opened](int family, std::uint16_t identifier, pf::OptError &error) {
                        return pf::IcmpSocket::open(family, (*opened)++ ? identifier : 0, error);
                    });
                startAndWait(*engine, *recorder);
                ASSERT_EQ(engine->socket()->kind(), pf::IcmpSocket::Kind::Datagram);
                // Read only after the start, when the engine has taken over the identifier that
                // the kernel chose.
                const std::uint16_t wire = engine->identifier();
                EXPECT_EQ(engine->socket()->wireIdentifier(), wire);
                engine->sendPingWithData(std::nullopt);
                engine->sendPingWithData(std::nullopt);
                ASSERT_TRUE(PingSandbox::runCurrentLoopUntil(
                    [&] { return recorder->replies.size() >= 2; }, 10.0));
                // Had the replies been checked against the 0 that was asked for, they would have
                // ended up here.
                EXPECT_TRUE(recorder->unexpected.empty());

                engine->stop();
                recorder->startedAddress.reset();
                startAndWait(*engine, *recorder);
                // The restart asks for the identifier of the first socket, which stop() has given
                // up, and gets it again.
                EXPECT_EQ(engine->identifier(), wire);
                engine->sendPingWithData(std::nullopt);
                ASSERT_TRUE(PingSandbox::runCurrentLoopUntil(
                    [&] { return recorder->replies.size() >= 3; }, 10.0));
                EXPECT_TRUE(recorder->unexpected.empty());
            }
        },
        kDatagramAsUser.privileges);
    if (!whyNot.empty())
        GTEST_SKIP() << whyNot;
}

TEST(EchoPingLive, AnIdentifierAnotherSocketHoldsGivesWayToAFreeOne)
{
    PingSandbox::Options options;
    options.unprivilegedPing = true;
    const std::string whyNot = runInSandbox(
        options,
        [] {
            // Another ping (which shares its identifier) and a LAN sweep
            // (which claims it) hold the identifier the engine drew.
            for (const bool holderClaims : {false, true}) {
                SCOPED_TRACE(holderClaims ? "a claiming holder" : "a sharing holder");
                pf::OptError holderError;
                // Asking for 0 leaves the choice to the kernel, and wireIdentifier() then tells
                // what it chose. The holder stays open to the end of the round, so the identifier
                // remains taken while the engine starts and pings.
                auto holder = holderClaims ? pf::IcmpSocket::openExclusive(AF_INET, 0, holderError)
                                           : pf::IcmpSocket::open(AF_INET, 0, holderError);
                ASSERT_TRUE(holder) << holderError->localizedDescription();
                ASSERT_EQ(holder->kind(), pf::IcmpSocket::Kind::Datagram);
                const std::uint16_t taken = *holder->wireIdentifier();
                auto recorder = std::make_shared<Recorder>();
                auto engine = makeEngine("127.0.0.1", recorder);
                auto asked = std::make_shared<std::vector<std::uint16_t>>();
                engine->setSocketOpener(
                    [asked, taken](int family, std::uint16_t identifier, pf::OptError &error) {
                        // The first request is turned into one for the taken identifier, as if the
                        // engine had drawn it; later ones go through as the engine makes them.
                        asked->push_back(asked->empty() ? taken : identifier);
                        return pf::IcmpSocket::openExclusive(family, asked->back(), error);
                    });
                startAndWait(*engine, *recorder);
                // At least two calls mean that the first was refused and the engine tried again of
                // its own accord.
                ASSERT_GE(asked->size(), 2u);
                EXPECT_NE(engine->identifier(), taken);
                for (int i = 0; i < 3; ++i)
                    engine->sendPingWithData(std::nullopt);
                ASSERT_TRUE(PingSandbox::runCurrentLoopUntil(
                    [&] { return recorder->replies.size() >= 3; }, 10.0));
                EXPECT_TRUE(recorder->unexpected.empty());
                // None of the replies went to the holder.
                const pf::IcmpSocket::Received stray = holder->receive();
                // A result of -1 with EAGAIN comes from a non-blocking read that found nothing
                // waiting.
                EXPECT_EQ(stray.result, -1);
                EXPECT_EQ(stray.errorNumber, EAGAIN);
            }
        },
        kDatagramAsUser.privileges);
    if (!whyNot.empty())
        GTEST_SKIP() << whyNot;
}

// Names come from the sandbox's own DNS server; a name it does not know and
// an address of the wrong family each fail the start as documented.
TEST(EchoPingLive, AddressStyleAndNameFailures)
{
    PingSandbox::Options options;
    options.unprivilegedPing = true;
    options.dnsServer = true;
    options.dnsRecords = {{"both.corvane.test", {"127.0.0.1", "::1"}},
                          {"v6only.corvane.test", {"::1"}},
                          {"v4only.corvane.test", {"127.0.0.1"}}};
    const std::string whyNot = runInSandbox(options, [] {
        // With no style set the engine takes the first address the resolver lists. That order
        // depends on the system, so it is asked for here rather than written into the table.
        pf::OptError resolveError;
        const std::vector<Data> resolved
            = pf::HostResolver::resolve("both.corvane.test", resolveError);
        ASSERT_FALSE(resolved.empty());
        // Has to outlive the table below, which points into it through c_str().
        const std::string first = addressText(resolved.front());

        // A row with an address expects a start, the others a failure: code 1 for a host that has
        // no address of the wanted family, code 2 together with EAI_NONAME for a name that cannot
        // be resolved, which includes an unknown link after the percent sign.
        const struct
        {
            const char *host;
            EchoPingAddressStyle style;
            const char *address; // or the failure below
            long failureCode;
            int getAddrInfoFailure;
            const char *description;
        } cases[] = {
            {"both.corvane.test", EchoPingAddressStyleAny, first.c_str(), 0, 0, nullptr},
            {"both.corvane.test", EchoPingAddressStyleICMPv4, "127.0.0.1", 0, 0, nullptr},
            {"both.corvane.test", EchoPingAddressStyleICMPv6, "::1", 0, 0, nullptr},
            {"v6only.corvane.test", EchoPingAddressStyleICMPv4, nullptr, 1, 0,
             "\u201cv6only.corvane.test\u201d has no IPv4 address; the Protocol option is set "
             "to IPv4."},
            {"v4only.corvane.test", EchoPingAddressStyleICMPv6, nullptr, 1, 0,
             "\u201cv4only.corvane.test\u201d has no IPv6 address; the Protocol option is set "
             "to IPv6."},
            {"127.0.0.1", EchoPingAddressStyleICMPv6, nullptr, 1, 0,
             "\u201c127.0.0.1\u201d has no IPv6 address; the Protocol option is set to IPv6."},
            {"::1", EchoPingAddressStyleICMPv4, nullptr, 1, 0,
             "\u201c::1\u201d has no IPv4 address; the Protocol option is set to IPv4."},
            {"nosuchhost.corvane.test", EchoPingAddressStyleAny, nullptr, 2, EAI_NONAME,
             "Cannot find the host \u201cnosuchhost.corvane.test\u201d: Name or service not "
             "known."},
            {"fe80::1%nosuch", EchoPingAddressStyleAny, nullptr, 2, EAI_NONAME,
             "Cannot find the host \u201cfe80::1%nosuch\u201d: Name or service not known."},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << c.host << " style " << c.style);
            auto recorder = std::make_shared<Recorder>();
            auto engine = makeEngine(c.host, recorder);
            engine->setAddressStyle(c.style);
            engine->start();
            ASSERT_TRUE(PingSandbox::runCurrentLoopUntil(
                [&] { return recorder->startedAddress || recorder->failure; }, 10.0));
            if (c.address) {
                ASSERT_TRUE(recorder->startedAddress);
                EXPECT_EQ(addressText(*recorder->startedAddress), c.address);
                continue;
            }
            ASSERT_TRUE(recorder->failure);
            EXPECT_EQ(recorder->failure->domain(), pf::kCFErrorDomainCFNetwork);
            EXPECT_EQ(recorder->failure->code(), c.failureCode);
            // A host of the wrong family was looked up without trouble, so for code 1 the key has
            // to yield an empty value.
            EXPECT_EQ(recorder->failure->userInfo().get(pf::kCFGetAddrInfoFailureKey),
                      c.getAddrInfoFailure ? pf::Value(c.getAddrInfoFailure) : pf::Value());
            EXPECT_EQ(recorder->failure->localizedDescription(), c.description);
        }
    });
    if (!whyNot.empty())
        GTEST_SKIP() << whyNot;
}

// What a person types is pinged as meant: a name with non-ASCII letters by
// its ASCII form, as every screen looks it up; an IPv4 address in a
// shorthand form, which the resolver reads as another address than the one
// a reader sees ("010.0.0.1" is 8.0.0.1), is refused.
TEST(EchoPingLive, TypedNamesArePingedAsMeantOrRefused)
{
    PingSandbox::Options options;
    options.unprivilegedPing = true;
    options.dnsServer = true;
    // The records stand under the ASCII forms alone, so a start proves that the typed name was
    // converted first, and the two addresses differ so that each row shows which record was found.
    options.dnsRecords = {{"xn--bcher-kva.corvane.test", {"127.0.0.2"}},
                          {"xn--r8jz45g.corvane.test", {"127.0.0.3"}}};
    const std::string whyNot = runInSandbox(options, [] {
        const std::string form = ". Write an IPv4 address as four decimal numbers from 0 to 255, "
                                 "such as 192.0.2.1.";
        const struct
        {
            std::string host;
            const char *address; // or the failure's description
            std::string description;
        } cases[] = {
            {"b\u00fccher.corvane.test", "127.0.0.2", ""},
            {"B\u00dcCHER.corvane.test.", "127.0.0.2", ""},
            {"\u4f8b\u3048\u3002corvane\uff0etest", "127.0.0.3", ""},
            {"127.0.0.1", "127.0.0.1", ""},
            {"b\u00fccher..corvane.test", nullptr,
             "Cannot find the host \u201cb\u00fccher..corvane.test\u201d: it is not a valid host "
             "name (it holds a character that no host name may hold, an empty label or a label "
             "longer than 63 characters)."},
            {"010.0.0.1", nullptr,
             "Cannot find the host \u201c010.0.0.1\u201d: it reads as the IPv4 address 8.0.0.1"
                 + form},
            {"127.1", nullptr,
             "Cannot find the host \u201c127.1\u201d: it reads as the IPv4 address 127.0.0.1"
                 + form},
            {"0x7f.2", nullptr,
             "Cannot find the host \u201c0x7f.2\u201d: it reads as the IPv4 address 127.0.0.2"
                 + form},
            {"2130706433", nullptr,
             "Cannot find the host \u201c2130706433\u201d: it reads as the IPv4 address "
             "127.0.0.1"
                 + form},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.host);
            auto recorder = std::make_shared<Recorder>();
            auto engine = makeEngine(c.host, recorder);
            engine->start();
            ASSERT_TRUE(PingSandbox::runCurrentLoopUntil(
                [&] { return recorder->startedAddress || recorder->failure; }, 10.0));
            if (c.address) {
                // ADD_FAILURE notes the failure without leaving the body, as an ASSERT would, so
                // the remaining rows still run.
                if (!recorder->startedAddress)
                    ADD_FAILURE() << recorder->failure->localizedDescription();
                else
                    EXPECT_EQ(addressText(*recorder->startedAddress), c.address);
                continue;
            }
            // The host was pinged although it should have been refused; the row ends here because
            // the checks below read the failure.
            if (!recorder->failure) {
                ADD_FAILURE() << "pinged " << addressText(*recorder->startedAddress);
                continue;
            }
            EXPECT_EQ(recorder->failure->domain(), pf::kCFErrorDomainCFNetwork);
            EXPECT_EQ(recorder->failure->code(), pf::kCFHostErrorUnknown);
            // A refused address is reported like a name that was not found, although the resolver
            // would have made an address of it.
            EXPECT_EQ(recorder->failure->userInfo().get(pf::kCFGetAddrInfoFailureKey),
                      pf::Value(EAI_NONAME));
            EXPECT_EQ(recorder->failure->localizedDescription(), c.description);
        }
    });
    if (!whyNot.empty())
        GTEST_SKIP() << whyNot;
}

TEST(EchoPingLive, UserWithoutPermissionGetsTheSocketError)
{
    // The dropped privileges rule out a raw socket, and the default options do not open datagram
    // ones to this user, so neither way to a socket is left.
    const std::string whyNot = runInSandbox(
        {},
        [] {
            auto recorder = std::make_shared<Recorder>();
            auto engine = makeEngine("127.0.0.1", recorder);
            engine->start();
            ASSERT_TRUE(PingSandbox::runCurrentLoopUntil(
                [&] { return recorder->startedAddress || recorder->failure; }, 10.0));
            ASSERT_TRUE(recorder->failure);
            EXPECT_FALSE(recorder->startedAddress);
            EXPECT_EQ(recorder->failure->domain(), pf::kPOSIXErrorDomain);
            // Linux refuses a raw socket without the privilege with EPERM and a datagram one to a
            // user outside the permitted groups with EACCES; the test leaves open which of the two
            // is reported.
            EXPECT_TRUE(recorder->failure->code() == EPERM || recorder->failure->code() == EACCES);
            // The suggestion has to name the kernel setting that opens datagram ICMP sockets to
            // groups of users.
            EXPECT_NE(recorder->failure->userInfo()
                          .get(pf::kLocalizedRecoverySuggestionErrorKey)
                          .toString()
                          .find("ping_group_range"),
                      std::string::npos);
        },
        PingSandbox::Privileges::Drop);
    if (!whyNot.empty())
        GTEST_SKIP() << whyNot;
}
