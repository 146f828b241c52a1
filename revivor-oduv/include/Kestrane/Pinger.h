#pragma once

#include "Kestrane/KestraneExport.h"

#include <Kestrane/EchoPingDelegate.h>
#include <Kestrane/KRErrors.h>
#include <Kestrane/PingPacket.h>
#include <Kestrane/PingerDelegate.h>

#include <pf/Data.h>
#include <pf/Date.h>
#include <pf/Error.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class EchoPing;

namespace pf {
class Timer;
}

// A count that means: send until stopped.
inline constexpr long PingerRunUntilInterrupted = -1;
// A timeout that means: no overall limit.
inline constexpr double PingerTimeoutDisabled = -1.0;
// Bytes of the ICMP echo header; a request's payload is packetSize - 8 bytes.
inline constexpr long PingHeaderSize = 8;

// The address style a run is started with: 4 pings IPv4 only, 6 IPv6 only,
// any other value the first address of either family.
using PingerAddressStyle = long;

// One ping of one host as a user asks for it: a number of echo requests of a
// size, one every `wait` seconds, within an optional overall time limit. It
// drives an echo engine, keeps a record per request and per reply, the
// counters and the reply-time statistics, tells its delegate about every
// event, and writes the run out as CSV.
//
// A runner belongs to the thread that starts it: its send timer runs on that
// thread's run loop in the common modes, the engine's reports come in that
// loop's default mode, and every delegate call is made there. While the timer
// runs it holds the runner, so a runner its owner lets go of goes on until it
// finishes or is stopped.
class KESTRANE_EXPORT Pinger : public EchoPingDelegate, public std::enable_shared_from_this<Pinger>
{
    struct PrivateTag
    { };

public:
    using CsvHandler = std::function<void(const std::string &csv)>;

    // A runner for the host, or nullptr for a missing or empty name, with the
    // error (domain "Invalid host name", code PingerInvalidHostNameError) put
    // in *error when error is given.
    static std::shared_ptr<Pinger> create(const std::optional<std::string> &hostName,
                                          pf::OptError *error = nullptr);
    // Use create().
    Pinger(PrivateTag, std::string hostName);
    ~Pinger() override;

    const std::string &hostName() const { return m_hostName; }
    void setHostName(std::string name) { m_hostName = std::move(name); }
    long count() const { return m_count; }
    void setCount(long count) { m_count = count; }
    unsigned long packetSize() const { return m_packetSize; }
    void setPacketSize(unsigned long size) { m_packetSize = size; }
    double wait() const { return m_wait; }
    void setWait(double wait) { m_wait = wait; }
    double timeout() const { return m_timeout; }
    void setTimeout(double timeout) { m_timeout = timeout; }
    PingerAddressStyle addressStyle() const { return m_addressStyle; }
    void setAddressStyle(PingerAddressStyle style) { m_addressStyle = style; }

    unsigned long sentPingCount() const { return m_sentPingCount; }
    unsigned long notSentPingCount() const { return m_notSentPingCount; }
    unsigned long receivedPingCount() const { return m_receivedPingCount; }
    unsigned long repeatedPingCount() const { return m_repeatedPingCount; }
    unsigned long invalidReceivedPacketCount() const { return m_invalidReceivedPacketCount; }
    // Loss from 0 to 1. While the run goes on, the latest unanswered request
    // is not counted as lost yet: it may still be on its way.
    float lossPing() const;
    double minTimeInterval() const { return m_minTimeInterval; }
    double maxTimeInterval() const { return m_maxTimeInterval; }
    double avgTimeInterval() const { return m_avgTimeInterval; }
    // The population standard deviation of the reply times.
    double stddevTimeInterval() const { return m_stddevTimeInterval; }
    bool isStarted() const { return m_started; }

    std::shared_ptr<PingerDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<PingerDelegate> delegate) { m_delegate = std::move(delegate); }

    // The runner's engine, kept for its whole life.
    const std::shared_ptr<EchoPing> &echoPing() const { return m_echoPing; }

    // Starts a fresh run; false, changing nothing, for arguments that
    // acceptsArguments() refuses. Failures after the start reach the
    // delegate. A positive timeout bounds the host's resolution too.
    bool startWithPingCount(long count, unsigned long packetSize, double wait, double timeout,
                            PingerAddressStyle addressStyle = 0);
    // Whether a run would start with these: not for a count of 0, a packet
    // size below 9 or above 65,535, a wait that is not finite or is below
    // 0.1 s, a NaN timeout, or a wait above a positive timeout.
    static bool acceptsArguments(long count, unsigned long packetSize, double wait, double timeout);
    // Ends the run without telling the delegate. Counters, statistics and
    // records stay until the next start.
    void stop();

    // Builds the CSV text of the run on a background queue and calls the
    // handler there. The run's state is copied first, on the caller's thread.
    void csvRepresentationWithHeader(bool header, bool footer, CsvHandler handler) const;

    // `length` random bytes, or none for 0.
    static std::optional<pf::Data> randomDataWithLength(unsigned long length);
    // The text form of the address in sockaddr bytes, an IPv6 address with
    // a zone followed by "%" and the zone's interface name ("fe80::1%eth0");
    // none for other families.
    static std::optional<std::string> extractHostIPFromData(const pf::Data &address);
    // A request's record from its ICMP message, sent now.
    static std::shared_ptr<PingPacket> pingPacketWithData(const pf::Data &packet);

    // The engine's reports.
    void didStartWithAddress(EchoPing &echoPing, const pf::Data &address) override;
    void didFailWithError(EchoPing &echoPing, const pf::Error &error) override;
    void didSendPacket(EchoPing &echoPing, const pf::Data &packet, std::uint16_t sequenceNumber,
                       pf::Date sentDate) override;
    void didFailToSendPacket(EchoPing &echoPing, const pf::Data &packet,
                             std::uint16_t sequenceNumber, const pf::Error &error) override;
    void didReceivePingResponsePacket(EchoPing &echoPing, const pf::Data &packet,
                                      std::uint16_t sequenceNumber, const pf::Data &address,
                                      pf::Date receivedDate) override;
    void didReceiveUnexpectedPacket(EchoPing &echoPing, const pf::Data &packet,
                                    const pf::Data &address, pf::Date receivedDate) override;

private:
    // pingPacketWithData() without the clock reading.
    static std::shared_ptr<PingPacket> requestRecord(const pf::Data &packet);
    void sendPing();
    void stopAndNotify();
    bool timeoutHasPassed() const;
    void startResolutionDeadline();
    void resolutionTimedOut();
    void recordUnexpectedPacket(const pf::Data &packet, const pf::Data &address,
                                pf::Date receivedDate);
    void updateStatistics(const PingPacket &reply);
    void resetStatistics();

    std::string m_hostName;
    long m_count = 0;
    unsigned long m_packetSize = 0;
    double m_wait = 0.0;
    double m_timeout = 0.0;
    PingerAddressStyle m_addressStyle = 0;

    unsigned long m_sentPingCount = 0;
    unsigned long m_notSentPingCount = 0;
    unsigned long m_receivedPingCount = 0;
    unsigned long m_repeatedPingCount = 0;
    unsigned long m_invalidReceivedPacketCount = 0;
    double m_minTimeInterval = 0.0;
    double m_maxTimeInterval = 0.0;
    double m_avgTimeInterval = 0.0;
    double m_stddevTimeInterval = 0.0;
    bool m_started = false;
    std::weak_ptr<PingerDelegate> m_delegate;

    std::shared_ptr<EchoPing> m_echoPing;
    // Counts the starts: tells a send step whether its run is still the one.
    std::uint64_t m_runNumber = 0;
    std::shared_ptr<pf::Timer> m_timer;
    // Ends a run whose host has not resolved within its timeout: the send
    // timer, which looks at the timeout otherwise, starts only once it has.
    std::shared_ptr<pf::Timer> m_resolutionDeadline;
    std::optional<pf::Data> m_payload;
    // On a clock that setting the date does not move, for the timeout.
    std::chrono::steady_clock::time_point m_startTime;
    // What a reply takes from its request. A long run keeps one of these
    // and one Received per second, so both are small.
    struct SentRequest
    {
        std::optional<pf::Date> sentDate;
        std::uint16_t identifier = 0;
        std::uint16_t sequenceNumber = 0;
        bool responseReceived = false;
        bool recorded = false;
    };
    // A reply or unexpected packet as the CSV lists it; the sender as its
    // place in m_hosts (most runs hear from one address).
    struct Received
    {
        double timeInterval;
        std::uint32_t size;
        std::uint32_t host;
        std::uint16_t sequenceNumber;
        bool unexpected;
    };
    static constexpr std::uint32_t kNoHost = UINT32_MAX;

    std::uint32_t hostIndex(const std::optional<std::string> &address);
    // The sender's place in m_hosts, or kNoHost for an address without a
    // text form. Replies come from one address as a rule, and its text form
    // and look-up cost more than the rest of a reply, so the last sender's
    // place is kept.
    std::uint32_t senderHost(const pf::Data &address);
    std::optional<std::string> hostText(std::uint32_t host) const;
    void keepReceived(const PingPacket &packet, std::uint32_t host);

    // The run's request under the engine's sequence number, or nullptr.
    SentRequest *sentRequest(std::uint16_t sequenceNumber);
    SentRequest &recordRequest(std::uint16_t sequenceNumber);

    // The run's requests by their number's distance from its first one: the
    // engine numbers requests one after another, so the list only grows at
    // its end, and after 65,536 requests the numbers come round and write
    // over it from its start.
    std::vector<SentRequest> m_pings;
    std::uint16_t m_firstSequenceNumber = 0;
    std::vector<Received> m_packets;
    std::vector<std::string> m_hosts;
    std::unordered_map<std::string, std::uint32_t> m_hostIndex;
    pf::Data m_lastSender;
    std::uint32_t m_lastSenderHost = kNoHost;
    unsigned long m_internalSentPingCount = 0;
    double m_timeIntervalsSum = 0.0;
    double m_timeIntervalsSquareSum = 0.0;
};
