/*
 * Tests Pinger on two levels. The statistics and CSV tests need no network: FakeEngine calls the
 * runner's engine callbacks with chosen numbers and times, and the tests read the counters, the
 * text and what Recorder kept. The live tests run on a thread inside a PingSandbox, where real
 * echo requests go over loopback and the test turns that thread's run loop until an awaited report
 * has come. A live test skips itself when the machine cannot provide the sandbox.
 */
#include <Kestrane/EchoPing.h>
#include <Kestrane/Pinger.h>

#include <pf/HostResolver.h>
#include <pf/IcmpSocket.h>
#include <pf/RunLoop.h>
#include <pf/Timer.h>
#include <pf/testing/PingSandbox.h>
#include <pf/testing/SteadyTime.h>

#include "PingTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using pf::Data;
using pf::Date;
using pf::testing::PingSandbox;
using pf::testing::secondsBetween;
using pf::testing::secondsSince;
using pf::testing::SteadyTime;

namespace {

// Keeps every report of a runner, in order.
class Recorder : public PingerDelegate
{
public:
    // One short text per report. Comparing the whole list checks the order of the reports and the
    // absence of others in one go.
    std::vector<std::string> events;
    // Stays empty until the start report, so it also tells whether the run got as far as an
    // address.
    std::optional<std::string> startedAddress;
    std::optional<pf::Error> error;
    int finished = 0;
    std::vector<std::shared_ptr<PingPacket>> sent;
    // When the reports came, on a clock that setting the date does not move.
    std::vector<SteadyTime> sendTimes;
    std::vector<std::pair<std::shared_ptr<PingPacket>, pf::Error>> sendFailures;
    std::vector<std::shared_ptr<PingPacket>> replies;
    int unexpected = 0;
    SteadyTime finishTime;

    void didStartWithAddress(Pinger &, const std::string &address) override
    {
        events.push_back("start");
        startedAddress = address;
    }
    void didFailWithError(Pinger &, const pf::Error &failure) override
    {
        events.push_back("fail");
        error = failure;
    }
    void pingerDidFinish(Pinger &pinger) override
    {
        events.push_back("finish");
        // Checked inside the report itself: the runner must already count as stopped when it says
        // that it has finished.
        EXPECT_FALSE(pinger.isStarted());
        ++finished;
        finishTime = std::chrono::steady_clock::now();
    }
    void didSendPingPacket(Pinger &, const std::shared_ptr<PingPacket> &packet) override
    {
        events.push_back("send " + std::to_string(packet->sequenceNumber()));
        sent.push_back(packet);
        sendTimes.push_back(std::chrono::steady_clock::now());
    }
    void didFailToSendPingPacket(Pinger &, const std::shared_ptr<PingPacket> &packet,
                                 const pf::Error &failure) override
    {
        events.push_back("send failed " + std::to_string(packet->sequenceNumber()));
        sendFailures.emplace_back(packet, failure);
    }
    void didReceivePingResponsePacket(Pinger &, const std::shared_ptr<PingPacket> &packet) override
    {
        events.push_back("reply " + std::to_string(packet->sequenceNumber()));
        replies.push_back(packet);
    }
    void pingerDidReceiveUnexpectedPingPacket(Pinger &) override
    {
        events.push_back("unexpected");
        ++unexpected;
    }
};

// Plays the engine's part: reports go straight to the runner, with the
// times the test chooses.
class FakeEngine
{
public:
    // Needs no started run: the runner has its engine from creation, and the statistics tests
    // report to it without ever calling start. The fake shares ownership, so the runner lives at
    // least as long.
    explicit FakeEngine(const std::shared_ptr<Pinger> &pinger) : m_pinger(pinger) { }

    // Times are in seconds, and the round trip is the difference between the two reports: sent at
    // 1.0 and answered at 1.020 gives 0.020. The request has 8 header bytes and 56 of payload,
    // hence the size of 64 that the tests expect.
    void sent(std::uint16_t sequence, double sentAt)
    {
        m_pinger->didSendPacket(*m_pinger->echoPing(), request(sequence), sequence, Date(sentAt));
    }
    void sendFailed(std::uint16_t sequence)
    {
        m_pinger->didFailToSendPacket(*m_pinger->echoPing(), request(sequence), sequence,
                                      pf::Error::posix(ENOBUFS));
    }
    // The message has the IPv4 reply type 0 even when the sender is an IPv6 text. The runner gets
    // the sequence number and the sender's address as separate arguments.
    void reply(std::uint16_t sequence, double receivedAt, const char *from = "127.0.0.1")
    {
        m_pinger->didReceivePingResponsePacket(*m_pinger->echoPing(),
                                               echoMessage(0, identifier(), sequence), sequence,
                                               sockaddrBytes(from), Date(receivedAt));
    }
    // Length and sender can be varied, yet neither shows in the CSV row of an unexpected packet.
    void unexpected(std::size_t length = 84, const char *from = "127.0.0.1")
    {
        m_pinger->didReceiveUnexpectedPacket(*m_pinger->echoPing(), Data(length, 0),
                                             sockaddrBytes(from), Date(1.0));
    }

private:
    std::uint16_t identifier() const { return m_pinger->echoPing()->identifier(); }
    Data request(std::uint16_t sequence) const { return echoMessage(8, identifier(), sequence); }

    std::shared_ptr<Pinger> m_pinger;
};

// The delegate is set before any run can start, so the recorder misses no report.
std::shared_ptr<Pinger> makePinger(const std::string &host,
                                   const std::shared_ptr<Recorder> &recorder)
{
    auto pinger = Pinger::create(host);
    pinger->setDelegate(recorder);
    return pinger;
}

// The CSV text, waited for with a bound; also tells whether the handler ran
// off the calling thread.
std::string csvOf(const Pinger &pinger, bool header, bool footer, bool *onOtherThread = nullptr)
{
    // The promise is shared because the handler may still run after the wait below has given up
    // and this function has returned. A promise also cannot be copied, while a shared pointer to
    // it can be captured by a copyable handler.
    auto promise = std::make_shared<std::promise<std::pair<std::string, std::thread::id>>>();
    auto future = promise->get_future();
    pinger.csvRepresentationWithHeader(header, footer, [promise](const std::string &csv) {
        promise->set_value({csv, std::this_thread::get_id()});
    });
    // On timeout the test is marked failed and goes on with an empty text. onOtherThread then
    // keeps the value the caller gave it.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the CSV handler was not called";
        return {};
    }
    auto [csv, thread] = future.get();
    if (onOtherThread)
        *onOtherThread = thread != std::this_thread::get_id();
    return csv;
}

} // namespace

// ---- Creation, arguments and the class helpers ----

TEST(Pinger, CreationNeedsAHostName)
{
    // A missing name and an empty one are refused alike.
    for (const std::optional<std::string> &name :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        pf::OptError error;
        EXPECT_EQ(Pinger::create(name, &error), nullptr);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), "Invalid host name");
        EXPECT_EQ(error->code(), PingerInvalidHostNameError);
        EXPECT_TRUE(error->userInfo().empty());
        EXPECT_EQ(Pinger::create(name), nullptr) << "no error variable is fine too";
    }
    pf::OptError error;
    auto pinger = Pinger::create("example.test", &error);
    ASSERT_NE(pinger, nullptr);
    // A successful creation leaves the error variable empty, so callers may test either the
    // pointer or the error.
    EXPECT_FALSE(error);
    EXPECT_EQ(pinger->hostName(), "example.test");
    EXPECT_EQ(pinger->echoPing()->hostName(), "example.test");
    // The runner is its own engine's delegate. This is the link FakeEngine imitates when it calls
    // the runner directly.
    EXPECT_EQ(pinger->echoPing()->delegate(), pinger);
    EXPECT_FALSE(pinger->isStarted());
}

TEST(Pinger, StartRefusesBadArgumentsAndChangesNothing)
{
    // The rows mark the edges of each range. The count may be negative but not 0; the size runs
    // from 9 to 65535; the wait is finite and at least 0.1. A positive timeout must not be shorter
    // than the wait, so 1.0 with a wait of 2.0 is refused while 0.1 with 0.1 passes. An infinite
    // timeout is accepted, an infinite wait is not, and NaN is refused for both.
    const struct
    {
        long count;
        unsigned long packetSize;
        double wait;
        double timeout;
        bool accepted;
    } cases[] = {
        {0, 64, 1.0, -1.0, false},
        {3, 8, 1.0, -1.0, false},
        {3, 64, 0.05, -1.0, false},
        {3, 64, 2.0, 1.0, false},
        {3, 65536, 1.0, -1.0, false},
        {3, 64, std::nan(""), -1.0, false},
        {3, 64, HUGE_VAL, -1.0, false},
        {3, 64, 1.0, std::nan(""), false},
        {3, 65535, 1.0, HUGE_VAL, true},
        {PingerRunUntilInterrupted, 64, 1.0, PingerTimeoutDisabled, true},
        {3, 9, 0.1, 0.1, true},
        {3, 64, 2.0, 0.0, true}, // a timeout of 0 is no timeout
        {-5, 1000, 5.0, 100.0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.count << ", " << c.packetSize << ", " << c.wait << ", " << c.timeout);
        auto pinger = Pinger::create("127.0.0.1");
        // A valid run comes first, with values that differ from every row, so that a refusal can
        // be seen to keep the old settings and an acceptance to replace them.
        ASSERT_TRUE(pinger->startWithPingCount(7, 64, 1.0, -1.0, 4));
        EXPECT_EQ(pinger->startWithPingCount(c.count, c.packetSize, c.wait, c.timeout, 6),
                  c.accepted);
        // True in both cases: a refused start leaves the earlier run going, and an accepted one
        // takes its place without a stop in between.
        EXPECT_TRUE(pinger->isStarted());
        EXPECT_EQ(pinger->count(), c.accepted ? c.count : 7);
        EXPECT_EQ(pinger->packetSize(), c.accepted ? c.packetSize : 64u);
        EXPECT_EQ(pinger->addressStyle(), c.accepted ? 6 : 4);
        EXPECT_EQ(pinger->echoPing()->addressStyle(),
                  c.accepted ? EchoPingAddressStyleICMPv6 : EchoPingAddressStyleICMPv4);
        pinger->stop();
        EXPECT_FALSE(pinger->isStarted());
    }
}

TEST(Pinger, AddressStyleMapsToTheEngines)
{
    // Only 4 and 6 pick a family. Other numbers, negative ones included, mean either family.
    const std::pair<PingerAddressStyle, EchoPingAddressStyle> cases[] = {
        {4, EchoPingAddressStyleICMPv4}, {6, EchoPingAddressStyleICMPv6},
        {0, EchoPingAddressStyleAny},    {1, EchoPingAddressStyleAny},
        {2, EchoPingAddressStyleAny},    {-1, EchoPingAddressStyleAny},
    };
    for (const auto &[style, expected] : cases) {
        auto pinger = Pinger::create("127.0.0.1");
        ASSERT_TRUE(pinger->startWithPingCount(1, 64, 1.0, -1.0, style));
        EXPECT_EQ(pinger->echoPing()->addressStyle(), expected) << style;
        pinger->stop();
    }
    auto pinger = Pinger::create("127.0.0.1");
    // Without the last argument the style is 0, which the table above maps to either family.
    ASSERT_TRUE(pinger->startWithPingCount(1, 64, 1.0, -1.0));
    EXPECT_EQ(pinger->addressStyle(), 0);
    pinger->stop();
}

TEST(Pinger, RandomDataHasTheAskedLength)
{
    // A length of 0 gives no data at all rather than an empty block.
    EXPECT_FALSE(Pinger::randomDataWithLength(0));
    // Several lengths are not multiples of four, so code that fills whole words must still get the
    // tail right.
    for (unsigned long length : {1ul, 3ul, 4ul, 5ul, 13ul, 56ul, 1472ul}) {
        const auto data = Pinger::randomDataWithLength(length);
        ASSERT_TRUE(data);
        EXPECT_EQ(data->size(), length);
    }
    // Two equal draws of 64 random bytes are possible in theory, but with a chance of 1 in 2^512.
    EXPECT_NE(Pinger::randomDataWithLength(64), Pinger::randomDataWithLength(64));
}

TEST(Pinger, ExtractHostIPFromSocketAddresses)
{
    // Large enough for an IPv4 or IPv6 address but of another family, so it has to be refused for
    // its family and not for its length.
    Data unixAddress(sizeof(sockaddr_un), 0);
    const sa_family_t local = AF_UNIX;
    std::memcpy(unixAddress.data(), &local, sizeof local);
    // The family still says IPv6, but 20 bytes are fewer than a sockaddr_in6 has. The length must
    // be checked as well, or the read would run past the end.
    Data truncated = sockaddrBytes("::1");
    truncated.resize(20);
    // Link-local addresses as getaddrinfo gives them for "fe80::1%lo".
    const auto scoped = [](const char *text, std::uint32_t scope) {
        Data address = sockaddrBytes(text);
        // memcpy sets the field inside the byte buffer without asking for the alignment that a
        // cast to the structure would need.
        std::memcpy(address.data() + offsetof(sockaddr_in6, sin6_scope_id), &scope, sizeof scope);
        return address;
    };
    // The index is looked up because the expected text contains the name "lo". A result of 0 would
    // mean that there is no such interface.
    const std::uint32_t loopback = ::if_nametoindex("lo");
    ASSERT_NE(loopback, 0u);
    // A zone is written as the interface's name when its index is known and as the plain number
    // otherwise: 999999 stays "%999999".
    const struct
    {
        const char *name;
        Data address;
        std::optional<std::string> text;
    } cases[] = {
        {"IPv4", sockaddrBytes("192.0.2.17"), "192.0.2.17"},
        {"IPv6", sockaddrBytes("2001:db8::1"), "2001:db8::1"},
        {"loopback", sockaddrBytes("::1"), "::1"},
        {"link-local with its zone", scoped("fe80::1", loopback), "fe80::1%lo"},
        {"zone of no interface", scoped("fe80::1", 999999), "fe80::1%999999"},
        {"another family", unixAddress, std::nullopt},
        {"too short for IPv6", truncated, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Pinger::extractHostIPFromData(c.address), c.text) << c.name;
}

TEST(Pinger, PacketRecordFromAnIcmpMessage)
{
    // Taken before the record is made, so the record's sent date, which is the moment of the call,
    // cannot be earlier.
    const Date before = Date::now();
    // Both numbers are read in network byte order: the bytes 0x01 0x02 give sequence 0x0102, which
    // is 258, and not 0x0201.
    const auto record = Pinger::pingPacketWithData(echoMessage(8, 0xbeef, 0x0102, 9));
    EXPECT_EQ(record->identifier(), 0xbeefu);
    EXPECT_EQ(record->sequenceNumber(), 0x0102u);
    ASSERT_TRUE(record->sentDate());
    EXPECT_GE(*record->sentDate(), before);
    EXPECT_FALSE(record->receivedDate());
    EXPECT_FALSE(record->isResponseReceived());
    // Without a receive date there is no round trip, and a special value says so instead of 0.
    EXPECT_EQ(record->timeInterval(), PingPacketUnknowTimeInterval);

    auto copy = record->copy();
    // Only the copy is changed. The checks at the end then show that the original has gained
    // neither a date nor an address.
    copy->setReceivedDate(record->sentDate()->addingTimeInterval(0.25));
    copy->setHostAddress("127.0.0.1");
    EXPECT_DOUBLE_EQ(copy->timeInterval(), 0.25);
    EXPECT_EQ(copy->identifier(), 0xbeefu);
    EXPECT_FALSE(record->receivedDate()) << "a copy is a record of its own";
    EXPECT_FALSE(record->hostAddress());
}

// ---- Counting and statistics, with the engine's reports played by the test ----

class PingerStatistics : public testing::Test
{
protected:
    // Members are initialised in the order of declaration: the runner needs the recorder, and the
    // engine needs the runner, so this order must stay.
    std::shared_ptr<Recorder> m_recorder = std::make_shared<Recorder>();
    std::shared_ptr<Pinger> m_pinger = makePinger("127.0.0.1", m_recorder);
    FakeEngine m_engine {m_pinger};
};

TEST_F(PingerStatistics, PopulationStandardDeviation)
{
    // Round trips of 10 and 20 ms have a mean of 15 ms and deviations of 5 ms each way. Dividing
    // by the number of replies gives sqrt((25 + 25) / 2) = 5 ms; dividing by one less would give
    // sqrt(50) = 7.07 ms.
    m_engine.sent(0, 0.0);
    m_engine.sent(1, 1.0);
    m_engine.reply(0, 0.010);
    m_engine.reply(1, 1.020);
    EXPECT_EQ(m_pinger->sentPingCount(), 2u);
    EXPECT_EQ(m_pinger->receivedPingCount(), 2u);
    EXPECT_NEAR(m_pinger->minTimeInterval(), 0.010, 1e-9);
    EXPECT_NEAR(m_pinger->maxTimeInterval(), 0.020, 1e-9);
    EXPECT_NEAR(m_pinger->avgTimeInterval(), 0.015, 1e-9);
    EXPECT_NEAR(m_pinger->stddevTimeInterval(), 0.005, 1e-9) << "not the sample deviation, 7.07 ms";
}

// Equal reply times can leave the radicand a hair below zero.
TEST_F(PingerStatistics, EqualTimesGiveNoDeviationRatherThanNaN)
{
    for (int replies : {5, 7, 11}) {
        // Each round needs a new runner, as the figures of one would otherwise add to the next.
        auto pinger = Pinger::create("127.0.0.1");
        FakeEngine engine(pinger);
        for (int i = 0; i < replies; ++i) {
            engine.sent(std::uint16_t(i), 0.0);
            engine.reply(std::uint16_t(i), 0.7);
        }
        EXPECT_FALSE(std::isnan(pinger->stddevTimeInterval())) << replies;
        // An exact comparison: no NaN may come out, and no tiny remainder of rounding either.
        EXPECT_EQ(pinger->stddevTimeInterval(), 0.0) << replies;
        EXPECT_DOUBLE_EQ(pinger->avgTimeInterval(), 0.7);
    }
}

TEST_F(PingerStatistics, DuplicateReplyCountsOnceAndEntersTheStatistics)
{
    // One request is answered twice, after 10 and 30 ms. The received count stays at 1, so loss is
    // not distorted, but both times enter the average: (10 + 30) / 2 = 20 ms.
    m_engine.sent(0, 0.0);
    m_engine.reply(0, 0.010);
    m_engine.reply(0, 0.030);
    EXPECT_EQ(m_pinger->receivedPingCount(), 1u);
    EXPECT_EQ(m_pinger->repeatedPingCount(), 1u);
    EXPECT_NEAR(m_pinger->avgTimeInterval(), 0.020, 1e-9);
    EXPECT_NEAR(m_pinger->maxTimeInterval(), 0.030, 1e-9);
    ASSERT_EQ(m_recorder->replies.size(), 2u);
    // The delegate hears of the duplicate through the same report and with the same status as the
    // first reply. Only the repeated count tells them apart.
    for (const auto &reply : m_recorder->replies) {
        EXPECT_EQ(reply->status(), PingPacketStatusResponseReceived);
        EXPECT_EQ(reply->sequenceNumber(), 0u);
        EXPECT_EQ(reply->hostAddress(), "127.0.0.1");
        EXPECT_EQ(reply->size(), 64u);
        EXPECT_TRUE(reply->isResponseReceived());
    }
    // Each reply has a row of its own, duplicates included, in the order of arrival.
    EXPECT_EQ(csvOf(*m_pinger, false, false), "0,127.0.0.1,64,0.010\n0,127.0.0.1,64,0.030\n");
}

// What the delegate is handed is a copy: changing it does not change the run.
TEST_F(PingerStatistics, DelegateGetsCopiesOfRequestRecords)
{
    // A request that could not be sent is reported with its error and counted as not sent.
    m_engine.sent(4, 0.0);
    m_engine.sendFailed(5);
    ASSERT_EQ(m_recorder->sent.size(), 1u);
    EXPECT_EQ(m_recorder->sent[0]->status(), PingPacketStatusSent);
    EXPECT_EQ(m_recorder->sent[0]->size(), 64u);
    ASSERT_EQ(m_recorder->sendFailures.size(), 1u);
    EXPECT_EQ(m_recorder->sendFailures[0].first->status(), PingPacketStatusSendFailed);
    EXPECT_EQ(m_recorder->sendFailures[0].second, pf::Error::posix(ENOBUFS));
    EXPECT_EQ(m_pinger->notSentPingCount(), 1u);

    // Marks the delegate's record as answered. If it were the runner's own record, the real reply
    // that follows would count as repeated instead of received.
    m_recorder->sent[0]->setResponseReceived(true);
    m_engine.reply(4, 0.5);
    EXPECT_EQ(m_pinger->receivedPingCount(), 1u);
    EXPECT_EQ(m_pinger->repeatedPingCount(), 0u);
}

// A number the engine accepts but the run has no record of answers a request
// of an earlier run: it is unexpected, not an answer.
TEST_F(PingerStatistics, ReplyWithoutRecordIsUnexpected)
{
    // The run begins at number 3, so number 1 lies (1 - 3) modulo 65536 = 65534 places after it,
    // far beyond the single request on record.
    m_engine.sent(3, 0.0);
    m_engine.reply(1, 0.01);
    EXPECT_EQ(m_pinger->receivedPingCount(), 0u);
    EXPECT_EQ(m_pinger->repeatedPingCount(), 0u);
    EXPECT_EQ(m_pinger->invalidReceivedPacketCount(), 1u);
    // The minimum stays 0 as long as no reply has entered the statistics.
    EXPECT_EQ(m_pinger->minTimeInterval(), 0.0);
    EXPECT_EQ(m_recorder->events, (std::vector<std::string> {"send 3", "unexpected"}));
    EXPECT_EQ(csvOf(*m_pinger, false, false), "Unexpected packet received,,,\n");
}

// Requests are found by how far their number is from the run's first one:
// numbers that come round past 65535 still find their requests, and once a
// whole round has been sent a reply answers the newest request of its number.
TEST_F(PingerStatistics, RequestNumbersComeRound)
{
    // The run's first number is 65534, so number 0 is found at distance (0 - 65534) modulo 65536 =
    // 2, the third request.
    m_engine.sent(65534, 0.0);
    m_engine.sent(65535, 0.0);
    m_engine.sent(0, 0.0);
    m_engine.reply(0, 0.004);
    m_engine.reply(65535, 0.002);
    EXPECT_EQ(m_pinger->receivedPingCount(), 2u);
    EXPECT_EQ(m_pinger->invalidReceivedPacketCount(), 0u);

    // Numbers 1 to 65533 complete the round: with the three sent above, 65536 requests are on
    // record.
    for (std::uint16_t number = 1; number != 65534; ++number)
        m_engine.sent(number, 5.0);
    // This request shares its number with the very first one. The reply has to be matched with
    // this one, giving 0.001 s; matched with the first it would give 10.001 s.
    m_engine.sent(65534, 10.0);
    m_engine.reply(65534, 10.001);
    // Older requests can still be found after the wrap. Number 1 was sent once, at 5.0, so its
    // round trip is 0.003 s.
    m_engine.reply(1, 5.003);
    EXPECT_EQ(m_pinger->receivedPingCount(), 4u);
    EXPECT_EQ(m_pinger->repeatedPingCount(), 0u);
    ASSERT_EQ(m_recorder->replies.size(), 4u);
    EXPECT_NEAR(m_recorder->replies[2]->timeInterval(), 0.001, 1e-6);
    EXPECT_NEAR(m_recorder->replies[3]->timeInterval(), 0.003, 1e-6);
}

TEST_F(PingerStatistics, LossLeavesTheLatestRequestOutWhileRunning)
{
    // While a run goes on, an unanswered latest request may only be under way, so it is not yet
    // counted as lost. With 5 sent and 4 received the loss is 0 while running and 1/5 = 0.2
    // afterwards. With 3 sent and 1 received it is one of two, 0.5. Nothing sent gives 0 rather
    // than a division by zero, and a full set of replies does not go negative.
    const struct
    {
        int sent;
        int received;
        bool running;
        float loss;
    } cases[] = {
        {0, 0, true, 0.0f},  {0, 0, false, 0.0f}, {1, 0, true, 0.0f},  {1, 0, false, 1.0f},
        {2, 0, true, 1.0f},  {5, 4, true, 0.0f},  {5, 4, false, 0.2f}, {5, 5, true, 0.0f},
        {4, 2, false, 0.5f}, {3, 1, true, 0.5f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sent << " sent, " << c.received << " received"
                                        << (c.running ? ", running" : ""));
        auto pinger = Pinger::create("127.0.0.1");
        if (c.running) {
            // Started, but the engine's resolution is never let run.
            ASSERT_TRUE(pinger->startWithPingCount(-1, 64, 1.0, -1.0));
        }
        FakeEngine engine(pinger);
        for (int i = 0; i < c.sent; ++i)
            engine.sent(std::uint16_t(i), 0.0);
        // Replies go to the earliest requests, so whenever some are missing, the latest request is
        // among the unanswered ones.
        for (int i = 0; i < c.received; ++i)
            engine.reply(std::uint16_t(i), 0.01);
        EXPECT_FLOAT_EQ(pinger->lossPing(), c.loss);
        pinger->stop();
    }
}

// ---- CSV ----

TEST(PingerCsv, HeaderRowsAndFooter)
{
    auto pinger = Pinger::create("127.0.0.1");
    FakeEngine engine(pinger);
    engine.sent(0, 0.0);
    engine.sent(1, 1.0);
    engine.sent(2, 2.0);
    engine.reply(0, 0.010);
    engine.reply(0, 0.020);
    engine.unexpected();
    engine.reply(2, 2.030, "::1");

    // Rows follow the order of arrival, with unexpected packets in their place among the replies.
    // Request 1 was never answered and has no row.
    const std::string rows = "0,127.0.0.1,64,0.010\n"
                             "0,127.0.0.1,64,0.020\n"
                             "Unexpected packet received,,,\n"
                             "2,::1,64,0.030\n";
    // Loss counts request 0 once: 2 of 3 answered gives 33.3%. The times include its duplicate:
    // 10, 20 and 30 ms average 20, with a deviation of sqrt(200 / 3) = 8.165. The footer begins
    // with blank lines and ends without a line break.
    const std::string footer = "\n\n--- 127.0.0.1 ping statistics ---\n"
                               "3 packets transmitted, 2 packets received, 33.3% packet loss\n"
                               "round-trip min/avg/max/stddev = 10.000/20.000/30.000/8.165 ms";
    bool onOtherThread = false;
    EXPECT_EQ(csvOf(*pinger, true, true, &onOtherThread),
              "icmp_seq,host,bytes,time\n" + rows + footer);
    EXPECT_TRUE(onOtherThread) << "the text is built on a background queue";
    EXPECT_EQ(csvOf(*pinger, false, false), rows);
    EXPECT_EQ(csvOf(*pinger, true, false), "icmp_seq,host,bytes,time\n" + rows);
    EXPECT_EQ(csvOf(*pinger, false, true), rows + footer);
}

// Senders are kept once per run and looked up per row: each row must name
// its own sender, in any order, and a new run starts its own list.
TEST(PingerCsv, EachRowNamesItsOwnSenderAcrossRuns)
{
    auto pinger = Pinger::create("127.0.0.1");
    // No group is zero, so there is nothing to shorten and the address is printed exactly as
    // written here.
    const char *const longAddress = "2001:db8:aaaa:bbbb:cccc:dddd:eeee:1";
    // Each sender occurs twice and not in a regular pattern, so a row that took the latest sender,
    // or one by position, would name the wrong one.
    const char *const senders[]
        = {"127.0.0.1", "::1", longAddress, "127.0.0.1", longAddress, "::1"};
    std::string expected;
    {
        FakeEngine engine(pinger);
        for (std::uint16_t i = 0; i < 6; ++i) {
            engine.sent(i, 0.0);
            engine.reply(i, 0.001, senders[i]);
            expected += std::to_string(i) + "," + senders[i] + ",64,0.001\n";
        }
    }
    EXPECT_EQ(csvOf(*pinger, false, false), expected);

    ASSERT_TRUE(pinger->startWithPingCount(-1, 64, 1.0, -1.0));
    FakeEngine engine(pinger);
    engine.sent(7, 0.0);
    engine.reply(7, 0.002, "::1");
    EXPECT_EQ(csvOf(*pinger, false, false), "7,::1,64,0.002\n");
    pinger->stop();
}

TEST(PingerCsv, OnlyUnexpectedPackets)
{
    // The footer shows the host name as it was given, not an address.
    auto pinger = Pinger::create("localhost");
    FakeEngine engine(pinger);
    engine.unexpected();
    // Another length gives the same row as the first packet.
    engine.unexpected(120);
    EXPECT_EQ(pinger->invalidReceivedPacketCount(), 2u);
    EXPECT_EQ(csvOf(*pinger, true, true),
              "icmp_seq,host,bytes,time\n"
              "Unexpected packet received,,,\n"
              "Unexpected packet received,,,\n"
              "\n\n--- localhost ping statistics ---\n"
              "0 packets transmitted, 0 packets received, 0.0% packet loss\n"
              "round-trip min/avg/max/stddev = 0.000/0.000/0.000/0.000 ms");
}

TEST(PingerCsv, TextIsOfTheRunAsItWasWhenAskedFor)
{
    // Asks for the text and restarts without waiting for it. The text must come from the state at
    // the time of asking, as the records are cleared while it may still be unwritten.
    auto pinger = Pinger::create("127.0.0.1");
    FakeEngine engine(pinger);
    for (std::uint16_t i = 0; i < 50; ++i) {
        engine.sent(i, 0.0);
        engine.reply(i, 0.001);
    }
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    pinger->csvRepresentationWithHeader(
        true, true, [promise](const std::string &csv) { promise->set_value(csv); });
    // A new run clears the records at once, whenever the text gets written.
    ASSERT_TRUE(pinger->startWithPingCount(1, 64, 1.0, -1.0));
    pinger->stop();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const std::string csv = future.get();
    // The last row and the totals are checked, so a text cut short by the restart would be
    // noticed.
    EXPECT_NE(csv.find("49,127.0.0.1,64,0.001\n"), std::string::npos);
    EXPECT_NE(csv.find("50 packets transmitted, 50 packets received"), std::string::npos);

    // A missing handler is allowed.
    pinger->csvRepresentationWithHeader(true, true, nullptr); // nothing happens
}

// ---- Live runs over loopback, in a network namespace of the test's own ----

namespace {

// Each live path pairs a socket kind with the rights it needs: an ordinary user gets the datagram
// socket, root the raw one.
const LivePingPath kPaths[] = {kDatagramAsUser, kRawAsRoot};

// Has to be called on the sandbox's thread, since it turns the current thread's loop. With a
// condition that never holds it simply lets the loop run for the given time.
bool runUntil(const std::function<bool()> &condition, double seconds = 10.0)
{
    return PingSandbox::runCurrentLoopUntil(condition, seconds);
}

// Sends an echo reply to the runner's engine as if its host had answered
// again, through a raw socket.
void injectReply(const Pinger &pinger, std::uint16_t sequence)
{
    // The host must be resolved before this is called: both the family and the address are taken
    // from the engine, and the address is dereferenced below.
    const bool v6 = pinger.echoPing()->hostAddressFamily() == AF_INET6;
    const int fd = v6 ? ::socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6)
                      : ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    // An echo reply has type 129 in ICMPv6 and type 0 in ICMP. The engine's own identifier makes
    // the message look like an answer to this runner.
    Data message = echoMessage(v6 ? 129 : 0, pinger.echoPing()->identifier(), sequence);
    // The kernel fills in the checksum on a raw ICMPv6 socket but not on a raw ICMP one, so only
    // the IPv4 message needs it set here. It is computed while the checksum field is still 0.
    if (!v6) {
        const std::uint16_t sum = EchoPing::internetChecksum(message.data(), message.size());
        std::memcpy(&message[2], &sum, 2);
    }
    const Data &to = *pinger.echoPing()->hostAddress();
    EXPECT_EQ(::sendto(fd, message.data(), message.size(), 0,
                       reinterpret_cast<const sockaddr *>(to.data()), socklen_t(to.size())),
              ssize_t(message.size()))
        << std::strerror(errno);
    ::close(fd);
}

} // namespace

// Three requests a wait apart, and the end one wait after the last, on both
// families and socket kinds.
TEST(PingerLive, CountedRunOverLoopback)
{
    const double wait = 0.2;
    for (const LivePingPath &path : kPaths) {
        SCOPED_TRACE(path.name);
        PingSandbox::Options options;
        options.unprivilegedPing = path.unprivilegedPing;
        const std::string whyNot = runInSandbox(
            options,
            [&] {
                for (const char *host : {"127.0.0.1", "::1"}) {
                    SCOPED_TRACE(host);
                    auto recorder = std::make_shared<Recorder>();
                    auto pinger = makePinger(host, recorder);
                    // A fatal assertion in here leaves only this function object. The failure is
                    // recorded, and the test then goes on with the next path.
                    ASSERT_TRUE(pinger->startWithPingCount(3, 64, wait, PingerTimeoutDisabled));
                    EXPECT_TRUE(pinger->isStarted());
                    ASSERT_TRUE(runUntil([&] { return recorder->finished > 0; }));
                    ASSERT_FALSE(recorder->error) << recorder->error->localizedDescription();
                    // The engine must have given up its socket by the time the finish report has
                    // been delivered.
                    EXPECT_EQ(pinger->echoPing()->socket(), nullptr);

                    EXPECT_EQ(recorder->startedAddress, host);
                    ASSERT_EQ(recorder->sent.size(), 3u);
                    EXPECT_EQ(recorder->events.front(), "send 0") << "the first request goes "
                                                                     "out before the start report";
                    EXPECT_EQ(recorder->events[1], "start");
                    EXPECT_EQ(recorder->events.back(), "finish");
                    // One wait apart, the end one wait after the third
                    // request. The upper bounds here and on the round trips
                    // only catch a timer or a clock gone badly wrong: a busy
                    // machine may hold a test up for a second or more.
                    const double second
                        = secondsBetween(recorder->sendTimes[0], recorder->sendTimes[1]);
                    const double end = secondsBetween(recorder->sendTimes[0], recorder->finishTime);
                    // The lower bounds are close and the upper ones wide. With a wait of 0.2 the
                    // second request may come no sooner than 0.15 s after the first, and the end
                    // no sooner than 0.54 s. An end reported right after the third request, at
                    // about 0.4 s, would fail.
                    EXPECT_GT(second, wait * 0.75);
                    EXPECT_LT(second, wait + 5.0);
                    EXPECT_GT(end, 3 * wait * 0.9);
                    EXPECT_LT(end, 3 * wait + 10.0);

                    EXPECT_EQ(pinger->sentPingCount(), 3u);
                    EXPECT_EQ(pinger->receivedPingCount(), 3u);
                    EXPECT_EQ(pinger->repeatedPingCount(), 0u);
                    EXPECT_EQ(pinger->notSentPingCount(), 0u);
                    EXPECT_FLOAT_EQ(pinger->lossPing(), 0.0f);
                    EXPECT_GT(pinger->minTimeInterval(), 0.0);
                    EXPECT_LE(pinger->minTimeInterval(), pinger->avgTimeInterval());
                    EXPECT_LE(pinger->avgTimeInterval(), pinger->maxTimeInterval());
                    EXPECT_LT(pinger->maxTimeInterval(), 5.0);
                    ASSERT_EQ(recorder->replies.size(), 3u);
                    // Replies are compared with the requests by position, which needs both lists
                    // complete and in order.
                    for (std::size_t i = 0; i < 3; ++i) {
                        const auto &reply = recorder->replies[i];
                        EXPECT_EQ(reply->sequenceNumber(), recorder->sent[i]->sequenceNumber());
                        EXPECT_EQ(reply->identifier(), pinger->echoPing()->identifier());
                        EXPECT_EQ(reply->hostAddress(), host);
                        EXPECT_EQ(reply->size(), 64u);
                        // The record of a reply carries the send date of its request, so the round
                        // trip can be worked out from the reply alone.
                        EXPECT_EQ(reply->sentDate(), recorder->sent[i]->sentDate());
                    }
                    // A raw socket sees our own requests, which are unexpected.
                    const unsigned long unexpected = pinger->invalidReceivedPacketCount();
                    // The kernel gives an ICMP datagram socket only the replies to its own
                    // requests, so here the count must be exactly 0. For a raw socket no figure is
                    // asked for.
                    if (path.kind == pf::IcmpSocket::Kind::Datagram) {
                        EXPECT_EQ(unexpected, 0u);
                    }
                    const std::string csv = csvOf(*pinger, true, true);
                    EXPECT_NE(csv.find("3 packets transmitted, 3 packets received, 0.0% packet "
                                       "loss\n"),
                              std::string::npos)
                        << csv;
                }
            },
            path.privileges);
        // Skipping returns from the whole test, so a path that cannot be set up also leaves out
        // those after it.
        if (!whyNot.empty())
            GTEST_SKIP() << whyNot;
    }
}

TEST(PingerLive, UnansweredRunEndsAtItsTimeout)
{
    PingSandbox::Options options;
    options.unprivilegedPing = true;
    // The kernel stays silent, so without a limit on the count only the timeout can end this run.
    options.answerEchoRequests = false;
    const std::string whyNot = runInSandbox(options, [] {
        for (const char *host : {"127.0.0.1", "::1"}) {
            SCOPED_TRACE(host);
            auto recorder = std::make_shared<Recorder>();
            auto pinger = makePinger(host, recorder);
            // The run's own clock starts inside the call, so ours must start
            // before it: then the whole timeout lies between the two readings.
            const auto started = std::chrono::steady_clock::now();
            ASSERT_TRUE(pinger->startWithPingCount(PingerRunUntilInterrupted, 64, 0.1, 0.45));
            ASSERT_TRUE(runUntil([&] { return recorder->finished > 0; }));
            const double elapsed = secondsSince(started);
            EXPECT_GE(elapsed, 0.45);
            EXPECT_LT(elapsed, 3.0);
            // With a wait of 0.1 and a timeout of 0.45, requests are due at 0, 0.1, 0.2, 0.3 and
            // 0.4 s, which makes five. The range from 3 to 6 leaves room for a slow machine.
            EXPECT_GE(pinger->sentPingCount(), 3u);
            EXPECT_LE(pinger->sentPingCount(), 6u);
            EXPECT_EQ(pinger->receivedPingCount(), 0u);
            // The run is over, so even the latest request counts as lost now.
            EXPECT_FLOAT_EQ(pinger->lossPing(), 1.0f);
            EXPECT_FALSE(recorder->error);
            EXPECT_NE(csvOf(*pinger, false, true).find("packets received, 100.0% packet loss"),
                      std::string::npos);
        }
    });
    if (!whyNot.empty())
        GTEST_SKIP() << whyNot;
}

TEST(PingerLive, StopEndsTheRunSilently)
{
    PingSandbox::Options options;
    options.unprivilegedPing = true;
    const std::string whyNot = runInSandbox(options, [] {
        auto recorder = std::make_shared<Recorder>();
        auto pinger = makePinger("::1", recorder);
        ASSERT_TRUE(pinger->startWithPingCount(PingerRunUntilInterrupted, 64, 0.1, -1.0));
        // Waiting for the second reply makes sure that the repeating send timer is at work, and
        // not just the first request.
        ASSERT_TRUE(runUntil([&] { return recorder->replies.size() >= 2; }));
        pinger->stop();
        EXPECT_FALSE(pinger->isStarted());
        const unsigned long sent = pinger->sentPingCount();
        // Gives the loop more than three waits in which a timer left running would send again.
        runUntil([] { return false; }, 0.35);
        EXPECT_EQ(pinger->sentPingCount(), sent) << "no request after stop";
        // A run ended by stop reports no finish. Whoever calls stop must not wait for that report.
        EXPECT_EQ(recorder->finished, 0);
        EXPECT_GE(pinger->receivedPingCount(), 2u) << "the run's figures stay";
        EXPECT_EQ(pinger->echoPing()->socket(), nullptr);
    });
    if (!whyNot.empty())
        GTEST_SKIP() << whyNot;
}

// A second run carries the engine's identifier and numbering on; a repeated
// reply counts as a duplicate, and a late reply to the first run as
// unexpected.
TEST(PingerLive, RestartDuplicatesAndLateReplies)
{
    // Root on both kinds of socket: the test sends its replies through a raw
    // socket of its own.
    for (bool datagram : {true, false}) {
        SCOPED_TRACE(datagram ? "datagram socket" : "raw socket");
        PingSandbox::Options options;
        options.unprivilegedPing = datagram;
        const std::string whyNot = runInSandbox(options, [] {
            for (const char *host : {"127.0.0.1", "::1"}) {
                SCOPED_TRACE(host);
                auto recorder = std::make_shared<Recorder>();
                auto pinger = makePinger(host, recorder);
                // The first run uses the numbers 0 and 1, so the second one begins at 2.
                ASSERT_TRUE(pinger->startWithPingCount(2, 64, 0.1, -1.0));
                ASSERT_TRUE(runUntil([&] { return recorder->finished > 0; }));
                ASSERT_EQ(pinger->receivedPingCount(), 2u);
                const std::uint16_t identifier = pinger->echoPing()->identifier();

                // Without this the wait below would be met at once by the first run's replies.
                recorder->replies.clear();
                ASSERT_TRUE(pinger->startWithPingCount(PingerRunUntilInterrupted, 64, 0.1, -1.0));
                EXPECT_EQ(pinger->sentPingCount(), 0u) << "a fresh run";
                ASSERT_TRUE(runUntil([&] { return !recorder->replies.empty(); }));
                EXPECT_EQ(recorder->replies.front()->sequenceNumber(), 2u);
                EXPECT_EQ(pinger->echoPing()->identifier(), identifier);

                // Number 2 has been answered already, so another reply to it is a duplicate.
                injectReply(*pinger, 2);
                ASSERT_TRUE(runUntil([&] { return pinger->repeatedPingCount() == 1; }));
                // Number 0 belongs to the first run. Counted from this run's first number 2 it is
                // 65534 places on, where there is no request, so the reply is unexpected.
                injectReply(*pinger, 0);
                ASSERT_TRUE(runUntil([&] { return pinger->invalidReceivedPacketCount() == 1; }));
                // Stop between a reply and the next request.
                ASSERT_TRUE(runUntil(
                    [&] { return pinger->receivedPingCount() == pinger->sentPingCount(); }));
                // After a stop the latest request counts towards the loss too, so the loss is 0
                // only because every request sent has been answered at this moment.
                pinger->stop();
                EXPECT_EQ(pinger->repeatedPingCount(), 1u);
                EXPECT_EQ(pinger->invalidReceivedPacketCount(), 1u);
                EXPECT_FLOAT_EQ(pinger->lossPing(), 0.0f);
            }
        });
        if (!whyNot.empty())
            GTEST_SKIP() << whyNot;
    }
}

TEST(PingerLive, ARunStartedFromASendReportSendsItsWholeCount)
{
    PingSandbox::Options options;
    options.unprivilegedPing = true;
    const std::string whyNot = runInSandbox(options, [] {
        // Restarts once, from inside the report of the first request sent.
        class Restarting : public Recorder
        {
        public:
            // Starts a new run while the runner is still in the middle of sending for the old one,
            // the point at which the old run's bookkeeping could leak into the new one.
            void didSendPingPacket(Pinger &pinger,
                                   const std::shared_ptr<PingPacket> &packet) override
            {
                Recorder::didSendPingPacket(pinger, packet);
                // The flag is set before the restart, so a send report of the new run, even a
                // nested one, does not restart again.
                if (!std::exchange(restarted, true)) {
                    EXPECT_TRUE(pinger.startWithPingCount(3, 64, 0.1, -1.0));
                }
            }
            bool restarted = false;
        };
        auto recorder = std::make_shared<Restarting>();
        auto pinger = makePinger("127.0.0.1", recorder);
        ASSERT_TRUE(pinger->startWithPingCount(10, 64, 0.1, -1.0));
        ASSERT_TRUE(runUntil([&] { return recorder->finished > 0; }));
        // The count is the new run's alone. The request whose report caused the restart belongs to
        // the abandoned run of 10 and must not use up one of the 3.
        EXPECT_EQ(pinger->sentPingCount(), 3u);
        EXPECT_EQ(pinger->receivedPingCount(), 3u);
    });
    if (!whyNot.empty())
        GTEST_SKIP() << whyNot;
}

// While the loop runs in another of its common modes (a control being
// tracked), the send timer goes on, but the engine's reports wait for the
// default mode: first the resolved address, later the replies.
TEST(PingerLive, OtherRunLoopModesSendButHoldTheEnginesReports)
{
    PingSandbox::Options options;
    options.unprivilegedPing = true;
    const std::string whyNot = runInSandbox(options, [] {
        // The modes belong to this thread's loop, so the tracking mode has to be made a common one
        // here, before the run starts and adds its timer.
        const auto runLoop = pf::RunLoop::current();
        runLoop->addCommonMode(pf::kRunLoopEventTrackingMode);
        // A loop with user-interface work always has sources; so that the
        // tracking mode is never empty, this timer stands in for them.
        const auto busy = pf::Timer::create(0.05, true, [](pf::Timer &) {});
        runLoop->addSource(busy, pf::kRunLoopCommonModes);
        const auto track = [&](double seconds) {
            runLoop->runMode(pf::kRunLoopEventTrackingMode, seconds);
        };

        auto recorder = std::make_shared<Recorder>();
        auto pinger = makePinger("127.0.0.1", recorder);
        ASSERT_TRUE(pinger->startWithPingCount(PingerRunUntilInterrupted, 64, 0.1, -1.0));
        // Three waits pass in tracking mode. No request can go out because the address, though it
        // may be known already, has not been reported to the runner.
        track(0.3);
        EXPECT_FALSE(recorder->startedAddress) << "the resolved address waits";
        EXPECT_EQ(pinger->sentPingCount(), 0u);
        // Back in the default mode the held reports arrive and the run gets going.
        ASSERT_TRUE(runUntil([&] { return !recorder->replies.empty(); }));

        const unsigned long sent = pinger->sentPingCount();
        const unsigned long received = pinger->receivedPingCount();
        // About six sends fit into this time. Two are asked for, so that a slow machine still
        // passes.
        track(0.6);
        EXPECT_GE(pinger->sentPingCount(), sent + 2) << "requests go on";
        EXPECT_EQ(pinger->receivedPingCount(), received) << "replies wait";
        const unsigned long sentWhileTracking = pinger->sentPingCount();
        // The replies were delayed, not lost: once the default mode runs again, every request sent
        // during tracking has to be answered.
        EXPECT_TRUE(runUntil([&] { return pinger->receivedPingCount() >= sentWhileTracking; }));
        pinger->stop();
        // The timer repeats, so it has to be ended explicitly.
        busy->invalidate();
    });
    if (!whyNot.empty())
        GTEST_SKIP() << whyNot;
}

// The runner lives on while its timer runs, even when nobody else holds it.
TEST(PingerLive, RunnerKeepsGoingWhenItsOwnerLetsGo)
{
    PingSandbox::Options options;
    options.unprivilegedPing = true;
    const std::string whyNot = runInSandbox(options, [] {
        auto recorder = std::make_shared<Recorder>();
        auto pinger = makePinger("127.0.0.1", recorder);
        // Watches the runner without keeping it alive, so that the moment of its release can be
        // seen.
        std::weak_ptr<Pinger> watcher = pinger;
        ASSERT_TRUE(pinger->startWithPingCount(3, 64, 0.1, -1.0));
        // The owner lets go only after the start report, when the run is under way and its timer
        // exists.
        ASSERT_TRUE(runUntil([&] { return recorder->startedAddress.has_value(); }));
        pinger.reset();
        EXPECT_FALSE(watcher.expired());
        ASSERT_TRUE(runUntil([&] { return recorder->finished > 0; }));
        EXPECT_EQ(recorder->sent.size(), 3u);
        // Whatever kept the runner must drop it at the end of the run, or each finished run would
        // leave a runner behind.
        EXPECT_TRUE(watcher.expired()) << "let go once the run is over";
    });
    if (!whyNot.empty())
        GTEST_SKIP() << whyNot;
}

TEST(PingerLive, FailuresFinishFirstThenReportTheEnginesError)
{
    // ICMP datagram sockets stay closed to users here and the thread gives up its privileges. As
    // root the engine would get a raw socket, and the second case would not fail.
    PingSandbox::Options options;
    options.dnsServer = true;
    const std::string whyNot = runInSandbox(
        options,
        [] {
            const struct
            {
                const char *host;
                const char *domain;
                // More than one code may be listed, and any one of them is accepted.
                std::vector<long> codes;
            } cases[] = {
                {"nosuchhost.corvane.test", pf::kCFErrorDomainCFNetwork, {pf::kCFHostErrorUnknown}},
                // This thread is an ordinary user, and the kernel admits
                // nobody to ICMP datagram sockets.
                {"127.0.0.1", pf::kPOSIXErrorDomain, {EPERM, EACCES}},
            };
            for (const auto &c : cases) {
                SCOPED_TRACE(c.host);
                auto recorder = std::make_shared<Recorder>();
                auto pinger = makePinger(c.host, recorder);
                ASSERT_TRUE(pinger->startWithPingCount(3, 64, 0.1, -1.0));
                ASSERT_TRUE(runUntil([&] { return recorder->error.has_value(); }));
                // Neither failure gets as far as a start report. The finish comes before the
                // error, so a delegate that cleans up on finish has not yet seen the reason.
                EXPECT_EQ(recorder->events, (std::vector<std::string> {"finish", "fail"}));
                EXPECT_EQ(recorder->error->domain(), c.domain);
                EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), recorder->error->code()),
                          c.codes.end())
                    << recorder->error->code();
                EXPECT_FALSE(pinger->isStarted());
                EXPECT_EQ(pinger->sentPingCount(), 0u);
            }
        },
        PingSandbox::Privileges::Drop);
    if (!whyNot.empty())
        GTEST_SKIP() << whyNot;
}

namespace {

// A DNS server on port 53 of the namespace's 127.0.0.1 that answers each
// query only after a delay: an A query with 127.0.0.1, any other with no
// record. The sandbox's resolver waits 1 s for an answer.
class LateDnsServer
{
public:
    // The thread starts only after the port is bound, so a running thread means that the server is
    // reachable. Queries that come before its first poll wait in the socket.
    explicit LateDnsServer(double delay) : m_delay(delay)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd >= 0
            && ::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
            m_thread = std::thread([this] { serve(); });
    }
    // The thread is told to stop and joined before the socket is closed, since it still uses the
    // descriptor until then. Answers not yet due are dropped.
    ~LateDnsServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isListening() const { return m_thread.joinable(); }

private:
    // An answer held back until it is due, with the address of the client that asked.
    struct Pending
    {
        std::chrono::steady_clock::time_point due;
        Data reply;
        sockaddr_in to;
    };

    // One thread receives and answers. It never sleeps for a delay but keeps a list of answers
    // with their due times, so queries that arrive together are each answered one delay after
    // their own arrival.
    void serve()
    {
        std::vector<Pending> pending;
        while (!m_stop) {
            pollfd entry {m_fd, POLLIN, 0};
            // The poll ends after 10 ms at the latest, which bounds how late a due answer or a
            // stop request is noticed.
            if (::poll(&entry, 1, 10) > 0) {
                Data query(512);
                sockaddr_in from {};
                socklen_t length = sizeof from;
                const ssize_t got = ::recvfrom(m_fd, query.data(), query.size(), 0,
                                               reinterpret_cast<sockaddr *>(&from), &length);
                // A failed receive becomes an empty query, for which no answer is made.
                query.resize(got > 0 ? std::size_t(got) : 0);
                const auto delay = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(m_delay));
                if (Data reply = answer(query); !reply.empty())
                    pending.push_back({std::chrono::steady_clock::now() + delay, reply, from});
            }
            const auto now = std::chrono::steady_clock::now();
            // erase returns the element that follows, so the iterator is advanced by hand only
            // when an entry stays.
            for (auto it = pending.begin(); it != pending.end();) {
                if (it->due > now) {
                    ++it;
                    continue;
                }
                ::sendto(m_fd, it->reply.data(), it->reply.size(), 0,
                         reinterpret_cast<const sockaddr *>(&it->to), sizeof it->to);
                it = pending.erase(it);
            }
        }
    }

    // The reply to one query with one question; empty for anything else.
    static Data answer(const Data &query)
    {
        constexpr std::size_t kHeader = 12;
        std::size_t end = kHeader;
        // Each label is a length byte followed by that many characters. For "late.ping.test" the
        // position goes 12, 17, 22, 27 and stops at the zero byte there; five more bytes make the
        // question end at 32.
        while (end < query.size() && query[end] != 0)
            end += query[end] + 1u;
        end += 1 + 4; // the root label, type and class
        // Has to come before the bytes are indexed below. A name that runs off the buffer, or an
        // empty query, leaves the end beyond the size and is refused here.
        if (query.size() < kHeader || end > query.size())
            return {};
        // The type is the first two of the question's last four bytes, and 1 asks for an IPv4
        // address.
        const bool addressQuery = query[end - 4] == 0 && query[end - 3] == 1;
        Data reply(query.begin(), query.begin() + long(end));
        // The mask keeps the operation code and the recursion-desired bit of the query and clears
        // the authoritative and truncated bits.
        reply[2] = std::uint8_t(0x80 | (query[2] & 0x79)); // a response, as asked
        reply[3] = 0x80; // recursion available, no error
        reply[6] = 0;
        // A query for another type gets a success without records, which tells the resolver that
        // the name exists but has no such address.
        reply[7] = addressQuery ? 1 : 0;
        // Clears the counts of the authority and additional sections. A query may have brought an
        // additional record, which was cut off above and must not be announced.
        for (std::size_t i = 8; i < kHeader; ++i)
            reply[i] = 0;
        // The record starts with a pointer to the name at offset 12, then gives type 1, class 1, a
        // lifetime of 60 s, a length of 4 and the address 127.0.0.1.
        if (addressQuery)
            reply.insert(reply.end(), {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 1});
        return reply;
    }

    double m_delay;
    int m_fd = -1;
    // Atomic because the destructor sets it on one thread while the server reads it on another.
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

} // namespace

// The timeout bounds the whole run, the name's resolution included: a name
// that resolves too late ends the run with an error that says so, before
// anything is sent or a start is reported.
TEST(PingerLive, TheTimeoutCoversTheNamesResolution)
{
    // Both delays are below the resolver's own limit of 1 s. In the first row, therefore, only the
    // runner's timeout of 0.2 s can end the wait; in the second, about 0.4 s are left for sending.
    const struct
    {
        const char *name;
        double answerDelay;
        double timeout;
        bool resolvesInTime;
    } cases[] = {
        {"answered after the timeout", 0.7, 0.2, false},
        {"answered in time", 0.1, 0.5, true},
    };
    PingSandbox::Options options;
    options.unprivilegedPing = true;
    const std::string whyNot = runInSandbox(options, [&] {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            // Lives for one case only: its destructor frees port 53, which the next case binds
            // again.
            LateDnsServer server(c.answerDelay);
            ASSERT_TRUE(server.isListening()) << std::strerror(errno);
            auto recorder = std::make_shared<Recorder>();
            auto pinger = makePinger("late.ping.test", recorder);
            ASSERT_TRUE(pinger->startWithPingCount(PingerRunUntilInterrupted, 64, 0.1, c.timeout));
            ASSERT_TRUE(runUntil([&] { return recorder->finished > 0; }));
            // Whatever else was due comes in this turn of the loop.
            runUntil([] { return false; }, 0.05);
            EXPECT_FALSE(pinger->isStarted());
            if (c.resolvesInTime) {
                EXPECT_FALSE(recorder->error) << recorder->error->localizedDescription();
                ASSERT_GE(recorder->events.size(), 3u);
                // The first event is the send of the first request, which goes out before the
                // start is reported.
                EXPECT_EQ(recorder->events[1], "start");
                EXPECT_EQ(recorder->events.back(), "finish");
                EXPECT_EQ(recorder->startedAddress, "127.0.0.1");
                continue;
            }
            // The exact list shows that nothing was sent and no start was reported before the run
            // gave up.
            EXPECT_EQ(recorder->events, (std::vector<std::string> {"finish", "fail"}));
            ASSERT_TRUE(recorder->error);
            EXPECT_EQ(recorder->error->domain(), pf::kPOSIXErrorDomain);
            EXPECT_EQ(recorder->error->code(), ETIMEDOUT);
            EXPECT_EQ(recorder->error->localizedDescription(),
                      "Ping stopped: \u201clate.ping.test\u201d did not resolve within the timeout "
                      "of 0.2 s.");
            EXPECT_EQ(pinger->sentPingCount(), 0u);
            EXPECT_EQ(pinger->echoPing()->host(), nullptr) << "the resolution is given up";
        }
    });
    if (!whyNot.empty())
        GTEST_SKIP() << whyNot;
}
