#include "Kestrane/DigParser.h"

#include "Kestrane/DigMxRecord.h"

#include "DigSectionMatcher.h"
#include "DigText.h"

#include <pf/Regex.h>
#include <pf/Strings.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <vector>

namespace {

const pf::Regex &queryTimeExpression()
{
    static const pf::Regex expression = *pf::Regex::compile(
        "^;; Query time: (.*?)$", pf::Regex::CaseInsensitive | pf::Regex::AnchorsMatchLines);
    return expression;
}

bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || (c >= '\n' && c <= '\r');
}

// The text trimmed of white space and newlines at both ends. Plain ASCII
// ends are cut here without decoding megabytes of text; anything else goes
// through the full Unicode rules.
std::string trimmed(std::string_view text)
{
    if (!dig::isValidUtf8(text))
        return pf::str::trimWhitespaceAndNewlines(pf::str::sanitizeUtf8(text));
    while (!text.empty() && isAsciiSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isAsciiSpace(text.back()))
        text.remove_suffix(1);
    const auto isAscii = [](char c) {
        return static_cast<unsigned char>(c) < 0x80;
    };
    if (!text.empty() && (!isAscii(text.front()) || !isAscii(text.back())))
        return pf::str::trimWhitespaceAndNewlines(text);
    return std::string(text);
}

// Byte classes for cutting lines into fields: most bytes only extend a
// field; a few may end a line (the lead bytes of NEL, U+2028 and U+2029
// among them, which mostly start other characters).
enum ByteClass : unsigned char { kPlain, kBlank, kMaybeLineEnd };

constexpr std::array<ByteClass, 256> kByteClasses = [] {
    std::array<ByteClass, 256> classes {};
    classes[' '] = classes['\t'] = kBlank;
    for (unsigned char c : {'\n', '\v', '\f', '\r', '\xC2', '\xE2'})
        classes[c] = kMaybeLineEnd;
    return classes;
}();

ByteClass byteClass(char c)
{
    return kByteClasses[static_cast<unsigned char>(c)];
}

// End of the field that starts at `i`.
std::size_t fieldEnd(std::string_view text, std::size_t i)
{
    for (++i; i < text.size(); ++i) {
        const ByteClass c = byteClass(text[i]);
        if (c == kBlank || (c == kMaybeLineEnd && dig::terminatorLengthAt(text, i)))
            break;
    }
    return i;
}

// Calls `line` with the fields (runs of characters between spaces and
// tabs) of every line of the text. The field list is reused between lines.
template<typename Handler>
void forEachLine(std::string_view text, Handler line)
{
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (true) {
        std::size_t terminator = 0;
        while (i < text.size()) {
            const ByteClass c = byteClass(text[i]);
            if (c == kBlank) {
                ++i;
                continue;
            }
            if (c == kMaybeLineEnd && (terminator = dig::terminatorLengthAt(text, i)))
                break;
            const std::size_t start = i;
            i = fieldEnd(text, i);
            fields.push_back(text.substr(start, i - start));
        }
        line(fields);
        if (i >= text.size())
            return;
        fields.clear();
        i += terminator;
    }
}

// A whole-text decimal integer: optional sign, digits, within 64 bits.
std::optional<long> decimalValue(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    unsigned long long magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    if (magnitude > static_cast<unsigned long long>(LLONG_MAX) + (negative ? 1 : 0))
        return std::nullopt;
    return negative ? static_cast<long>(0 - magnitude) : static_cast<long>(magnitude);
}

std::string upperCased(std::string_view field)
{
    std::string out(field);
    for (char &c : out) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return pf::str::toUpper(field);
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// The record data from field `first` on. Quoted character strings (TXT and
// SPF data, or any data with a double quote) keep their spacing, so the
// text is taken as it stands in the line; other data has its fields joined
// with single spaces.
std::string recordData(const std::vector<std::string_view> &fields, std::size_t first,
                       std::string_view type)
{
    if (first >= fields.size())
        return {};
    const char *begin = fields[first].data();
    const char *end = fields.back().data() + fields.back().size();
    const std::string_view span(begin, static_cast<std::size_t>(end - begin));
    if (type == "TXT" || type == "SPF" || span.find('"') != std::string_view::npos)
        return std::string(span);
    std::string data;
    data.reserve(span.size());
    for (std::size_t i = first; i < fields.size(); ++i) {
        if (i > first)
            data.push_back(' ');
        data.append(fields[i]);
    }
    return data;
}

std::shared_ptr<DigRecord> recordFromFields(const std::vector<std::string_view> &fields)
{
    if (fields.size() < 4)
        return nullptr;
    const std::optional<long> ttl = decimalValue(fields[1]);
    if (!ttl)
        return nullptr;
    std::string type = upperCased(fields[3]);
    if (type == "MX") {
        const std::optional<long> priority
            = fields.size() >= 6 ? decimalValue(fields[4]) : std::nullopt;
        if (!priority)
            return nullptr;
        std::string data = recordData(fields, 5, type);
        return std::make_shared<DigMxRecord>(std::string(fields[0]), upperCased(fields[2]),
                                             std::move(type), std::move(data), *ttl, *priority);
    }
    std::string data = recordData(fields, 4, type);
    return std::make_shared<DigRecord>(std::string(fields[0]), upperCased(fields[2]),
                                       std::move(type), std::move(data), *ttl);
}

} // namespace

DigParser::DigParser() = default;

DigParser::~DigParser() = default;

DigParser::Sections DigParser::splitSections(std::string_view text) const
{
    static const std::pair<std::size_t, const std::string DigParser::*> kGroups[] = {
        {2, &DigParser::m_secHeader},     {3, &DigParser::m_secQuery},
        {5, &DigParser::m_secAnswer},     {7, &DigParser::m_secAuthority},
        {9, &DigParser::m_secAdditional}, {10, &DigParser::m_secFooter},
    };
    Sections sections;
    const std::optional<DigSectionMatcher::Groups> groups = DigSectionMatcher::match(text);
    if (!groups)
        return sections;
    for (const auto &[group, key] : kGroups) {
        if (const std::optional<std::string_view> section = (*groups)[group])
            sections[this->*key] = *section;
    }
    return sections;
}

DigParser::Values DigParser::parseHeader(std::string_view text) const
{
    Values values;
    for (const std::string &part : pf::str::split(text, ",")) {
        // A part without a colon (a header of another shape) has no value.
        const std::size_t colon = part.find(':');
        if (colon == std::string::npos)
            continue;
        const std::size_t valueEnd = part.find(':', colon + 1);
        const std::string_view piece(part);
        const std::string key
            = pf::str::toLower(pf::str::trimWhitespaceAndNewlines(piece.substr(0, colon)));
        values[key] = pf::str::trimWhitespaceAndNewlines(piece.substr(
            colon + 1, valueEnd == std::string::npos ? valueEnd : valueEnd - colon - 1));
    }
    return values;
}

DigParser::Values DigParser::parseFooter(std::string_view text) const
{
    Values values;
    if (const std::optional<pf::Regex::Match> match = queryTimeExpression().firstMatch(text))
        values["queryTime"] = std::string(match->group(1).value_or(std::string_view()));
    return values;
}

DigResponse::RecordList DigParser::parseSection(std::string_view text) const
{
    DigResponse::RecordList records;
    records.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    forEachLine(text, [&](const std::vector<std::string_view> &fields) {
        if (std::shared_ptr<DigRecord> record = recordFromFields(fields))
            records.push_back(std::move(record));
    });
    return records;
}

DigResponse::QueryList DigParser::parseQuerySection(std::string_view text) const
{
    DigResponse::QueryList records;
    forEachLine(text, [&](const std::vector<std::string_view> &fields) {
        if (fields.size() >= 3)
            records.push_back(std::make_shared<DigBaseRecord>(
                std::string(fields[0]), upperCased(fields[1]), upperCased(fields[2])));
    });
    return records;
}

std::shared_ptr<DigResponse> DigParser::parse(std::string_view text) const
{
    std::string raw = trimmed(text);
    Sections sections = splitSections(raw);
    const auto header = sections.find(m_secHeader);
    const auto footer = sections.find(m_secFooter);
    if (sections.empty() || header == sections.end() || footer == sections.end())
        return nullptr;
    const Values headerValues = parseHeader(header->second);
    const Values footerValues = parseFooter(footer->second);
    const auto id = headerValues.find("id");
    const auto opcode = headerValues.find("opcode");
    const auto status = headerValues.find("status");
    const auto queryTime = footerValues.find("queryTime");
    if (id == headerValues.end() || opcode == headerValues.end() || status == headerValues.end()
        || queryTime == footerValues.end())
        return nullptr;

    // The sections may view the text, or whatever text an overriding
    // splitSections() chose: read them all before the text moves on.
    const auto recordsOf = [&](const std::string &key) {
        const auto section = sections.find(key);
        return section == sections.end() ? DigResponse::RecordList()
                                         : parseSection(section->second);
    };
    const auto query = sections.find(m_secQuery);
    DigResponse::QueryList queryRecords
        = query == sections.end() ? DigResponse::QueryList() : parseQuerySection(query->second);
    DigResponse::RecordList answer = recordsOf(m_secAnswer);
    DigResponse::RecordList authority = recordsOf(m_secAuthority);
    DigResponse::RecordList additional = recordsOf(m_secAdditional);

    auto response = std::make_shared<DigResponse>(id->second, opcode->second, status->second,
                                                  queryTime->second, std::move(raw));
    response->setQuery(std::move(queryRecords));
    response->setAnswer(std::move(answer));
    response->setAuthority(std::move(authority));
    response->setAdditional(std::move(additional));
    return response;
}
