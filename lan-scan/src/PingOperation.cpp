#include "LanScan/PingOperation.h"

#include <pf/RunLoop.h>
#include <pf/Timer.h>

namespace {

// The worker looks at the stop flag at least this often. The single
// precision value widened, as the loop has always used it.
constexpr double kRunLoopSlice = double(0.1f);

} // namespace

std::shared_ptr<PingOperation> PingOperation::create(const std::string &ipToPing, Completion result)
{
    auto operation = std::make_shared<PingOperation>(ipToPing, std::move(result));
    // The engine reports to the operation, which owns it; the weak link
    // ends with the operation.
    operation->m_echoPing->setDelegate(std::static_pointer_cast<LNEchoPingDelegate>(operation));
    return operation;
}

PingOperation::PingOperation(const std::string &ipToPing, Completion result)
    : m_ipStr(ipToPing)
    , m_echoPing(LNEchoPing::echoPingWithHostName(ipToPing))
    , m_result(std::move(result))
{
    setName(ipToPing);
}

PingOperation::~PingOperation()
{
    m_echoPing->stop();
}

void PingOperation::main()
{
    // The queue may let go of the operation once it has finished, which
    // happens inside the loop below.
    const auto self = std::static_pointer_cast<PingOperation>(shared_from_this());
    std::weak_ptr<PingOperation> weakSelf = self;
    const auto runLoop = pf::RunLoop::current();
    m_keepAliveTimer = pf::Timer::create(kKeepAliveInterval, false, [weakSelf](pf::Timer &) {
        if (auto self = weakSelf.lock())
            self->timeout();
    });
    runLoop->addSource(m_keepAliveTimer, pf::kRunLoopDefaultMode);
    m_echoPing->start();
    while (!m_stopRunLoop) {
        if (runLoop->runMode(pf::kRunLoopDefaultMode, kRunLoopSlice, true)
            == pf::RunLoopResult::Finished)
            break;
    }
}

void PingOperation::echoPingDidStartWithAddress(LNEchoPing &echoPing, const pf::Data &)
{
    if (isCancelled()) {
        finishOperation();
        return;
    }
    echoPing.sendPingWithData(std::nullopt);
}

void PingOperation::echoPingDidSendPacket(LNEchoPing &, const pf::Data &)
{
    std::weak_ptr<PingOperation> weakSelf
        = std::static_pointer_cast<PingOperation>(shared_from_this());
    invalidatePingTimer();
    m_pingTimer = pf::Timer::create(kReplyTimeout, false, [weakSelf](pf::Timer &) {
        if (auto self = weakSelf.lock())
            self->pingTimeOut();
    });
    pf::RunLoop::current()->addSource(m_pingTimer, pf::kRunLoopDefaultMode);
}

void PingOperation::echoPingDidReceivePingResponsePacket(LNEchoPing &, const pf::Data &)
{
    invalidatePingTimer();
    finishedPing();
}

void PingOperation::echoPingDidFailWithError(LNEchoPing &, const pf::Error &error)
{
    invalidatePingTimer();
    m_errorMessage = error;
    finishedPing();
}

void PingOperation::echoPingDidFailToSendPacket(LNEchoPing &, const pf::Data &,
                                                const pf::Error &error)
{
    invalidatePingTimer();
    m_errorMessage = error;
    finishedPing();
}

void PingOperation::pingTimeOut()
{
    m_errorMessage = pf::Error(kPingTimeoutDomain, kPingTimeoutCode);
    finishedPing();
}

void PingOperation::timeout()
{
    m_errorMessage = pf::Error(kKeepAliveTimeoutDomain, kKeepAliveTimeoutCode);
    finishedPing();
}

void PingOperation::finishedPing()
{
    // One outcome per operation, whatever arrives after it.
    if (m_reported)
        return;
    m_reported = true;
    if (m_result)
        m_result(m_errorMessage, name());
    finishOperation();
}

void PingOperation::invalidatePingTimer()
{
    if (m_pingTimer) {
        m_pingTimer->invalidate();
        m_pingTimer.reset();
    }
}

void PingOperation::finishOperation()
{
    m_reported = true;
    invalidatePingTimer();
    if (m_keepAliveTimer) {
        m_keepAliveTimer->invalidate();
        m_keepAliveTimer.reset();
    }
    // Nothing of this ping may stay on the worker's run loop, which the
    // queue reuses for other operations.
    m_echoPing->stop();
    m_stopRunLoop = true;
    finish();
}
