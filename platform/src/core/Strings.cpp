/*
 * Text helpers over UTF-8 strings: comparison, number reading, trimming, case mapping, splitting,
 * conversion and printf-style formatting. Work on characters goes through decodeAt, which turns
 * invalid bytes into U+FFFD, so malformed text still gives a result; splitting, joining and ASCII
 * case mapping work on bytes. Comparison goes by UTF-16 code units. Case mapping tries an ASCII
 * path before it turns to ICU's root locale, and formatting holds the thread in the C numeric
 * locale while it runs.
 */
#include "pf/Strings.h"

#include "ScopedCNumericLocale.h"

#include <glib.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace pf::str {

namespace {

// Decodes one UTF-8 sequence at text[i]; on invalid input returns U+FFFD and
// advances by one byte.
char32_t decodeAt(std::string_view text, std::size_t &i)
{
    // Plain char may be signed, and a byte such as 0xC3 would then compare below 0x80.
    const auto byte = [&](std::size_t k) {
        return static_cast<unsigned char>(text[k]);
    };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    // The lead byte gives the length and the top bits of the code point; min is the smallest code
    // point that needs that length. For C3 A9, len is 2 and cp starts as 0x03, then becomes (0x03
    // << 6) | 0x29 = 0xE9.
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        ++i;
        return 0xFFFD;
    }
    // A sequence cut off by the end still advances one byte, so the rest is looked at again: E2 82
    // alone gives two U+FFFD.
    if (i + len > text.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < len; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, values past the end of Unicode and surrogates. C0 80 decodes to 0,
    // below its min of 0x80, and so cannot pass for NUL.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += len;
    return cp;
}

// Appends the UTF-16 code units of a code point.
void appendUtf16(std::u16string &out, char32_t cp)
{
    // Needs a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which gives 0xD800 + 0x3D = 0xD83D
    // and 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

std::u16string toUtf16(std::string_view text)
{
    std::u16string out;
    // Enough for any text: each unit takes at least one byte, and a pair takes four.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();)
        appendUtf16(out, decodeAt(text, i));
    return out;
}

// Returns a byte offset, which is text.size() when there is nothing but space.
std::size_t skipLeadingSpace(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        // Decoding moves a copy of the position, so i stays in front of the first character that
        // is not space.
        std::size_t next = i;
        if (!isWhitespaceOrNewline(decodeAt(text, next)))
            break;
        i = next;
    }
    return i;
}

template<typename Pred>
std::string trimBy(std::string_view text, Pred pred)
{
    const std::u32string cps = toUtf32(text);
    std::size_t start = 0;
    std::size_t end = cps.size();
    while (start < end && pred(cps[start]))
        ++start;
    while (end > start && pred(cps[end - 1]))
        --end;
    // Valid text with nothing to trim is copied as it is. Everything else is encoded anew, so
    // invalid bytes come out as U+FFFD even if no space was removed.
    if (start == 0 && end == cps.size() && isValidUtf8(text))
        return std::string(text);
    return fromUtf32(std::u32string_view(cps).substr(start, end - start));
}

} // namespace

std::size_t utf16Length(std::string_view text)
{
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();)
        units += decodeAt(text, i) >= 0x10000 ? 2 : 1;
    return units;
}

// UTF-16 order differs from code point order beyond U+FFFF: U+1F600 starts with 0xD83D and so
// sorts before U+FF01. Invalid bytes compare as U+FFFD.
int compare(std::string_view a, std::string_view b)
{
    const std::u16string ua = toUtf16(a);
    const std::u16string ub = toUtf16(b);
    const int c = ua.compare(ub);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int caseInsensitiveCompare(std::string_view a, std::string_view b)
{
    return compare(toLower(a), toLower(b));
}

namespace {

// Case follows Unicode's default mapping in every locale. glib's follows the
// process's locale: under a Turkish one "I" goes down to a dotless "ı" and
// "i" up to "İ", and host names, schemes and header values stop matching.
std::size_t asciiPrefixLength(std::string_view bytes);

icu::UnicodeString unicodeText(std::string_view text)
{
    // ICU takes the length as a 32-bit number, and gets well-formed UTF-8 in which bad bytes are
    // already U+FFFD.
    const std::string s = sanitizeUtf8(text);
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string utf8Text(const icu::UnicodeString &unicode)
{
    std::string result;
    unicode.toUTF8String(result);
    return result;
}

bool isAsciiDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// Compares the digit runs starting at i and j by value and moves past them.
int compareDigitRuns(const std::u16string &a, std::size_t &i, const std::u16string &b,
                     std::size_t &j)
{
    // Drops leading zeros but keeps the last digit of the run, so "000" is left as "0" and equals
    // it.
    while (i < a.size() && a[i] == u'0' && i + 1 < a.size() && isAsciiDigit(a[i + 1]))
        ++i;
    while (j < b.size() && b[j] == u'0' && j + 1 < b.size() && isAsciiDigit(b[j + 1]))
        ++j;
    std::size_t endA = i;
    while (endA < a.size() && isAsciiDigit(a[endA]))
        ++endA;
    std::size_t endB = j;
    while (endB < b.size() && isAsciiDigit(b[endB]))
        ++endB;
    // Without leading zeros, the longer run is the larger number.
    int result = (endA - i) < (endB - j) ? -1 : (endA - i) > (endB - j) ? 1 : 0;
    for (std::size_t k = 0; result == 0 && k < endA - i; ++k)
        result = a[i + k] < b[j + k] ? -1 : a[i + k] > b[j + k] ? 1 : 0;
    i = endA;
    j = endB;
    return result;
}

} // namespace

// Digit runs compare as numbers, the rest by UTF-16 unit: "file9" sorts before "file10" because
// its run is shorter. Leading zeros do not count, so "a01" and "a1" are equal.
int numericCompare(std::string_view a, std::string_view b)
{
    const std::u16string ua = toUtf16(a);
    const std::u16string ub = toUtf16(b);
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < ua.size() && j < ub.size()) {
        if (isAsciiDigit(ua[i]) && isAsciiDigit(ub[j])) {
            if (const int c = compareDigitRuns(ua, i, ub, j))
                return c;
            // Both runs had at least one digit and were passed over, so the loop still moves on.
            continue;
        }
        if (ua[i] != ub[j])
            return ua[i] < ub[j] ? -1 : 1;
        ++i;
        ++j;
    }
    // All that both texts have is equal; the one with something left sorts later.
    if (i < ua.size())
        return 1;
    return j < ub.size() ? -1 : 0;
}

// Reads an optional sign and digits after leading space and stops at the first other character.
// Text without digits gives 0, and a number out of range gives the nearest limit.
long long longLongValue(std::string_view text)
{
    std::size_t i = skipLeadingSpace(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    unsigned long long magnitude = 0;
    bool overflow = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        // Checked before multiplying, as unsigned arithmetic would wrap. After 1844674407370955161
        // a digit of 5 still fits, since (ULLONG_MAX - 5) / 10 is that same number, but a 6 does
        // not.
        if (magnitude > (ULLONG_MAX - digit) / 10) {
            overflow = true;
            continue;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (negative) {
        if (overflow || magnitude > static_cast<unsigned long long>(LLONG_MAX) + 1ULL)
            return LLONG_MIN;
        // The magnitude of LLONG_MIN is one more than LLONG_MAX, so it cannot be cast to long long
        // and negated like the others.
        return magnitude == static_cast<unsigned long long>(LLONG_MAX) + 1ULL
            ? LLONG_MIN
            : -static_cast<long long>(magnitude);
    }
    if (overflow || magnitude > static_cast<unsigned long long>(LLONG_MAX))
        return LLONG_MAX;
    return static_cast<long long>(magnitude);
}

int intValue(std::string_view text)
{
    const long long v = longLongValue(text);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

double doubleValue(std::string_view text)
{
    std::string s(text.substr(skipLeadingSpace(text)));
    // A text reads as a decimal number: "0x1A" is the 0 before the "x",
    // not the hexadecimal number strtod would make of it.
    const std::size_t digits = s.starts_with('+') || s.starts_with('-') ? 1 : 0;
    // OR with 0x20 folds "X" to "x". For "-0x1A", digits is 1 and the text is cut to "-0".
    if (s.size() > digits + 1 && s[digits] == '0' && (s[digits + 1] | 0x20) == 'x')
        s.resize(digits + 1);
    // strtod honours the C locale's decimal point, which the platform's
    // reading ignores: parse in the "C" locale explicitly.
    return g_ascii_strtod(s.c_str(), nullptr);
}

// After space, one sign and any zeros, a single character decides: "-007" is true by its 7, "no"
// and "0" are false, and "0y" is true.
bool boolValue(std::string_view text)
{
    std::size_t i = skipLeadingSpace(text);
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    while (i < text.size() && text[i] == '0')
        ++i;
    if (i >= text.size())
        return false;
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// Takes the whole text or nothing, unlike longLongValue: leading space, trailing characters, a
// lone sign or a value outside long long all give false.
bool isDecimalInteger(std::string_view text)
{
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    if (i >= text.size())
        return false;
    for (std::size_t k = i; k < text.size(); ++k) {
        if (text[k] < '0' || text[k] > '9')
            return false;
    }
    const std::string s(text);
    // strtoll leaves errno alone on success, so an ERANGE from an earlier call has to be cleared
    // first.
    errno = 0;
    std::strtoll(s.c_str(), nullptr, 10);
    return errno != ERANGE;
}

bool isWhitespace(char32_t c)
{
    return c == ' ' || c == '\t' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isWhitespaceOrNewline(char32_t c)
{
    return isWhitespace(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::string trimWhitespace(std::string_view text)
{
    return trimBy(text, isWhitespace);
}

std::string trimWhitespaceAndNewlines(std::string_view text)
{
    return trimBy(text, isWhitespaceOrNewline);
}

std::string toLower(std::string_view text)
{
    // The same mapping for ASCII, without ICU's set-up (which the first
    // call in a process pays).
    if (asciiPrefixLength(text) == text.size())
        return asciiLower(text);
    icu::UnicodeString unicode = unicodeText(text);
    unicode.toLower(icu::Locale::getRoot());
    return utf8Text(unicode);
}

std::string toUpper(std::string_view text)
{
    if (asciiPrefixLength(text) == text.size())
        return asciiUpper(text);
    icu::UnicodeString unicode = unicodeText(text);
    unicode.toUpper(icu::Locale::getRoot());
    return utf8Text(unicode);
}

// Bytes of multi-byte UTF-8 sequences are 0x80 or above and never fall in A to Z, so other
// characters pass through whole.
std::string asciiLower(std::string_view text)
{
    std::string result(text);
    for (char &c : result) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return result;
}

std::string asciiUpper(std::string_view text)
{
    std::string result(text);
    for (char &c : result) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return result;
}

// Keeps empty parts and returns at least one: ",a," split at "," gives "", "a" and "". An empty
// separator would match without moving on, so the text then comes back whole.
std::vector<std::string> split(std::string_view text, std::string_view separator)
{
    std::vector<std::string> parts;
    if (separator.empty()) {
        parts.emplace_back(text);
        return parts;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t pos = text.find(separator, start);
        if (pos == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, pos - start));
        start = pos + separator.size();
    }
}

// Each byte of separators splits on its own, and empty fields are dropped: " a,,b" with " ," gives
// "a" and "b".
std::vector<std::string> splitFields(std::string_view text, std::string_view separators)
{
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (i < text.size()) {
        i = text.find_first_not_of(separators, i);
        if (i == std::string_view::npos)
            break;
        std::size_t end = text.find_first_of(separators, i);
        if (end == std::string_view::npos)
            end = text.size();
        fields.emplace_back(text.substr(i, end - i));
        i = end;
    }
    return fields;
}

std::string join(const std::vector<std::string> &parts, std::string_view separator)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out.append(separator);
        out.append(parts[i]);
    }
    return out;
}

// Goes through the source once and does not search what it inserted, so replacing "a" with "aa"
// ends. Matches do not overlap: "aaa" with "aa" replaced by "b" gives "ba".
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to)
{
    if (from.empty())
        return std::string(text);
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t pos = text.find(from, start);
        if (pos == std::string_view::npos) {
            out.append(text.substr(start));
            return out;
        }
        out.append(text.substr(start, pos - start));
        out.append(to);
        start = pos + from.size();
    }
}

namespace {

// The length of the leading run of ASCII bytes, NUL included, taken a word
// at a time: most text on the wire is ASCII, and GLib's check goes byte by
// byte.
std::size_t asciiPrefixLength(std::string_view bytes)
{
    constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
    std::size_t length = 0;
    for (; length + sizeof(std::uint64_t) <= bytes.size(); length += sizeof(std::uint64_t)) {
        std::uint64_t word;
        // Copied because the bytes need not be aligned for a 64-bit read.
        std::memcpy(&word, bytes.data() + length, sizeof word);
        // Any set high bit marks a non-ASCII byte, whatever the byte order; the loop below finds
        // which one it is.
        if (word & kHighBits)
            break;
    }
    while (length < bytes.size() && static_cast<unsigned char>(bytes[length]) < 0x80)
        ++length;
    return length;
}

} // namespace

bool isValidUtf8(std::string_view bytes)
{
    // An ASCII run ends on a character boundary, so the rest can be checked by itself.
    bytes.remove_prefix(asciiPrefixLength(bytes));
    // GLib's check refuses NUL bytes, but U+0000 is a character like any
    // other (JSON escapes it, URLs percent-encode it): check between them.
    for (;;) {
        const std::size_t nul = bytes.find('\0');
        // Without a NUL, nul is npos and part is all that remains.
        const std::string_view part = bytes.substr(0, nul);
        if (!g_utf8_validate(part.data(), static_cast<gssize>(part.size()), nullptr))
            return false;
        if (nul == std::string_view::npos)
            return true;
        bytes.remove_prefix(nul + 1);
    }
}

std::string sanitizeUtf8(std::string_view bytes)
{
    if (isValidUtf8(bytes))
        return std::string(bytes);
    return fromUtf32(toUtf32(bytes));
}

std::u32string toUtf32(std::string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();)
        out.push_back(decodeAt(text, i));
    return out;
}

// Callers must pass a real code point: nothing here refuses surrogates or values above 0x10FFFF,
// which decodeAt does not produce. 0x20AC is written as E2 82 AC.
void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string fromUtf32(std::u32string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text)
        appendUtf8(out, c);
    return out;
}

// Measures first, then writes. A va_list can be walked only once, so measuring uses a copy and the
// second pass consumes args.
std::optional<std::string> formatV(const char *fmt, va_list args)
{
    const detail::ScopedCNumericLocale cNumbers;
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (needed < 0)
        return std::nullopt;
    // vsnprintf also writes a closing NUL, which needs the extra byte and is cut off again below.
    std::string out(static_cast<std::size_t>(needed) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<std::size_t>(needed));
    return out;
}

// A formatting failure looks the same as an empty result here; formatV tells them apart.
std::string format(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::optional<std::string> out = formatV(fmt, args);
    va_end(args);
    return out.value_or(std::string());
}

} // namespace pf::str
