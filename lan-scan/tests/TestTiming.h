#pragma once

#include <chrono>

// How long a call may take and still count as returning at once. Under
// ThreadSanitizer every thread the queue starts costs far more, so there the
// bound only tells "at once" from waiting for operations blocked for 10 s.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr std::chrono::milliseconds kReturnsAtOnce {3000};
#else
inline constexpr std::chrono::milliseconds kReturnsAtOnce {200};
#endif

// How long a start or stop of a sweep may hold the main thread.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr std::chrono::milliseconds kStartsAtOnce {1000};
#else
inline constexpr std::chrono::milliseconds kStartsAtOnce {50};
#endif
