#pragma once

#include "Kestrane/KestraneExport.h"

#include <Kestrane/EchoPingAddressStyle.h>
#include <Kestrane/EchoPingDelegate.h>

#include <pf/Data.h>
#include <pf/Date.h>
#include <pf/Error.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace pf {
class FileDescriptorSource;
class HostResolver;
class IcmpSocket;
} // namespace pf

// Sends ICMP echo requests to one host and recognises the replies that belong
// to it. It resolves the name, picks one address of the allowed family, opens
// an ICMP or ICMPv6 socket and reports each step to its delegate; timing,
// counting and statistics are its caller's business.
//
// An engine belongs to the thread that starts it: name resolution and
// replies are handled on that thread's run loop, in the default mode only,
// and start(), sendPingWithData() and stop() are called there.
class KESTRANE_EXPORT EchoPing : public std::enable_shared_from_this<EchoPing>
{
public:
    // "No ICMP header here", as icmpHeaderOffsetInIPv4Packet() says it.
    static constexpr std::size_t kNotFound = std::numeric_limits<long>::max();

    // Opens the engine's socket; replaceable so tests can hand in their own.
    using SocketOpener = std::function<std::unique_ptr<pf::IcmpSocket>(
        int family, std::uint16_t identifier, pf::OptError &error)>;

    explicit EchoPing(std::string hostName);
    ~EchoPing();
    EchoPing(const EchoPing &) = delete;
    EchoPing &operator=(const EchoPing &) = delete;

    const std::string &hostName() const { return m_hostName; }

    std::shared_ptr<EchoPingDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<EchoPingDelegate> delegate) { m_delegate = std::move(delegate); }

    EchoPingAddressStyle addressStyle() const { return m_addressStyle; }
    void setAddressStyle(EchoPingAddressStyle style) { m_addressStyle = style; }

    // The chosen sockaddr bytes; none until resolution has chosen one and
    // again after stop().
    const std::optional<pf::Data> &hostAddress() const { return m_hostAddress; }
    void setHostAddress(std::optional<pf::Data> address) { m_hostAddress = std::move(address); }
    // The address family of hostAddress(), or AF_UNSPEC when there is no
    // whole socket address.
    std::uint8_t hostAddressFamily() const;

    std::uint16_t identifier() const { return m_identifier; }
    std::uint16_t nextSequenceNumber() const { return m_nextSequenceNumber; }
    void setNextSequenceNumber(std::uint16_t number) { m_nextSequenceNumber = number; }
    bool nextSequenceNumberHasWrapped() const { return m_nextSequenceNumberHasWrapped; }
    void setNextSequenceNumberHasWrapped(bool wrapped) { m_nextSequenceNumberHasWrapped = wrapped; }

    // Present only while a name resolution runs.
    const pf::HostResolver *host() const { return m_host.get(); }
    // Present only while the engine is started with an address.
    const pf::IcmpSocket *socket() const { return m_socket.get(); }

    void setSocketOpener(SocketOpener opener) { m_socketOpener = std::move(opener); }

    // Resolves hostName() and opens the socket; the delegate hears of the
    // outcome. Call it on a stopped engine.
    void start();
    // Sends one echo request with the payload, or with the default payload
    // when there is none. Valid between didStartWithAddress and stop().
    void sendPingWithData(const std::optional<pf::Data> &data);
    // Stops a running resolution, closes the socket and forgets the address.
    // The identifier and the sequence numbering carry on.
    void stop();

    // The offset of the ICMP header in a received IPv4 datagram, or kNotFound.
    static std::size_t icmpHeaderOffsetInIPv4Packet(const pf::Data &packet);

    // The pieces of building and checking packets.

    // An echo request of the type for the next sequence number; the checksum
    // is filled in only when asked for (ICMPv6 leaves it to the kernel).
    pf::Data pingPacketWithType(std::uint8_t type, const std::optional<pf::Data> &payload,
                                bool requiresChecksum) const;
    // The 56 bytes sent when no payload is given.
    static pf::Data defaultPayload(std::uint16_t sequenceNumber);
    // The Internet checksum (RFC 1071), as the two bytes to store in memory
    // order.
    static std::uint16_t internetChecksum(const std::uint8_t *bytes, std::size_t length);
    bool validateSequenceNumber(std::uint16_t sequenceNumber) const;
    // True for a reply to this engine; the IP header is then cut off the
    // packet and the sequence number set.
    bool validatePing4ResponsePacket(pf::Data &packet, std::uint16_t &sequenceNumber) const;
    bool validatePing6ResponsePacket(const pf::Data &packet, std::uint16_t &sequenceNumber) const;

private:
    void hostResolutionDone(const std::vector<pf::Data> &addresses, const pf::OptError &error);
    void stopHostResolution();
    void startWithHostAddress();
    void stopSocket();
    void readData();
    void handleDatagram(pf::Data datagram, const pf::Data &sender, pf::Date receivedDate);
    void failWithError(const pf::Error &error);
    void followZoneToItsLink();
    pf::Date steadyDate(std::chrono::steady_clock::time_point time) const;
    pf::Date receivedDateOf(pf::Date stamp) const;

    std::string m_hostName;
    std::weak_ptr<EchoPingDelegate> m_delegate;
    EchoPingAddressStyle m_addressStyle = EchoPingAddressStyleAny;
    std::optional<pf::Data> m_hostAddress;
    std::uint16_t m_identifier = 0;
    std::uint16_t m_nextSequenceNumber = 0;
    bool m_nextSequenceNumberHasWrapped = false;
    std::unique_ptr<pf::HostResolver> m_host;
    std::unique_ptr<pf::IcmpSocket> m_socket;
    std::shared_ptr<pf::FileDescriptorSource> m_socketSource;
    SocketOpener m_socketOpener;
    // A link-local address's link, named in the host name, may be taken away
    // and made again under a new index while requests go out.
    bool m_lastSendFailed = false;
    // The dates of requests and replies go on from the date at the start by
    // the steady clock: a date set back or forward while a request is out
    // would make its reply time negative, or hours long.
    pf::Date m_startDate;
    std::chrono::steady_clock::time_point m_startTime;
};
