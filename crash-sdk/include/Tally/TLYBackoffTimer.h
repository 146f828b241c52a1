#pragma once

#include "Trellis/TRLNetworkClient.h"

#include <cstdint>
#include <functional>

// Runs a block after a growing, jittered wait: before the n-th run the wait
// is max(2 s, initial value)^n times a uniform jitter in [1 - j, 1 + j),
// at most TRLNetworkClient::kMaximumRetryDelay. Blocks run through the
// scheduler (by default on the main queue). Used from one queue at a time.
class TLYBackoffTimer
{
public:
    using Scheduler = TRLNetworkClient::Scheduler;
    using UniformSource = TRLNetworkClient::UniformSource;
    // 0.1 as a single-precision constant.
    static constexpr double kDefaultJitterCoefficient = static_cast<double>(0.1f);

    explicit TLYBackoffTimer(double initialValue = 0,
                             double jitterCoefficient = kDefaultJitterCoefficient,
                             Scheduler scheduler = {}, UniformSource uniform = {});

    static bool jitterCoefficientIsValid(double coefficient);
    double randomDoubleWithMin(double min, double max) const;
    double generateRandomJitter() const;
    double computeDelayForInitialValue(double initialValue, std::uint64_t retryCount) const;
    // Counts the run, then schedules the block after the delay for it.
    void executeBlockAfterNextInterval(std::function<void()> block);

    double initialValue() const { return m_initialValue; }
    double jitterCoefficient() const { return m_jitterCoefficient; }
    std::uint64_t retryCount() const { return m_retryCount; }

private:
    double m_initialValue;
    double m_jitterCoefficient;
    std::uint64_t m_retryCount = 0;
    Scheduler m_scheduler;
    UniformSource m_uniform;
};
