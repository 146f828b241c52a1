#pragma once

#include "Kestrane/KestraneExport.h"

#include <array>
#include <cstdint>
#include <optional>

// The seven traffic counters of one interface, of a sum of interfaces or of
// the change between two readings. A plainly made value has every counter 0.
class KESTRANE_EXPORT KRInterfaceStats
{
public:
    // The change from an earlier to a later reading. A counter that went
    // down (reset or wrapped) gives 0; without an earlier reading there is
    // no change yet, so every counter is 0; a missing later reading counts
    // as all zeros.
    static KRInterfaceStats
    statsWithIncrementFromStats(const std::optional<KRInterfaceStats> &earlier,
                                const std::optional<KRInterfaceStats> &later);
    // The change since an earlier reading, this value being the later one.
    KRInterfaceStats incrementSinceStats(const std::optional<KRInterfaceStats> &earlier) const;

    // Scales every counter, truncating toward zero; a product of 2^64 or
    // more is clamped to the largest counter value. The multiplier must be
    // greater than 0: anything else is a programming error and aborts.
    void multiply(double multiplier);

    std::uint64_t sentBytes() const { return m_sentBytes; }
    void setSentBytes(std::uint64_t value) { m_sentBytes = value; }
    std::uint64_t receivedBytes() const { return m_receivedBytes; }
    void setReceivedBytes(std::uint64_t value) { m_receivedBytes = value; }
    std::uint64_t sentPackets() const { return m_sentPackets; }
    void setSentPackets(std::uint64_t value) { m_sentPackets = value; }
    std::uint64_t receivedPackets() const { return m_receivedPackets; }
    void setReceivedPackets(std::uint64_t value) { m_receivedPackets = value; }
    std::uint64_t inErrors() const { return m_inErrors; }
    void setInErrors(std::uint64_t value) { m_inErrors = value; }
    std::uint64_t outErrors() const { return m_outErrors; }
    void setOutErrors(std::uint64_t value) { m_outErrors = value; }
    std::uint64_t collisions() const { return m_collisions; }
    void setCollisions(std::uint64_t value) { m_collisions = value; }

    // Sums that wrap modulo 2^64; collisions take part in none.
    std::uint64_t totalBytes() const { return m_sentBytes + m_receivedBytes; }
    std::uint64_t totalPackets() const { return m_sentPackets + m_receivedPackets; }
    std::uint64_t totalErrors() const { return m_inErrors + m_outErrors; }

    bool operator==(const KRInterfaceStats &other) const = default;

private:
    using Counter = std::uint64_t KRInterfaceStats::*;
    // The counters in declaration order, for the rules that treat them alike.
    static const std::array<Counter, 7> &counters();

    std::uint64_t m_sentBytes = 0;
    std::uint64_t m_receivedBytes = 0;
    std::uint64_t m_sentPackets = 0;
    std::uint64_t m_receivedPackets = 0;
    std::uint64_t m_inErrors = 0;
    std::uint64_t m_outErrors = 0;
    std::uint64_t m_collisions = 0;
};
