/*
 * Subtracts and scales the counters of a network interface by looping over one list of pointers to
 * members. A difference is made from two snapshots, either of which may be absent, and multiply
 * can then turn it into a rate in place. Both steps walk the same list, so a counter left out of
 * it would be neither subtracted nor scaled.
 */
#include "Kestrane/KRInterfaceStats.h"

#include "pf/Log.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

// A counter that went backwards gives 0 instead of wrapping around: 500 then 200 is 0, while 500
// then 700 is 200.
std::uint64_t increment(std::uint64_t earlier, std::uint64_t later)
{
    return later < earlier ? 0 : later - earlier;
}

std::uint64_t scaled(std::uint64_t value, double multiplier)
{
    const double product = static_cast<double>(value) * multiplier;
    // 0 times an infinite multiplier is not a number; nothing scaled stays nothing.
    if (std::isnan(product))
        return 0;
    // Converting 2^64 or more back to an integer is undefined: clamp.
    if (product >= 18446744073709551616.0)
        return std::numeric_limits<std::uint64_t>::max();
    // The fraction is dropped: 1001 times 0.5 gives 500.
    return static_cast<std::uint64_t>(product);
}

} // namespace

const std::array<KRInterfaceStats::Counter, 7> &KRInterfaceStats::counters()
{
    static const std::array<Counter, 7> list = {
        &KRInterfaceStats::m_sentBytes,   &KRInterfaceStats::m_receivedBytes,
        &KRInterfaceStats::m_sentPackets, &KRInterfaceStats::m_receivedPackets,
        &KRInterfaceStats::m_inErrors,    &KRInterfaceStats::m_outErrors,
        &KRInterfaceStats::m_collisions,
    };
    return list;
}

KRInterfaceStats
KRInterfaceStats::statsWithIncrementFromStats(const std::optional<KRInterfaceStats> &earlier,
                                              const std::optional<KRInterfaceStats> &later)
{
    KRInterfaceStats result;
    // Without an earlier snapshot the running totals in later must not pass for traffic, so the
    // result stays at its defaults.
    if (!earlier)
        return result;
    const KRInterfaceStats latest = later.value_or(KRInterfaceStats());
    for (Counter counter : counters())
        result.*counter = increment((*earlier).*counter, latest.*counter);
    return result;
}

KRInterfaceStats
KRInterfaceStats::incrementSinceStats(const std::optional<KRInterfaceStats> &earlier) const
{
    return statsWithIncrementFromStats(earlier, *this);
}

void KRInterfaceStats::multiply(double multiplier)
{
    // Written as "not greater" so that a NaN multiplier is refused too.
    PF_CHECK(multiplier > 0, "Kestrane", "KRInterfaceStats::multiply");
    for (Counter counter : counters())
        this->*counter = scaled(this->*counter, multiplier);
}
