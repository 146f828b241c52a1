/*
 * Wraps one double of seconds, so that conversions to and from the 1970 epoch only shift by a
 * constant and comparisons work on the number itself.
 */
#pragma once

#include "pf/PlatformExport.h"

#include <compare>

namespace pf {

// A point in time, counted as the platform counts it: seconds since
// 2001-01-01 00:00:00 UTC, as a double.
class PF_EXPORT Date
{
public:
    // Seconds between 1970-01-01 and 2001-01-01.
    static constexpr double kReferenceDateSince1970 = 978307200.0;

    // A default date is the reference date itself, not an unset marker.
    constexpr Date() = default;
    constexpr explicit Date(double secondsSinceReferenceDate) : m_seconds(secondsSinceReferenceDate)
    { }

    static Date now();
    static constexpr Date fromTimeIntervalSince1970(double seconds)
    {
        // 978307200 seconds since 1970 gives 0 here.
        return Date(seconds - kReferenceDateSince1970);
    }
    static constexpr Date distantFuture() { return Date(63113904000.0); }
    static constexpr Date distantPast() { return Date(-63114076800.0); }

    constexpr double timeIntervalSinceReferenceDate() const { return m_seconds; }
    constexpr double timeIntervalSince1970() const { return m_seconds + kReferenceDateSince1970; }
    // Positive when this date is the later one.
    constexpr double timeIntervalSince(Date other) const { return m_seconds - other.m_seconds; }
    // Reads the clock on each call; past dates give negative results.
    double timeIntervalSinceNow() const { return m_seconds - now().m_seconds; }
    constexpr Date addingTimeInterval(double seconds) const { return Date(m_seconds + seconds); }

    constexpr auto operator<=>(const Date &) const = default;

private:
    double m_seconds = 0.0;
};

} // namespace pf
