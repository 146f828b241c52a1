#pragma once

#include <pf/Strings.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// Text helpers of the dig parser. Line terminators are those the regular
// expressions see: \n, \r, \r\n, VT, FF, NEL, U+2028 and U+2029.
namespace dig {

// The length of the text's leading ASCII, checked eight bytes at a time: a
// multiple of eight, followed by the text's last few bytes or by a word
// holding a byte above 0x7f.
inline std::size_t asciiWords(std::string_view text)
{
    constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        if (word & kHighBits)
            break;
    }
    return i;
}

// Whether a byte is or may be part of a line terminator: \n to \r, and
// the last bytes of NEL, U+2028 and U+2029.
inline unsigned mayEndLine(unsigned char byte)
{
    return static_cast<unsigned char>(byte - '\n') <= '\r' - '\n' || byte == 0x85
        || static_cast<unsigned char>(byte - 0xA8) <= 1;
}

// The number of bytes of the text that may end a line: at least its number
// of line terminators. Counted in blocks of fixed length, a loop that the
// compiler turns into vector instructions (a byte at a time, this count
// took a quarter of a parse).
inline std::size_t mayEndLineCount(std::string_view text)
{
    constexpr std::size_t kBlock = 64; // fits the 8-bit count of a block
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    std::size_t count = 0;
    std::size_t i = 0;
    for (; i + kBlock <= text.size(); i += kBlock) {
        unsigned char inBlock = 0;
        for (std::size_t k = 0; k < kBlock; ++k)
            inBlock += mayEndLine(bytes[i + k]);
        count += inBlock;
    }
    for (; i < text.size(); ++i)
        count += mayEndLine(bytes[i]);
    return count;
}

// Whether the text is valid UTF-8; the mostly ASCII dig output is checked
// eight bytes at a time until its first non-ASCII byte.
inline bool isValidUtf8(std::string_view text)
{
    // Everything before it is ASCII, so the rest starts a character.
    return pf::str::isValidUtf8(text.substr(asciiWords(text)));
}

// Length of the terminator that starts at `i` (2 for \r\n), or 0.
inline std::size_t terminatorLengthAt(std::string_view text, std::size_t i)
{
    const auto byte = [&](std::size_t k) {
        return static_cast<unsigned char>(text[k]);
    };
    const unsigned char first = byte(i);
    if (first == '\r')
        return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    if (first >= '\n' && first <= '\f')
        return 1;
    if (first == 0xC2 && i + 1 < text.size() && byte(i + 1) == 0x85)
        return 2;
    if (first == 0xE2 && i + 2 < text.size() && byte(i + 1) == 0x80 && (byte(i + 2) & 0xFE) == 0xA8)
        return 3;
    return 0;
}

// Whether a terminator ends just before `end`.
inline bool terminatorEndsAt(std::string_view text, std::size_t end)
{
    const auto byte = [&](std::size_t k) {
        return static_cast<unsigned char>(text[k]);
    };
    if (end == 0)
        return false;
    const unsigned char last = byte(end - 1);
    if (last >= '\n' && last <= '\r')
        return true;
    if (end >= 2 && last == 0x85 && byte(end - 2) == 0xC2)
        return true;
    return end >= 3 && (last & 0xFE) == 0xA8 && byte(end - 2) == 0x80 && byte(end - 3) == 0xE2;
}

// Start of the line that holds the byte at `i`.
inline std::size_t lineStart(std::string_view text, std::size_t i)
{
    while (i > 0 && !terminatorEndsAt(text, i))
        --i;
    return i;
}

// End of the line that holds the byte at `i`, its terminator included.
inline std::size_t lineEnd(std::string_view text, std::size_t i)
{
    for (; i < text.size(); ++i) {
        if (const std::size_t length = terminatorLengthAt(text, i))
            return i + length;
    }
    return text.size();
}

} // namespace dig
