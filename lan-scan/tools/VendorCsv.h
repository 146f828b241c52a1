#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// Reads the IEEE registry's assignment lists (CSV as RFC 4180 has it: quoted
// fields with doubled quotes and line breaks, CRLF or LF rows) into a table
// of vendor names by MAC prefix key.
namespace vendortable {

// The rows of a CSV text, each a list of fields. A row whose quote never
// closes is dropped and counted in unterminated.
std::vector<std::vector<std::string>> parseCsv(std::string_view text, std::size_t *unterminated);

// The table key of an assignment: "00-1A-2B" for 6 hexadecimal digits,
// "00-1A-2B-C" for 7, "00-1A-2B-CD-E" for 9; nullopt for anything else.
std::optional<std::string> keyForAssignment(std::string_view assignment);

class VendorTable
{
public:
    struct Counts
    {
        std::size_t added = 0;
        std::size_t repeated = 0; // keys already in the table: the first row wins
        std::size_t malformed = 0; // rows without a usable assignment or name
        // A quoted field still open at the end of the list: every row after
        // its quote is lost, so the list is unusable.
        std::size_t unterminated = 0;
    };

    // Adds the rows of one registry CSV (header row "Registry,Assignment,
    // Organization Name,..." skipped).
    Counts addCsv(std::string_view text);

    const std::vector<std::pair<std::string, std::string>> &entries() const { return m_entries; }
    // The name of the longest key present for a MAC text ("00:1A:2B:..." or
    // "00-1A-2B-..."), as the scanner looks it up.
    std::optional<std::string> vendorForMac(std::string_view mac) const;

private:
    std::vector<std::pair<std::string, std::string>> m_entries;
    std::unordered_map<std::string, std::size_t> m_index;
};

} // namespace vendortable
