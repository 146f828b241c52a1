#include "JsonReader.h"

#include "pf/Json.h"
#include "pf/SerializationErrors.h"
#include "pf/Strings.h"

#include <cstring>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pf::json {

namespace {

// Deeper nesting than any real document has; it keeps the recursive
// writer and the Value destructor far from the end of the stack.
constexpr std::size_t kMaxDepth = 512;

// Collects nlohmann's parse events into a Value tree.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json>
{
public:
    bool null() override { return add(Value()); }
    bool boolean(bool val) override { return add(Value(val)); }
    bool number_integer(number_integer_t val) override
    {
        return add(Value(static_cast<long long>(val)));
    }
    // Values above the signed range become reals through Value itself.
    bool number_unsigned(number_unsigned_t val) override
    {
        return add(Value(static_cast<unsigned long long>(val)));
    }
    bool number_float(number_float_t val, const string_t &text) override
    {
        if (!std::isfinite(val))
            return fail("Number " + text + " is out of range.");
        return add(Value(static_cast<double>(val)));
    }
    bool string(string_t &val) override { return add(Value(std::move(val))); }
    bool binary(binary_t &) override { return fail("Binary values are not JSON."); }
    bool start_object(std::size_t) override
    {
        m_objects.emplace_back();
        return open(Value());
    }
    bool key(string_t &val) override
    {
        m_keys.back() = std::move(val);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Value(Array())); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t position, const std::string &,
                     const nlohmann::detail::exception &ex) override
    {
        m_errorOffset = position;
        return fail(describe(ex.what()));
    }

    std::optional<Value> &result() { return m_result; }
    const std::string &failure() const { return m_failure; }
    std::optional<std::size_t> errorOffset() const { return m_errorOffset; }

private:
    bool open(Value container)
    {
        if (m_stack.size() >= kMaxDepth)
            return fail("Too many nested arrays or dictionaries.");
        m_stack.push_back(std::move(container));
        m_keys.emplace_back();
        return true;
    }

    bool close()
    {
        Value done = std::move(m_stack.back());
        if (!done.isArray()) {
            done = Value(Dictionary::fromDistinctEntries(std::move(m_objects.back().entries)));
            m_objects.pop_back();
        }
        m_stack.pop_back();
        m_keys.pop_back();
        return add(std::move(done));
    }

    bool add(Value value)
    {
        if (m_stack.empty()) {
            m_result = std::move(value);
        } else if (auto array = m_stack.back().arrayIf()) {
            array->push_back(std::move(value));
        } else {
            m_objects.back().set(std::move(m_keys.back()), std::move(value));
        }
        return true;
    }

    // An object being read: its entries, and past a few of them an index of
    // their keys, so that an object of many keys is read in linear time.
    struct OpenObject
    {
        static constexpr std::size_t kScannedEntries = 16;

        std::vector<Dictionary::Entry> entries;
        std::unordered_map<std::string, std::size_t> index;

        // A repeated key keeps its first position and takes the last value.
        void set(std::string key, Value value)
        {
            if (const std::optional<std::size_t> at = position(key)) {
                entries[*at].second = std::move(value);
                return;
            }
            if (!index.empty())
                index.emplace(key, entries.size());
            entries.emplace_back(std::move(key), std::move(value));
            if (entries.size() == kScannedEntries) {
                for (std::size_t i = 0; i < entries.size(); ++i)
                    index.emplace(entries[i].first, i);
            }
        }

        std::optional<std::size_t> position(const std::string &key) const
        {
            if (!index.empty()) {
                const auto found = index.find(key);
                return found == index.end() ? std::nullopt : std::optional(found->second);
            }
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (entries[i].first == key)
                    return i;
            }
            return std::nullopt;
        }
    };

    bool fail(std::string reason)
    {
        if (m_failure.empty())
            m_failure = std::move(reason);
        return false;
    }

    // nlohmann's messages start with an exception tag that means nothing
    // to a reader of our errors, and may quote the invalid bytes.
    static std::string describe(std::string_view what)
    {
        if (what.starts_with("[json.exception.")) {
            if (auto end = what.find("] "); end != std::string_view::npos)
                what.remove_prefix(end + 2);
        }
        constexpr std::string_view parseError = "parse error ";
        std::string text(what);
        if (what.starts_with(parseError))
            text = "Invalid JSON " + std::string(what.substr(parseError.size()));
        return str::sanitizeUtf8(text);
    }

    // Open arrays, and a null for each open object, whose entries wait in
    // m_objects until it closes.
    std::vector<Value> m_stack;
    std::vector<OpenObject> m_objects;
    std::vector<std::string> m_keys;
    std::optional<Value> m_result;
    std::string m_failure;
    std::optional<std::size_t> m_errorOffset;
};

// Reads well-formed JSON straight into the tree builder, several times
// faster than nlohmann's lexer, which takes its input a character at a
// time. It accepts exactly what nlohmann accepts and makes the same calls
// for it; at anything else (any error, a number out of range, nesting too
// deep) it gives up, and the text is read again by nlohmann, whose calls
// and error messages are the ones the reader reports.
class FastReader
{
    // The one-letter escapes and the characters they stand for.
    static constexpr std::string_view kEscapeLetters = "\"\\/bfnrt";
    static constexpr std::string_view kEscapedCharacters = "\"\\/\b\f\n\r\t";

public:
    FastReader(std::string_view text, TreeBuilder &builder)
        : m_at(text.data()), m_end(text.data() + text.size()), m_builder(builder)
    { }

    // Whether the whole text was one value, handed to the builder.
    bool read()
    {
        skipWhitespace();
        if (!value())
            return false;
        skipWhitespace();
        return m_at == m_end;
    }

private:
    void skipWhitespace()
    {
        while (m_at != m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }

    bool literal(std::string_view word)
    {
        if (std::size_t(m_end - m_at) < word.size() || std::string_view(m_at, word.size()) != word)
            return false;
        m_at += word.size();
        return true;
    }

    // Containers are read with an explicit stack of what is open, so that
    // depth costs no recursion.
    bool value()
    {
        std::vector<char> open;
        for (;;) {
            if (m_at == m_end)
                return false;
            bool opened = false;
            switch (*m_at) {
            case '{':
            case '[':
                if (!openContainer(*m_at == '{' ? '}' : ']', open, opened))
                    return false;
                break;
            case '"': {
                std::string text;
                if (!string(text) || !m_builder.string(text))
                    return false;
                break;
            }
            case 't':
                if (!literal("true") || !m_builder.boolean(true))
                    return false;
                break;
            case 'f':
                if (!literal("false") || !m_builder.boolean(false))
                    return false;
                break;
            case 'n':
                if (!literal("null") || !m_builder.null())
                    return false;
                break;
            default:
                if (!number())
                    return false;
                break;
            }
            if (opened) {
                skipWhitespace();
                continue;
            }
            // A value is complete: close what it completes.
            for (;;) {
                if (open.empty())
                    return true;
                skipWhitespace();
                if (m_at == m_end)
                    return false;
                if (*m_at == ',') {
                    ++m_at;
                    skipWhitespace();
                    if (open.back() == '}' && !key())
                        return false;
                    break;
                }
                if (*m_at != open.back())
                    return false;
                ++m_at;
                const char closer = open.back();
                open.pop_back();
                if (!closeContainer(closer))
                    return false;
            }
        }
    }

    // Opens an object or an array at its bracket. An empty one is closed
    // at once; otherwise `opened` is set and it waits for its first member
    // (after an object's first key).
    bool openContainer(char closer, std::vector<char> &open, bool &opened)
    {
        ++m_at;
        const bool object = closer == '}';
        if (!(object ? m_builder.start_object(std::size_t(-1))
                     : m_builder.start_array(std::size_t(-1))))
            return false;
        skipWhitespace();
        if (m_at != m_end && *m_at == closer) {
            ++m_at;
            return closeContainer(closer);
        }
        open.push_back(closer);
        opened = true;
        return !object || key();
    }

    bool closeContainer(char closer)
    {
        return closer == '}' ? m_builder.end_object() : m_builder.end_array();
    }

    // A key, its colon and the whitespace before the value.
    bool key()
    {
        skipWhitespace();
        std::string name;
        if (m_at == m_end || *m_at != '"' || !string(name) || !m_builder.key(name))
            return false;
        skipWhitespace();
        if (m_at == m_end || *m_at != ':')
            return false;
        ++m_at;
        skipWhitespace();
        return true;
    }

    bool fourHex(char32_t &unit)
    {
        if (m_end - m_at < 4)
            return false;
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = str::hexDigitValue(m_at[i]);
            if (digit < 0)
                return false;
            unit = (unit << 4) | char32_t(digit);
        }
        m_at += 4;
        return true;
    }

    // Skips eight bytes at a time while none of them is a control
    // character, a quote, a backslash or beyond ASCII: most strings are
    // that all through, and the byte loop after it sees only the rest.
    void skipPlainAscii()
    {
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
        constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
        while (m_end - m_at >= 8) {
            std::uint64_t word;
            std::memcpy(&word, m_at, sizeof word);
            // A byte's high bit is set in `special` when the byte is below
            // 0x20, is '"' or '\\', or has its own high bit set.
            const std::uint64_t quote = word ^ (kOnes * '"');
            const std::uint64_t backslash = word ^ (kOnes * '\\');
            const std::uint64_t special
                = ((word - kOnes * 0x20) | (quote - kOnes) | (backslash - kOnes) | word) & kHighs;
            if (special)
                return;
            m_at += 8;
        }
    }

    // A string from its opening quote; plain runs are copied whole. Its
    // bytes must be UTF-8 as nlohmann checks it (no overlong forms, no
    // surrogates, nothing above U+10FFFF): what escapes add is, and always
    // starts a character, so checking the whole string once is the same
    // as checking each run.
    bool string(std::string &out)
    {
        ++m_at;
        bool beyondAscii = false;
        for (;;) {
            const char *run = m_at;
            skipPlainAscii();
            while (m_at != m_end) {
                const auto c = static_cast<unsigned char>(*m_at);
                if (c < 0x20 || c == '"' || c == '\\')
                    break;
                beyondAscii |= c >= 0x80;
                ++m_at;
            }
            out.append(run, std::size_t(m_at - run));
            if (m_at == m_end)
                return false;
            const auto c = static_cast<unsigned char>(*m_at);
            if (c == '"') {
                ++m_at;
                return !beyondAscii || str::isValidUtf8(out);
            }
            if (c < 0x20)
                return false;
            if (++m_at == m_end)
                return false;
            const char letter = *m_at++;
            if (const auto one = kEscapeLetters.find(letter); one != std::string_view::npos) {
                out.push_back(kEscapedCharacters[one]);
                continue;
            }
            char32_t unit = 0;
            if (letter != 'u' || !fourHex(unit) || (unit >= 0xDC00 && unit <= 0xDFFF))
                return false;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                char32_t low = 0;
                if (m_end - m_at < 2 || m_at[0] != '\\' || m_at[1] != 'u')
                    return false;
                m_at += 2;
                if (!fourHex(low) || low < 0xDC00 || low > 0xDFFF)
                    return false;
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
            str::appendUtf8(out, unit);
        }
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // A number as JSON writes it: whole numbers as nlohmann reads them (in
    // the signed range when negative, the unsigned one otherwise), the
    // rest as the nearest double; a whole number outside its range is read
    // as a double too.
    bool number()
    {
        const char *start = m_at;
        const bool negative = m_at != m_end && *m_at == '-';
        if (negative)
            ++m_at;
        if (m_at == m_end || !isDigit(*m_at))
            return false;
        if (*m_at == '0')
            ++m_at;
        else
            while (m_at != m_end && isDigit(*m_at))
                ++m_at;
        bool whole = true;
        if (m_at != m_end && *m_at == '.') {
            whole = false;
            if (++m_at == m_end || !isDigit(*m_at))
                return false;
            while (m_at != m_end && isDigit(*m_at))
                ++m_at;
        }
        if (m_at != m_end && (*m_at == 'e' || *m_at == 'E')) {
            whole = false;
            if (++m_at != m_end && (*m_at == '+' || *m_at == '-'))
                ++m_at;
            if (m_at == m_end || !isDigit(*m_at))
                return false;
            while (m_at != m_end && isDigit(*m_at))
                ++m_at;
        }
        if (whole) {
            if (negative) {
                std::int64_t integer = 0;
                if (std::from_chars(start, m_at, integer).ec == std::errc())
                    return m_builder.number_integer(integer);
            } else {
                std::uint64_t integer = 0;
                if (std::from_chars(start, m_at, integer).ec == std::errc())
                    return m_builder.number_unsigned(integer);
            }
        }
        double real = 0;
        const auto [end, error] = std::from_chars(start, m_at, real);
        if (error != std::errc() || end != m_at || !std::isfinite(real))
            return false;
        // The builder reads the text only to name a number out of range,
        // which a finite one never is.
        return m_builder.number_float(real, std::string());
    }

    const char *m_at;
    const char *m_end;
    TreeBuilder &m_builder;
};

enum class Encoding { Utf8, Utf16BE, Utf16LE, Utf32BE, Utf32LE };

struct DetectedEncoding
{
    Encoding encoding;
    std::size_t byteOrderMarkLength;
};

// JSON text starts with an ASCII character, so the zero bytes among the
// first four tell the encoding when there is no byte-order mark.
DetectedEncoding detectEncoding(std::string_view bytes)
{
    auto startsWith = [bytes](std::string_view prefix) {
        return bytes.starts_with(prefix);
    };
    auto zero = [bytes](std::size_t i) {
        return i < bytes.size() && bytes[i] == '\0';
    };
    using namespace std::string_view_literals;
    if (startsWith("\0\0\xFE\xFF"sv))
        return {Encoding::Utf32BE, 4};
    if (startsWith("\xFF\xFE\0\0"sv))
        return {Encoding::Utf32LE, 4};
    if (startsWith("\xEF\xBB\xBF"sv))
        return {Encoding::Utf8, 3};
    if (startsWith("\xFE\xFF"sv))
        return {Encoding::Utf16BE, 2};
    if (startsWith("\xFF\xFE"sv))
        return {Encoding::Utf16LE, 2};
    if (bytes.size() >= 4 && zero(0) && zero(1) && zero(2) && !zero(3))
        return {Encoding::Utf32BE, 0};
    if (bytes.size() >= 4 && !zero(0) && zero(1) && zero(2) && zero(3))
        return {Encoding::Utf32LE, 0};
    if (bytes.size() >= 2 && zero(0) && !zero(1))
        return {Encoding::Utf16BE, 0};
    if (bytes.size() >= 2 && !zero(0) && zero(1))
        return {Encoding::Utf16LE, 0};
    return {Encoding::Utf8, 0};
}

std::uint32_t unitAt(std::string_view bytes, std::size_t i, std::size_t width, bool bigEndian)
{
    std::uint32_t unit = 0;
    for (std::size_t k = 0; k < width; ++k) {
        const std::size_t index = bigEndian ? i + k : i + width - 1 - k;
        unit = (unit << 8) | static_cast<unsigned char>(bytes[index]);
    }
    return unit;
}

std::optional<std::string> failDecoding(std::string *reason, const char *text)
{
    *reason = text;
    return std::nullopt;
}

std::optional<std::string> decodeUtf16(std::string_view bytes, bool bigEndian, std::string *reason)
{
    if (bytes.size() % 2 != 0)
        return failDecoding(reason, "UTF-16 text has an odd number of bytes.");
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t c = unitAt(bytes, i, 2, bigEndian);
        if (c >= 0xDC00 && c <= 0xDFFF)
            return failDecoding(reason, "Invalid UTF-16 surrogate pair.");
        if (c >= 0xD800 && c <= 0xDBFF) {
            const char32_t low = i + 3 < bytes.size() ? unitAt(bytes, i + 2, 2, bigEndian) : 0;
            if (low < 0xDC00 || low > 0xDFFF)
                return failDecoding(reason, "Invalid UTF-16 surrogate pair.");
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        str::appendUtf8(out, c);
    }
    return out;
}

std::optional<std::string> decodeUtf32(std::string_view bytes, bool bigEndian, std::string *reason)
{
    if (bytes.size() % 4 != 0)
        return failDecoding(reason, "UTF-32 text is not a whole number of code units.");
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const char32_t c = unitAt(bytes, i, 4, bigEndian);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return failDecoding(reason, "Invalid UTF-32 code point.");
        str::appendUtf8(out, c);
    }
    return out;
}

} // namespace

Error corruptJsonError(const std::string &detail, std::optional<std::size_t> offset)
{
    Dictionary info {
        {kLocalizedDescriptionKey,
         "The data couldn't be read because it isn't in the correct format."},
        {kDebugDescriptionErrorKey, detail},
    };
    if (offset)
        info.set(kJsonErrorIndexKey, static_cast<unsigned long long>(*offset));
    return Error(kCocoaErrorDomain, kPropertyListReadCorruptError, std::move(info));
}

JsonReader::JsonReader(unsigned options) : m_options(options)
{ }

std::optional<std::string> JsonReader::toUtf8(std::string_view bytes, std::string *reason)
{
    const auto [encoding, byteOrderMarkLength] = detectEncoding(bytes);
    bytes.remove_prefix(byteOrderMarkLength);
    switch (encoding) {
    case Encoding::Utf8:
        return std::string(bytes);
    case Encoding::Utf16BE:
    case Encoding::Utf16LE:
        return decodeUtf16(bytes, encoding == Encoding::Utf16BE, reason);
    case Encoding::Utf32BE:
    case Encoding::Utf32LE:
        return decodeUtf32(bytes, encoding == Encoding::Utf32BE, reason);
    }
    return std::nullopt;
}

std::optional<Value> JsonReader::read(std::string_view bytes, OptError *error) const
{
    auto fail = [error](const std::string &detail, std::optional<std::size_t> offset = {}) {
        if (error)
            *error = corruptJsonError(detail, offset);
        return std::nullopt;
    };

    std::string reason;
    const std::optional<std::string> text = toUtf8(bytes, &reason);
    if (!text)
        return fail(reason);
    if (text->find_first_not_of(" \t\r\n") == std::string::npos)
        return fail("No value: the text is empty.");
    // Never valid in JSON, and nlohmann would take it for the end of the
    // text: whatever follows it, an error page say, would go unread.
    if (const std::size_t nul = text->find('\0'); nul != std::string::npos)
        return fail("Invalid JSON: a NUL character at offset " + std::to_string(nul) + ".", nul);

    // Well-formed text takes the fast way; anything else is read again,
    // from scratch, by nlohmann, whose errors are the ones reported.
    TreeBuilder builder;
    bool ok = false;
    try {
        ok = FastReader(*text, builder).read() && builder.result();
        if (!ok) {
            builder = TreeBuilder();
            ok = nlohmann::json::sax_parse(text->begin(), text->end(), &builder);
        }
    } catch (const std::exception &ex) {
        return fail(std::string("Invalid JSON: ") + ex.what());
    }
    if (!ok || !builder.result())
        return fail(builder.failure().empty() ? "Invalid JSON." : builder.failure(),
                    builder.errorOffset());

    Value &value = *builder.result();
    if (!(m_options & FragmentsAllowed) && !value.isArray() && !value.isDictionary())
        return fail("The top-level value is not an array or object, and fragments are not "
                    "allowed.",
                    std::size_t(0));
    return std::move(value);
}

} // namespace pf::json
