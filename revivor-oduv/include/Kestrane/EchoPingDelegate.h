#pragma once

#include "Kestrane/KestraneExport.h"

#include <pf/Data.h>
#include <pf/Date.h>
#include <pf/Error.h>

#include <cstdint>

class EchoPing;

// Receives an echo engine's reports, on the thread that started the engine.
// Every method is optional: the defaults do nothing.
class KESTRANE_EXPORT EchoPingDelegate
{
public:
    virtual ~EchoPingDelegate() = default;

    // The socket is open for the chosen address (sockaddr bytes); requests
    // may be sent.
    virtual void didStartWithAddress(EchoPing &echoPing, const pf::Data &address);
    // The engine has already stopped itself.
    virtual void didFailWithError(EchoPing &echoPing, const pf::Error &error);
    // The whole packet as sent; sentDate is the clock just before it left.
    virtual void didSendPacket(EchoPing &echoPing, const pf::Data &packet,
                               std::uint16_t sequenceNumber, pf::Date sentDate);
    virtual void didFailToSendPacket(EchoPing &echoPing, const pf::Data &packet,
                                     std::uint16_t sequenceNumber, const pf::Error &error);
    // The reply from its ICMP header on, the sender's sockaddr bytes, and the
    // kernel's arrival time stamp.
    virtual void didReceivePingResponsePacket(EchoPing &echoPing, const pf::Data &packet,
                                              std::uint16_t sequenceNumber, const pf::Data &address,
                                              pf::Date receivedDate);
    // The datagram exactly as received (an IPv4 one with its IP header).
    virtual void didReceiveUnexpectedPacket(EchoPing &echoPing, const pf::Data &packet,
                                            const pf::Data &address, pf::Date receivedDate);
};
