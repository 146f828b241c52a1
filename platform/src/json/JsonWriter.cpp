/*
 * Turns a Value tree into JSON text held in one string member, by recursion over arrays and
 * dictionaries. Each writing step appends to that shared string and returns false on failure,
 * which stops the walk at once and travels up to the public entry point. There the recorded reason
 * becomes an Error and the partial text is withheld. The options decide on whitespace, key order,
 * slash escaping and whether a lone scalar may be written.
 */
#include "JsonWriter.h"

#include "pf/Json.h"
#include "pf/SerializationErrors.h"
#include "pf/Strings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace pf::json {

JsonWriter::JsonWriter(unsigned options) : m_options(options)
{ }

std::optional<std::string> JsonWriter::write(const Value &value, OptError *error)
{
    // Both members outlast a call. Text left by a failed write would otherwise precede the new
    // output, and an old reason would block the new one, since fail() keeps the first.
    m_out.clear();
    m_failure.clear();
    const bool container = value.isArray() || value.isDictionary();
    bool ok = false;
    if (!container && !(m_options & WriteFragmentsAllowed))
        ok = fail("The top-level value is not an array or dictionary, and fragments are not "
                  "allowed.");
    else
        ok = writeValue(value, 0);
    if (!ok) {
        if (error)
            *error = Error(kCocoaErrorDomain, kPropertyListWriteInvalidError,
                           {{kLocalizedDescriptionKey,
                             "The data couldn't be written because it isn't in the correct "
                             "format."},
                            {kDebugDescriptionErrorKey, m_failure}});
        return std::nullopt;
    }
    return std::move(m_out);
}

// Scalars ignore depth; it counts the enclosing containers and serves only indentation. On false,
// m_out may end in the middle of a container.
bool JsonWriter::writeValue(const Value &value, int depth)
{
    switch (value.type()) {
    case Value::Type::Null:
        m_out += "null";
        return true;
    case Value::Type::Bool:
        m_out += *value.boolIf() ? "true" : "false";
        return true;
    case Value::Type::Integer:
        m_out += std::to_string(*value.integerIf());
        return true;
    case Value::Type::Real:
        return writeReal(*value.realIf());
    case Value::Type::String:
        return writeString(*value.stringIf());
    case Value::Type::Array:
        return writeArray(*value.arrayIf(), depth);
    case Value::Type::Dictionary:
        return writeDictionary(*value.dictionaryIf(), depth);
    case Value::Type::Data:
        return fail("Data values have no JSON form.");
    case Value::Type::Date:
        return fail("Date values have no JSON form.");
    }
    return fail("Unknown value type.");
}

bool JsonWriter::writeArray(const Array &array, int depth)
{
    m_out += '[';
    bool first = true;
    for (const Value &item : array) {
        if (!first)
            m_out += ',';
        first = false;
        // Items sit one level deeper than the brackets. The closing bracket gets its own line only
        // when there were items, so an empty array stays [] even when pretty-printed.
        newLine(depth + 1);
        if (!writeValue(item, depth + 1))
            return false;
    }
    if (!array.empty())
        newLine(depth);
    m_out += ']';
    return true;
}

bool JsonWriter::writeDictionary(const Dictionary &dictionary, int depth)
{
    // Sorting pointers reorders the output without copying entries or touching the dictionary.
    // Without SortedKeys the dictionary's own iteration order is kept.
    std::vector<const Dictionary::Entry *> entries;
    entries.reserve(dictionary.size());
    for (const auto &entry : dictionary)
        entries.push_back(&entry);
    if (m_options & SortedKeys)
        std::stable_sort(entries.begin(), entries.end(), [](const auto *a, const auto *b) {
            return str::compare(a->first, b->first) < 0;
        });

    m_out += '{';
    bool first = true;
    for (const Dictionary::Entry *entry : entries) {
        if (!first)
            m_out += ',';
        first = false;
        newLine(depth + 1);
        if (!writeString(entry->first))
            return false;
        m_out += (m_options & PrettyPrinted) ? " : " : ":";
        if (!writeValue(entry->second, depth + 1))
            return false;
    }
    if (!entries.empty())
        newLine(depth);
    m_out += '}';
    return true;
}

bool JsonWriter::writeString(const std::string &text)
{
    // Checked before anything is appended, because the loop below copies bytes from 0x80 up
    // unchanged.
    if (!str::isValidUtf8(text))
        return fail("A string is not valid UTF-8.");
    static constexpr char hex[] = "0123456789abcdef";
    m_out += '"';
    // Characters that need no escape are copied a run at a time.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Where char is signed, bytes of multi-byte characters are negative; without the cast they
        // would pass for control characters.
        if (static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\' && c != '/')
            continue;
        // Flushes the plain text before c. For a/b the slash at i = 1 appends a and sets run to 2;
        // the append after the loop adds b.
        m_out.append(text, run, i - run);
        run = i + 1;
        switch (c) {
        case '"':
            m_out += "\\\"";
            break;
        case '\\':
            m_out += "\\\\";
            break;
        case '/':
            m_out += (m_options & WithoutEscapingSlashes) ? "/" : "\\/";
            break;
        case '\b':
            m_out += "\\b";
            break;
        case '\f':
            m_out += "\\f";
            break;
        case '\n':
            m_out += "\\n";
            break;
        case '\r':
            m_out += "\\r";
            break;
        case '\t':
            m_out += "\\t";
            break;
        default:
            m_out += "\\u00";
            m_out += hex[(c >> 4) & 0xF];
            m_out += hex[c & 0xF];
        }
    }
    m_out.append(text, run, text.size() - run);
    m_out += '"';
    return true;
}

bool JsonWriter::writeReal(double value)
{
    if (!std::isfinite(value))
        return fail("Non-finite numbers (infinity, NaN) have no JSON form.");
    char buffer[64];
    // Gives the shortest text that reads back as the same double, whatever the locale: 1.0 yields
    // 1 and becomes 1.0 below, while 1e+30 has an e and stays as it is.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    const std::string_view text(buffer, result.ptr - buffer);
    m_out += text;
    // A real that looks like an integer would read back as one.
    if (text.find_first_of(".eE") == std::string_view::npos)
        m_out += ".0";
    return true;
}

// Does nothing unless PrettyPrinted is set, so callers need no check. Depth 2 gives a line break
// and four spaces.
void JsonWriter::newLine(int depth)
{
    if (!(m_options & PrettyPrinted))
        return;
    m_out += '\n';
    m_out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// Returns false so that callers can record a reason and leave in one statement.
bool JsonWriter::fail(std::string reason)
{
    if (m_failure.empty())
        m_failure = std::move(reason);
    return false;
}

} // namespace pf::json
