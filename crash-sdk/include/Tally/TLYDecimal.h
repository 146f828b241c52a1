#pragma once

#include "pf/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A base-10 number of up to 38 significant digits and an exponent from
// -128 to 127, for prices: 9.99 is exactly 999 × 10^-2, so its millionths
// are exactly 9990000. A value is also "not a number", which compares
// unequal to everything. Plain value type.
class TLYDecimal
{
public:
    __extension__ typedef unsigned __int128 Mantissa;
    static constexpr int kMaximumDigits = 38;
    static constexpr int kMaximumExponent = 127;
    static constexpr int kMinimumExponent = -128;

    TLYDecimal() = default;
    TLYDecimal(std::int64_t value);
    // Decimal text: an optional sign, digits with an optional point, an
    // optional exponent ("9.99", "-1.5e3"). Digits beyond the 38th are cut.
    // Nullopt for anything else.
    static std::optional<TLYDecimal> fromString(std::string_view text);
    static TLYDecimal notANumber();
    // (10^38 - 1) × 10^127.
    static TLYDecimal maximum();

    bool isNaN() const { return m_nan; }
    bool isNegative() const { return m_negative; }
    // Shifts the exponent; an exponent beyond the range gives not a number.
    TLYDecimal multiplyingByPowerOf10(int power) const;
    // Negative, 0 or positive; not a number sorts below every number.
    int compare(const TLYDecimal &other) const;
    bool operator==(const TLYDecimal &other) const;

    // Plain digits with a point where needed ("9990000", "-0.5"); "NaN".
    std::string description() const;
    double toDouble() const;
    // An integer value when whole and within 64 bits, else a real; null
    // for not a number.
    pf::Value toValue() const;

private:
    TLYDecimal normalized() const;

    Mantissa m_mantissa = 0;
    int m_exponent = 0;
    bool m_negative = false;
    bool m_nan = false;
};
