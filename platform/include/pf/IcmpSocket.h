#pragma once

#include "pf/PlatformExport.h"

#include "pf/Data.h"
#include "pf/Date.h"
#include "pf/Error.h"
#include "pf/PlatformExport.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace pf {

// The Internet checksum (RFC 1071) of an ICMP message, as the two bytes to
// store in memory at the checksum's place.
PF_EXPORT std::uint16_t internetChecksum(const std::uint8_t *bytes, std::size_t length);

// An ICMP or ICMPv6 socket for echo requests that behaves the same whichever
// kind the kernel lets us open.
//
// The first choice is the unprivileged ICMP datagram socket, open to users
// whose group is in net.ipv4.ping_group_range. It is bound with the port set
// to the echo identifier, because the kernel otherwise writes its own
// identifier into every request. Port 0 asks the kernel to pick one, so for
// identifier 0 the requests carry the kernel's choice: wireIdentifier()
// tells which. It hands IPv4 replies over without their IP
// header, so receive() puts a 20-byte IPv4 header back in front: callers
// always see what a raw socket would give them.
//
// When the kernel refuses that socket (EACCES, EPERM, EPROTONOSUPPORT), a raw
// socket is opened instead, which needs root or CAP_NET_RAW. It is narrowed
// to echo replies that carry the identifier, so that, like the datagram
// socket, it hands over neither our own requests on loopback, nor other ICMP
// messages, nor the echo replies of other processes. Its requests keep the
// identifier they were written with, which must be the one it was opened for.
//
// The descriptor is non-blocking and is closed when the object goes away.
class PF_EXPORT IcmpSocket
{
public:
    enum class Kind { Datagram, Raw };

    // One datagram as read from the socket.
    struct Received
    {
        // Bytes read, 0 for an empty read, or -1 with errorNumber set.
        ssize_t result = -1;
        int errorNumber = 0;
        // IPv4: the datagram with its IP header; IPv6: the ICMPv6 message.
        Data datagram;
        // The sender's sockaddr bytes, as long as the kernel says.
        Data senderAddress;
        // The kernel's arrival time stamp, or the clock at reading.
        Date receivedDate;
    };

    // Opens a socket of the family (AF_INET or AF_INET6) for the identifier.
    // On failure returns nullptr and sets error: POSIX domain and the
    // system's error number; when neither kind may be opened, the
    // description says how to allow ping.
    static std::unique_ptr<IcmpSocket> open(int family, std::uint16_t identifier, OptError &error);
    // The same, but a datagram socket claims the identifier for itself: the
    // kernel lets ping sockets share an identifier (and then hands each reply
    // to one of them only), so this one is bound without address reuse and
    // fails with EADDRINUSE when any socket of the namespace already holds
    // the identifier. A raw socket has no identifier to claim.
    static std::unique_ptr<IcmpSocket> openExclusive(int family, std::uint16_t identifier,
                                                     OptError &error);

    // The error open() gives when this user may open neither kind of
    // socket, and whether an error is that one (a send the firewall refuses
    // also fails with EPERM, but says nothing of the user's rights).
    static Error permissionError(int errorNumber);
    static bool isPermissionError(const Error &error);

    // Takes over a descriptor opened elsewhere (a socket pair in tests, for
    // one): it is read and written as a socket of that family and kind.
    static std::unique_ptr<IcmpSocket> adopt(int fd, int family, Kind kind);

    ~IcmpSocket();
    IcmpSocket(const IcmpSocket &) = delete;
    IcmpSocket &operator=(const IcmpSocket &) = delete;

    int fd() const { return m_fd; }
    int family() const { return m_family; }
    Kind kind() const { return m_kind; }
    // The identifier the kernel writes into every echo request sent here,
    // for a datagram socket that open() bound; nullopt where the requests
    // keep the identifier they were written with (raw and adopted sockets).
    std::optional<std::uint16_t> wireIdentifier() const { return m_wireIdentifier; }

    // Sends one datagram to the sockaddr bytes. Returns the bytes sent, or
    // -1 with errorNumber set.
    ssize_t sendTo(const Data &packet, const Data &address, int &errorNumber) const;

    // Reads one datagram.
    Received receive() const;

private:
    IcmpSocket(int fd, int family, Kind kind);

    static std::unique_ptr<IcmpSocket> openSocket(int family, std::uint16_t identifier,
                                                  bool exclusive, OptError &error);
    static int openDatagram(int family, std::uint16_t identifier, bool exclusive);
    static std::optional<std::uint16_t> boundPort(int fd, int family);
    static int openRaw(int family);
    static void configure(int fd, int family, Kind kind, std::uint16_t identifier);

    int m_fd = -1;
    int m_family = 0;
    Kind m_kind = Kind::Datagram;
    std::optional<std::uint16_t> m_wireIdentifier;
    // Opened here with receive time stamps asked for, not adopted.
    bool m_timestamped = false;
    mutable Data m_buffer;
};

} // namespace pf
