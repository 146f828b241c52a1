/*
 * Converts between the program's UTF-8 text and bytes in a numbered encoding, and maps those
 * numbers to and from charset names. kEncodings ties each number to an ICU converter, and the
 * conversions and name look-ups go through it. Other encodings pass through UTF-16, the form ICU
 * converts from and to, while UTF-8 is only checked and copied. Conversion is strict: one invalid
 * or unmappable character makes the whole result nullopt, with no partial text.
 */
#include "pf/StringEncoding.h"

#include "pf/Strings.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <array>
#include <cstring>
#include <memory>

namespace pf::encoding {

namespace {

// One row of kEncodings; the converter name is both what ICU opens and what
// IANACharsetNameOfEncoding() returns.
struct EncodingName
{
    unsigned long encoding;
    const char *converter;
};

// The encodings that have a number, with the ICU converter for each. More
// character sets than these decode in ICU, but a caller can only name one
// by its number.
constexpr std::array kEncodings = {
    EncodingName {ASCIIStringEncoding, "US-ASCII"},
    EncodingName {JapaneseEUCStringEncoding, "EUC-JP"},
    EncodingName {UTF8StringEncoding, "UTF-8"},
    EncodingName {ISOLatin1StringEncoding, "ISO-8859-1"},
    EncodingName {ShiftJISStringEncoding, "Shift_JIS"},
    EncodingName {ISOLatin2StringEncoding, "ISO-8859-2"},
    EncodingName {UnicodeStringEncoding, "UTF-16"},
    EncodingName {WindowsCP1251StringEncoding, "windows-1251"},
    EncodingName {WindowsCP1252StringEncoding, "windows-1252"},
    EncodingName {WindowsCP1253StringEncoding, "windows-1253"},
    EncodingName {WindowsCP1254StringEncoding, "windows-1254"},
    EncodingName {WindowsCP1250StringEncoding, "windows-1250"},
    EncodingName {ISO2022JPStringEncoding, "ISO-2022-JP"},
    EncodingName {MacOSRomanStringEncoding, "macintosh"},
    EncodingName {UTF16BigEndianStringEncoding, "UTF-16BE"},
    EncodingName {UTF16LittleEndianStringEncoding, "UTF-16LE"},
    EncodingName {UTF32StringEncoding, "UTF-32"},
    EncodingName {UTF32BigEndianStringEncoding, "UTF-32BE"},
    EncodingName {UTF32LittleEndianStringEncoding, "UTF-32LE"},
    // Character sets that the platform numbers from its own table.
    EncodingName {0x80000203, "ISO-8859-3"},
    EncodingName {0x80000204, "ISO-8859-4"},
    EncodingName {0x80000205, "ISO-8859-5"},
    EncodingName {0x80000207, "ISO-8859-7"},
    EncodingName {0x8000020F, "ISO-8859-15"},
    EncodingName {0x80000632, "GB18030"},
    EncodingName {0x80000940, "EUC-KR"},
    EncodingName {0x80000A02, "KOI8-R"},
    EncodingName {0x80000A03, "Big5"},
};

// Lets unique_ptr close the converter on every way out, including the early returns.
struct ConverterCloser
{
    void operator()(UConverter *converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// A number without a row gives nullptr, which ends as nullopt in encode() and decode().
const char *converterName(unsigned long encoding)
{
    for (const EncodingName &entry : kEncodings) {
        if (entry.encoding == encoding)
            return entry.converter;
    }
    return nullptr;
}

// A converter that stops at the first invalid or unmappable character
// instead of substituting it.
Converter openStrictConverter(unsigned long encoding)
{
    const char *name = converterName(encoding);
    if (!name)
        return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    // Owned from here on, so the failure returns below also close it.
    Converter converter(ucnv_open(name, &status));
    if (U_FAILURE(status))
        return nullptr;
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                          &status);
    // ICU calls do nothing once status holds a failure, so a single check covers both settings
    // above.
    if (U_FAILURE(status))
        return nullptr;
    return converter;
}

// Runs the conversion twice: the first pass has no buffer and only measures, the second fills a
// string of exactly that length.
std::optional<std::u16string> toUtf16(UConverter *converter, std::string_view bytes)
{
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucnv_toUChars(converter, nullptr, 0, bytes.data(),
                                         static_cast<int32_t>(bytes.size()), &status);
    // Overflow is the expected outcome of measuring with a capacity of 0. Invalid bytes show up as
    // a different failure and end the conversion here.
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return std::nullopt;
    std::u16string units(static_cast<std::size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    // Both passes must begin in the converter's initial state, or the measured length would not
    // hold; stateful encodings such as ISO-2022-JP depend on it.
    ucnv_reset(converter);
    ucnv_toUChars(converter, units.data(), length, bytes.data(), static_cast<int32_t>(bytes.size()),
                  &status);
    // The buffer has no room for ICU's terminator, which ICU reports as a warning, not a failure;
    // the string keeps a terminator of its own.
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING)
        return std::nullopt;
    return units;
}

// Measures, then fills, as toUtf16() does. The lengths differ between the forms: U+00E9 is one
// UTF-16 unit but two bytes, C3 A9. An unpaired surrogate has no UTF-8 form and gives nullopt.
std::optional<std::string> utf16ToUtf8(const std::u16string &units)
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strToUTF8(nullptr, 0, &length, units.data(), static_cast<int32_t>(units.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return std::nullopt;
    std::string text(static_cast<std::size_t>(length), '\0');
    // The overflow from measuring must be cleared, or the second call would return without
    // converting.
    status = U_ZERO_ERROR;
    u_strToUTF8(text.data(), length, nullptr, units.data(), static_cast<int32_t>(units.size()),
                &status);
    if (U_FAILURE(status))
        return std::nullopt;
    return text;
}

// The reverse of utf16ToUtf8(), with the same two passes. The three bytes E2 82 AC become one
// unit, U+20AC, while a character of four bytes becomes two units. Malformed UTF-8 gives nullopt.
std::optional<std::u16string> utf8ToUtf16(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return std::nullopt;
    std::u16string units(static_cast<std::size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8(units.data(), length, nullptr, text.data(), static_cast<int32_t>(text.size()),
                  &status);
    if (U_FAILURE(status))
        return std::nullopt;
    return units;
}

} // namespace

std::optional<std::string> decode(std::string_view bytes, unsigned long encoding)
{
    // Text inside the program is UTF-8 already: valid bytes stand as they
    // are, without a round trip through UTF-16 (most response bodies).
    if (encoding == UTF8StringEncoding) {
        if (!str::isValidUtf8(bytes))
            return std::nullopt;
        return std::string(bytes);
    }
    Converter converter = openStrictConverter(encoding);
    if (!converter)
        return std::nullopt;
    // For ISO-8859-1, the byte E9 becomes the unit U+00E9 here and the bytes C3 A9 in the returned
    // text.
    const std::optional<std::u16string> units = toUtf16(converter.get(), bytes);
    if (!units)
        return std::nullopt;
    return utf16ToUtf8(*units);
}

std::optional<std::string> decode(const Data &bytes, unsigned long encoding)
{
    return decode(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()),
                  encoding);
}

std::optional<Data> encode(std::string_view text, unsigned long encoding)
{
    // Text inside the program is UTF-8 already (form fields, multipart
    // headers): valid text is its own encoding.
    if (encoding == UTF8StringEncoding) {
        if (!str::isValidUtf8(text))
            return std::nullopt;
        return Data(text.begin(), text.end());
    }
    Converter converter = openStrictConverter(encoding);
    if (!converter)
        return std::nullopt;
    // The text is checked here as well: malformed UTF-8 fails before the target encoding plays a
    // part.
    const std::optional<std::u16string> units = utf8ToUtf16(text);
    if (!units)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // Measures first, as in toUtf16(). A character the target lacks stops it here: U+00E9 fits
    // ISO-8859-1 as the byte E9, but U+20AC does not and gives nullopt.
    const int32_t length = ucnv_fromUChars(converter.get(), nullptr, 0, units->data(),
                                           static_cast<int32_t>(units->size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return std::nullopt;
    Data bytes(static_cast<std::size_t>(length));
    status = U_ZERO_ERROR;
    // Starts the second pass afresh, so that escape sequences or a byte order mark come out just
    // as they were counted.
    ucnv_reset(converter.get());
    ucnv_fromUChars(converter.get(), reinterpret_cast<char *>(bytes.data()), length, units->data(),
                    static_cast<int32_t>(units->size()), &status);
    if (U_FAILURE(status))
        return std::nullopt;
    return bytes;
}

std::optional<unsigned long> encodingForIANACharsetName(std::string_view name)
{
    if (name.empty())
        return std::nullopt;
    // ICU needs a terminated string, which a string_view does not promise.
    const std::string nameText(name);
    UErrorCode status = U_ZERO_ERROR;
    // Alias 0 is ICU's own name for the converter, so different spellings of one charset meet:
    // "latin1" and "ISO-8859-1" give the same name.
    const char *canonical = ucnv_getAlias(nameText.c_str(), 0, &status);
    if (U_FAILURE(status) || !canonical)
        return std::nullopt;
    for (const EncodingName &entry : kEncodings) {
        // Cleared for each row, since a failure left from one would make ICU skip the next.
        status = U_ZERO_ERROR;
        const char *entryCanonical = ucnv_getAlias(entry.converter, 0, &status);
        // Both sides are ICU's names, because the table's spelling may differ from them. The first
        // matching row wins; a charset that ICU knows but the table lacks gives nullopt.
        if (U_SUCCESS(status) && entryCanonical && std::strcmp(entryCanonical, canonical) == 0)
            return entry.encoding;
    }
    return std::nullopt;
}

std::optional<std::string> IANACharsetNameOfEncoding(unsigned long encoding)
{
    // Returns the table's spelling, not ICU's own name for the converter.
    if (const char *name = converterName(encoding))
        return std::string(name);
    return std::nullopt;
}

} // namespace pf::encoding
