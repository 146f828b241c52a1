#include "Kestrane/EchoPing.h"

#include <pf/FileDescriptorSource.h>
#include <pf/HostResolver.h>
#include <pf/IPv6Literal.h>
#include <pf/IcmpSocket.h>
#include <pf/RunLoop.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

constexpr std::uint8_t kEchoRequestType = 8;
constexpr std::uint8_t kEchoReplyType = 0;
constexpr std::uint8_t kEchoRequestTypeV6 = 128;
constexpr std::uint8_t kEchoReplyTypeV6 = 129;
constexpr std::size_t kIcmpHeaderLength = 8;
constexpr std::size_t kMinimumIPv4HeaderLength = 20;
constexpr std::size_t kMinimumSockaddrLength = 16;
// After a wrap, replies this many numbers behind the next one still count.
constexpr unsigned kSequenceWindowAfterWrap = 120;
// Identifiers tried before a start fails because each was taken; with
// thousands of ping sockets open, sixteen draws all miss once in 2^64.
constexpr int kIdentifierAttempts = 16;
// Subnets this small have no broadcast address of their own.
constexpr int kLongestPrefixWithBroadcast = 30;

std::uint16_t readBigEndian16(const std::uint8_t *bytes)
{
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

void writeBigEndian16(std::uint8_t *bytes, std::uint16_t value)
{
    bytes[0] = static_cast<std::uint8_t>(value >> 8);
    bytes[1] = static_cast<std::uint8_t>(value);
}

std::uint32_t ipv4Bits(const sockaddr *address)
{
    return ntohl(reinterpret_cast<const sockaddr_in *>(address)->sin_addr.s_addr);
}

// Whether the kernel routes the IPv4 sockaddr bytes as a broadcast: the
// limited broadcast, or the last address of the subnet of one of the host's
// addresses (the kernel adds that broadcast route whether or not the
// interface names a broadcast address).
bool isIPv4Broadcast(const pf::Data &address)
{
    if (address.size() < sizeof(sockaddr_in))
        return false;
    sockaddr_in destination {};
    std::memcpy(&destination, address.data(), sizeof destination);
    if (destination.sin_family != AF_INET)
        return false;
    const std::uint32_t target = ntohl(destination.sin_addr.s_addr);
    if (target == INADDR_BROADCAST)
        return true;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (const ifaddrs *entry = list; entry && !found; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_netmask)
            continue;
        const std::uint32_t mask = ipv4Bits(entry->ifa_netmask);
        if (__builtin_popcount(mask) <= kLongestPrefixWithBroadcast)
            found = target == (ipv4Bits(entry->ifa_addr) | ~mask);
        if (!found && (entry->ifa_flags & IFF_BROADCAST) && entry->ifa_broadaddr
            && entry->ifa_broadaddr->sa_family == AF_INET)
            found = target == ipv4Bits(entry->ifa_broadaddr);
    }
    ::freeifaddrs(list);
    return found;
}

// The error of a request the socket would not send. The kernel refuses
// requests to a broadcast address with EACCES, whose own text reads as if
// the user lacked rights.
pf::Error sendError(int errorNumber, const pf::Data &destination)
{
    pf::Error error = pf::Error::posix(errorNumber);
    if (errorNumber != EACCES)
        return error;
    return error.withUserInfoValue(pf::kLocalizedDescriptionKey,
                                   isIPv4Broadcast(destination)
                                       ? "Pinging a broadcast address is not allowed"
                                       : "Permission denied (a broadcast address, or a "
                                         "firewall rule)");
}

// Why a name that resolved gave no address to ping: none of the family the
// caller chose.
std::string noAddressDescription(const std::string &hostName, EchoPingAddressStyle style)
{
    const std::string host = "\u201c" + hostName + "\u201d";
    if (style != EchoPingAddressStyleICMPv4 && style != EchoPingAddressStyleICMPv6)
        return host + " has no IPv4 or IPv6 address.";
    const std::string family = style == EchoPingAddressStyleICMPv4 ? "IPv4" : "IPv6";
    return host + " has no " + family + " address; the Protocol option is set to " + family + ".";
}

// An IPv4-mapped IPv6 address (::ffff:192.0.2.1) names an IPv4 host; ICMPv6
// cannot reach it, so it is pinged over IPv4.
std::optional<pf::Data> mappedIPv4Address(const pf::Data &address)
{
    if (address.size() < sizeof(sockaddr_in6))
        return std::nullopt;
    sockaddr_in6 ipv6 {};
    std::memcpy(&ipv6, address.data(), sizeof ipv6);
    if (ipv6.sin6_family != AF_INET6 || !IN6_IS_ADDR_V4MAPPED(&ipv6.sin6_addr))
        return std::nullopt;
    sockaddr_in ipv4 {};
    ipv4.sin_family = AF_INET;
    std::memcpy(&ipv4.sin_addr, ipv6.sin6_addr.s6_addr + 12, sizeof ipv4.sin_addr);
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(&ipv4);
    return pf::Data(bytes, bytes + sizeof ipv4);
}

// The interface named after the '%' of a scoped IPv6 address text
// ("fe80::1%wlan0"); none for a number or for any other text.
std::optional<std::string> zoneName(const std::string &hostName)
{
    auto literal = pf::IPv6Literal::parse(hostName);
    if (!literal || !literal->zone || literal->zone->empty()
        || literal->zone->find_first_not_of("0123456789") == std::string::npos)
        return std::nullopt;
    return std::move(literal->zone);
}

} // namespace

void EchoPingDelegate::didStartWithAddress(EchoPing &, const pf::Data &)
{ }
void EchoPingDelegate::didFailWithError(EchoPing &, const pf::Error &)
{ }
void EchoPingDelegate::didSendPacket(EchoPing &, const pf::Data &, std::uint16_t, pf::Date)
{ }
void EchoPingDelegate::didFailToSendPacket(EchoPing &, const pf::Data &, std::uint16_t,
                                           const pf::Error &)
{ }
void EchoPingDelegate::didReceivePingResponsePacket(EchoPing &, const pf::Data &, std::uint16_t,
                                                    const pf::Data &, pf::Date)
{ }
void EchoPingDelegate::didReceiveUnexpectedPacket(EchoPing &, const pf::Data &, const pf::Data &,
                                                  pf::Date)
{ }

EchoPing::EchoPing(std::string hostName)
    : m_hostName(std::move(hostName))
    , m_identifier(static_cast<std::uint16_t>(::arc4random()))
    , m_socketOpener(&pf::IcmpSocket::openExclusive)
    , m_startDate(pf::Date::now())
    , m_startTime(std::chrono::steady_clock::now())
{ }

EchoPing::~EchoPing()
{
    stop();
}

std::uint8_t EchoPing::hostAddressFamily() const
{
    if (!m_hostAddress || m_hostAddress->size() < kMinimumSockaddrLength)
        return AF_UNSPEC;
    sockaddr address {};
    std::memcpy(&address, m_hostAddress->data(), sizeof address);
    return static_cast<std::uint8_t>(address.sa_family);
}

void EchoPing::start()
{
    // Starting twice is a misuse; recover by starting afresh rather than
    // leaking a resolution or a socket.
    if (m_host || m_socket || m_hostAddress)
        stop();
    m_startDate = pf::Date::now();
    m_startTime = std::chrono::steady_clock::now();
    m_host = std::make_unique<pf::HostResolver>(m_hostName);
    // "010.0.0.1" would ping 8.0.0.1.
    m_host->setRefusesShorthandIPv4(true);
    pf::OptError error;
    const bool started = m_host->start(
        [this](const std::vector<pf::Data> &addresses, const pf::OptError &failure) {
            hostResolutionDone(addresses, failure);
        },
        error);
    if (!started)
        failWithError(*error);
}

void EchoPing::hostResolutionDone(const std::vector<pf::Data> &addresses, const pf::OptError &error)
{
    auto self = weak_from_this().lock();
    if (error) {
        failWithError(*error);
        return;
    }
    for (const pf::Data &resolved : addresses) {
        const pf::Data address = mappedIPv4Address(resolved).value_or(resolved);
        if (address.size() < kMinimumSockaddrLength)
            continue;
        sockaddr header {};
        std::memcpy(&header, address.data(), sizeof header);
        const bool take
            = (header.sa_family == AF_INET6 && m_addressStyle != EchoPingAddressStyleICMPv4)
            || (header.sa_family == AF_INET && m_addressStyle != EchoPingAddressStyleICMPv6);
        if (take) {
            m_hostAddress = address;
            break;
        }
    }
    stopHostResolution();
    if (!m_hostAddress) {
        failWithError(pf::Error(
            pf::kCFErrorDomainCFNetwork, pf::kCFHostErrorHostNotFound,
            {{pf::kLocalizedDescriptionKey, noAddressDescription(m_hostName, m_addressStyle)}}));
        return;
    }
    startWithHostAddress();
}

void EchoPing::stopHostResolution()
{
    m_host.reset();
}

void EchoPing::startWithHostAddress()
{
    const int family = hostAddressFamily();
    if (family != AF_INET && family != AF_INET6) {
        failWithError(pf::Error::posix(EPROTONOSUPPORT));
        return;
    }
    pf::OptError error;
    // Ping sockets that share an identifier each get only some of the
    // replies: the socket claims its identifier, and one another socket
    // holds (another ping, a LAN sweep) gives way to a new random one.
    for (int attempt = 1;; ++attempt) {
        m_socket = m_socketOpener(family, m_identifier, error);
        if (m_socket || attempt == kIdentifierAttempts || !error || error->code() != EADDRINUSE)
            break;
        m_identifier = static_cast<std::uint16_t>(::arc4random());
    }
    if (!m_socket) {
        failWithError(error ? *error : pf::Error::posix(EPROTONOSUPPORT));
        return;
    }
    // A datagram socket's requests carry the identifier the kernel bound it
    // to, which for identifier 0 is one of its own choosing: replies are
    // checked against what is really on the wire, and later runs keep it.
    if (const std::optional<std::uint16_t> wire = m_socket->wireIdentifier())
        m_identifier = *wire;
    // The socket object owns the descriptor and closes it once the source is
    // gone (stopSocket), so the source must not close it as well.
    m_socketSource = pf::FileDescriptorSource::create(
        m_socket->fd(), pf::RunLoopSource::Readable,
        [this](pf::FileDescriptorSource &, unsigned) { readData(); }, false);
    pf::RunLoop::current()->addSource(m_socketSource, pf::kRunLoopDefaultMode);
    if (auto delegate = m_delegate.lock())
        delegate->didStartWithAddress(*this, *m_hostAddress);
}

void EchoPing::sendPingWithData(const std::optional<pf::Data> &data)
{
    auto self = weak_from_this().lock();
    const std::uint16_t sequenceNumber = m_nextSequenceNumber;
    const pf::Data packet = hostAddressFamily() == AF_INET6
        ? pingPacketWithType(kEchoRequestTypeV6, data, false)
        : pingPacketWithType(kEchoRequestType, data, true);
    pf::OptError error;
    pf::Date sentDate;
    if (m_lastSendFailed)
        followZoneToItsLink();
    if (!m_socket || !m_hostAddress) {
        error = pf::Error::posix(EBADF);
    } else {
        int errorNumber = 0;
        sentDate = steadyDate(std::chrono::steady_clock::now());
        const ssize_t sent = m_socket->sendTo(packet, *m_hostAddress, errorNumber);
        if (sent <= 0 || static_cast<std::size_t>(sent) != packet.size())
            error = sendError(errorNumber != 0 ? errorNumber : ENOBUFS, *m_hostAddress);
    }
    m_lastSendFailed = error.has_value();
    if (auto delegate = m_delegate.lock()) {
        if (error)
            delegate->didFailToSendPacket(*this, packet, sequenceNumber, *error);
        else
            delegate->didSendPacket(*this, packet, sequenceNumber, sentDate);
    }
    ++m_nextSequenceNumber;
    if (m_nextSequenceNumber == 0)
        m_nextSequenceNumberHasWrapped = true;
}

// A link unplugged and plugged in again (a USB adapter, a driver reset)
// comes back under its name with another index; the requests follow the
// name the user gave, as a new run would.
void EchoPing::followZoneToItsLink()
{
    if (!m_hostAddress || hostAddressFamily() != AF_INET6
        || m_hostAddress->size() < sizeof(sockaddr_in6))
        return;
    const std::optional<std::string> zone = zoneName(m_hostName);
    if (!zone)
        return;
    sockaddr_in6 address {};
    std::memcpy(&address, m_hostAddress->data(), sizeof address);
    const unsigned index = ::if_nametoindex(zone->c_str());
    if (address.sin6_scope_id == 0 || index == 0 || index == address.sin6_scope_id)
        return;
    address.sin6_scope_id = index;
    std::memcpy(m_hostAddress->data(), &address, sizeof address);
}

void EchoPing::stop()
{
    stopHostResolution();
    stopSocket();
    m_hostAddress.reset();
    m_lastSendFailed = false;
}

void EchoPing::stopSocket()
{
    if (m_socketSource) {
        m_socketSource->invalidate();
        m_socketSource.reset();
    }
    m_socket.reset();
}

void EchoPing::readData()
{
    auto self = weak_from_this().lock();
    if (!m_socket)
        return;
    pf::IcmpSocket::Received received = m_socket->receive();
    if (received.result < 0) {
        // A wake-up with nothing to read is not a failure of the socket.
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
    handleDatagram(std::move(received.datagram), received.senderAddress,
                   receivedDateOf(received.receivedDate));
}

pf::Date EchoPing::steadyDate(std::chrono::steady_clock::time_point time) const
{
    return m_startDate.addingTimeInterval(
        std::chrono::duration<double>(time - m_startTime).count());
}

pf::Date EchoPing::receivedDateOf(pf::Date stamp) const
{
    // The kernel stamps a reply with the date as it arrives; only the short
    // wait until it is read is measured on that clock. The steady clock is
    // read last, so a reply never seems to come before its request.
    const double waited = pf::Date::now().timeIntervalSince(stamp);
    const auto now = std::chrono::steady_clock::now();
    return steadyDate(now).addingTimeInterval(waited > 0.0 ? -waited : 0.0);
}

void EchoPing::handleDatagram(pf::Data datagram, const pf::Data &sender, pf::Date receivedDate)
{
    std::uint16_t sequenceNumber = 0;
    bool valid = false;
    switch (hostAddressFamily()) {
    case AF_INET:
        valid = validatePing4ResponsePacket(datagram, sequenceNumber);
        break;
    case AF_INET6:
        valid = validatePing6ResponsePacket(datagram, sequenceNumber);
        break;
    default:
        break;
    }
    auto delegate = m_delegate.lock();
    if (!delegate)
        return;
    if (valid)
        delegate->didReceivePingResponsePacket(*this, datagram, sequenceNumber, sender,
                                               receivedDate);
    else
        delegate->didReceiveUnexpectedPacket(*this, datagram, sender, receivedDate);
}

void EchoPing::failWithError(const pf::Error &error)
{
    auto self = weak_from_this().lock();
    stop();
    if (auto delegate = m_delegate.lock())
        delegate->didFailWithError(*this, error);
}

std::size_t EchoPing::icmpHeaderOffsetInIPv4Packet(const pf::Data &packet)
{
    if (packet.size() < kMinimumIPv4HeaderLength + kIcmpHeaderLength)
        return kNotFound;
    const std::uint8_t versionAndLength = packet[0];
    if ((versionAndLength >> 4) != 4 || packet[9] != IPPROTO_ICMP)
        return kNotFound;
    const std::size_t headerLength = std::size_t(versionAndLength & 0x0f) * 4;
    if (headerLength < kMinimumIPv4HeaderLength || packet.size() < headerLength + kIcmpHeaderLength)
        return kNotFound;
    return headerLength;
}

pf::Data EchoPing::pingPacketWithType(std::uint8_t type, const std::optional<pf::Data> &payload,
                                      bool requiresChecksum) const
{
    pf::Data fallback;
    const pf::Data &body = payload ? *payload : (fallback = defaultPayload(m_nextSequenceNumber));
    pf::Data packet(kIcmpHeaderLength + body.size(), 0);
    packet[0] = type;
    packet[1] = 0;
    writeBigEndian16(&packet[4], m_identifier);
    writeBigEndian16(&packet[6], m_nextSequenceNumber);
    std::copy(body.begin(), body.end(), packet.begin() + kIcmpHeaderLength);
    if (requiresChecksum) {
        const std::uint16_t checksum = internetChecksum(packet.data(), packet.size());
        std::memcpy(&packet[2], &checksum, sizeof checksum);
    }
    return packet;
}

pf::Data EchoPing::defaultPayload(std::uint16_t sequenceNumber)
{
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%28zd bottles of beer on the wall",
                                     static_cast<ssize_t>(99 - sequenceNumber % 100));
    return pf::Data(text, text + length);
}

std::uint16_t EchoPing::internetChecksum(const std::uint8_t *bytes, std::size_t length)
{
    return pf::internetChecksum(bytes, length);
}

bool EchoPing::validateSequenceNumber(std::uint16_t sequenceNumber) const
{
    if (!m_nextSequenceNumberHasWrapped)
        return sequenceNumber < m_nextSequenceNumber;
    const std::uint16_t behind = static_cast<std::uint16_t>(m_nextSequenceNumber - sequenceNumber);
    return behind < kSequenceWindowAfterWrap;
}

bool EchoPing::validatePing4ResponsePacket(pf::Data &packet, std::uint16_t &sequenceNumber) const
{
    const std::size_t offset = icmpHeaderOffsetInIPv4Packet(packet);
    if (offset == kNotFound)
        return false;
    std::uint8_t *icmp = packet.data() + offset;
    std::uint16_t receivedChecksum;
    std::memcpy(&receivedChecksum, icmp + 2, sizeof receivedChecksum);
    std::memset(icmp + 2, 0, 2);
    const std::uint16_t calculatedChecksum = internetChecksum(icmp, packet.size() - offset);
    std::memcpy(icmp + 2, &receivedChecksum, sizeof receivedChecksum);
    if (receivedChecksum != calculatedChecksum)
        return false;
    if (icmp[0] != kEchoReplyType || icmp[1] != 0)
        return false;
    if (readBigEndian16(icmp + 4) != m_identifier)
        return false;
    const std::uint16_t number = readBigEndian16(icmp + 6);
    if (!validateSequenceNumber(number))
        return false;
    packet.erase(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(offset));
    sequenceNumber = number;
    return true;
}

bool EchoPing::validatePing6ResponsePacket(const pf::Data &packet,
                                           std::uint16_t &sequenceNumber) const
{
    if (packet.size() < kIcmpHeaderLength)
        return false;
    if (packet[0] != kEchoReplyTypeV6 || packet[1] != 0)
        return false;
    if (readBigEndian16(&packet[4]) != m_identifier)
        return false;
    const std::uint16_t number = readBigEndian16(&packet[6]);
    if (!validateSequenceNumber(number))
        return false;
    sequenceNumber = number;
    return true;
}
