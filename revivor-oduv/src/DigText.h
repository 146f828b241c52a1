#pragma once

#include <pf/Strings.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// Text helpers of the dig parser. dig ends its lines with \n, and only
// that ends a line here (with a \r before it, if any), as for the parser's
// regular expressions: dig passes some text from the server through raw (the
// free text of an Extended DNS Error), and a U+2028, NEL or lone \r in it
// must not start a line that reads as one of dig's own.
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
            inBlock += bytes[i + k] == '\n';
        count += inBlock;
    }
    for (; i < text.size(); ++i)
        count += bytes[i] == '\n';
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
    if (text[i] == '\n')
        return 1;
    return text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 0;
}

// Whether a terminator ends just before `end`.
inline bool terminatorEndsAt(std::string_view text, std::size_t end)
{
    return end > 0 && text[end - 1] == '\n';
}

// Whether a line starts at `i`.
inline bool startsLine(std::string_view text, std::size_t i)
{
    return i == 0 || terminatorEndsAt(text, i);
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
