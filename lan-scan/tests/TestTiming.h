#pragma once

#include <pf/testing/ThreadCPUTime.h>

#include <chrono>

// How long a call may take and still count as returning at once: it only
// tells "at once" from waiting for operations blocked for 10 s, so a busy
// machine (or a sanitizer) holding the test up does not fail it.
inline constexpr std::chrono::milliseconds kReturnsAtOnce {3000};

// How much of the main thread's CPU time a start or stop of a sweep may use.
// Every thread the queue starts costs far more under the sanitizers.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr std::chrono::milliseconds kStartsAtOnce {1000};
#else
inline constexpr std::chrono::milliseconds kStartsAtOnce {50};
#endif

// How long the calling thread was held since this was made: the CPU time it
// used and the time that passed.
class ThreadHold
{
public:
    std::chrono::duration<double> cpu() const
    {
        return std::chrono::duration<double>(pf::testing::threadCPUSeconds() - m_cpu);
    }
    std::chrono::steady_clock::duration wall() const
    {
        return std::chrono::steady_clock::now() - m_start;
    }

private:
    double m_cpu = pf::testing::threadCPUSeconds();
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};
