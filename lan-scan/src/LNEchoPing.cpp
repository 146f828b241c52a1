/*
 * Pings one IPv4 host with ICMP echo requests and hands what comes back to a weakly held delegate.
 * start() resolves a numeric host name, or takes the address given, opens a socket for the
 * object's identifier and has the current run loop watch it; readData() then sorts datagrams into
 * echo replies and unexpected packets. The caller sends each packet itself with
 * sendPingWithData(). Errors that end the ping go through failWithError(). The object must be
 * owned by a shared_ptr, since several methods hold a reference to themselves.
 */
#include "LanScan/LNEchoPing.h"

#include "EchoIdentifiers.h"

#include <pf/FileDescriptorSource.h>
#include <pf/HostResolver.h>
#include <pf/IcmpSocket.h>
#include <pf/Log.h>
#include <pf/RunLoop.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

constexpr const char *kLogCategory = "LANScan";
constexpr std::uint8_t kEchoRequestType = 8;
constexpr std::uint8_t kEchoReplyType = 0;
constexpr std::size_t kIcmpHeaderLength = 8;
// The shortest IPv4 header, 20 bytes, plus the 8 bytes of the ICMP header.
constexpr std::size_t kMinimumPacketLength = 28;
constexpr std::size_t kMinimumSockaddrLength = 16;
// A send waits this long for room in the socket's buffer.
constexpr int kSendWaitMilliseconds = 10;
// Draws of a new identifier when the namespace already uses ours.
constexpr int kIdentifierAttempts = 32;

std::uint16_t readBigEndian16(const std::uint8_t *bytes)
{
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

void writeBigEndian16(std::uint8_t *bytes, std::uint16_t value)
{
    bytes[0] = static_cast<std::uint8_t>(value >> 8);
    bytes[1] = static_cast<std::uint8_t>(value);
}

int addressFamily(const pf::Data &address)
{
    if (address.size() < kMinimumSockaddrLength)
        return AF_UNSPEC;
    sockaddr header {};
    std::memcpy(&header, address.data(), sizeof header);
    return header.sa_family;
}

} // namespace

LNEchoPingDelegate::~LNEchoPingDelegate() = default;
void LNEchoPingDelegate::echoPingDidStartWithAddress(LNEchoPing &, const pf::Data &)
{ }
void LNEchoPingDelegate::echoPingDidFailWithError(LNEchoPing &, const pf::Error &)
{ }
void LNEchoPingDelegate::echoPingDidSendPacket(LNEchoPing &, const pf::Data &)
{ }
void LNEchoPingDelegate::echoPingDidFailToSendPacket(LNEchoPing &, const pf::Data &,
                                                     const pf::Error &)
{ }
void LNEchoPingDelegate::echoPingDidReceivePingResponsePacket(LNEchoPing &, const pf::Data &)
{ }
void LNEchoPingDelegate::echoPingDidReceiveUnexpectedPacket(LNEchoPing &, const pf::Data &)
{ }

std::shared_ptr<LNEchoPing> LNEchoPing::echoPingWithHostName(const std::string &hostName)
{
    return std::make_shared<LNEchoPing>(hostName, std::nullopt);
}

std::shared_ptr<LNEchoPing> LNEchoPing::echoPingWithHostAddress(const pf::Data &hostAddress)
{
    return std::make_shared<LNEchoPing>(std::nullopt, hostAddress);
}

LNEchoPing::LNEchoPing(std::optional<std::string> hostName, std::optional<pf::Data> hostAddress)
    : m_hostName(std::move(hostName))
    , m_hostAddress(std::move(hostAddress))
    , m_identifier(EchoIdentifiers::claim())
{ }

LNEchoPing::~LNEchoPing()
{
    // Closes the socket first, so the identifier is not up for a new claim while a socket here
    // still uses it.
    stop();
    EchoIdentifiers::release(m_identifier);
}

void LNEchoPing::start()
{
    // For a ping made from a name, stop() also drops the resolved address, so a second start()
    // resolves the name again.
    if (m_host || m_socket)
        stop();
    if (m_hostAddress) {
        startWithHostAddress();
        return;
    }
    m_host = std::make_unique<pf::HostResolver>(m_hostName.value_or(std::string()));
    // Sweeps hand over numeric addresses; a name must not cost a DNS query.
    m_host->setNumericHostOnly(true);
    pf::OptError error;
    const bool started = m_host->start(
        [this](const std::vector<pf::Data> &addresses, const pf::OptError &failure) {
            hostResolutionDone(addresses, failure);
        },
        error);
    if (!started)
        failWithError(*error);
}

void LNEchoPing::hostResolutionDone(const std::vector<pf::Data> &addresses,
                                    const pf::OptError &error)
{
    auto self = shared_from_this();
    if (error) {
        failWithError(*error);
        return;
    }
    for (const pf::Data &address : addresses) {
        if (addressFamily(address) == AF_INET) {
            m_hostAddress = address;
            break;
        }
    }
    stopHostResolution();
    if (!m_hostAddress) {
        failWithError(
            pf::Error(pf::kCFErrorDomainCFNetwork, pf::kCFHostErrorHostNotFound,
                      {{pf::kLocalizedDescriptionKey,
                        pf::HostResolver::failureDescription(m_hostName.value_or(std::string()),
                                                             "it has no IPv4 address")}}));
        return;
    }
    startWithHostAddress();
}

void LNEchoPing::stopHostResolution()
{
    m_host.reset();
}

// Draws a new identifier only while the error is EADDRINUSE; other errors are returned at once.
// When the tries run out, error still holds the last EADDRINUSE for the caller to report.
bool LNEchoPing::openSocket(pf::OptError &error)
{
    for (int attempt = 0; attempt < kIdentifierAttempts; ++attempt) {
        m_socket = pf::IcmpSocket::openExclusive(AF_INET, m_identifier, error);
        if (m_socket)
            return true;
        if (!error || error->code() != EADDRINUSE)
            return false;
        // Another process (or a socket we do not know of) has it.
        const std::uint16_t fresh = EchoIdentifiers::claim();
        // Given back only after the new claim; the other way round, the number that just failed
        // would be free to be drawn again.
        EchoIdentifiers::release(m_identifier);
        m_identifier = fresh;
    }
    return false;
}

void LNEchoPing::startWithHostAddress()
{
    if (addressFamily(*m_hostAddress) != AF_INET) {
        failWithError(pf::Error::posix(EPROTONOSUPPORT));
        return;
    }
    pf::OptError error;
    if (!openSocket(error)) {
        failWithError(error ? *error : pf::Error::posix(EPROTONOSUPPORT));
        return;
    }
    // The socket object closes the descriptor; the source only watches it.
    m_socketSource = pf::FileDescriptorSource::create(
        m_socket->fd(), pf::RunLoopSource::Readable,
        [this](pf::FileDescriptorSource &, unsigned) { readData(); }, false);
    // Replies are read only while this run loop runs in the default mode, so its thread has to
    // keep running it.
    pf::RunLoop::current()->addSource(m_socketSource, pf::kRunLoopDefaultMode);
    // Told last, when socket and source are in place, so the delegate can send its first ping from
    // this call.
    if (auto delegate = m_delegate.lock())
        delegate->echoPingDidStartWithAddress(*this, *m_hostAddress);
}

bool LNEchoPing::waitUntilWritable() const
{
    pollfd entry {m_socket->fd(), POLLOUT, 0};
    // A timeout (0) and a failure (-1) both mean no. A positive result can also stand for an error
    // condition alone, hence the test for POLLOUT.
    return ::poll(&entry, 1, kSendWaitMilliseconds) > 0 && (entry.revents & POLLOUT);
}

// Uses up a sequence number whether the packet was sent or not. A failure is reported for this
// packet only and does not stop the ping.
void LNEchoPing::sendPingWithData(const std::optional<pf::Data> &data)
{
    auto self = shared_from_this();
    const pf::Data packet = pingPacketWithData(data);
    pf::OptError error;
    if (!m_socket || !m_hostAddress) {
        error = pf::Error::posix(EBADF);
    } else {
        int errorNumber = 0;
        ssize_t sent = -1;
        if (waitUntilWritable())
            sent = m_socket->sendTo(packet, *m_hostAddress, errorNumber);
        else
            errorNumber = EAGAIN;
        if (sent < 0)
            error = pf::Error::posix(errorNumber != 0 ? errorNumber : ENOBUFS);
        else if (static_cast<std::size_t>(sent) != packet.size())
            error = pf::Error::posix(ENOBUFS);
    }
    if (auto delegate = m_delegate.lock()) {
        if (error)
            delegate->echoPingDidFailToSendPacket(*this, packet, *error);
        else
            delegate->echoPingDidSendPacket(*this, packet);
    }
    // Raised after the delegate call, so during the callback the field still holds the number the
    // packet carries.
    ++m_nextSequenceNumber;
}

pf::Data LNEchoPing::pingPacketWithData(const std::optional<pf::Data> &data) const
{
    const pf::Data payload = data ? *data : defaultPayload(m_nextSequenceNumber);
    pf::Data packet(kIcmpHeaderLength + payload.size(), 0);
    packet[0] = kEchoRequestType;
    packet[1] = 0;
    writeBigEndian16(&packet[4], m_identifier);
    writeBigEndian16(&packet[6], m_nextSequenceNumber);
    std::copy(payload.begin(), payload.end(), packet.begin() + kIcmpHeaderLength);
    // Has to come last: it covers the whole packet, with bytes 2 and 3 still zero from the fill
    // above.
    writeBigEndian16(&packet[2], checksum(packet.data(), packet.size()));
    return packet;
}

pf::Data LNEchoPing::defaultPayload(std::uint16_t sequenceNumber)
{
    // The number is padded to 28 characters and the text after it has 28 more, so the payload is
    // 56 bytes and the packet 64. Sequence number 0 gives 99, 99 gives 0 and 100 gives 99 again.
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%28zd bottles of beer on the wall",
                                     static_cast<ssize_t>(99 - sequenceNumber % 100));
    return pf::Data(text, text + length);
}

std::uint16_t LNEchoPing::checksum(const std::uint8_t *bytes, std::size_t length)
{
    // The bytes to store, read as the big-endian number this class writes.
    return ntohs(pf::internetChecksum(bytes, length));
}

void LNEchoPing::stop()
{
    stopHostResolution();
    // The source goes before the socket: once closed, the descriptor's number can be reused for
    // another file, which the source would then watch.
    if (m_socketSource) {
        m_socketSource->invalidate();
        m_socketSource.reset();
    }
    m_socket.reset();
    // An address found from a name is dropped; one given by the caller has to last for the next
    // start().
    if (m_hostName)
        m_hostAddress.reset();
}

void LNEchoPing::readData()
{
    // The delegate may drop the last outside reference during its callback; this one keeps the
    // object alive until the method returns.
    auto self = shared_from_this();
    if (!m_socket)
        return;
    pf::IcmpSocket::Received received = m_socket->receive();
    if (received.result < 0) {
        if (received.errorNumber == EAGAIN || received.errorNumber == EWOULDBLOCK
            || received.errorNumber == EINTR)
            return;
        failWithError(pf::Error::posix(received.errorNumber));
        return;
    }
    if (received.result == 0) {
        failWithError(pf::Error::posix(EPIPE));
        return;
    }
    auto delegate = m_delegate.lock();
    if (!delegate)
        return;
    if (isValidPingResponsePacket(received.datagram))
        delegate->echoPingDidReceivePingResponsePacket(*this, received.datagram);
    else
        delegate->echoPingDidReceiveUnexpectedPacket(*this, received.datagram);
}

void LNEchoPing::failWithError(const pf::Error &error)
{
    auto self = shared_from_this();
    pf::log::debug(kLogCategory, "echo to %s failed: %s", m_hostName.value_or("").c_str(),
                   error.localizedDescription().c_str());
    // Stopped before the delegate hears of it, so a start() from inside the callback is not undone
    // here.
    stop();
    if (auto delegate = m_delegate.lock())
        delegate->echoPingDidFailWithError(*this, error);
}

// The low four bits of the first byte give the IPv4 header length in 32-bit words: 0x45 means 5 *
// 4 = 20. With options, 0x46 gives 24 and the packet needs 32 bytes, hence the second length
// check.
std::optional<std::size_t> LNEchoPing::icmpHeaderOffsetInPacket(const pf::Data &packet)
{
    if (packet.size() < kMinimumPacketLength)
        return std::nullopt;
    const std::size_t offset = std::size_t(packet[0] & 0x0f) * 4;
    if (packet.size() < offset + kIcmpHeaderLength)
        return std::nullopt;
    return offset;
}

bool LNEchoPing::isValidPingResponsePacket(const pf::Data &packet) const
{
    const auto offset = icmpHeaderOffsetInPacket(packet);
    if (!offset)
        return false;
    // A copy, since the checksum is computed with its own field set to zero and the delegate gets
    // the packet as received.
    pf::Data icmp(packet.begin() + long(*offset), packet.end());
    const std::uint16_t received = readBigEndian16(&icmp[2]);
    icmp[2] = icmp[3] = 0;
    if (received != checksum(icmp.data(), icmp.size()))
        return false;
    if (icmp[0] != kEchoReplyType || icmp[1] != 0)
        return false;
    if (readBigEndian16(&icmp[4]) != m_identifier)
        return false;
    // Accepts numbers already used, so late and repeated replies count too: with 3 as the next
    // number, 0, 1 and 2 pass and 3 does not.
    return readBigEndian16(&icmp[6]) < m_nextSequenceNumber;
}
