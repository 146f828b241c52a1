#include "pf/IcmpSocket.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace pf {

std::uint16_t internetChecksum(const std::uint8_t *bytes, std::size_t length)
{
    // Summed as 16-bit words in memory order; the ones' complement sum does
    // not depend on byte order, so the result is stored the same way.
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < length; i += 2) {
        std::uint16_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        sum += word;
    }
    if (i < length) {
        std::uint16_t last = 0;
        std::memcpy(&last, bytes + i, 1);
        sum += last;
    }
    sum = (sum >> 16) + (sum & 0xffff);
    sum += sum >> 16;
    return static_cast<std::uint16_t>(~sum);
}

namespace {

constexpr std::size_t kIPv4HeaderLength = 20;
constexpr std::size_t kMaxDatagram = 65535;
constexpr long kTimestampSettleNanoseconds = 1000 * 1000;
constexpr std::uint8_t kEchoReplyType = 0;
constexpr std::uint8_t kEchoReplyTypeV6 = 129;
// Where the type and identifier lie in an ICMP or ICMPv6 echo message.
constexpr std::uint32_t kTypeOffset = 0;
constexpr std::uint32_t kIdentifierOffset = 4;
// What a socket filter returns to keep a packet whole.
constexpr std::uint32_t kWholePacket = 0xffffffff;
// Datagrams queued before the filter was attached that are thrown away.
constexpr int kStaleDatagramDrainLimit = 64;

// Open sockets of this process that asked for receive time stamps: while
// one is open, the kernel keeps time stamps on.
std::atomic<int> g_timestampedSockets {0};

int icmpProtocol(int family)
{
    return family == AF_INET ? int(IPPROTO_ICMP) : int(IPPROTO_ICMPV6);
}

bool isPermissionRefusal(int errorNumber)
{
    return errorNumber == EACCES || errorNumber == EPERM || errorNumber == EPROTONOSUPPORT;
}

std::uint16_t headerChecksum(const std::uint8_t *bytes, std::size_t length)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += (std::uint32_t(bytes[i]) << 8) | bytes[i + 1];
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// What the ancillary data of one read told us.
struct Ancillary
{
    bool hasTimestamp = false;
    timespec timestamp {};
    int ttl = 64;
    in_addr destination {};
};

Ancillary readAncillary(msghdr &message)
{
    Ancillary result;
    for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            std::memcpy(&result.timestamp, CMSG_DATA(c), sizeof result.timestamp);
            result.hasTimestamp = true;
        } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
            std::memcpy(&result.ttl, CMSG_DATA(c), sizeof result.ttl);
        } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            result.destination = info.ipi_addr;
        }
    }
    return result;
}

// The IPv4 header the kernel stripped from a datagram-socket reply, rebuilt
// from what it told us, so that the reply reads like one from a raw socket.
void writeIPv4Header(std::uint8_t *header, std::size_t payloadLength, const Ancillary &ancillary,
                     const sockaddr_storage &sender)
{
    const std::size_t total = kIPv4HeaderLength + payloadLength;
    std::memset(header, 0, kIPv4HeaderLength);
    header[0] = 0x45; // version 4, five 32-bit words of header
    header[2] = static_cast<std::uint8_t>(total >> 8);
    header[3] = static_cast<std::uint8_t>(total);
    header[8] = static_cast<std::uint8_t>(ancillary.ttl);
    header[9] = IPPROTO_ICMP;
    if (sender.ss_family == AF_INET) {
        const auto &source = reinterpret_cast<const sockaddr_in &>(sender);
        std::memcpy(header + 12, &source.sin_addr, 4);
    }
    std::memcpy(header + 16, &ancillary.destination, 4);
    const std::uint16_t checksum = headerChecksum(header, kIPv4HeaderLength);
    header[10] = static_cast<std::uint8_t>(checksum >> 8);
    header[11] = static_cast<std::uint8_t>(checksum);
}

// A classic BPF program that keeps only echo replies carrying the
// identifier, so that a raw socket is handed what a ping socket bound to it
// would be. An IPv4 raw socket reads the IP header first, whose length
// varies with its options; the index register is set to it. An ICMPv6 raw
// socket's data starts at the ICMPv6 header.
std::vector<sock_filter> echoReplyFilter(int family, std::uint16_t identifier)
{
    const std::uint32_t replyType = family == AF_INET ? kEchoReplyType : kEchoReplyTypeV6;
    const std::uint16_t loadHeaderLength
        = family == AF_INET ? BPF_LDX | BPF_B | BPF_MSH : BPF_LDX | BPF_W | BPF_IMM;
    return {
        sock_filter {loadHeaderLength, 0, 0, 0},
        sock_filter {BPF_LD | BPF_B | BPF_IND, 0, 0, kTypeOffset},
        sock_filter {BPF_JMP | BPF_JEQ | BPF_K, 0, 3, replyType},
        sock_filter {BPF_LD | BPF_H | BPF_IND, 0, 0, kIdentifierOffset},
        sock_filter {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, identifier},
        sock_filter {BPF_RET | BPF_K, 0, 0, kWholePacket},
        sock_filter {BPF_RET | BPF_K, 0, 0, 0},
    };
}

} // namespace

IcmpSocket::IcmpSocket(int fd, int family, Kind kind) : m_fd(fd), m_family(family), m_kind(kind)
{ }

IcmpSocket::~IcmpSocket()
{
    if (m_timestamped)
        g_timestampedSockets.fetch_sub(1);
    if (m_fd >= 0)
        ::close(m_fd);
}

std::unique_ptr<IcmpSocket> IcmpSocket::open(int family, std::uint16_t identifier, OptError &error)
{
    return openSocket(family, identifier, false, error);
}

std::unique_ptr<IcmpSocket> IcmpSocket::openExclusive(int family, std::uint16_t identifier,
                                                      OptError &error)
{
    return openSocket(family, identifier, true, error);
}

std::unique_ptr<IcmpSocket> IcmpSocket::openSocket(int family, std::uint16_t identifier,
                                                   bool exclusive, OptError &error)
{
    error.reset();
    if (family != AF_INET && family != AF_INET6) {
        error = Error::posix(EPROTONOSUPPORT);
        return nullptr;
    }
    Kind kind = Kind::Datagram;
    int fd = openDatagram(family, identifier, exclusive);
    if (fd < 0) {
        const int datagramError = errno;
        if (!isPermissionRefusal(datagramError)) {
            error = Error::posix(datagramError);
            return nullptr;
        }
        kind = Kind::Raw;
        fd = openRaw(family);
        if (fd < 0) {
            const int rawError = errno;
            error = (rawError == EPERM || rawError == EACCES) ? permissionError(rawError)
                                                              : Error::posix(rawError);
            return nullptr;
        }
    }
    configure(fd, family, kind, identifier);
    std::unique_ptr<IcmpSocket> socket(new IcmpSocket(fd, family, kind));
    // The first socket on the system to ask for receive time stamps has the
    // kernel turn them on in deferred work; until that work has run, replies
    // are stamped when read rather than when they arrive, so a run's first
    // reply on loopback showed 0.3 ms instead of 0.05. Giving up the CPU for
    // a millisecond lets the work run before the first request goes out.
    // While another of our sockets is open they are on already, so the many
    // sockets of a sweep wait once.
    socket->m_timestamped = true;
    if (g_timestampedSockets.fetch_add(1) == 0) {
        const timespec pause {0, kTimestampSettleNanoseconds};
        ::nanosleep(&pause, nullptr);
    }
    if (kind == Kind::Datagram) {
        socket->m_wireIdentifier = boundPort(fd, family);
        // Without its port, replies to this socket could not be told apart.
        if (!socket->m_wireIdentifier) {
            error = Error::posix(errno);
            return nullptr;
        }
    }
    return socket;
}

std::optional<std::uint16_t> IcmpSocket::boundPort(int fd, int family)
{
    sockaddr_storage local {};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0)
        return std::nullopt;
    if (family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(local).sin_port);
    return ntohs(reinterpret_cast<const sockaddr_in6 &>(local).sin6_port);
}

std::unique_ptr<IcmpSocket> IcmpSocket::adopt(int fd, int family, Kind kind)
{
    return std::unique_ptr<IcmpSocket>(new IcmpSocket(fd, family, kind));
}

int IcmpSocket::openDatagram(int family, std::uint16_t identifier, bool exclusive)
{
    const int protocol = icmpProtocol(family);
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        return -1;
    // Ping sockets start out willing to share their port with each other.
    const int off = 0;
    if (exclusive && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &off, sizeof off) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    // The port of a ping socket is the echo identifier of what it sends.
    sockaddr_storage local {};
    socklen_t length = 0;
    if (family == AF_INET) {
        auto &address = reinterpret_cast<sockaddr_in &>(local);
        address.sin_family = AF_INET;
        address.sin_port = htons(identifier);
        length = sizeof(sockaddr_in);
    } else {
        auto &address = reinterpret_cast<sockaddr_in6 &>(local);
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(identifier);
        length = sizeof(sockaddr_in6);
    }
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), length) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

int IcmpSocket::openRaw(int family)
{
    const int protocol = icmpProtocol(family);
    return ::socket(family, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
}

void IcmpSocket::configure(int fd, int family, Kind kind, std::uint16_t identifier)
{
    // Failures here only cost precision (the clock at reading instead of the
    // kernel's time stamp, a default TTL) or time, so they are not errors.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    if (family == AF_INET && kind == Kind::Datagram) {
        ::setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
        ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    }
    if (kind != Kind::Raw)
        return;
    // A raw socket gets every ICMP message the host receives, on loopback our
    // own requests too; reading and dropping those would double the work of
    // every ping. Echo replies are all the engine wants.
    if (family == AF_INET) {
        const icmp_filter filter {~(1u << ICMP_ECHOREPLY)};
        ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    } else {
        icmp6_filter filter;
        ICMP6_FILTER_SETBLOCKALL(&filter);
        ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
        ::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
    }
    // And only the replies to this socket's identifier: those of other
    // programs, and the late ones of an earlier run with another identifier,
    // would otherwise show up as strange packets. Without the filter the
    // socket still works, as its caller checks identifiers anyway.
    std::vector<sock_filter> program = echoReplyFilter(family, identifier);
    const sock_fprog filter {static_cast<unsigned short>(program.size()), program.data()};
    if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) != 0)
        return;
    // Nothing has been sent from here yet, so whatever came in before the
    // filter was in place is someone else's. Replies to another raw pinger
    // using the same identifier still pass the filter: the drain is bounded.
    char discarded;
    for (int drained = 0; drained < kStaleDatagramDrainLimit
         && ::recv(fd, &discarded, sizeof discarded, MSG_DONTWAIT | MSG_TRUNC) >= 0;
         ++drained) { }
}

Error IcmpSocket::permissionError(int errorNumber)
{
    return Error::posix(errorNumber)
        .withUserInfoValue(kLocalizedDescriptionKey,
                           "This user may not send ping requests: the system refused both "
                           "the unprivileged ICMP socket and the raw one.")
        .withUserInfoValue(kLocalizedRecoverySuggestionErrorKey,
                           "Allow unprivileged ping with "
                           "\"sysctl -w net.ipv4.ping_group_range='0 2147483647'\", "
                           "or grant the program the capability with "
                           "\"setcap cap_net_raw+ep PROGRAM\".");
}

bool IcmpSocket::isPermissionError(const Error &error)
{
    return error.domain() == kPOSIXErrorDomain && (error.code() == EPERM || error.code() == EACCES)
        && error.userInfo().contains(kLocalizedRecoverySuggestionErrorKey);
}

ssize_t IcmpSocket::sendTo(const Data &packet, const Data &address, int &errorNumber) const
{
    errorNumber = 0;
    const ssize_t sent = ::sendto(m_fd, packet.data(), packet.size(), 0,
                                  reinterpret_cast<const sockaddr *>(address.data()),
                                  static_cast<socklen_t>(address.size()));
    if (sent < 0)
        errorNumber = errno;
    return sent;
}

IcmpSocket::Received IcmpSocket::receive() const
{
    Received received;
    // A datagram socket's IPv4 reply lands behind room for the header we put
    // back, so nothing has to be moved afterwards.
    const bool rebuildHeader = m_family == AF_INET && m_kind == Kind::Datagram;
    const std::size_t offset = rebuildHeader ? kIPv4HeaderLength : 0;
    // One buffer for every read: a fresh 64 KiB for each small reply would
    // cost more than the reply.
    if (m_buffer.empty())
        m_buffer.resize(kIPv4HeaderLength + kMaxDatagram);

    sockaddr_storage sender {};
    iovec vector {m_buffer.data() + offset, kMaxDatagram};
    alignas(cmsghdr) char control[256];
    msghdr message {};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;

    received.result = ::recvmsg(m_fd, &message, 0);
    if (received.result < 0) {
        received.errorNumber = errno;
        return received;
    }
    const Ancillary ancillary = readAncillary(message);
    received.receivedDate = ancillary.hasTimestamp
        ? Date::fromTimeIntervalSince1970(double(ancillary.timestamp.tv_sec)
                                          + double(ancillary.timestamp.tv_nsec) / 1e9)
        : Date::now();
    const auto *senderBytes = reinterpret_cast<const std::uint8_t *>(&sender);
    received.senderAddress.assign(senderBytes, senderBytes + message.msg_namelen);

    const std::size_t length = static_cast<std::size_t>(received.result);
    if (length == 0)
        return received;
    if (rebuildHeader)
        writeIPv4Header(m_buffer.data(), length, ancillary, sender);
    received.datagram.assign(m_buffer.begin(), m_buffer.begin() + long(offset + length));
    return received;
}

} // namespace pf
