#pragma once

#include "pf/PlatformExport.h"

#include "pf/Error.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pf {

// A compiled regular expression over UTF-8 text (PCRE2, UTF mode with
// Unicode properties). Offsets in matches are byte offsets into the searched
// text. Line ends are every line terminator the platform knows (\n, \r,
// \r\n, VT, FF, NEL, U+2028, U+2029), for "." as well as for "^" and "$",
// unless LinesEndAtLineFeedOnly narrows them.
// Invalid UTF-8 in a searched text is tolerated: it never matches anything.
// Searches use the JIT where available (unless Interpreted) and a
// backtracking budget that grows with the text; a search that runs out of it finds nothing. A
// compiled expression may be shared between threads.
class PF_EXPORT Regex
{
public:
    enum Option : unsigned {
        None = 0,
        CaseInsensitive = 1u << 0,
        // "." also matches line separators.
        DotMatchesLineSeparators = 1u << 1,
        // "^" and "$" match at the starts and ends of lines.
        AnchorsMatchLines = 1u << 2,
        // No machine code: searches run in the interpreter. For an
        // expression that only ever searches short texts, where compiling
        // it to machine code (a tenth of a millisecond for a long pattern)
        // costs more than its searches save.
        Interpreted = 1u << 3,
        // Only \n ends a line (a \r before it stays in the line): for the
        // output of a tool that writes its lines that way and passes text
        // from elsewhere through raw, where a U+2028 or a lone \r must not
        // start a line of its own.
        LinesEndAtLineFeedOnly = 1u << 4,
    };

    enum MatchOption : unsigned {
        MatchNone = 0,
        // The match must start exactly at the start offset.
        MatchAnchored = 1u << 0,
    };

    // One capture range; absent when the group took no part in the match.
    struct Range
    {
        std::size_t offset = 0;
        std::size_t length = 0;
    };

    class Match
    {
    public:
        Match(std::string_view subject, std::vector<std::optional<Range>> groups);
        // Group 0 is the whole match.
        std::size_t groupCount() const { return m_groups.size(); }
        std::optional<Range> range(std::size_t group) const;
        // The text of a group, or nullopt when it took no part (or does not exist).
        std::optional<std::string_view> group(std::size_t group) const;

    private:
        std::string_view m_subject;
        std::vector<std::optional<Range>> m_groups;
    };

    // Compiles a pattern; nullopt (with the reason in *error) when it is invalid.
    static std::optional<Regex> compile(std::string_view pattern, unsigned options = None,
                                        Error *error = nullptr);

    // All non-overlapping matches, in order. Matches view into `text`,
    // which must outlive them.
    std::vector<Match> matches(std::string_view text) const;
    std::optional<Match> firstMatch(std::string_view text) const;
    // The first match at or after `startOffset` (a byte offset; earlier text
    // still counts for "^" and lookbehind).
    std::optional<Match> firstMatch(std::string_view text, std::size_t startOffset,
                                    unsigned matchOptions = MatchNone) const;
    std::size_t numberOfMatches(std::string_view text) const;
    // Number of capture groups in the pattern (group 0 not counted).
    std::size_t captureGroupCount() const;
    const std::string &pattern() const;

private:
    struct Impl;
    explicit Regex(std::shared_ptr<const Impl> impl);
    std::shared_ptr<const Impl> m_impl;
};

} // namespace pf
