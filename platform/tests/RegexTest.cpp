#include <pf/Regex.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace pf;

namespace {

Regex compiled(std::string_view pattern, unsigned options = Regex::None)
{
    Error error("unset", 0);
    std::optional<Regex> regex = Regex::compile(pattern, options, &error);
    EXPECT_TRUE(regex.has_value()) << pattern << ": " << error.localizedDescription();
    return *regex;
}

std::vector<std::string> groupTexts(const Regex &regex, std::string_view text, std::size_t group)
{
    std::vector<std::string> out;
    for (const Regex::Match &m : regex.matches(text))
        out.emplace_back(m.group(group).value_or("<unset>"));
    return out;
}

} // namespace

TEST(Regex, InvalidPatternReportsAnError)
{
    Error error("unset", 0);
    EXPECT_FALSE(Regex::compile("(unclosed", Regex::None, &error));
    EXPECT_EQ(error.domain(), kCocoaErrorDomain);
    EXPECT_EQ(error.code(), 2048);
    ASSERT_TRUE(error.localizedFailureReason());
    EXPECT_NE(error.localizedFailureReason()->find("offset"), std::string::npos);
    EXPECT_FALSE(Regex::compile("a{2,1}"));
    // An invalid pattern without an error out-argument must not crash either.
    EXPECT_FALSE(Regex::compile("[z-a]"));
}

TEST(Regex, OptionsChangeWhatMatches)
{
    struct Case
    {
        const char *pattern;
        unsigned options;
        const char *text;
        std::size_t expected;
    };
    const Case cases[] = {
        {"abc", Regex::None, "ABC abc", 1},
        {"abc", Regex::CaseInsensitive, "ABC abc", 2},
        {"a.b", Regex::None, "a\nb", 0},
        {"a.b", Regex::DotMatchesLineSeparators, "a\nb", 1},
        // "." stops at every line terminator, not only at "\n".
        {"a.b", Regex::None, "a\rb a\u2028b a\u0085b", 0},
        {"a.b", Regex::DotMatchesLineSeparators, "a\rb a\u2028b a\u0085b", 3},
        {"^x$", Regex::None, "x\ny\nx", 0},
        {"^x$", Regex::AnchorsMatchLines, "x\ny\nx", 2},
        // "$" before a CR LF line end, and "^" after one.
        {"^x$", Regex::AnchorsMatchLines, "x\r\nx\rx\u2029x", 4},
        // Only "\n" ends a line when asked: "." and the anchors pass over
        // every other terminator, and a "\r" before "\n" stays in its line.
        {"a.b", Regex::LinesEndAtLineFeedOnly, "a\rb a\u2028b a\u0085b a\nb", 3},
        {"^x", Regex::AnchorsMatchLines | Regex::LinesEndAtLineFeedOnly,
         "x\rx\u2028x\u0085x\fx\nx\r\nx", 3},
        {"x$", Regex::AnchorsMatchLines | Regex::LinesEndAtLineFeedOnly, "x\rx\u2028x\r\nx\nx", 2},
        // After an empty match a CR LF pair is stepped over as one line end
        // only where it is one.
        {"", Regex::None, "\r\n", 2},
        {"", Regex::LinesEndAtLineFeedOnly, "\r\n", 3},
        // Non-ASCII letters fold case too.
        {"ÉCOLE", Regex::CaseInsensitive, "école", 1},
    };
    // The interpreter and the machine code see the same matches.
    for (const Case &c : cases) {
        for (const unsigned engine : {unsigned(Regex::None), unsigned(Regex::Interpreted)}) {
            EXPECT_EQ(compiled(c.pattern, c.options | engine).numberOfMatches(c.text), c.expected)
                << c.pattern << " options " << (c.options | engine) << " on " << c.text;
        }
    }
}

TEST(Regex, GroupsAreByteRangesAndUnsetGroupsAreAbsent)
{
    const Regex regex = compiled("(é+)(x)?(b)");
    const std::string text = "aééb";
    const std::optional<Regex::Match> m = regex.firstMatch(text);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->groupCount(), 4u);
    EXPECT_EQ(regex.captureGroupCount(), 3u);
    EXPECT_EQ(m->range(0)->offset, 1u);
    EXPECT_EQ(m->range(0)->length, 5u);
    EXPECT_EQ(*m->group(1), "éé");
    EXPECT_FALSE(m->range(2));
    EXPECT_FALSE(m->group(2));
    EXPECT_EQ(*m->group(3), "b");
    EXPECT_FALSE(m->group(7));
}

TEST(Regex, EmptyMatchesAdvanceByWholeCharacters)
{
    // Every position gets one match, and an empty match never splits a
    // multi-byte character or a CR LF pair.
    EXPECT_EQ(groupTexts(compiled("x*"), "axb", 0), (std::vector<std::string> {"", "x", "", ""}));
    const Regex empty = compiled("");
    EXPECT_EQ(empty.numberOfMatches("é€"), 3u);
    EXPECT_EQ(compiled("(?m)$").numberOfMatches("a\r\nb"), 2u);
    EXPECT_EQ(empty.numberOfMatches(""), 1u);
}

TEST(Regex, InvalidUtf8InTheTextIsTolerated)
{
    const std::string text = "ab\xff\xfe"
                             "cd\xc3(é\x80";
    EXPECT_EQ(groupTexts(compiled("[a-zé(]+"), text, 0),
              (std::vector<std::string> {"ab", "cd", "(é"}));
    EXPECT_EQ(compiled(".", Regex::DotMatchesLineSeparators).numberOfMatches(text), 6u);
    EXPECT_EQ(compiled("").numberOfMatches("\xff\xff"), 3u);
}

// A text that ends where readable memory ends, as a buffer at the end of a
// mapping does: a single byte read past it faults.
class TextAtEndOfMemory
{
public:
    explicit TextAtEndOfMemory(std::string_view text) : m_page(std::size_t(::sysconf(_SC_PAGESIZE)))
    {
        void *map = ::mmap(nullptr, 2 * m_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                           -1, 0);
        EXPECT_NE(map, MAP_FAILED);
        m_map = static_cast<char *>(map);
        EXPECT_EQ(::mprotect(m_map + m_page, m_page, PROT_NONE), 0);
        std::memcpy(m_map + m_page - text.size(), text.data(), text.size());
        m_view = std::string_view(m_map + m_page - text.size(), text.size());
    }
    ~TextAtEndOfMemory() { ::munmap(m_map, 2 * m_page); }
    std::string_view view() const { return m_view; }

private:
    std::size_t m_page;
    char *m_map = nullptr;
    std::string_view m_view;
};

TEST(Regex, TextEndingInsideACharacterIsNeverReadPastItsEnd)
{
    // Each ends with a lead byte whose sequence the text cuts short; the
    // answers are those for the same text in an ordinary string.
    const char *const endings[] = {"\xe2:", "\xf0\x90:", "\xfc:", "\xe2", "\xc3", "\xe2\x80"};
    const char *const patterns[] = {"^;; Query time: (.*?)$", "^.*$", "^y$", ":"};
    for (const unsigned engine : {unsigned(Regex::None), unsigned(Regex::Interpreted)}) {
        for (const char *ending : endings) {
            const std::string ordinary = std::string(";; Query time: 3 msec\nx") + ending;
            const TextAtEndOfMemory text(ordinary);
            for (const char *pattern : patterns) {
                SCOPED_TRACE(std::to_string(engine) + " " + pattern + " " + ending);
                const Regex regex
                    = compiled(pattern, Regex::AnchorsMatchLines | Regex::CaseInsensitive | engine);
                EXPECT_EQ(groupTexts(regex, text.view(), 0), groupTexts(regex, ordinary, 0));
                const auto first = regex.firstMatch(text.view());
                const auto expected = regex.firstMatch(ordinary);
                ASSERT_EQ(first.has_value(), expected.has_value());
                if (first) {
                    EXPECT_EQ(first->range(0)->offset, expected->range(0)->offset);
                }
            }
            EXPECT_EQ(*compiled("^;; Query time: (.*?)$", Regex::AnchorsMatchLines | engine)
                           .firstMatch(text.view())
                           ->group(1),
                      "3 msec");
        }
    }
}

TEST(Regex, FirstMatchFromAnOffsetAndAnchored)
{
    for (const unsigned engine : {unsigned(Regex::None), unsigned(Regex::Interpreted)}) {
        SCOPED_TRACE(engine);
        const Regex word = compiled("[a-z]+", engine);
        const std::string text = "12 abc def";
        EXPECT_EQ(*word.firstMatch(text, 4)->group(0), "bc");
        EXPECT_EQ(*word.firstMatch(text, 2)->group(0), "abc");
        EXPECT_FALSE(word.firstMatch(text, 2, Regex::MatchAnchored));
        EXPECT_EQ(*word.firstMatch(text, 3, Regex::MatchAnchored)->group(0), "abc");
        EXPECT_FALSE(word.firstMatch(text, 99));
        // The text before the offset still decides what "^" sees.
        const Regex lineStart = compiled("^d", Regex::AnchorsMatchLines | engine);
        EXPECT_FALSE(lineStart.firstMatch(text, 7, Regex::MatchAnchored));
        EXPECT_TRUE(lineStart.firstMatch("abc\ndef", 4, Regex::MatchAnchored));
        // "\G" anchors at the offset without a second compiled program.
        const Regex atOffset = compiled("\\G[a-z]+", engine);
        EXPECT_FALSE(atOffset.firstMatch(text, 2));
        EXPECT_EQ(*atOffset.firstMatch(text, 4)->group(0), "bc");
    }
}

TEST(Regex, LargeTextsMatchInReasonableTime)
{
    // A greedy dot-all run over megabytes that backtracks to an early line,
    // and a lazy run forward: both must finish and stay linear.
    std::string text = "; first\n;; HEADER here\n";
    text.reserve(8 << 20);
    while (text.size() < (6 << 20))
        text += "host.example.com.\t300\tIN\tA\t10.0.0.1\n";
    text += ";; END\n";
    const Regex regex = compiled(";(.*)^;; HEADER(.*?)$.*?(;; END.*)",
                                 Regex::DotMatchesLineSeparators | Regex::AnchorsMatchLines);
    const auto start = std::chrono::steady_clock::now();
    const std::optional<Regex::Match> m = regex.firstMatch(text);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(m);
    EXPECT_EQ(*m->group(2), " here");
    EXPECT_EQ(*m->group(3), ";; END\n");
    EXPECT_LT(elapsed, std::chrono::seconds(10));

    // A repeated group over a long text runs out of JIT stack; the search
    // must still answer instead of failing or crashing.
    std::string alternating(1 << 20, 'a');
    for (std::size_t i = 1; i < alternating.size(); i += 2)
        alternating[i] = 'b';
    alternating += 'c';
    EXPECT_EQ(compiled("(a|b)*c").numberOfMatches(alternating), 1u);
}

TEST(Regex, OneExpressionServesSeveralThreads)
{
    const Regex regex = compiled("(\\d+)\\.(\\d+)");
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += std::to_string(i) + "." + std::to_string(i * 7) + " ";
    std::vector<std::size_t> counts(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < counts.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                counts[t] += regex.numberOfMatches(text);
        });
    for (std::thread &thread : threads)
        thread.join();
    for (std::size_t count : counts)
        EXPECT_EQ(count, 20u * 2000u);
}
