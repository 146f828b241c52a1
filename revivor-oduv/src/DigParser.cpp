#include "Kestrane/DigParser.h"

#include "Kestrane/DigMxRecord.h"

#include "DigAnswerText.h"
#include "DigMemory.h"
#include "DigRecordSlab.h"
#include "DigSectionMatcher.h"
#include "DigText.h"

#include <pf/Regex.h>
#include <pf/Strings.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <optional>
#include <vector>

namespace {

// Searches the footer, a few short lines: compiling it to machine code
// would cost more than its one search saves.
const pf::Regex &queryTimeExpression()
{
    static const pf::Regex expression
        = *pf::Regex::compile("^;; Query time: (.*?)\\r?$",
                              pf::Regex::CaseInsensitive | pf::Regex::AnchorsMatchLines
                                  | pf::Regex::LinesEndAtLineFeedOnly | pf::Regex::Interpreted);
    return expression;
}

bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || (c >= '\n' && c <= '\r');
}

// A copy of the text when it is valid UTF-8. Mostly ASCII text is checked
// a piece at a time and each piece copied while it is still in cache: one
// pass over megabytes of text, not two. A big copy is faulted in by huge
// pages.
std::optional<std::string> validUtf8Copy(std::string_view text)
{
    constexpr std::size_t kPiece = 16384;
    std::string copy;
    copy.reserve(text.size());
    dig::adviseHugePages(copy.data(), text.size());
    for (std::size_t done = 0; done < text.size(); done += kPiece) {
        const std::string_view piece = text.substr(done, kPiece);
        const std::size_t ascii = dig::asciiWords(piece);
        if (ascii < piece.size()) {
            // Non-ASCII, or the last few bytes: the rest checked at once.
            if (!pf::str::isValidUtf8(text.substr(done + ascii)))
                return std::nullopt;
            copy.append(text.substr(done));
            break;
        }
        copy.append(piece);
    }
    return copy;
}

// The text trimmed of white space and newlines at both ends, made valid
// UTF-8. Plain ASCII ends are cut here without decoding megabytes of text;
// anything else goes through the full Unicode rules. (ASCII spaces cut
// from the ends change nothing about the rest being valid UTF-8.)
std::string trimmed(std::string_view text)
{
    std::string_view inner = text;
    while (!inner.empty() && isAsciiSpace(inner.front()))
        inner.remove_prefix(1);
    while (!inner.empty() && isAsciiSpace(inner.back()))
        inner.remove_suffix(1);
    const auto isAscii = [](char c) {
        return static_cast<unsigned char>(c) < 0x80;
    };
    std::optional<std::string> copy;
    if (!inner.empty() && (!isAscii(inner.front()) || !isAscii(inner.back()))) {
        if (dig::isValidUtf8(inner))
            return pf::str::trimWhitespaceAndNewlines(inner);
    } else {
        copy = validUtf8Copy(inner);
    }
    if (!copy)
        return pf::str::trimWhitespaceAndNewlines(pf::str::sanitizeUtf8(text));
    return std::move(*copy);
}

// Byte classes for cutting lines into fields: most bytes only extend a
// field; \n ends a line, and so may \r (before \n).
enum ByteClass : unsigned char { kPlain, kBlank, kMaybeLineEnd };

constexpr std::array<ByteClass, 256> kByteClasses = [] {
    std::array<ByteClass, 256> classes {};
    classes[' '] = classes['\t'] = kBlank;
    classes['\n'] = classes['\r'] = kMaybeLineEnd;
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

// Record lines longer than this are skipped: a record's texts are counted
// in 32 bits, and the text of one DNS record is a few hundred KiB at most.
constexpr std::size_t kMaxRecordLine = std::size_t(1) << 30;

// The texts of one record line: views into the line, and copies where the
// record's text differs from what the line holds (a class or type in lower
// case, data fields joined anew).
struct LineTexts
{
    std::string_view host;
    std::string_view queryClass;
    std::string_view type;
    std::string_view data;
    std::optional<std::string> ownClass;
    std::optional<std::string> ownType;
    std::optional<std::string> ownData;

    std::string_view classText() const { return ownClass ? *ownClass : queryClass; }
    std::string_view typeText() const { return ownType ? *ownType : type; }
    std::string_view dataText() const { return ownData ? *ownData : data; }
    bool viewsLine() const { return !ownClass && !ownType && !ownData; }

    void setClass(std::string_view field)
    {
        queryClass = field;
        if (std::string upper = upperCased(field); upper != field)
            ownClass = std::move(upper);
    }
    void setType(std::string_view field)
    {
        type = field;
        if (std::string upper = upperCased(field); upper != field)
            ownType = std::move(upper);
    }
};

// Whether the fields lie one space apart in the line, as a join would put
// them.
bool singleSpaced(const std::vector<std::string_view> &fields, std::size_t first)
{
    for (std::size_t i = first + 1; i < fields.size(); ++i) {
        const std::string_view &before = fields[i - 1];
        if (fields[i].data() != before.data() + before.size() + 1 || fields[i].data()[-1] != ' ')
            return false;
    }
    return true;
}

// The record data from field `first` on. Quoted character strings (TXT and
// SPF data, or any data with a double quote) keep their spacing, so the
// text is taken as it stands in the line; other data has its fields joined
// with single spaces.
void setData(LineTexts &texts, const std::vector<std::string_view> &fields, std::size_t first)
{
    if (first >= fields.size())
        return;
    const char *begin = fields[first].data();
    const char *end = fields.back().data() + fields.back().size();
    texts.data = std::string_view(begin, static_cast<std::size_t>(end - begin));
    const std::string_view type = texts.typeText();
    if (type == "TXT" || type == "SPF" || texts.data.find('"') != std::string_view::npos
        || singleSpaced(fields, first))
        return;
    std::string data;
    data.reserve(texts.data.size());
    for (std::size_t i = first; i < fields.size(); ++i) {
        if (i > first)
            data.push_back(' ');
        data.append(fields[i]);
    }
    texts.ownData = std::move(data);
}

// Builds a record of the line in the slab: one that refers into the line
// when its texts stand there as they are, else one with copies.
template<typename Record, typename... Numbers>
Record *buildRecord(DigRecordSlab &slab, const LineTexts &texts, Numbers... numbers)
{
    if (texts.viewsLine())
        return slab.emplace<Record>(texts.host.data(), texts.host, texts.queryClass, texts.type,
                                    texts.data, numbers...);
    return slab.emplace<Record>(std::string(texts.host), std::string(texts.classText()),
                                std::string(texts.typeText()), std::string(texts.dataText()),
                                numbers...);
}

std::size_t lineSpan(const std::vector<std::string_view> &fields)
{
    return static_cast<std::size_t>(fields.back().data() + fields.back().size()
                                    - fields.front().data());
}

DigRecord *recordFromFields(DigRecordSlab &slab, const std::vector<std::string_view> &fields)
{
    if (fields.size() < 4 || lineSpan(fields) >= kMaxRecordLine)
        return nullptr;
    const std::optional<long> ttl = decimalValue(fields[1]);
    if (!ttl)
        return nullptr;
    LineTexts texts;
    texts.host = fields[0];
    texts.setClass(fields[2]);
    texts.setType(fields[3]);
    if (texts.typeText() == "MX") {
        const std::optional<long> priority
            = fields.size() >= 6 ? decimalValue(fields[4]) : std::nullopt;
        if (!priority)
            return nullptr;
        setData(texts, fields, 5);
        return buildRecord<DigMxRecord>(slab, texts, *ttl, *priority);
    }
    setData(texts, fields, 4);
    return buildRecord<DigRecord>(slab, texts, *ttl);
}

DigBaseRecord *questionFromFields(DigRecordSlab &slab, const std::vector<std::string_view> &fields)
{
    if (fields.size() < 3 || lineSpan(fields) >= kMaxRecordLine)
        return nullptr;
    LineTexts texts;
    texts.host = fields[0];
    texts.setClass(fields[1]);
    texts.setType(fields[2]);
    if (texts.viewsLine())
        return slab.emplace<DigBaseRecord>(
            texts.host.data(),
            std::initializer_list<std::string_view> {texts.host, texts.queryClass, texts.type});
    return slab.emplace<DigBaseRecord>(std::string(texts.host), std::string(texts.classText()),
                                       std::string(texts.typeText()));
}

// At most as many records as a section can hold: one a line, and a record
// line takes at least `minimumLine` bytes with its terminator.
std::size_t recordBound(std::string_view text, std::size_t minimumLine)
{
    return std::min(dig::mayEndLineCount(text), (text.size() + 1) / minimumLine) + 1;
}

// Reads the records of a section into slabs of the answer text that holds
// it, and hands each out sharing ownership of that text.
template<typename List, typename Reader>
List readRecords(std::string_view text, std::size_t slotSize, std::size_t minimumLine, Reader read)
{
    // Named, not bound: older compilers (the fuzzing build's clang) cannot
    // capture a structured binding in the lambda below.
    auto held = DigAnswerText::holding(text);
    const auto owner = std::move(held.first);
    const std::string_view section = held.second;
    const std::size_t bound = recordBound(section, minimumLine);
    DigRecordSlab *slab = &owner->addSlab(bound, slotSize);
    List records;
    records.reserve(bound);
    dig::adviseHugePages(records.data(), bound * sizeof(typename List::value_type));
    forEachLine(section, [&](const std::vector<std::string_view> &fields) {
        if (slab->full())
            slab = &owner->addSlab(bound, slotSize);
        if (auto *record = read(*slab, fields))
            records.emplace_back(owner, record);
    });
    return records;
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
    const std::optional<DigSectionMatcher::Groups> groups
        = DigSectionMatcher::match(text, DigAnswerText::isCurrentValidText(text));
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
    // "a 1 b c" and a terminator.
    return readRecords<DigResponse::RecordList>(text, sizeof(DigMxRecord), 8, recordFromFields);
}

DigResponse::QueryList DigParser::parseQuerySection(std::string_view text) const
{
    // "a b c" and a terminator.
    return readRecords<DigResponse::QueryList>(text, sizeof(DigBaseRecord), 6, questionFromFields);
}

std::shared_ptr<DigResponse> DigParser::parse(std::string_view text) const
{
    // The one copy of the text, which the records refer into.
    // trimmed() repairs invalid UTF-8: the copy is valid.
    const auto answerText = std::make_shared<DigAnswerText>(trimmed(text), true);
    const DigAnswerText::Scope scope(answerText);
    Sections sections = splitSections(answerText->text());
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

    // The sections view the answer text, whose records refer into it, or
    // whatever text an overriding splitSections() chose, whose records get
    // a copy of their own.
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

    std::shared_ptr<DigResponse> response(
        new DigResponse(id->second, opcode->second, status->second, queryTime->second,
                        std::shared_ptr<const std::string>(answerText, &answerText->text())));
    response->setQuery(std::move(queryRecords));
    response->setAnswer(std::move(answer));
    response->setAuthority(std::move(authority));
    response->setAdditional(std::move(additional));
    return response;
}
