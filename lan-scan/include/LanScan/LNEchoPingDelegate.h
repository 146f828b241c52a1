#pragma once

#include <pf/Data.h>
#include <pf/Error.h>

class LNEchoPing;

// What an LNEchoPing reports, on the run loop of the thread that started
// it. Every operation is optional: the defaults do nothing.
class LNEchoPingDelegate
{
public:
    virtual ~LNEchoPingDelegate();

    virtual void echoPingDidStartWithAddress(LNEchoPing &echoPing, const pf::Data &address);
    virtual void echoPingDidFailWithError(LNEchoPing &echoPing, const pf::Error &error);
    virtual void echoPingDidSendPacket(LNEchoPing &echoPing, const pf::Data &packet);
    virtual void echoPingDidFailToSendPacket(LNEchoPing &echoPing, const pf::Data &packet,
                                             const pf::Error &error);
    // The reply as received, IPv4 header included.
    virtual void echoPingDidReceivePingResponsePacket(LNEchoPing &echoPing, const pf::Data &packet);
    virtual void echoPingDidReceiveUnexpectedPacket(LNEchoPing &echoPing, const pf::Data &packet);
};
