#pragma once

#include "Kestrane/KestraneExport.h"

#include <Kestrane/PingPacketStatus.h>

#include <pf/Date.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>

// The time interval of a packet that has no reply.
inline constexpr double PingPacketUnknowTimeInterval = std::numeric_limits<double>::max();

// One echo exchange as a ping run reports it: a request, a reply (which
// carries its request's identifier, sequence number and send time), or a
// packet that was not a valid reply.
class KESTRANE_EXPORT PingPacket
{
public:
    PingPacket() = default;

    // A new record with every property of this one.
    std::shared_ptr<PingPacket> copy() const { return std::make_shared<PingPacket>(*this); }

    // The sender's text address, for replies and unexpected packets.
    const std::optional<std::string> &hostAddress() const { return m_hostAddress; }
    void setHostAddress(std::optional<std::string> address) { m_hostAddress = std::move(address); }

    unsigned long identifier() const { return m_identifier; }
    void setIdentifier(unsigned long identifier) { m_identifier = identifier; }

    unsigned long sequenceNumber() const { return m_sequenceNumber; }
    void setSequenceNumber(unsigned long number) { m_sequenceNumber = number; }

    // Bytes of the ICMP message: as sent for a request, as received (without
    // IP header) for a reply, the whole datagram for an unexpected packet.
    unsigned long size() const { return m_size; }
    void setSize(unsigned long size) { m_size = size; }

    const std::optional<pf::Date> &sentDate() const { return m_sentDate; }
    void setSentDate(std::optional<pf::Date> date) { m_sentDate = date; }

    const std::optional<pf::Date> &receivedDate() const { return m_receivedDate; }
    void setReceivedDate(std::optional<pf::Date> date) { m_receivedDate = date; }

    bool isResponseReceived() const { return m_responseReceived; }
    void setResponseReceived(bool received) { m_responseReceived = received; }

    PingPacketStatus status() const { return m_status; }
    void setStatus(PingPacketStatus status) { m_status = status; }

    // Seconds from sending to the reply, or PingPacketUnknowTimeInterval
    // without both dates.
    double timeInterval() const;

private:
    std::optional<std::string> m_hostAddress;
    unsigned long m_identifier = 0;
    unsigned long m_sequenceNumber = 0;
    unsigned long m_size = 0;
    std::optional<pf::Date> m_sentDate;
    std::optional<pf::Date> m_receivedDate;
    bool m_responseReceived = false;
    PingPacketStatus m_status = PingPacketStatusSent;
};
