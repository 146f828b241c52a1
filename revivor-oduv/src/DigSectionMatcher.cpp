#include "DigSectionMatcher.h"

#include "DigText.h"

#include <pf/Regex.h>
#include <pf/Strings.h>

#include <algorithm>
#include <string>
#include <vector>

// Why this is more than one search: the expression walks a big answer three
// times (a greedy ".*" back from the end to the last header line, another
// back to the last question marker, a lazy one forward through the
// sections), and on a text that does not match it retries every line end
// of every header line. Two facts keep the result exact with far less work:
//
// - Every decision of the expression is taken at a ";;" that starts a line
//   (all markers and the footer are one), at the ";" where the match
//   starts, or at the end of a header line, which itself starts with ";;".
//   Lines without ";;" only ever lie inside a ".*", so dropping them changes
//   nothing but offsets.
//   The search therefore runs on a skeleton of the few lines that hold ";;"
//   plus the line of the first ";", and its offsets are mapped back.
// - Whether there is a match at all is easy to tell beforehand (see
//   canMatch), so a text without one is refused without searching.
//
// Both hold for valid UTF-8 only: an invalid sequence stops every ".*".

namespace {

// Only dig's own \n ends a line: text it passes through from the server
// (the free text of an Extended DNS Error) may hold any other terminator,
// and a header or section line after one would be forged.
constexpr unsigned kLineOptions = pf::Regex::AnchorsMatchLines | pf::Regex::LinesEndAtLineFeedOnly;

// Sections and the footer begin at a ";;" that starts a line, as dig writes
// its comment lines: a ";;" inside a record's data (a TXT string may hold
// one, and what follows it) ends nothing.
constexpr const char *kSectionsPattern
    = ";(.*)^;; ->>HEADER<<-(.*?)$.*^;; QUESTION SECTION:(.*?)(^;; ANSWER SECTION:(.*?))?"
      "(^;; AUTHORITY SECTION:(.*?))?(^;; ADDITIONAL SECTION:(.*?))?(^;;.*)";
constexpr unsigned kSectionsOptions
    = pf::Regex::CaseInsensitive | pf::Regex::DotMatchesLineSeparators | kLineOptions;

// A reply without a question (its flags line counts none, and dig prints
// no question section): from the last header line on, its sections up to
// the query time line that starts the footer. The capture groups are those
// of the full expression but the question's.
constexpr const char *kNoQuestionTailPattern
    = "^;; ->>HEADER<<-(.*?)$\\r?\\n;; flags:[^\\n]*; QUERY: 0,.*?(^;; ANSWER SECTION:(.*?))?"
      "(^;; AUTHORITY SECTION:(.*?))?(^;; ADDITIONAL SECTION:(.*?))?(^;; Query time:.*)";
constexpr std::size_t kNoGroup = DigSectionMatcher::kGroupCount;
constexpr std::array<std::size_t, DigSectionMatcher::kGroupCount> kNoQuestionGroups
    = {0, 1, 2, kNoGroup, 3, 4, 5, 6, 7, 8, 9};

// The plain search, for texts that are not valid UTF-8 (and may be long).
const pf::Regex &sectionsExpression()
{
    static const pf::Regex expression = *pf::Regex::compile(kSectionsPattern, kSectionsOptions);
    return expression;
}

// The expressions below only ever search a skeleton, a few lines long: in
// a process that parses one answer, compiling them to machine code would
// cost more than the whole rest of a parse.

// The same expression, anchored at the offset searched from.
const pf::Regex &anchoredSectionsExpression()
{
    static const pf::Regex expression = *pf::Regex::compile(
        std::string("\\G") + kSectionsPattern, kSectionsOptions | pf::Regex::Interpreted);
    return expression;
}

const pf::Regex &noQuestionExpression()
{
    static const pf::Regex expression
        = *pf::Regex::compile(std::string(";(.*)") + kNoQuestionTailPattern, kSectionsOptions);
    return expression;
}

const pf::Regex &anchoredNoQuestionExpression()
{
    static const pf::Regex expression
        = *pf::Regex::compile(std::string("\\G;(.*)") + kNoQuestionTailPattern,
                              kSectionsOptions | pf::Regex::Interpreted);
    return expression;
}

const pf::Regex &anchoredNoQuestionTailExpression()
{
    static const pf::Regex expression = *pf::Regex::compile(
        std::string("\\G") + kNoQuestionTailPattern, kSectionsOptions | pf::Regex::Interpreted);
    return expression;
}

// A header line, up to its end.
const pf::Regex &headerLineExpression()
{
    static const pf::Regex expression = *pf::Regex::compile(
        "^;; ->>HEADER<<-.*$", pf::Regex::CaseInsensitive | kLineOptions | pf::Regex::Interpreted);
    return expression;
}

const pf::Regex &questionMarkerExpression()
{
    static const pf::Regex expression
        = *pf::Regex::compile("^;; QUESTION SECTION:",
                              pf::Regex::CaseInsensitive | kLineOptions | pf::Regex::Interpreted);
    return expression;
}

// Where the last line that starts with ";;" starts, or npos.
std::size_t lastLineStartingDoubleSemicolon(std::string_view text)
{
    for (std::size_t at = text.rfind(";;"); at != std::string_view::npos;
         at = at == 0 ? std::string_view::npos : text.rfind(";;", at - 1)) {
        if (dig::startsLine(text, at))
            return at;
    }
    return std::string_view::npos;
}

// Whether the expression, anchored at the first ";", matches: exactly when
// the first header line after that ";" is followed by a question marker
// line that a later line starting with ";;" follows. Everything else in it
// is optional or matches anything.
bool canMatch(std::string_view text, std::size_t firstSemicolon)
{
    const std::optional<pf::Regex::Match> header
        = headerLineExpression().firstMatch(text, firstSemicolon + 1);
    if (!header)
        return false;
    const std::size_t headerEnd = header->range(0)->offset + header->range(0)->length;
    const std::size_t lastDoubleSemicolon = lastLineStartingDoubleSemicolon(text);
    if (lastDoubleSemicolon == std::string_view::npos)
        return false;
    for (const pf::Regex::Match &marker : questionMarkerExpression().matches(text)) {
        const pf::Regex::Range range = *marker.range(0);
        if (range.offset >= headerEnd && range.offset + range.length <= lastDoubleSemicolon)
            return true;
    }
    return false;
}

// A match can only start at a ";". In valid UTF-8, if none starts at the first one, none
// starts at a later one either (the leading ";(.*)" of a later start fits
// just as well from the first), so one anchored search there gives the
// result of the plain search. The footer runs to the end of the text, so
// there is never a second match.
std::optional<pf::Regex::Match> search(std::string_view text)
{
    const std::size_t firstSemicolon = text.find(';');
    if (firstSemicolon == std::string_view::npos || !canMatch(text, firstSemicolon))
        return std::nullopt;
    return anchoredSectionsExpression().firstMatch(text, firstSemicolon);
}

// Where the last header line at or after `from` starts, or npos.
std::size_t lastHeaderLine(std::string_view text, std::size_t from)
{
    std::size_t last = std::string_view::npos;
    while (const std::optional<pf::Regex::Match> header
           = headerLineExpression().firstMatch(text, from)) {
        const pf::Regex::Range range = *header->range(0);
        last = range.offset;
        from = range.offset + std::max<std::size_t>(range.length, 1);
    }
    return last;
}

// The reply without a question, when the last header line starts one. Its
// greedy ";(.*)" tries the last header line first, so the anchored search
// takes that line exactly when the tail matches there; an earlier reply is
// never taken instead, which keeps the search linear.
std::optional<pf::Regex::Match> searchWithoutQuestion(std::string_view text)
{
    const std::size_t firstSemicolon = text.find(';');
    if (firstSemicolon == std::string_view::npos)
        return std::nullopt;
    const std::size_t header = lastHeaderLine(text, firstSemicolon + 1);
    if (header == std::string_view::npos
        || !anchoredNoQuestionTailExpression().firstMatch(text, header))
        return std::nullopt;
    return anchoredNoQuestionExpression().firstMatch(text, firstSemicolon);
}

// Group `i` of the full expression in a match of either expression.
std::optional<pf::Regex::Range> groupRange(const pf::Regex::Match &match, bool withQuestion,
                                           std::size_t i)
{
    const std::size_t group = withQuestion ? i : kNoQuestionGroups[i];
    return group == kNoGroup ? std::nullopt : match.range(group);
}

// The lines of a text that can take part in a decision, and where each
// came from.
class Skeleton
{
public:
    explicit Skeleton(std::string_view text) : m_textLength(text.size())
    {
        const std::size_t firstSemicolon = text.find(';');
        if (firstSemicolon == std::string_view::npos)
            return;
        std::size_t next = keepLine(text, firstSemicolon);
        while ((next = text.find(";;", next)) != std::string_view::npos)
            next = keepLine(text, next);
    }

    std::string_view text() const { return m_text; }

    // The text offset of a skeleton offset.
    std::size_t textOffset(std::size_t offset) const
    {
        if (offset >= m_text.size())
            return m_textLength;
        const auto after = std::upper_bound(m_segments.begin(), m_segments.end(), offset,
                                            [](std::size_t value, const Segment &segment) {
                                                return value < segment.skeletonStart;
                                            });
        const Segment &segment = *(after - 1);
        return segment.textStart + (offset - segment.skeletonStart);
    }

private:
    struct Segment
    {
        std::size_t textStart;
        std::size_t skeletonStart;
    };

    // Keeps the line holding `offset`; gives the offset after it.
    std::size_t keepLine(std::string_view text, std::size_t offset)
    {
        const std::size_t start = dig::lineStart(text, offset);
        const std::size_t end = dig::lineEnd(text, offset);
        m_segments.push_back({start, m_text.size()});
        m_text.append(text.substr(start, end - start));
        return end;
    }

    std::size_t m_textLength;
    std::string m_text;
    std::vector<Segment> m_segments;
};

} // namespace

std::optional<DigSectionMatcher::Groups> DigSectionMatcher::match(std::string_view text,
                                                                  bool validUtf8)
{
    Groups groups;
    if (!validUtf8 && !dig::isValidUtf8(text)) {
        // An invalid sequence stops every ".*", so a match may start after
        // the first ";" and several may follow one another: search the
        // plain way, every match overriding the groups of the one before.
        // Parsing never gets here, it repairs the text first.
        bool withQuestion = true;
        std::vector<pf::Regex::Match> matches = sectionsExpression().matches(text);
        if (matches.empty()) {
            withQuestion = false;
            matches = noQuestionExpression().matches(text);
        }
        if (matches.empty())
            return std::nullopt;
        for (const pf::Regex::Match &match : matches) {
            for (std::size_t i = 0; i < kGroupCount; ++i) {
                if (const std::optional<pf::Regex::Range> range
                    = groupRange(match, withQuestion, i))
                    groups[i] = text.substr(range->offset, range->length);
            }
        }
        return groups;
    }
    const Skeleton skeleton(text);
    bool withQuestion = true;
    std::optional<pf::Regex::Match> match = search(skeleton.text());
    if (!match) {
        withQuestion = false;
        match = searchWithoutQuestion(skeleton.text());
    }
    if (!match)
        return std::nullopt;
    for (std::size_t i = 0; i < kGroupCount; ++i) {
        if (const std::optional<pf::Regex::Range> range = groupRange(*match, withQuestion, i)) {
            const std::size_t start = skeleton.textOffset(range->offset);
            const std::size_t end = skeleton.textOffset(range->offset + range->length);
            groups[i] = text.substr(start, end - start);
        }
    }
    return groups;
}
