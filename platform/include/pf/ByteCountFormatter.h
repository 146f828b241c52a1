#pragma once

#include "pf/PlatformExport.h"

#include "pf/NumberFormatter.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pf {

// Writes a byte count as a person reads it: a number in the locale's style
// and a unit, "1 KB", "1.5 MB", "2.25 GB", "512 bytes". Units are powers of
// 1024 (1 KB = 1024 bytes).
//
// The unit is the largest allowed one of which the count holds at least one
// whole; a count smaller than every allowed unit is written in the smallest
// allowed unit. The number shows as many fraction digits as its unit
// deserves (none for bytes and KB, one for MB, two from GB on), rounded half
// up, trailing zeros dropped; a value that rounds up to 1024 of its unit is
// written in the next unit when that one is allowed ("1 MB", not
// "1,024 KB"). Zero is written in KB when KB is allowed, as "Zero KB", or
// "0 KB" with non-numeric formatting off.
//
// Settings are plain members: one formatter must not be changed while
// another thread uses it.
class PF_EXPORT ByteCountFormatter
{
public:
    // The unit bits of allowedUnits().
    enum Unit : unsigned {
        UseDefault = 0, // every unit
        UseBytes = 1u << 0,
        UseKB = 1u << 1,
        UseMB = 1u << 2,
        UseGB = 1u << 3,
        UseTB = 1u << 4,
        UsePB = 1u << 5,
        UseEB = 1u << 6,
        UseZB = 1u << 7,
        UseYBOrHigher = 0xff00u,
        UseAll = 0xffffu,
    };

    // Numbers in the user's locale (NumberFormatter's).
    ByteCountFormatter();
    explicit ByteCountFormatter(std::string_view localeIdentifier);

    unsigned allowedUnits() const { return m_allowedUnits; }
    // A mask without any unit bit (UseDefault, or only unknown bits) allows
    // every unit.
    void setAllowedUnits(unsigned units) { m_allowedUnits = units; }
    // On by default: zero reads "Zero KB".
    bool allowsNonnumericFormatting() const { return m_allowsNonnumeric; }
    void setAllowsNonnumericFormatting(bool allows) { m_allowsNonnumeric = allows; }

    // Negative counts carry the locale's minus sign before the number.
    std::string stringFromByteCount(std::int64_t count) const;
    // The same for counters that use all 64 bits (2^63 bytes reads 8 EB).
    std::string stringFromUnsignedByteCount(std::uint64_t count) const;

private:
    unsigned effectiveUnits() const;
    std::string text(long double magnitude, int unit, bool negative) const;
    std::string textOfMagnitude(long double magnitude, bool negative) const;

    unsigned m_allowedUnits = UseDefault;
    bool m_allowsNonnumeric = true;
    // By fraction digits: 0, 1 and 2.
    std::array<NumberFormatter, 3> m_numbers;
};

} // namespace pf
