#pragma once

#include "Kestrane/KestraneExport.h"

#include <pf/Error.h>

#include <memory>
#include <string>

class Pinger;
class PingPacket;

// Receives a ping run's reports, on the thread that started the run. Every
// method is optional: the defaults do nothing.
class KESTRANE_EXPORT PingerDelegate
{
public:
    virtual ~PingerDelegate() = default;

    // The text address that is pinged.
    virtual void didStartWithAddress(Pinger &pinger, const std::string &address);
    // Comes after pingerDidFinish(), with the engine's error unchanged, or
    // with ETIMEDOUT when the host did not resolve within the run's timeout.
    virtual void didFailWithError(Pinger &pinger, const pf::Error &error);
    virtual void pingerDidFinish(Pinger &pinger);
    // A copy of the request's record.
    virtual void didSendPingPacket(Pinger &pinger, const std::shared_ptr<PingPacket> &packet);
    virtual void didFailToSendPingPacket(Pinger &pinger, const std::shared_ptr<PingPacket> &packet,
                                         const pf::Error &error);
    // The reply's record, as kept for the run.
    virtual void didReceivePingResponsePacket(Pinger &pinger,
                                              const std::shared_ptr<PingPacket> &packet);
    virtual void pingerDidReceiveUnexpectedPingPacket(Pinger &pinger);
};
