#pragma once

#include "pf/PlatformExport.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace pf {

// Writes numbers in decimal style the way a locale writes them: its digits,
// decimal separator and grouping (1,500 in English, 1.500 in German,
// 1 500 in French, 12,34,567 in Indian English; Spanish leaves four-digit
// numbers ungrouped). Fraction digits beyond the maximum are rounded half
// up; trailing zeros are dropped down to the minimum.
//
// The locale is fixed when the formatter is made; changing a setting
// rebuilds the formatter. A formatter may be used from several threads at
// once as long as none of them changes its settings.
class PF_EXPORT NumberFormatter
{
public:
    // The locale of the user's number formats: LC_ALL, then LC_NUMERIC,
    // then LANG; "C", "POSIX" and an unset locale count as "en_US".
    NumberFormatter();
    // A locale identifier such as "de_DE" or "en-IN"; an identifier the
    // locale data does not know falls back to its root data.
    explicit NumberFormatter(std::string_view localeIdentifier);
    ~NumberFormatter();
    NumberFormatter(NumberFormatter &&) noexcept;
    NumberFormatter &operator=(NumberFormatter &&) noexcept;

    // The identifier of the user's number locale, as above ("de_DE").
    static std::string currentLocaleIdentifier();

    const std::string &localeIdentifier() const { return m_localeIdentifier; }

    // 0 and 3 by default, as a decimal-style formatter has them.
    int minimumFractionDigits() const { return m_minimumFractionDigits; }
    void setMinimumFractionDigits(int digits);
    int maximumFractionDigits() const { return m_maximumFractionDigits; }
    void setMaximumFractionDigits(int digits);
    // On by default.
    bool usesGroupingSeparator() const { return m_usesGrouping; }
    void setUsesGroupingSeparator(bool uses);

    std::string stringFromNumber(std::int64_t value) const;
    std::string stringFromNumber(std::uint64_t value) const;
    // Not-a-number and the infinities are written as the locale writes them.
    std::string stringFromNumber(double value) const;
    // Any other integer type goes through the 64-bit overloads.
    template<typename Integer>
    requires(
        std::is_integral_v<
            Integer> && !std::is_same_v<Integer, std::int64_t> && !std::is_same_v<Integer, std::uint64_t> && !std::is_same_v<Integer, bool>)
        std::string stringFromNumber(Integer value)
    const
    {
        if constexpr (std::is_signed_v<Integer>)
            return stringFromNumber(static_cast<std::int64_t>(value));
        else
            return stringFromNumber(static_cast<std::uint64_t>(value));
    }

private:
    struct Engine;
    void rebuild();
    std::string format(std::string_view decimal) const;

    std::string m_localeIdentifier;
    int m_minimumFractionDigits = 0;
    int m_maximumFractionDigits = 3;
    bool m_usesGrouping = true;
    std::unique_ptr<Engine> m_engine;
};

} // namespace pf
