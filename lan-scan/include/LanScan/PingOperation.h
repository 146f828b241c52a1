#pragma once

#include "LanScan/LNEchoPing.h"

#include <pf/Error.h>
#include <pf/Operation.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace pf {
class Timer;
}

// Sends one echo request to one address and waits at most 1.0 s for the
// reply, running its worker thread's run loop meanwhile. The completion
// runs once on that thread with no error for a reply, or the error that
// ended the ping ("Ping timeout" 11 when no reply came); an operation
// cancelled before it started, or before its engine started, finishes
// without calling it. The engine is stopped when the operation finishes,
// so no socket outlives it on the reused worker thread.
class PingOperation : public pf::Operation, public LNEchoPingDelegate
{
public:
    using Completion = std::function<void(const pf::OptError &error, const std::string &name)>;

    static constexpr double kReplyTimeout = 1.0;
    static constexpr double kKeepAliveInterval = 1000000.0;
    static constexpr const char *kPingTimeoutDomain = "Ping timeout";
    static constexpr long kPingTimeoutCode = 11;
    static constexpr const char *kKeepAliveTimeoutDomain = "Ping Timeout";
    static constexpr long kKeepAliveTimeoutCode = 10;

    static std::shared_ptr<PingOperation> create(const std::string &ipToPing, Completion result);
    PingOperation(const std::string &ipToPing, Completion result);
    ~PingOperation() override;

    const std::string &ipStr() const { return m_ipStr; }
    const std::shared_ptr<LNEchoPing> &echoPing() const { return m_echoPing; }
    bool isAsynchronous() const override { return true; }

    void echoPingDidStartWithAddress(LNEchoPing &echoPing, const pf::Data &address) override;
    void echoPingDidSendPacket(LNEchoPing &echoPing, const pf::Data &packet) override;
    void echoPingDidReceivePingResponsePacket(LNEchoPing &echoPing,
                                              const pf::Data &packet) override;
    void echoPingDidFailWithError(LNEchoPing &echoPing, const pf::Error &error) override;
    void echoPingDidFailToSendPacket(LNEchoPing &echoPing, const pf::Data &packet,
                                     const pf::Error &error) override;

protected:
    void main() override;

private:
    void pingTimeOut();
    void timeout();
    void finishedPing();
    void finishOperation();
    void invalidatePingTimer();

    const std::string m_ipStr;
    std::shared_ptr<LNEchoPing> m_echoPing;
    Completion m_result;
    pf::OptError m_errorMessage;
    std::shared_ptr<pf::Timer> m_pingTimer;
    std::shared_ptr<pf::Timer> m_keepAliveTimer;
    std::atomic<bool> m_stopRunLoop {false};
    bool m_reported = false;
};
