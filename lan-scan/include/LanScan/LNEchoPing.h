#pragma once

#include "LanScan/LNEchoPingDelegate.h"

#include <pf/Data.h>
#include <pf/Error.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace pf {
class FileDescriptorSource;
class HostResolver;
class IcmpSocket;
} // namespace pf

// A small IPv4 echo engine: takes a numeric address (or socket address
// bytes), opens an ICMP socket, sends echo requests with a 56-byte payload
// and tells replies to its requests (checksum, type, identifier, sequence
// number) from other packets. Everything, the delegate calls included,
// happens on the run loop of the thread that calls start(), in the default
// mode; the engine belongs to that thread.
//
// The identifier is claimed for the whole process while the engine lives,
// and a datagram socket claims it in the namespace, so that no two engines
// share one and take each other's replies; a clash draws a new one.
class LNEchoPing : public std::enable_shared_from_this<LNEchoPing>
{
public:
    static constexpr std::size_t kDefaultPayloadLength = 56;

    // Exactly one of the two is given.
    static std::shared_ptr<LNEchoPing> echoPingWithHostName(const std::string &hostName);
    static std::shared_ptr<LNEchoPing> echoPingWithHostAddress(const pf::Data &hostAddress);
    LNEchoPing(std::optional<std::string> hostName, std::optional<pf::Data> hostAddress);
    ~LNEchoPing();
    LNEchoPing(const LNEchoPing &) = delete;
    LNEchoPing &operator=(const LNEchoPing &) = delete;

    const std::optional<std::string> &hostName() const { return m_hostName; }
    const std::optional<pf::Data> &hostAddress() const { return m_hostAddress; }
    std::weak_ptr<LNEchoPingDelegate> delegate() const { return m_delegate; }
    void setDelegate(std::weak_ptr<LNEchoPingDelegate> delegate)
    {
        m_delegate = std::move(delegate);
    }
    std::uint16_t identifier() const { return m_identifier; }
    std::uint16_t nextSequenceNumber() const { return m_nextSequenceNumber; }
    void setNextSequenceNumber(std::uint16_t number) { m_nextSequenceNumber = number; }

    void start();
    void stop();
    // Sends one request with the bytes as payload, or the default payload.
    void sendPingWithData(const std::optional<pf::Data> &data);

    // Where the ICMP header starts in a received IPv4 packet; nullopt when
    // the packet is too short for one.
    static std::optional<std::size_t> icmpHeaderOffsetInPacket(const pf::Data &packet);
    // A reply to one of this engine's requests.
    bool isValidPingResponsePacket(const pf::Data &packet) const;
    // The echo request for the next sequence number, checksum in place.
    pf::Data pingPacketWithData(const std::optional<pf::Data> &data) const;
    static pf::Data defaultPayload(std::uint16_t sequenceNumber);
    // RFC 1071, stored in network order by the caller as two bytes.
    static std::uint16_t checksum(const std::uint8_t *bytes, std::size_t length);

private:
    void hostResolutionDone(const std::vector<pf::Data> &addresses, const pf::OptError &error);
    void startWithHostAddress();
    bool openSocket(pf::OptError &error);
    void readData();
    void failWithError(const pf::Error &error);
    void stopHostResolution();
    bool waitUntilWritable() const;

    std::optional<std::string> m_hostName;
    std::optional<pf::Data> m_hostAddress;
    std::weak_ptr<LNEchoPingDelegate> m_delegate;
    std::uint16_t m_identifier = 0;
    std::uint16_t m_nextSequenceNumber = 0;
    std::unique_ptr<pf::HostResolver> m_host;
    std::unique_ptr<pf::IcmpSocket> m_socket;
    std::shared_ptr<pf::FileDescriptorSource> m_socketSource;
};
