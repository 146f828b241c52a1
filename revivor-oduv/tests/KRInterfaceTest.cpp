/*
 * Checks two value types: the traffic counters of a network interface and the interface record
 * that holds them. The counter tests build readings with statsOf and compare whole objects, so a
 * single wrong counter fails the expectation. They cover the difference between two readings,
 * scaling by a factor and the totals. The interface tests cover the empty state, what makes an
 * interface active, and equality and hashing by BSD name.
 */
#include <Kestrane/KRInterface.h>
#include <Kestrane/KRInterfaceStats.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <unordered_set>

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// All seven parameters have the same type, so a swapped pair compiles without a warning; the order
// is bytes, packets, errors, collisions, sent before received except that inErrors precedes
// outErrors.
KRInterfaceStats statsOf(std::uint64_t sentBytes, std::uint64_t receivedBytes,
                         std::uint64_t sentPackets, std::uint64_t receivedPackets,
                         std::uint64_t inErrors, std::uint64_t outErrors, std::uint64_t collisions)
{
    KRInterfaceStats stats;
    stats.setSentBytes(sentBytes);
    stats.setReceivedBytes(receivedBytes);
    stats.setSentPackets(sentPackets);
    stats.setReceivedPackets(receivedPackets);
    stats.setInErrors(inErrors);
    stats.setOutErrors(outErrors);
    stats.setCollisions(collisions);
    return stats;
}

} // namespace

TEST(KRInterfaceStats, IncrementPerCounterWithResetsGivingZero)
{
    const KRInterfaceStats zero;
    const KRInterfaceStats earlier = statsOf(1000, 50, 10, 20, 1, 2, 3);
    const KRInterfaceStats later = statsOf(400, 80, 15, 20, 4, 2, 9);

    // sentBytes went down (reset): 0; every other counter its own difference.
    EXPECT_EQ(later.incrementSinceStats(earlier), statsOf(0, 30, 5, 0, 3, 0, 6));
    EXPECT_EQ(KRInterfaceStats::statsWithIncrementFromStats(earlier, later),
              statsOf(0, 30, 5, 0, 3, 0, 6));
    // A first reading gives no change, not the absolute counts.
    EXPECT_EQ(later.incrementSinceStats(std::nullopt), zero);
    EXPECT_EQ(KRInterfaceStats::statsWithIncrementFromStats(std::nullopt, later), zero);
    // A missing later reading counts as zeros.
    EXPECT_EQ(KRInterfaceStats::statsWithIncrementFromStats(earlier, std::nullopt), zero);
    EXPECT_EQ(later.incrementSinceStats(later), zero);
    EXPECT_EQ(later.incrementSinceStats(zero), later);
    // kMax - 1 has no exact double, so a difference computed in floating point would show up here.
    EXPECT_EQ(statsOf(kMax, 0, 0, 0, 0, 0, 0).incrementSinceStats(statsOf(1, 0, 0, 0, 0, 0, 0)),
              statsOf(kMax - 1, 0, 0, 0, 0, 0, 0));
}

TEST(KRInterfaceStats, MultiplyTruncatesAndClamps)
{
    // 2ull << 61 is 2^62, which halves exactly. The odd counters show the truncation: 3 becomes
    // 1.5 and then 1, 7 becomes 3, 1 becomes 0 and 999 becomes 499.
    KRInterfaceStats stats = statsOf(3, 2ull << 61, 7, 1, 0, 10, 999);
    stats.multiply(0.5);
    EXPECT_EQ(stats, statsOf(1, 1ull << 61, 3, 0, 0, 5, 499));

    KRInterfaceStats big = statsOf(1ull << 62, 1ull << 63, kMax, 5, 0, 0, 0);
    big.multiply(2.0);
    // 2^63 fits; 2^64 and beyond is clamped instead of being undefined.
    EXPECT_EQ(big, statsOf(1ull << 63, kMax, kMax, 10, 0, 0, 0));

    // Infinity times 1 clamps to kMax, but infinity times 0 is NaN, and those counters must still
    // come out as 0.
    KRInterfaceStats huge = statsOf(1, 0, 0, 0, 0, 0, 0);
    huge.multiply(std::numeric_limits<double>::infinity());
    EXPECT_EQ(huge, statsOf(kMax, 0, 0, 0, 0, 0, 0));

    // The smallest positive double is a valid multiplier; 100 times it is far below 1 and
    // truncates to 0.
    KRInterfaceStats tiny = statsOf(100, 0, 0, 0, 0, 0, 0);
    tiny.multiply(std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(tiny, KRInterfaceStats());
}

TEST(KRInterfaceStatsDeathTest, MultiplierMustBePositive)
{
    // NaN compares false with everything, so the condition "multiplier > 0" rejects it, while a
    // test for "<= 0" would let it pass.
    for (double multiplier : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        KRInterfaceStats stats = statsOf(1, 2, 3, 4, 5, 6, 7);
        EXPECT_DEATH(stats.multiply(multiplier), "multiplier > 0");
    }
}

TEST(KRInterfaceStats, TotalsWrapAndLeaveCollisionsOut)
{
    // kMax + 1 wraps to 0. The errors are 3 + 4 = 7; counting the collisions would give 1007.
    const KRInterfaceStats stats = statsOf(kMax, 1, 10, 20, 3, 4, 1000);
    EXPECT_EQ(stats.totalBytes(), 0u);
    EXPECT_EQ(stats.totalPackets(), 30u);
    EXPECT_EQ(stats.totalErrors(), 7u);
}

TEST(KRInterface, NewInterfaceIsEmptyAndActiveFollowsTheIPv4Address)
{
    KRInterface interface;
    EXPECT_FALSE(interface.bsdName());
    EXPECT_FALSE(interface.hwAddress());
    EXPECT_FALSE(interface.gatewayIPv6Address());
    EXPECT_FALSE(interface.IPv6());
    EXPECT_EQ(interface.mtu(), 0u);
    EXPECT_EQ(interface.stats(), KRInterfaceStats());
    EXPECT_FALSE(interface.active());
    interface.setIPAddress("192.168.1.20");
    EXPECT_TRUE(interface.active());
    interface.setIPAddress(std::nullopt);
    EXPECT_FALSE(interface.active());
    // Other addresses do not make an interface active.
    interface.setIPv6(true);
    interface.setIPv6Address("fe80::1");
    EXPECT_FALSE(interface.active());
}

TEST(KRInterface, IdentityIsTheBsdName)
{
    // a and b share only the name, while c shares the address of a under another name, so neither
    // address, MTU nor counters can decide equality.
    KRInterface a;
    a.setBsdName("eth0");
    a.setIPAddress("10.0.0.1");
    a.setMtu(1500);
    KRInterface b;
    b.setBsdName("eth0");
    b.setIPAddress("10.0.0.2");
    b.stats().setSentBytes(5);
    KRInterface c;
    c.setBsdName("wlan0");
    c.setIPAddress("10.0.0.1");

    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a.isEqualToInterface(b));
    EXPECT_EQ(std::hash<KRInterface> {}(a), std::hash<KRInterface> {}(b));
    EXPECT_FALSE(a == c);

    // Without a BSD name an interface equals nothing, not even its copy,
    // and hashes to 0.
    const KRInterface unnamed;
    const KRInterface unnamedCopy = unnamed;
    EXPECT_FALSE(unnamed == unnamedCopy);
    EXPECT_FALSE(unnamed == a);
    EXPECT_FALSE(a == unnamed);
    EXPECT_EQ(unnamed.hash(), 0u);

    // b counts as a duplicate of a, which leaves one eth0 and one wlan0 entry.
    const std::unordered_set<KRInterface> set {a, b, c};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(set.count(b), 1u);
}
