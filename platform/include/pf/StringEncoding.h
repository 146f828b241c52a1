#pragma once

#include "pf/Data.h"
#include "pf/PlatformExport.h"

#include <optional>
#include <string>
#include <string_view>

namespace pf {

// Text encodings by the numbers that stored settings and callers use for
// them. Conversions go through ICU; a text inside the program is UTF-8.
enum StringEncoding : unsigned long {
    ASCIIStringEncoding = 1,
    JapaneseEUCStringEncoding = 3,
    UTF8StringEncoding = 4,
    ISOLatin1StringEncoding = 5,
    ShiftJISStringEncoding = 8,
    ISOLatin2StringEncoding = 9,
    // UTF-16 with a byte-order mark; big-endian when there is none.
    UnicodeStringEncoding = 10,
    WindowsCP1251StringEncoding = 11,
    WindowsCP1252StringEncoding = 12,
    WindowsCP1253StringEncoding = 13,
    WindowsCP1254StringEncoding = 14,
    WindowsCP1250StringEncoding = 15,
    ISO2022JPStringEncoding = 21,
    MacOSRomanStringEncoding = 30,
    UTF16BigEndianStringEncoding = 0x90000100,
    UTF16LittleEndianStringEncoding = 0x94000100,
    UTF32StringEncoding = 0x8c000100,
    UTF32BigEndianStringEncoding = 0x98000100,
    UTF32LittleEndianStringEncoding = 0x9c000100,
};

namespace encoding {

// Decodes bytes in the encoding to UTF-8; nullopt when the encoding is
// unknown or the bytes are not valid in it (nothing is replaced or skipped).
PF_EXPORT std::optional<std::string> decode(const Data &bytes, unsigned long encoding);
PF_EXPORT std::optional<std::string> decode(std::string_view bytes, unsigned long encoding);

// Encodes a UTF-8 text; nullopt when the encoding is unknown, the text is
// not valid UTF-8, or a character has no form in the encoding.
PF_EXPORT std::optional<Data> encode(std::string_view text, unsigned long encoding);

// The encoding that a character-set name of a MIME type or an XML
// declaration stands for ("utf-8", "ISO-8859-1", "latin1", "windows-1252",
// ...); nullopt when the name is unknown or has no number here.
PF_EXPORT std::optional<unsigned long> encodingForIANACharsetName(std::string_view name);

// The character-set name of an encoding ("UTF-8", "ISO-8859-1"), or
// nullopt for a number that has none here.
PF_EXPORT std::optional<std::string> IANACharsetNameOfEncoding(unsigned long encoding);

} // namespace encoding
} // namespace pf
