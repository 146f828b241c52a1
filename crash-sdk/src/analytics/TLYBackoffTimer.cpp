/*
 * Spaces out retries by growing, randomised delays. Each request raises a retry count, turns it
 * into a power of the base, multiplies that by a jitter factor around 1, caps the result and hands
 * the block to the scheduler. Without an injected scheduler the block runs on the main queue. The
 * count only rises here, so delays grow until they reach the cap.
 */
#include "Tally/TLYBackoffTimer.h"

#include "Trellis/TRLLog.h"

#include "pf/DispatchQueue.h"

#include <algorithm>
#include <cmath>

namespace {

void mainQueueScheduler(double seconds, TRLNetworkClient::Block block)
{
    pf::DispatchQueue::main()->after(seconds, std::move(block));
}

} // namespace

TLYBackoffTimer::TLYBackoffTimer(double initialValue, double jitterCoefficient, Scheduler scheduler,
                                 UniformSource uniform)
    : m_initialValue(initialValue)
    , m_jitterCoefficient(jitterCoefficient)
    , m_scheduler(scheduler ? std::move(scheduler) : &mainQueueScheduler)
    , m_uniform(uniform ? std::move(uniform) : &TRLNetworkClient::defaultUniform)
{
    if (!jitterCoefficientIsValid(jitterCoefficient))
        TRLLog(TRLLogLevel::Error, "Tally",
               "Invalid parameter not satisfying: [TLYBackoffTimer "
               "jitterCoefficientIsValid:jitterCoefficient]");
}

bool TLYBackoffTimer::jitterCoefficientIsValid(double coefficient)
{
    return coefficient >= 0 && coefficient < 1;
}

double TLYBackoffTimer::randomDoubleWithMin(double min, double max) const
{
    return min + m_uniform() * (max - min);
}

double TLYBackoffTimer::generateRandomJitter() const
{
    // A coefficient outside [0, 1) falls back to 0.1, so the constructor only needs to log a bad
    // one. With 0.1 the factor is drawn between 0.9 and 1.1.
    const double j = jitterCoefficientIsValid(m_jitterCoefficient) ? m_jitterCoefficient : 0.1;
    return randomDoubleWithMin(1 - j, 1 + j);
}

double TLYBackoffTimer::computeDelayForInitialValue(double initialValue,
                                                    std::uint64_t retryCount) const
{
    const double base = std::max(TRLNetworkClient::kMinimumRetryBase, initialValue);
    const double power = retryCount == 0 ? 1.0 : std::pow(base, static_cast<double>(retryCount));
    // The cap comes after the jitter, so even an upward draw cannot exceed it. With a base of 3,
    // retry 3 gives 27 times the jitter.
    return std::min(power * generateRandomJitter(), TRLNetworkClient::kMaximumRetryDelay);
}

void TLYBackoffTimer::executeBlockAfterNextInterval(std::function<void()> block)
{
    // Raised before the delay is computed, so the first wait uses exponent 1, not 0.
    ++m_retryCount;
    m_scheduler(computeDelayForInitialValue(m_initialValue, m_retryCount), std::move(block));
}
