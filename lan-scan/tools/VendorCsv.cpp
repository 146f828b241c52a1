/*
 * Turns CSV text into a lookup from MAC prefix to vendor name. Text passes through a
 * character-by-character parser into rows, and each row's assignment becomes a dashed upper-case
 * key. Entries stay in insertion order in one vector, while a hash index maps each key to its
 * position there. Lookups rewrite the MAC into the same key form, so both sides must agree on
 * dashes and case.
 */
#include "VendorCsv.h"

#include <algorithm>
#include <cctype>

namespace vendortable {

namespace {

constexpr std::size_t kAssignmentColumn = 1;
constexpr std::size_t kNameColumn = 2;

std::string trim(std::string_view text)
{
    const auto isBlank = [](unsigned char c) {
        return std::isspace(c) != 0;
    };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && isBlank(static_cast<unsigned char>(text[end - 1])))
        --end;
    return std::string(text.substr(begin, end - begin));
}

// Names keep their words; line breaks inside a quoted name become spaces.
std::string cleanName(std::string_view text)
{
    std::string name = trim(text);
    std::replace_if(
        name.begin(), name.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return name;
}

} // namespace

std::vector<std::vector<std::string>> parseCsv(std::string_view text, std::size_t *unterminated)
{
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    // A quote opens a quoted field only where the field starts; elsewhere
    // (a name with an inch mark) it is a character of the field, so that
    // one odd line cannot swallow the rest of the list.
    bool atFieldStart = true;
    bool rowHasContent = false;
    std::size_t i = 0;
    const auto endRow = [&] {
        // Blank lines add no row, yet a line holding only "" does: its field is empty, so
        // rowHasContent alone records that the quotes were seen.
        if (rowHasContent || !field.empty() || !row.empty()) {
            row.push_back(std::move(field));
            rows.push_back(std::move(row));
        }
        // The moved-from row and field have unspecified contents, so both are cleared before
        // reuse.
        row.clear();
        field.clear();
        rowHasContent = false;
        atFieldStart = true;
    };
    while (i < text.size()) {
        const char c = text[i];
        if (quoted) {
            if (c == '"') {
                // A doubled quote stands for one literal quote, and both characters are consumed
                // so that the second cannot close the field.
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    i += 2;
                    continue;
                }
                quoted = false;
            } else {
                field += c;
            }
            ++i;
            continue;
        }
        if (c == '"' && atFieldStart) {
            quoted = true;
            rowHasContent = true;
            // Text after the closing quote still joins the field, so "ab"c reads as abc.
            atFieldStart = false;
        } else if (c == ',') {
            row.push_back(std::move(field));
            field.clear();
            rowHasContent = true;
            atFieldStart = true;
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            endRow();
            ++i;
        } else if (c == '\n' || c == '\r') {
            endRow();
        } else {
            field += c;
            atFieldStart = false;
        }
        ++i;
    }
    // Rows finished earlier are still returned. Otherwise the last row is flushed here, as it may
    // lack a line break.
    if (quoted) {
        if (unterminated)
            ++*unterminated;
    } else {
        endRow();
    }
    return rows;
}

std::optional<std::string> keyForAssignment(std::string_view assignment)
{
    const std::size_t length = assignment.size();
    if (length != 6 && length != 7 && length != 9)
        return std::nullopt;
    std::string key;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(assignment[i]);
        if (!std::isxdigit(c))
            return std::nullopt;
        // A dash goes before every second digit after the first pair, so 001a2bc becomes
        // 00-1A-2B-C. Lengths 6, 7 and 9 give keys of 8, 10 and 13 characters.
        if (i > 0 && i % 2 == 0)
            key += '-';
        key += static_cast<char>(std::toupper(c));
    }
    return key;
}

VendorTable::Counts VendorTable::addCsv(std::string_view text)
{
    Counts counts;
    const auto rows = parseCsv(text, &counts.unterminated);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto &row = rows[r];
        // Only the first row can be a header; the same text further down counts as malformed.
        if (r == 0 && row.size() > kAssignmentColumn
            && trim(row[kAssignmentColumn]) == "Assignment")
            continue;
        const auto key = row.size() > kNameColumn ? keyForAssignment(trim(row[kAssignmentColumn]))
                                                  : std::nullopt;
        const std::string name = row.size() > kNameColumn ? cleanName(row[kNameColumn]) : "";
        if (!key || name.empty()) {
            ++counts.malformed;
            continue;
        }
        // The index outlives the call, so keys from earlier lists count as repeated too.
        if (m_index.count(*key)) {
            ++counts.repeated;
            continue;
        }
        // Must precede the append: the size now is the position the new entry will take.
        m_index.emplace(*key, m_entries.size());
        m_entries.emplace_back(*key, name);
        ++counts.added;
    }
    return counts;
}

std::optional<std::string> VendorTable::vendorForMac(std::string_view mac) const
{
    std::string key;
    for (char c : mac)
        key += c == ':' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Longest key first, so a narrower assignment wins over the block containing it. For
    // 00:1a:2b:cd:ef:01 the tries are 00-1A-2B-CD-E, 00-1A-2B-C and 00-1A-2B.
    for (std::size_t length : {std::size_t(13), std::size_t(10), std::size_t(8)}) {
        if (key.size() < length)
            continue;
        const auto found = m_index.find(key.substr(0, length));
        if (found != m_index.end())
            return m_entries[found->second].second;
    }
    return std::nullopt;
}

} // namespace vendortable
