/*
 * Runs a string through an ICU transliterator chosen by ID, and tests a string for pure ASCII. For
 * a transform, UTF-8 text becomes a UTF-16 ICU string, is rewritten in place and is converted
 * back.
 */
#include "pf/StringTransform.h"

#include "pf/Log.h"
#include "pf/Strings.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>

namespace pf::str {

std::optional<std::string> applyTransform(std::string_view text, std::string_view transformId)
{
    // ICU's fromUTF8() turns malformed sequences into U+FFFD instead of failing, so they have to
    // be refused before it.
    if (!isValidUtf8(text))
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError {};
    std::unique_ptr<icu::Transliterator> transliterator(icu::Transliterator::createInstance(
        icu::UnicodeString::fromUTF8(
            icu::StringPiece(transformId.data(), static_cast<int32_t>(transformId.size()))),
        UTRANS_FORWARD, parseError, status));
    if (U_FAILURE(status) || !transliterator) {
        log::warning("Text", "unknown text transform \"%.*s\": %s",
                     static_cast<int>(transformId.size()), transformId.data(), u_errorName(status));
        return std::nullopt;
    }
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    transliterator->transliterate(unicode);
    std::string result;
    unicode.toUTF8String(result);
    return result;
}

bool isAscii(std::string_view text)
{
    for (const char c : text) {
        // Where char is signed, byte 0xC3 is -61 and would compare below 0x80 without the cast.
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

} // namespace pf::str
