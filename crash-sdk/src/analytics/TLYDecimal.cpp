/*
 * Holds decimal numbers exactly, as an integer mantissa, a power of ten and a sign, with a
 * separate flag for NaN. Parsing collects digits and then applies the exponent through
 * multiplyingByPowerOf10(), which is where the range is checked. Comparing, printing and
 * converting first normalise the value, so that 1200 and 12e2 are treated alike. Values are
 * changed only on copies.
 */
#include "Tally/TLYDecimal.h"

#include "pf/Strings.h"

#include <cctype>
#include <cstdlib>
#include <iterator>
#include <limits>

namespace {

using Mantissa = TLYDecimal::Mantissa;

Mantissa powerOf10(int power)
{
    Mantissa result = 1;
    for (int i = 0; i < power; ++i)
        result *= 10;
    return result;
}

// Zero has no digits by this count, so callers that care about zero test for it first.
int digitCount(Mantissa value)
{
    int digits = 0;
    while (value != 0) {
        value /= 10;
        ++digits;
    }
    return digits;
}

std::string digitsOf(Mantissa value)
{
    if (value == 0)
        return "0";
    char reversed[48];
    std::size_t length = 0;
    while (value != 0) {
        reversed[length++] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    }
    return std::string(std::make_reverse_iterator(reversed + length),
                       std::make_reverse_iterator(reversed));
}

} // namespace

// The smallest int64 has no positive counterpart, so one is added before negating and again
// afterwards in the wider type: -5 becomes -4, then 4, then 5.
TLYDecimal::TLYDecimal(std::int64_t value)
    : m_mantissa(value < 0 ? Mantissa(-(value + 1)) + 1 : Mantissa(value)), m_negative(value < 0)
{ }

// Accepts an optional sign, digits with at most one point, and an optional exponent; the whole
// text must be used up. "12.50" gives mantissa 1250 and exponent -2, which normalises to 125 and
// -1. Malformed text gives nullopt, but a well-formed number out of range gives NaN.
std::optional<TLYDecimal> TLYDecimal::fromString(std::string_view text)
{
    TLYDecimal result;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        result.m_negative = text[i++] == '-';
    int exponent = 0;
    int digits = 0;
    bool sawDigit = false;
    bool sawPoint = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && !sawPoint) {
            sawPoint = true;
            continue;
        }
        if (!std::isdigit(static_cast<unsigned char>(c)))
            break;
        sawDigit = true;
        if (digits < kMaximumDigits) {
            // Leading zeros do not use up precision: counting starts at the first other digit. In
            // "0.05" only the 5 counts, yet both decimals lower the exponent to -2.
            if (result.m_mantissa != 0 || c != '0')
                ++digits;
            result.m_mantissa = result.m_mantissa * 10 + Mantissa(c - '0');
            if (sawPoint)
                --exponent;
        } else if (!sawPoint) {
            // With the mantissa full, further integer digits are dropped but still raise the
            // exponent, which preserves the size of the number. Further decimals are simply cut
            // off.
            ++exponent;
        }
    }
    if (!sawDigit)
        return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        const std::string rest(text.substr(i + 1));
        char *end = nullptr;
        const long power = std::strtol(rest.c_str(), &end, 10);
        // Refuses an exponent without digits, as in "1e", or with anything after them. The limit
        // of 1000 also keeps the narrowing to int below harmless.
        if (end == rest.c_str() || *end != '\0' || power > 1000 || power < -1000)
            return std::nullopt;
        exponent += static_cast<int>(power);
        i = text.size();
    }
    if (i != text.size())
        return std::nullopt;
    // The collected exponent is applied by the call below, so the value itself must start from 0.
    result.m_exponent = 0;
    return result.multiplyingByPowerOf10(exponent);
}

TLYDecimal TLYDecimal::notANumber()
{
    TLYDecimal result;
    result.m_nan = true;
    return result;
}

TLYDecimal TLYDecimal::maximum()
{
    TLYDecimal result;
    result.m_mantissa = powerOf10(kMaximumDigits) - 1;
    result.m_exponent = kMaximumExponent;
    return result;
}

// NaN stays NaN and zero stays zero whatever the power. An exponent that is too high by 2 turns a
// mantissa of 5 into 500 if there are digits to spare; what still does not fit becomes NaN.
TLYDecimal TLYDecimal::multiplyingByPowerOf10(int power) const
{
    if (m_nan)
        return *this;
    TLYDecimal result = normalized();
    if (result.m_mantissa == 0)
        return result;
    long exponent = static_cast<long>(result.m_exponent) + power;
    // Fold trailing zeros into the exponent, or the exponent into spare
    // digits, to stay within range where the value allows it.
    while (exponent > kMaximumExponent && digitCount(result.m_mantissa) < kMaximumDigits) {
        result.m_mantissa *= 10;
        --exponent;
    }
    if (exponent > kMaximumExponent || exponent < kMinimumExponent)
        return notANumber();
    result.m_exponent = static_cast<int>(exponent);
    return result;
}

// Gives equal values one form by moving trailing zeros into the exponent, up to its maximum: 1200
// with exponent 0 becomes 12 with exponent 2. Zero loses its sign and exponent, so -0 and 0 are
// the same.
TLYDecimal TLYDecimal::normalized() const
{
    TLYDecimal result = *this;
    while (result.m_mantissa != 0 && result.m_mantissa % 10 == 0
           && result.m_exponent < kMaximumExponent) {
        result.m_mantissa /= 10;
        ++result.m_exponent;
    }
    if (result.m_mantissa == 0) {
        result.m_exponent = 0;
        result.m_negative = false;
    }
    return result;
}

// Gives a total order in which NaN equals NaN and sorts below all numbers. operator== differs on
// purpose of arithmetic: there NaN equals nothing, itself included.
int TLYDecimal::compare(const TLYDecimal &other) const
{
    if (m_nan || other.m_nan)
        return m_nan == other.m_nan ? 0 : (m_nan ? -1 : 1);
    const TLYDecimal a = normalized();
    const TLYDecimal b = other.normalized();
    if (a.m_negative != b.m_negative)
        return a.m_negative ? -1 : 1;
    const int sign = a.m_negative ? -1 : 1;
    if (a.m_mantissa == 0 || b.m_mantissa == 0)
        return a.m_mantissa == b.m_mantissa ? 0 : (a.m_mantissa == 0 ? -sign : sign);
    // Digits plus exponent tell where the leading digit stands: 150 is 15e1 and gives 3, while 99
    // gives 2, so 150 is larger without any scaling.
    const int magnitudeA = digitCount(a.m_mantissa) + a.m_exponent;
    const int magnitudeB = digitCount(b.m_mantissa) + b.m_exponent;
    if (magnitudeA != magnitudeB)
        return magnitudeA < magnitudeB ? -sign : sign;
    // Same magnitude: line both up to 38 digits.
    const Mantissa alignedA = a.m_mantissa * powerOf10(kMaximumDigits - digitCount(a.m_mantissa));
    // 1.5 and 1.25 are held as 15 and 125, both of magnitude 1. Padded with zeros to the same
    // length they start 150 and 125, and so compare correctly.
    const Mantissa alignedB = b.m_mantissa * powerOf10(kMaximumDigits - digitCount(b.m_mantissa));
    if (alignedA == alignedB)
        return 0;
    return alignedA < alignedB ? -sign : sign;
}

bool TLYDecimal::operator==(const TLYDecimal &other) const
{
    return !m_nan && !other.m_nan && compare(other) == 0;
}

std::string TLYDecimal::description() const
{
    if (m_nan)
        return "NaN";
    const TLYDecimal value = normalized();
    std::string digits = digitsOf(value.m_mantissa);
    if (value.m_exponent >= 0) {
        if (value.m_mantissa != 0)
            digits.append(static_cast<std::size_t>(value.m_exponent), '0');
    } else {
        // For 5 with exponent -2 the digits are padded to "005" and split before the last two,
        // giving "0.05". The padding guarantees at least one digit before the point.
        const auto places = static_cast<std::size_t>(-value.m_exponent);
        if (digits.size() <= places)
            digits = std::string(places - digits.size() + 1, '0') + digits;
        digits = digits.substr(0, digits.size() - places) + "."
            + digits.substr(digits.size() - places);
    }
    return (value.m_negative ? "-" : "") + digits;
}

double TLYDecimal::toDouble() const
{
    if (m_nan)
        return std::numeric_limits<double>::quiet_NaN();
    // The description has a decimal point whatever the user's locale.
    return pf::str::doubleValue(description());
}

pf::Value TLYDecimal::toValue() const
{
    if (m_nan)
        return pf::Value();
    const TLYDecimal value = normalized();
    // Whole numbers of up to 18 digits are sure to fit an int64 and stay exact; 12 with exponent 3
    // becomes 12000. Fractions and longer numbers go out as a double, and NaN as an empty value.
    if (value.m_exponent >= 0 && digitCount(value.m_mantissa) + value.m_exponent <= 18) {
        const auto magnitude
            = static_cast<std::int64_t>(value.m_mantissa * powerOf10(value.m_exponent));
        return pf::Value(static_cast<long long>(value.m_negative ? -magnitude : magnitude));
    }
    return pf::Value(toDouble());
}
