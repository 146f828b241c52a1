/*
 * Formats numbers for a locale through ICU. The settings are plain members, and rebuild() turns
 * them into an ICU formatter that the const methods then only use. A setter must therefore end in
 * rebuild(), or its change would not show in the output. Integers travel as decimal strings and
 * doubles go to ICU directly; both fall back to plain digits and a log line when ICU reports an
 * error.
 */
#include "pf/NumberFormatter.h"

#include "pf/HostInfo.h"
#include "pf/Log.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace pf {

namespace {

// The fraction digits ICU accepts.
constexpr int kMaxFractionDigits = 999;

std::string environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

icu::Locale icuLocale(const std::string &identifier)
{
    // ICU's own locale names use underscores, so "de-DE" is passed as "de_DE".
    std::string name = identifier;
    std::replace(name.begin(), name.end(), '-', '_');
    return icu::Locale(name.c_str());
}

} // namespace

// Keeps the ICU types inside this source. The formatter is optional because the engine is made
// first and filled by the constructor's call to rebuild().
struct NumberFormatter::Engine
{
    std::optional<icu::number::LocalizedNumberFormatter> formatter;
};

NumberFormatter::NumberFormatter() : NumberFormatter(currentLocaleIdentifier())
{ }

NumberFormatter::NumberFormatter(std::string_view localeIdentifier)
    : m_localeIdentifier(HostInfo::localeIdentifierFromPosixLocale(localeIdentifier))
    , m_engine(std::make_unique<Engine>())
{
    rebuild();
}

// Defaulted here, where Engine is a complete type, because destroying the engine needs its
// definition.
NumberFormatter::~NumberFormatter() = default;
// The engine goes with the move, so a moved-from formatter may only be destroyed or assigned to;
// formatting or a setter would reach through a null pointer.
NumberFormatter::NumberFormatter(NumberFormatter &&) noexcept = default;
NumberFormatter &NumberFormatter::operator=(NumberFormatter &&) noexcept = default;

// Follows the POSIX order: LC_ALL overrides LC_NUMERIC, which overrides LANG. A variable set to an
// empty string counts as unset.
std::string NumberFormatter::currentLocaleIdentifier()
{
    for (const char *variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const std::string value = environment(variable);
        if (!value.empty())
            return HostInfo::localeIdentifierFromPosixLocale(value);
    }
    return HostInfo::localeIdentifierFromPosixLocale("");
}

void NumberFormatter::setMinimumFractionDigits(int digits)
{
    m_minimumFractionDigits = std::clamp(digits, 0, kMaxFractionDigits);
    // The maximum is pulled up so that the pair stays in order, as ICU requires: a minimum of 3
    // with a maximum of 2 makes both 3.
    m_maximumFractionDigits = std::max(m_maximumFractionDigits, m_minimumFractionDigits);
    rebuild();
}

void NumberFormatter::setMaximumFractionDigits(int digits)
{
    m_maximumFractionDigits = std::clamp(digits, 0, kMaxFractionDigits);
    // The reverse of the other setter: lowering the maximum to 0 also lowers a minimum of 2 to 0.
    // The later call wins.
    m_minimumFractionDigits = std::min(m_minimumFractionDigits, m_maximumFractionDigits);
    rebuild();
}

void NumberFormatter::setUsesGroupingSeparator(bool uses)
{
    m_usesGrouping = uses;
    rebuild();
}

void NumberFormatter::rebuild()
{
    using icu::number::Precision;
    m_engine->formatter = icu::number::NumberFormatter::withLocale(icuLocale(m_localeIdentifier))
                              .precision(Precision::minMaxFraction(m_minimumFractionDigits,
                                                                   m_maximumFractionDigits))
                              .roundingMode(UNUM_ROUND_HALFUP)
                              .grouping(m_usesGrouping ? UNUM_GROUPING_AUTO : UNUM_GROUPING_OFF);
}

std::string NumberFormatter::format(std::string_view decimal) const
{
    // One status serves both steps, since ICU calls return at once when handed a failed status; a
    // single check at the end is enough.
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text
        = m_engine->formatter
              ->formatDecimal(
                  icu::StringPiece(decimal.data(), static_cast<int32_t>(decimal.size())), status)
              .toString(status);
    if (U_FAILURE(status)) {
        // The input is always a well-formed decimal; a failure is ICU's own
        // (its data missing). The plain digits still say the number.
        log::warning("NumberFormatter", "formatting %.*s for %s failed: %s",
                     static_cast<int>(decimal.size()), decimal.data(), m_localeIdentifier.c_str(),
                     u_errorName(status));
        return std::string(decimal);
    }
    std::string result;
    text.toUTF8String(result);
    return result;
}

std::string NumberFormatter::stringFromNumber(std::int64_t value) const
{
    // Sent as text so that all digits survive; a double holds whole numbers exactly only up to
    // 2^53.
    return format(std::to_string(value));
}

std::string NumberFormatter::stringFromNumber(std::uint64_t value) const
{
    return format(std::to_string(value));
}

std::string NumberFormatter::stringFromNumber(double value) const
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text
        = m_engine->formatter->formatDouble(value, status).toString(status);
    if (U_FAILURE(status)) {
        log::warning("NumberFormatter", "formatting %g for %s failed: %s", value,
                     m_localeIdentifier.c_str(), u_errorName(status));
        // "%g" keeps six significant digits, so the fallback is coarser than the normal output:
        // 1234567 becomes 1.23457e+06.
        char plain[64];
        std::snprintf(plain, sizeof plain, "%g", value);
        return plain;
    }
    std::string result;
    text.toUTF8String(result);
    return result;
}

} // namespace pf
