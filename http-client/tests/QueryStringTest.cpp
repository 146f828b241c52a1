/*
 * Checks how nested parameters become a query string. Containers are first flattened into pairs
 * with bracketed keys, then each pair is percent-escaped and the pairs are joined with "&". The
 * tests cover the whole path, the pairs in between and the escaping alone.
 */
#include <Kestrane/NLQueryString.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(QueryStringTest, FlattensParametersInQueryOrder)
{
    struct Case
    {
        const char *trace;
        pf::Value parameters;
        std::string expected;
    };
    // Keys are sorted by code unit, "B" (0x42) before "a" (0x61), while array elements keep their
    // order. A null value gives the bare key, but an empty string keeps its "=". The first date
    // loses its half second, and the "+" of its offset is escaped because a plain "+" may be read
    // as a space.
    const Case cases[] = {
        {"nested containers",
         pf::Dictionary {{"b", "x y"}, {"a", pf::Array {1, 2}}, {"u", pf::Dictionary {{"n", "v"}}}},
         "a%5B%5D=1&a%5B%5D=2&b=x%20y&u%5Bn%5D=v"},
        {"reserved characters", pf::Dictionary {{"q", "a&b=c"}}, "q=a%26b%3Dc"},
        {"plus, brackets and slash", pf::Dictionary {{"k", "1+1 [x]/?#@!$'()*,;:"}},
         "k=1%2B1%20%5Bx%5D/?%23%40%21%24%27%28%29%2A%2C%3B%3A"},
        {"code-unit order of keys", pf::Dictionary {{"b", 1}, {"a", 2}, {"B", 3}}, "B=3&a=2&b=1"},
        {"null value stands alone", pf::Dictionary {{"flag", nullptr}, {"x", 1}}, "flag&x=1"},
        {"array in array", pf::Dictionary {{"k", pf::Array {pf::Array {"v"}}}}, "k%5B%5D%5B%5D=v"},
        {"numbers and booleans in their description form",
         pf::Dictionary {{"i", 3}, {"r", 1.5}, {"t", true}, {"f", false}, {"n", -0.25}},
         "f=0&i=3&n=-0.25&r=1.5&t=1"},
        {"date in its description form",
         pf::Dictionary {{"d", pf::Date::fromTimeIntervalSince1970(1234567890.5)}},
         "d=2009-02-13%2023%3A31%3A30%20%2B0000"},
        // Dates a peer's property list may hold, far outside what the C
        // library's calendar takes, end at the calendar's last or first second.
        {"date past year 9999", pf::Dictionary {{"d", pf::Date(1e300)}},
         "d=9999-12-31%2023%3A59%3A59%20%2B0000"},
        {"date in year 100000",
         pf::Dictionary {{"d", pf::Date::fromTimeIntervalSince1970(3093527980800.0)}},
         "d=9999-12-31%2023%3A59%3A59%20%2B0000"},
        {"date before year 1", pf::Dictionary {{"d", pf::Date(-1e19)}},
         "d=0001-01-01%2000%3A00%3A00%20%2B0000"},
        {"infinite date", pf::Dictionary {{"d", pf::Date(-HUGE_VAL)}},
         "d=0001-01-01%2000%3A00%3A00%20%2B0000"},
        {"utf-8 escaped byte by byte", pf::Dictionary {{"city", "K\xC3\xB6ln"}}, "city=K%C3%B6ln"},
        {"empty dictionary", pf::Dictionary {}, ""},
        {"empty key and value", pf::Dictionary {{"", ""}}, "="},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.trace);
        EXPECT_EQ(NLQueryStringFromParameters(c.parameters), c.expected);
    }
}

// The keys are still unescaped at this stage: "user[tags][]" appears once for each array element,
// and its brackets turn into %5B and %5D later.
TEST(QueryStringTest, PairsCarryTheFlattenedKeys)
{
    const auto pairs = NLQueryStringPairsFromKeyAndValue(
        "user", pf::Dictionary {{"name", "ann"}, {"tags", pf::Array {"a", "b"}}});
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0], NLQueryStringPair("user[name]", "ann"));
    EXPECT_EQ(pairs[1], NLQueryStringPair("user[tags][]", "a"));
    EXPECT_EQ(pairs[2], NLQueryStringPair("user[tags][]", "b"));
    EXPECT_EQ(NLQueryStringPairsFromDictionary(pf::Dictionary {{"k", "v"}}),
              std::vector<NLQueryStringPair> {NLQueryStringPair("k", "v")});
    // A pair with a null value yields just its escaped name, without "=".
    EXPECT_EQ(NLQueryStringPair("a b", pf::Value()).URLEncodedStringValue(), "a%20b");
}

// Letters, digits and "-._~/?" pass through unchanged.
TEST(QueryStringTest, EscapesWholeCharacterSequences)
{
    EXPECT_EQ(NLPercentEscapedStringFromString(""), "");
    EXPECT_EQ(NLPercentEscapedStringFromString("AZaz09-._~/?"), "AZaz09-._~/?");
    // 120 emoji with skin-tone modifiers: four UTF-8 bytes each, never split.
    const std::string wave = "\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD";
    std::string text;
    std::string expected;
    // Each round adds 8 bytes, escaped to 24 characters, so the 960 bytes of text become 2880. A
    // text this long would show damage where an escaper works in chunks.
    for (int i = 0; i < 120; ++i) {
        text += wave;
        expected += "%F0%9F%91%8B%F0%9F%8F%BD";
    }
    EXPECT_EQ(NLPercentEscapedStringFromString(text), expected);
}

} // namespace
