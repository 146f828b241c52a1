#pragma once

#include "pf/PlatformExport.h"

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Text helpers with the platform's string semantics. Texts are UTF-8 in
// std::string; where the platform measures or orders in UTF-16 code units,
// these functions do the same.
namespace pf::str {

// A string that may be absent, where the platform's string may be nil.
using OptString = std::optional<std::string>;

// Length in UTF-16 code units (a character outside the BMP counts 2).
// Invalid UTF-8 bytes count one unit each.
PF_EXPORT std::size_t utf16Length(std::string_view text);

// Literal comparison in UTF-16 code-unit order: negative, 0 or positive.
PF_EXPORT int compare(std::string_view a, std::string_view b);
// Case-insensitive comparison (Unicode case folding), same sign convention.
PF_EXPORT int caseInsensitiveCompare(std::string_view a, std::string_view b);
// Numeric comparison, same sign convention: runs of ASCII digits compare by
// their value ("9" before "10", "007" equal to "7"), everything else code
// unit by code unit, so "10.0.0.9" comes before "10.0.0.10".
PF_EXPORT int numericCompare(std::string_view a, std::string_view b);

// Number readings of a text: leading white space skipped, an optional sign,
// then the leading digits; 0 when there are none. intValue saturates at the
// 32-bit limits, longLongValue at the 64-bit limits.
PF_EXPORT int intValue(std::string_view text);
PF_EXPORT long long longLongValue(std::string_view text);
inline long integerValue(std::string_view text)
{
    return static_cast<long>(longLongValue(text));
}
// Leading floating-point number (decimal, exponent, "inf", "nan"); 0.0 when none.
PF_EXPORT double doubleValue(std::string_view text);
// YES for a leading "Y", "y", "T", "t" or a non-zero digit after white
// space, an optional sign and leading zeros.
PF_EXPORT bool boolValue(std::string_view text);
// Whether the whole text is an optional sign followed by decimal digits
// that fit into 64 bits.
PF_EXPORT bool isDecimalInteger(std::string_view text);

// Trimming: blanks are space and tab (and other Unicode spaces); the
// "whitespace and newlines" set adds line and paragraph separators.
PF_EXPORT std::string trimWhitespace(std::string_view text);
PF_EXPORT std::string trimWhitespaceAndNewlines(std::string_view text);
PF_EXPORT bool isWhitespaceOrNewline(char32_t c);
PF_EXPORT bool isWhitespace(char32_t c);

PF_EXPORT std::string toLower(std::string_view text);
PF_EXPORT std::string toUpper(std::string_view text);
// Only A-Z and a-z change, byte for byte: the case rules of protocol names
// (schemes, hosts, methods, header parameters), far cheaper than the full
// Unicode mapping above.
PF_EXPORT std::string asciiLower(std::string_view text);
PF_EXPORT std::string asciiUpper(std::string_view text);

// Splits at every occurrence of the separator; empty parts are kept, so
// "a,,b" gives three parts and "" gives one empty part.
PF_EXPORT std::vector<std::string> split(std::string_view text, std::string_view separator);
// Splits at runs of the given characters, dropping empty parts.
PF_EXPORT std::vector<std::string> splitFields(std::string_view text,
                                               std::string_view separators = " \t");
PF_EXPORT std::string join(const std::vector<std::string> &parts, std::string_view separator);
PF_EXPORT std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

// Whether the bytes are well-formed UTF-8; NUL characters are allowed.
PF_EXPORT bool isValidUtf8(std::string_view bytes);
// Decodes UTF-8, replacing every invalid sequence by U+FFFD.
PF_EXPORT std::string sanitizeUtf8(std::string_view bytes);

// Decoded code points of a UTF-8 text (invalid bytes become U+FFFD).
PF_EXPORT std::u32string toUtf32(std::string_view text);
PF_EXPORT std::string fromUtf32(std::u32string_view text);
PF_EXPORT void appendUtf8(std::string &out, char32_t c);

// The value of a hexadecimal digit in either case, or -1 for any other
// character.
constexpr int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// printf-style formatting into a std::string, numbers with a full stop in
// every locale; empty when the format cannot be applied.
PF_EXPORT std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The same from a va_list; nothing when the format cannot be applied.
PF_EXPORT std::optional<std::string> formatV(const char *fmt, va_list args)
    __attribute__((format(printf, 1, 0)));

} // namespace pf::str
