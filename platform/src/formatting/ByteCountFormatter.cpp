/*
 * Turns byte counts into text such as "2 KB" or "1.5 MB", in steps of 1024 and limited to the
 * units the mask allows. Signed and unsigned counts are both reduced to a magnitude and a sign;
 * textOfMagnitude() picks the unit and text() rounds and writes it. Zero skips the choice by size.
 * The number formatters are set up once in the constructor, one for each number of fraction
 * digits, and picked by unit afterwards.
 */
#include "pf/ByteCountFormatter.h"

#include <array>
#include <cmath>

namespace pf {

namespace {

constexpr long double kBase = 1024.0L;

// Index 0 is bytes, 1 KB and so on; the last entry takes every higher bit.
constexpr std::array<const char *, 9> kUnitNames
    = {"bytes", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
constexpr int kLastUnit = static_cast<int>(kUnitNames.size()) - 1;

// Bit n of the mask stands for unit n, except for the last unit, which has a constant of its own.
bool allows(unsigned mask, int unit)
{
    if (unit == kLastUnit)
        return (mask & ByteCountFormatter::UseYBOrHigher) != 0;
    return (mask & (1u << unit)) != 0;
}

int fractionDigits(int unit)
{
    if (unit <= 1)
        return 0;
    return unit == 2 ? 1 : 2;
}

// Meant for magnitudes, with the sign put on afterwards: 1.25 to one digit is floor(12.5 + 0.5) /
// 10 = 1.3, whereas -1.25 would come out as -1.2.
long double roundHalfUp(long double value, int digits)
{
    const long double scale = std::pow(10.0L, digits);
    return std::floor(value * scale + 0.5L) / scale;
}

} // namespace

ByteCountFormatter::ByteCountFormatter()
    : ByteCountFormatter(NumberFormatter::currentLocaleIdentifier())
{ }

ByteCountFormatter::ByteCountFormatter(std::string_view localeIdentifier)
    : m_numbers {NumberFormatter(localeIdentifier), NumberFormatter(localeIdentifier),
                 NumberFormatter(localeIdentifier)}
{
    // The index equals the digit limit, which is what lets text() use fractionDigits() as the
    // index.
    for (int digits = 0; digits < static_cast<int>(m_numbers.size()); ++digits)
        m_numbers[digits].setMaximumFractionDigits(digits);
}

// Bits outside UseAll are dropped, and a mask with nothing left means every unit. The searches for
// the smallest unit rely on this, since a zero mask would never stop them.
unsigned ByteCountFormatter::effectiveUnits() const
{
    const unsigned known = m_allowedUnits & UseAll;
    return known == 0 ? static_cast<unsigned>(UseAll) : known;
}

std::string ByteCountFormatter::stringFromByteCount(std::int64_t count) const
{
    const unsigned units = effectiveUnits();
    int smallest = 0;
    while (!allows(units, smallest))
        ++smallest;

    if (count == 0) {
        // Zero fits any unit equally, so KB is preferred and the smallest allowed unit is used
        // otherwise.
        const int unit = allows(units, 1) ? 1 : smallest;
        if (m_allowsNonnumeric)
            return std::string("Zero ") + kUnitNames[unit];
        return text(0.0L, unit, false);
    }

    // In long double, so that the most negative count has a magnitude too.
    return textOfMagnitude(std::fabs(static_cast<long double>(count)), count < 0);
}

std::string ByteCountFormatter::stringFromUnsignedByteCount(std::uint64_t count) const
{
    // Counts that fit go the signed way and share its handling of zero; the larger ones can be
    // neither zero nor negative.
    if (count <= static_cast<std::uint64_t>(INT64_MAX))
        return stringFromByteCount(static_cast<std::int64_t>(count));
    return textOfMagnitude(static_cast<long double>(count), false);
}

std::string ByteCountFormatter::textOfMagnitude(long double magnitude, bool negative) const
{
    const unsigned units = effectiveUnits();
    int smallest = 0;
    while (!allows(units, smallest))
        ++smallest;
    int unit = smallest;
    // The largest allowed unit that the magnitude reaches wins: with bytes, KB, MB and GB allowed,
    // 3145728 reaches 1024^2 but not 1024^3 and becomes MB.
    for (int candidate = smallest + 1; candidate <= kLastUnit; ++candidate) {
        if (allows(units, candidate) && magnitude >= std::pow(kBase, candidate))
            unit = candidate;
    }
    // 1023.9 KB rounds to 1024 KB: say 1 MB instead when MB may be used.
    long double value = magnitude / std::pow(kBase, unit);
    if (roundHalfUp(value, fractionDigits(unit)) >= kBase) {
        for (int next = unit + 1; next <= kLastUnit; ++next) {
            if (allows(units, next)) {
                unit = next;
                break;
            }
        }
    }
    return text(magnitude, unit, negative);
}

std::string ByteCountFormatter::text(long double magnitude, int unit, bool negative) const
{
    const NumberFormatter &numbers = m_numbers[fractionDigits(unit)];
    if (unit == 0) {
        // Whole bytes keep every digit, which a double would not for the
        // largest counts.
        const auto bytes = static_cast<std::uint64_t>(magnitude);
        // Negating after taking one off keeps the lowest count in range: for 2^63 bytes this is
        // -(2^63 - 1) - 1. A negative count has at least one byte, so bytes - 1 does not wrap.
        const std::string number = negative
            ? numbers.stringFromNumber(-static_cast<std::int64_t>(bytes - 1) - 1)
            : numbers.stringFromNumber(bytes);
        return number + (bytes == 1 ? " byte" : " bytes");
    }
    const long double value = roundHalfUp(magnitude / std::pow(kBase, unit), fractionDigits(unit));
    const double shown = static_cast<double>(negative ? -value : value);
    return numbers.stringFromNumber(shown) + " " + kUnitNames[unit];
}

} // namespace pf
