#pragma once

#include <chrono>

namespace pf::testing {

using SteadyTime = std::chrono::steady_clock::time_point;

// Seconds from one steady-clock reading to another: setting the date does
// not move either.
inline double secondsBetween(SteadyTime from, SteadyTime to)
{
    return std::chrono::duration<double>(to - from).count();
}

inline double secondsSince(SteadyTime from)
{
    return secondsBetween(from, std::chrono::steady_clock::now());
}

} // namespace pf::testing
