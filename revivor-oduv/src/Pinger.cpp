/*
 * Runs a series of echo requests to one host and keeps the records and statistics of the run.
 * startWithPingCount resets the state and starts the engine, which resolves the host and reports
 * back. From then on a repeating timer calls sendPing until the count or the timeout ends the run.
 * The engine's reports update the request table, the received packets and the running figures
 * before the delegate hears of them, so a delegate may stop or restart the runner from a report.
 * Results outlive the run and are cleared only by the next start.
 */
#include "Kestrane/Pinger.h"

#include "Kestrane/EchoPing.h"

#include <pf/DispatchQueue.h>
#include <pf/RunLoop.h>
#include <pf/Strings.h>
#include <pf/Timer.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// One byte beyond the header, so an accepted size always leaves a payload and randomDataWithLength
// never gets 0 from a start.
constexpr unsigned long kMinimumPacketSize = PingHeaderSize + 1;
constexpr double kMinimumWait = 0.1;
// The largest ICMP message there is: a larger request could never be sent,
// yet its payload would be held (and copied at each send) all run long.
constexpr unsigned long kMaximumPacketSize = 65535;

// What the CSV text is made of, copied on the runner's thread so the text can
// be written elsewhere while the run goes on.
struct CsvSnapshot
{
    struct Row
    {
        PingPacketStatus status;
        unsigned long sequenceNumber;
        std::string hostAddress;
        unsigned long size;
        // In seconds, as are the four figures at the end of the snapshot.
        double timeInterval;
    };
    std::vector<Row> rows;
    std::string hostName;
    unsigned long sent = 0;
    unsigned long received = 0;
    // A fraction: 0.25 stands for 25 percent.
    float loss = 0.0f;
    double min = 0.0, avg = 0.0, max = 0.0, stddev = 0.0;
};

// Works on the snapshot alone and touches no Pinger, which is what lets it run on another thread.
// Rows come out in order of arrival, not of sequence number.
std::string csvText(const CsvSnapshot &snapshot, bool header, bool footer)
{
    std::string text;
    text.reserve(snapshot.rows.size() * 20);
    if (header)
        text += "icmp_seq,host,bytes,time\n";
    for (const CsvSnapshot::Row &row : snapshot.rows) {
        if (row.status == PingPacketStatusResponseReceived)
            text += pf::str::format("%lu,%s,%lu,%.3f\n", row.sequenceNumber,
                                    row.hostAddress.c_str(), row.size, row.timeInterval);
        else if (row.status == PingPacketStatusUnexpected)
            text += "Unexpected packet received,,,\n";
    }
    if (footer) {
        text += "\n\n";
        text += pf::str::format("--- %s ping statistics ---\n", snapshot.hostName.c_str());
        // The loss is scaled to percent here, so 0.25 is printed as 25.0%.
        text += pf::str::format(
            "%ld packets transmitted, %ld packets received, %.1f%% packet loss\n",
            long(snapshot.sent), long(snapshot.received), double(snapshot.loss * 100.0f));
        // Seconds become milliseconds here: 0.0123 is printed as 12.300.
        text += pf::str::format("round-trip min/avg/max/stddev = %.3f/%.3f/%.3f/%.3f ms",
                                snapshot.min * 1000.0, snapshot.avg * 1000.0, snapshot.max * 1000.0,
                                snapshot.stddev * 1000.0);
    }
    return text;
}

// Network byte order has the high byte first: 0x12 0x34 gives 0x1234, whatever the byte order of
// the machine.
std::uint16_t readBigEndian16(const std::uint8_t *bytes)
{
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

pf::Error resolutionTimeoutError(const std::string &hostName, double timeout)
{
    return pf::Error::posix(ETIMEDOUT).withUserInfoValue(
        pf::kLocalizedDescriptionKey,
        pf::str::format("Ping stopped: \u201c%s\u201d did not resolve within the "
                        "timeout of %g s.",
                        hostName.c_str(), timeout));
}

// The zone of a scoped IPv6 address as the user writes it: the interface's
// name, or its index when no interface has it (any more).
std::string zoneText(std::uint32_t scope)
{
    char name[IF_NAMESIZE] = {};
    if (::if_indextoname(scope, name))
        return name;
    return std::to_string(scope);
}

} // namespace

// The default reports do nothing, so a delegate overrides just the ones it needs.
void PingerDelegate::didStartWithAddress(Pinger &, const std::string &)
{ }
void PingerDelegate::didFailWithError(Pinger &, const pf::Error &)
{ }
void PingerDelegate::pingerDidFinish(Pinger &)
{ }
void PingerDelegate::didSendPingPacket(Pinger &, const std::shared_ptr<PingPacket> &)
{ }
void PingerDelegate::didFailToSendPingPacket(Pinger &, const std::shared_ptr<PingPacket> &,
                                             const pf::Error &)
{ }
void PingerDelegate::didReceivePingResponsePacket(Pinger &, const std::shared_ptr<PingPacket> &)
{ }
void PingerDelegate::pingerDidReceiveUnexpectedPingPacket(Pinger &)
{ }

// Returns null for a missing or empty name and fills error only if the caller passed one. The name
// is not resolved here, so an unknown host fails later through the delegate.
std::shared_ptr<Pinger> Pinger::create(const std::optional<std::string> &hostName,
                                       pf::OptError *error)
{
    if (!hostName || hostName->empty()) {
        if (error)
            *error = pf::Error("Invalid host name", PingerInvalidHostNameError);
        return nullptr;
    }
    auto pinger = std::make_shared<Pinger>(PrivateTag {}, *hostName);
    // This cannot move into the constructor, because no shared_ptr to the object exists until
    // make_shared returns.
    pinger->m_echoPing->setDelegate(pinger);
    return pinger;
}

Pinger::Pinger(PrivateTag, std::string hostName)
    : m_hostName(std::move(hostName)), m_echoPing(std::make_shared<EchoPing>(m_hostName))
{ }

// Tears down directly, without any report to the delegate.
Pinger::~Pinger()
{
    m_echoPing->stop();
    if (m_timer)
        m_timer->invalidate();
    if (m_resolutionDeadline)
        m_resolutionDeadline->invalidate();
}

// A negative count means no limit and a timeout of 0 or less means none, so both pass. A wait
// longer than a set timeout is refused: wait 2 with timeout 1 fails, while wait 2 with timeout 0
// is fine.
bool Pinger::acceptsArguments(long count, unsigned long packetSize, double wait, double timeout)
{
    // NaN passes no comparison and an infinite wait no schedule: both would
    // leave the timer firing at every turn of the loop.
    return count != 0 && packetSize >= kMinimumPacketSize && packetSize <= kMaximumPacketSize
        && std::isfinite(wait) && wait >= kMinimumWait && !std::isnan(timeout)
        && !(timeout > 0 && wait > timeout);
}

bool Pinger::startWithPingCount(long count, unsigned long packetSize, double wait, double timeout,
                                PingerAddressStyle addressStyle)
{
    // Checked before anything is touched: a refused call leaves a run in progress and its results
    // as they were.
    if (!acceptsArguments(count, packetSize, wait, timeout))
        return false;
    // A run that is still resolving has no timer yet but a busy engine, which
    // must be stopped before it can start again.
    if (m_timer || m_started)
        stop();
    // The received packets hold indexes into m_hosts, so these tables must be emptied together.
    // The cached sender goes too, as its index would point into the emptied table.
    m_pings.clear();
    m_packets.clear();
    m_hosts.clear();
    m_hostIndex.clear();
    m_lastSender.clear();
    m_lastSenderHost = kNoHost;
    m_count = count;
    m_packetSize = packetSize;
    m_wait = wait;
    m_timeout = timeout;
    m_addressStyle = addressStyle;
    // One random payload serves every request of the run. The header is part of the packet size:
    // the payload is what remains after it.
    m_payload = randomDataWithLength(packetSize - PingHeaderSize);
    m_startTime = std::chrono::steady_clock::now();
    // Lets sendPing notice that a delegate has started another run in the middle of a send.
    ++m_runNumber;
    resetStatistics();

    m_echoPing->setAddressStyle(addressStyle == 6       ? EchoPingAddressStyleICMPv6
                                    : addressStyle == 4 ? EchoPingAddressStyleICMPv4
                                                        : EchoPingAddressStyleAny);
    // Set before the engine starts, which may fail at once and stop the run.
    m_started = true;
    // Armed before the engine starts: if the start fails at once, stop() finds the deadline and
    // cancels it. Armed afterwards, it would go off for a run that is already over.
    startResolutionDeadline();
    m_echoPing->start();
    return true;
}

// Limits the time spent resolving, when no ping timer exists yet that could check the timeout.
// didStartWithAddress cancels it once the address is known.
void Pinger::startResolutionDeadline()
{
    if (m_timeout <= 0)
        return;
    // Held weakly: a runner let go while its host resolves goes at once.
    std::weak_ptr<Pinger> weakSelf = weak_from_this();
    m_resolutionDeadline = pf::Timer::create(m_timeout, false, [weakSelf](pf::Timer &) {
        if (auto self = weakSelf.lock())
            self->resolutionTimedOut();
    });
    pf::RunLoop::current()->addSource(m_resolutionDeadline, pf::kRunLoopCommonModes);
}

// The delegate hears of the finish first and then of the error, as it does when the engine fails.
// The local reference keeps the runner alive through both reports.
void Pinger::resolutionTimedOut()
{
    auto self = weak_from_this().lock();
    stopAndNotify();
    if (auto delegate = m_delegate.lock())
        delegate->didFailWithError(*this, resolutionTimeoutError(m_hostName, m_timeout));
}

// Measured from the start call, so time spent resolving counts too. The steady clock keeps changes
// of the system time from stretching or cutting a run.
bool Pinger::timeoutHasPassed() const
{
    const std::chrono::duration<double> running = std::chrono::steady_clock::now() - m_startTime;
    return m_timeout > 0 && running.count() > m_timeout;
}

void Pinger::resetStatistics()
{
    m_sentPingCount = 0;
    m_notSentPingCount = 0;
    m_receivedPingCount = 0;
    m_repeatedPingCount = 0;
    m_invalidReceivedPacketCount = 0;
    m_internalSentPingCount = 0;
    m_timeIntervalsSum = 0.0;
    m_timeIntervalsSquareSum = 0.0;
    m_minTimeInterval = 0.0;
    m_maxTimeInterval = 0.0;
    m_avgTimeInterval = 0.0;
    m_stddevTimeInterval = 0.0;
}

// Ends a run without telling the delegate. It may be called again or before any run, since empty
// timers are skipped. Counters and received packets stay, so the statistics and the CSV text can
// still be read afterwards.
void Pinger::stop()
{
    // Dropping the timer lets go of the reference it holds, which may be the
    // last one; keep the runner alive until this is done.
    auto self = weak_from_this().lock();
    m_echoPing->stop();
    // Moving the timer out empties the member first, so the runner already counts as having no
    // timer when the timer is invalidated.
    if (auto timer = std::move(m_timer))
        timer->invalidate();
    if (auto deadline = std::move(m_resolutionDeadline))
        deadline->invalidate();
    m_payload.reset();
    m_started = false;
}

// The state is fully cleared before the report, so the delegate can start a new run from inside
// it.
void Pinger::stopAndNotify()
{
    auto self = weak_from_this().lock();
    stop();
    if (auto delegate = m_delegate.lock())
        delegate->pingerDidFinish(*this);
}

// Gives the share of requests without a reply, from 0 to 1. Repeated replies are not in the
// received count and cannot hide a loss.
float Pinger::lossPing() const
{
    const unsigned long sent = m_sentPingCount;
    const unsigned long received = m_receivedPingCount;
    unsigned long divisor = sent;
    // While running, one unanswered request is taken to be still on its way: 5 sent and 4 received
    // give 1 - 4/4 = 0. After the stop the same counts give 1 - 4/5 = 0.2.
    if (m_started && sent > received)
        divisor = sent - 1;
    // Covers both no request at all and a single one still under way, which would otherwise divide
    // by zero.
    if (divisor == 0)
        return 0.0f;
    return 1.0f - float(received) / float(divisor);
}

// Called by the engine once the host has an address. This is where resolving ends and sending
// begins.
void Pinger::didStartWithAddress(EchoPing &, const pf::Data &address)
{
    auto self = shared_from_this();
    if (auto deadline = std::move(m_resolutionDeadline))
        deadline->invalidate();
    // The answer and the deadline may be due in the same turn of the loop.
    if (timeoutHasPassed()) {
        resolutionTimedOut();
        return;
    }
    const std::optional<std::string> text = extractHostIPFromData(address);
    // The timer holds the runner strongly, so a run goes on even if its owner lets go. stop()
    // breaks this cycle by dropping the timer.
    m_timer = pf::Timer::create(m_wait, true, [self](pf::Timer &) { self->sendPing(); });
    pf::RunLoop::current()->addSource(m_timer, pf::kRunLoopCommonModes);
    // The first request goes out at once instead of one wait later. The timer must exist by then,
    // because sendPing may end the run and has to find it.
    sendPing();
    if (auto delegate = m_delegate.lock())
        delegate->didStartWithAddress(*this, text.value_or(std::string()));
}

// Called once at the start and then at every tick. The end is noticed only on the next call, which
// gives the last request one more wait for its reply: count 3 and wait 1 send at 0, 1 and 2
// seconds and finish at 3.
void Pinger::sendPing()
{
    if (m_count > 0 && m_internalSentPingCount >= static_cast<unsigned long>(m_count)) {
        stopAndNotify();
        return;
    }
    if (timeoutHasPassed()) {
        stopAndNotify();
        return;
    }
    // The delegate hears of the send inside this call and may start a new
    // run there, whose count this request is not part of.
    const std::uint64_t run = m_runNumber;
    m_echoPing->sendPingWithData(m_payload);
    // Counts attempts, whether the engine reported them sent or failed. A run with a limit
    // therefore ends even if no request can be sent.
    if (run == m_runNumber)
        ++m_internalSentPingCount;
}

void Pinger::didFailWithError(EchoPing &, const pf::Error &error)
{
    auto self = weak_from_this().lock();
    stopAndNotify();
    if (auto delegate = m_delegate.lock())
        delegate->didFailWithError(*this, error);
}

// Makes the request known to the table before any reply is handled, since replies are matched by
// sequence number there.
void Pinger::didSendPacket(EchoPing &, const pf::Data &packet, std::uint16_t sequenceNumber,
                           pf::Date sentDate)
{
    ++m_sentPingCount;
    auto record = requestRecord(packet);
    // The engine's clock reading just before the send, not the time of this
    // report: reply times measure the network, not our bookkeeping.
    record->setSentDate(sentDate);
    record->setSize(packet.size());
    record->setStatus(PingPacketStatusSent);
    // The trailing flags mean no reply yet and slot in use. Writing the whole entry also clears an
    // old answer when the 16-bit number comes round again.
    recordRequest(sequenceNumber) = {sentDate, std::uint16_t(record->identifier()),
                                     std::uint16_t(record->sequenceNumber()), false, true};
    if (auto delegate = m_delegate.lock())
        delegate->didSendPingPacket(*this, record);
}

// Failed requests are entered in the table as well, but counted apart, so they do not enter the
// loss figure.
void Pinger::didFailToSendPacket(EchoPing &, const pf::Data &packet, std::uint16_t sequenceNumber,
                                 const pf::Error &error)
{
    ++m_notSentPingCount;
    auto record = pingPacketWithData(packet);
    record->setSize(packet.size());
    record->setStatus(PingPacketStatusSendFailed);
    recordRequest(sequenceNumber) = {record->sentDate(), std::uint16_t(record->identifier()),
                                     std::uint16_t(record->sequenceNumber()), false, true};
    if (auto delegate = m_delegate.lock())
        delegate->didFailToSendPingPacket(*this, record, error);
}

// Matches a reply to its request by sequence number and reports it with the request's own send
// time. A second reply to the same request is still kept and reported, but counted as repeated.
void Pinger::didReceivePingResponsePacket(EchoPing &, const pf::Data &packet,
                                          std::uint16_t sequenceNumber, const pf::Data &address,
                                          pf::Date receivedDate)
{
    SentRequest *const found = sentRequest(sequenceNumber);
    if (!found) {
        // The engine only accepts numbers it has sent, so this answers a
        // request of an earlier run, whose records are gone.
        recordUnexpectedPacket(packet, address, receivedDate);
        return;
    }
    SentRequest &request = *found;
    // One of the two counters must go up before updateStatistics runs, because it divides by their
    // sum.
    if (request.responseReceived) {
        ++m_repeatedPingCount;
    } else {
        ++m_receivedPingCount;
        request.responseReceived = true;
    }
    auto reply = std::make_shared<PingPacket>();
    reply->setIdentifier(request.identifier);
    reply->setSequenceNumber(request.sequenceNumber);
    reply->setSentDate(request.sentDate);
    reply->setResponseReceived(true);
    reply->setReceivedDate(receivedDate);
    const std::uint32_t host = senderHost(address);
    reply->setHostAddress(hostText(host));
    reply->setSize(packet.size());
    reply->setStatus(PingPacketStatusResponseReceived);
    keepReceived(*reply, host);
    updateStatistics(*reply);
    // Comes last: the delegate may start a new run here, which clears the table that request
    // refers to.
    if (auto delegate = m_delegate.lock())
        delegate->didReceivePingResponsePacket(*this, reply);
}

// Returns null for a number outside the table or a slot that was never filled. The pointer is good
// only until the table next grows or is cleared.
Pinger::SentRequest *Pinger::sentRequest(std::uint16_t sequenceNumber)
{
    // The 16-bit cast makes the distance wrap: with a first number of 65534, number 1 gives index
    // 3. A number just before the first gives 65535, which is normally past the end.
    const std::size_t index = std::uint16_t(sequenceNumber - m_firstSequenceNumber);
    if (index >= m_pings.size() || !m_pings[index].recorded)
        return nullptr;
    return &m_pings[index];
}

// Finds or makes the slot for a request. The first number of a run becomes the base for all later
// indexes, so it must not change while the table has entries.
Pinger::SentRequest &Pinger::recordRequest(std::uint16_t sequenceNumber)
{
    if (m_pings.empty())
        m_firstSequenceNumber = sequenceNumber;
    const std::size_t index = std::uint16_t(sequenceNumber - m_firstSequenceNumber);
    // Skipped numbers leave slots in between that nobody has filled. sentRequest tells them apart
    // by the recorded flag.
    if (index >= m_pings.size())
        m_pings.resize(index + 1);
    return m_pings[index];
}

void Pinger::didReceiveUnexpectedPacket(EchoPing &, const pf::Data &packet, const pf::Data &address,
                                        pf::Date receivedDate)
{
    recordUnexpectedPacket(packet, address, receivedDate);
}

// Serves both packets the engine rejects and late replies to an earlier run. They get a CSV row
// but stay out of the reply counts and the times.
void Pinger::recordUnexpectedPacket(const pf::Data &packet, const pf::Data &address,
                                    pf::Date receivedDate)
{
    ++m_invalidReceivedPacketCount;
    auto record = std::make_shared<PingPacket>();
    record->setReceivedDate(receivedDate);
    const std::uint32_t host = senderHost(address);
    record->setHostAddress(hostText(host));
    record->setSize(packet.size());
    record->setStatus(PingPacketStatusUnexpected);
    keepReceived(*record, host);
    if (auto delegate = m_delegate.lock())
        delegate->pingerDidReceiveUnexpectedPingPacket(*this);
}

// Stores each host text once and gives back its position, so thousands of packets from one host
// share a single string. An address without a text gives kNoHost.
std::uint32_t Pinger::hostIndex(const std::optional<std::string> &address)
{
    if (!address)
        return kNoHost;
    const auto [found, added]
        = m_hostIndex.try_emplace(*address, static_cast<std::uint32_t>(m_hosts.size()));
    // The new index was taken from the size before this push, so map and vector agree only if
    // every addition does both steps.
    if (added)
        m_hosts.push_back(*address);
    return found->second;
}

// Remembers the last sender, because replies mostly come from the same host: comparing bytes
// avoids formatting the address and searching the map each time.
std::uint32_t Pinger::senderHost(const pf::Data &address)
{
    if (m_lastSender.empty() || m_lastSender != address) {
        m_lastSenderHost = hostIndex(extractHostIPFromData(address));
        m_lastSender = address;
    }
    return m_lastSenderHost;
}

// The index must come from the current run, since the host table is emptied at each start.
std::optional<std::string> Pinger::hostText(std::uint32_t host) const
{
    if (host == kNoHost)
        return std::nullopt;
    return m_hosts[host];
}

// Keeps a compact copy, not the packet object, as a run without a limit adds an entry for every
// packet received.
void Pinger::keepReceived(const PingPacket &packet, std::uint32_t host)
{
    m_packets.push_back({packet.timeInterval(), static_cast<std::uint32_t>(packet.size()), host,
                         static_cast<std::uint16_t>(packet.sequenceNumber()),
                         packet.status() == PingPacketStatusUnexpected});
}

// Updates the figures from running sums, so no earlier times need to be read again. Repeated
// replies count here too, which is why n adds both counters.
void Pinger::updateStatistics(const PingPacket &reply)
{
    const double t = reply.timeInterval();
    if (t > m_maxTimeInterval)
        m_maxTimeInterval = t;
    // A minimum of 0.0 stands for no time seen yet, so the first reply always sets it.
    if (t < m_minTimeInterval || m_minTimeInterval == 0.0)
        m_minTimeInterval = t;
    const double n = double(m_receivedPingCount + m_repeatedPingCount);
    m_timeIntervalsSum += t;
    m_avgTimeInterval = m_timeIntervalsSum / n;
    m_timeIntervalsSquareSum += t * t;
    // Rounding can take the radicand just below zero when all times are
    // equal; that is a deviation of 0, not NaN.
    const double radicand = m_timeIntervalsSquareSum * n - m_timeIntervalsSum * m_timeIntervalsSum;
    // The square root of n times the sum of squares minus the squared sum, over n. Times 1 and 3
    // give sqrt(10 * 2 - 4 * 4) / 2 = 1.
    m_stddevTimeInterval = std::sqrt(radicand > 0.0 ? radicand : 0.0) / n;
}

// Copies everything the text needs and returns at once. The handler is called later from a global
// queue, not on the caller's thread, and an empty handler means no work at all.
void Pinger::csvRepresentationWithHeader(bool header, bool footer, CsvHandler handler) const
{
    if (!handler)
        return;
    CsvSnapshot snapshot;
    snapshot.rows.reserve(m_packets.size());
    for (const Received &packet : m_packets) {
        snapshot.rows.push_back(
            {packet.unexpected ? PingPacketStatusUnexpected : PingPacketStatusResponseReceived,
             packet.sequenceNumber, packet.host == kNoHost ? "(null)" : m_hosts[packet.host],
             packet.size, packet.timeInterval});
    }
    snapshot.hostName = m_hostName;
    snapshot.sent = m_sentPingCount;
    snapshot.received = m_receivedPingCount;
    snapshot.loss = lossPing();
    snapshot.min = m_minTimeInterval;
    snapshot.avg = m_avgTimeInterval;
    snapshot.max = m_maxTimeInterval;
    snapshot.stddev = m_stddevTimeInterval;
    pf::DispatchQueue::global(pf::DispatchQueue::QualityOfService::Default)
        ->async([snapshot = std::move(snapshot), header, footer, handler = std::move(handler)] {
            handler(csvText(snapshot, header, footer));
        });
}

// Fills the data four bytes at a time. A length of 10 takes two whole words and then 2 bytes of a
// third, so the copy never runs past the end.
std::optional<pf::Data> Pinger::randomDataWithLength(unsigned long length)
{
    if (length == 0)
        return std::nullopt;
    pf::Data data(length);
    for (unsigned long offset = 0; offset < length; offset += 4) {
        const std::uint32_t word = ::arc4random();
        std::memcpy(data.data() + offset, &word, std::min<unsigned long>(4, length - offset));
    }
    return data;
}

std::optional<std::string> Pinger::extractHostIPFromData(const pf::Data &address)
{
    if (address.size() < sizeof(sa_family_t))
        return std::nullopt;
    sa_family_t family;
    // Copied out instead of cast, because the bytes need not be aligned for a sockaddr.
    std::memcpy(&family, address.data() + offsetof(sockaddr, sa_family), sizeof family);
    char text[INET6_ADDRSTRLEN] = {};
    if (family == AF_INET6 && address.size() >= sizeof(sockaddr_in6)) {
        sockaddr_in6 ipv6;
        std::memcpy(&ipv6, address.data(), sizeof ipv6);
        if (!::inet_ntop(AF_INET6, &ipv6.sin6_addr, text, sizeof text))
            return std::nullopt;
        // Without its zone a link-local address names no host at all.
        if (ipv6.sin6_scope_id != 0)
            return std::string(text) + "%" + zoneText(ipv6.sin6_scope_id);
        return std::string(text);
    } else if (family == AF_INET && address.size() >= sizeof(sockaddr_in)) {
        sockaddr_in ipv4;
        std::memcpy(&ipv4, address.data(), sizeof ipv4);
        if (::inet_ntop(AF_INET, &ipv4.sin_addr, text, sizeof text))
            return std::string(text);
    }
    return std::nullopt;
}

// For requests that failed to go out, which come without a send time from the engine, so the
// present moment is used.
std::shared_ptr<PingPacket> Pinger::pingPacketWithData(const pf::Data &packet)
{
    auto record = requestRecord(packet);
    record->setSentDate(pf::Date::now());
    return record;
}

std::shared_ptr<PingPacket> Pinger::requestRecord(const pf::Data &packet)
{
    auto record = std::make_shared<PingPacket>();
    // An ICMP echo header is 8 bytes long, with the identifier at bytes 4 and 5 and the sequence
    // number at 6 and 7, the same for IPv4 and IPv6. A shorter packet leaves both at their
    // defaults.
    if (packet.size() >= 8) {
        record->setIdentifier(readBigEndian16(&packet[4]));
        record->setSequenceNumber(readBigEndian16(&packet[6]));
    }
    return record;
}
