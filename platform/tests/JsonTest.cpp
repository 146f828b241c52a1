/*
 * Tests the platform's JSON reader and writer through json::parse and json::serialize. Reading
 * tests go through two small helpers that turn a result into a plain value or error, so a test
 * body can compare without unwrapping optionals. The writing tests compare exact text and then, in
 * places, read it back, which ties the two halves together. A further group uses nlohmann as a
 * second opinion: the same text goes to both readers, which must agree on whether it is acceptable
 * and, if so, on the value. The random part draws from one seeded generator, so the order of its
 * draws decides which documents are tried.
 */
#include <pf/Json.h>
#include <pf/SerializationErrors.h>
#include <pf/Strings.h>
#include <pf/testing/ThreadCPUTime.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace pf;

namespace {

// A failure here is recorded but does not end the test. The caller gets a default Value and its
// own checks still run, so one bad parse may show up as several failures.
Value parseOk(std::string_view text, unsigned options = 0)
{
    OptError error;
    auto value = json::parse(text, options, &error);
    // The error is tested before it is read, because a parse that returns nothing might also have
    // left the error unset.
    EXPECT_TRUE(value) << text << ": "
                       << (error ? error->userInfo().get(kDebugDescriptionErrorKey).toString()
                                 : "");
    return value ? *value : Value();
}

// Checks both halves of a refusal: no value came back and an error was filled in. If the error is
// absent, the stand-by with domain "missing" is returned, which lets the caller's domain and code
// checks fail normally instead of dereferencing an empty optional.
Error parseError(std::string_view text, unsigned options = 0)
{
    OptError error;
    EXPECT_FALSE(json::parse(text, options, &error)) << text;
    EXPECT_TRUE(error) << text;
    return error.value_or(Error("missing", 0));
}

// On failure the empty string is returned, so a caller that compares with expected text fails
// there too, after the reason has been printed here.
std::string writeOk(const Value &value, unsigned options = 0)
{
    OptError error;
    auto text = json::serialize(value, options, &error);
    EXPECT_TRUE(text) << (error ? error->userInfo().get(kDebugDescriptionErrorKey).toString() : "");
    return text.value_or("");
}

} // namespace

TEST(JsonRead, FragmentsOnlyWhenAllowed)
{
    struct Case
    {
        const char *text;
        Value expected;
    };
    const Case cases[] = {
        {"\"text\"", "text"}, {" 42 ", 42}, {"null", Value()}, {"true", true}, {"-1.5", -1.5},
    };
    for (const auto &c : cases) {
        // The same text is read twice: without options it must be refused, and with
        // FragmentsAllowed it must give the expected value. The spaces in " 42 " show that white
        // space around a fragment does not matter.
        const Error error = parseError(c.text);
        EXPECT_EQ(error.domain(), kCocoaErrorDomain);
        EXPECT_EQ(error.code(), kPropertyListReadCorruptError);
        // The check looks for the word itself, so rewording the reader's message without
        // "fragment" fails this test.
        EXPECT_NE(error.userInfo().get(kDebugDescriptionErrorKey).toString().find("fragment"),
                  std::string::npos);
        EXPECT_EQ(parseOk(c.text, json::FragmentsAllowed), c.expected) << c.text;
    }
    // Containers need no option.
    EXPECT_TRUE(parseOk("[]").isArray());
    EXPECT_TRUE(parseOk(" {} ").isDictionary());
}

TEST(JsonRead, KeepsBoolIntegerAndRealApart)
{
    // The spelling decides the kind, not the value: 1.0 and 1e0 are whole numbers but have a
    // fraction or an exponent, so they are reals, while -0 has neither and stays an integer.
    const Value v = parseOk(R"([true, 1, 1.0, 1e0, 0, false, -0, -7, 2.5E-3])");
    EXPECT_TRUE(v[0].isBool());
    EXPECT_TRUE(v[1].isInteger());
    EXPECT_TRUE(v[2].isReal());
    EXPECT_TRUE(v[3].isReal());
    EXPECT_TRUE(v[4].isInteger());
    EXPECT_TRUE(v[5].isBool());
    EXPECT_TRUE(v[6].isInteger());
    EXPECT_EQ(v[7], Value(-7));
    EXPECT_DOUBLE_EQ(v[8].toReal(), 0.0025);
    // Comparison of values respects the kind: true differs from 1, and 1 from 1.0. Equality checks
    // elsewhere in these tests therefore also catch a number read as the wrong kind.
    EXPECT_NE(v[0], v[1]);
    EXPECT_NE(v[1], v[2]);
}

TEST(JsonRead, IntegersBeyondSixtyFourBitsBecomeReals)
{
    // The first two numbers are the exact ends of the signed 64-bit range. The third is one past
    // the upper end, and the fourth, 2^64 - 1, would fit an unsigned integer but must become a
    // real all the same.
    const Value v = parseOk("[9223372036854775807, -9223372036854775808, 9223372036854775808, "
                            "18446744073709551615, 123456789012345678901234567890, "
                            "-99999999999999999999]");
    EXPECT_EQ(v[0], Value(std::numeric_limits<std::int64_t>::max()));
    EXPECT_EQ(v[1], Value(std::numeric_limits<std::int64_t>::min()));
    for (std::size_t i = 2; i < 6; ++i)
        EXPECT_TRUE(v[i].isReal()) << i;
    EXPECT_DOUBLE_EQ(v[2].toReal(), 9223372036854775808.0);
    EXPECT_DOUBLE_EQ(v[4].toReal(), 1.2345678901234568e29);
    EXPECT_DOUBLE_EQ(v[5].toReal(), -1e20);
}

TEST(JsonRead, UnicodeEscapesAndSurrogatePairs)
{
    // The raw string literal hands the backslashes to the reader untouched. For the pair d83d de00
    // the reader has to compute 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, whose UTF-8 form is the
    // four bytes expected for v[1].
    const Value v = parseOk(R"(["caf\u00e9", "\ud83d\ude00", "\u20ac", "a\u0000b", "\/\"\\\n",
                               "raw é 😀"])");
    EXPECT_EQ(v[0].toString(), "caf\xC3\xA9");
    EXPECT_EQ(v[1].toString(), "\xF0\x9F\x98\x80");
    EXPECT_EQ(v[2].toString(), "\xE2\x82\xAC");
    // The length 3 is needed: built from the pointer alone, the expected string would end at the
    // NUL and hold just "a".
    EXPECT_EQ(v[3].toString(), std::string("a\0b", 3));
    EXPECT_EQ(v[4].toString(), "/\"\\\n");
    EXPECT_EQ(v[5].toString(), "raw \xC3\xA9 \xF0\x9F\x98\x80");

    // A lone or reversed surrogate is not a character.
    for (const char *bad : {R"(["\ud83d"])", R"(["\ude00\ud83d"])", R"(["\ud83dx"])"})
        EXPECT_EQ(parseError(bad).code(), kPropertyListReadCorruptError) << bad;
}

TEST(JsonRead, OtherUnicodeEncodingsAreRecognised)
{
    const std::string utf8Bom = "\xEF\xBB\xBF[\"\xC3\xA9\"]";
    EXPECT_EQ(parseOk(utf8Bom)[0].toString(), "\xC3\xA9");
    // [1] in UTF-16LE without a mark, and "é" in UTF-16BE with one.
    EXPECT_EQ(parseOk(std::string("[\0001\0]\0", 6))[0], Value(1));
    // Twelve bytes are the two-byte mark and five two-byte units: bracket, quote, letter, quote,
    // bracket. The length must be passed because the text is full of NULs.
    EXPECT_EQ(parseOk(std::string("\xFE\xFF\0[\0\"\0\xE9\0\"\0]", 12))[0].toString(), "\xC3\xA9");
    // [] in UTF-32BE.
    EXPECT_TRUE(parseOk(std::string("\0\0\0[\0\0\0]", 8)).isArray());
}

TEST(JsonRead, MalformedInputIsAnErrorWithAReason)
{
    // Among the less obvious cases: 1e400 is beyond the range of a double, \xC3 must be followed
    // by a continuation byte and \x28 is none, \xC0\xAF is a two-byte form of a slash, \xE2\x82 is
    // two bytes of a three-byte character, and the last text is a UTF-16 mark followed by half a
    // unit.
    const char *cases[] = {
        "",
        "   ",
        "[1, 2",
        "{\"a\" 1}",
        "{\"a\": 1,}",
        "[1] [2]",
        "{'a': 1}",
        "[01]",
        "[1.]",
        "[tru]",
        "[NaN]",
        "[1e400]",
        "{\"a\": 1} trailing",
        "[\"tab\there\"]",
        "[\"bad \xC3\x28 utf8\"]",
        "[\"overlong \xC0\xAF\"]",
        "[\"cut \xE2\x82\"]",
        "\xFF\xFE\xFF",
    };
    for (const char *text : cases) {
        const Error error = parseError(text);
        EXPECT_EQ(error.domain(), kCocoaErrorDomain) << text;
        EXPECT_EQ(error.code(), kPropertyListReadCorruptError) << text;
        EXPECT_FALSE(error.localizedDescription().empty());
        EXPECT_FALSE(error.userInfo().get(kDebugDescriptionErrorKey).toString().empty()) << text;
    }
    // The reason says where the text went wrong.
    const Error error = parseError("{\n  \"a\": [1, 2,, 3]\n}");
    // The doubled comma comes after the first newline, so the position in the message has to be
    // counted in lines of the input. The index stored under kJsonErrorIndexKey is checked for its
    // kind, not its number.
    const std::string detail = error.userInfo().get(kDebugDescriptionErrorKey).toString();
    EXPECT_NE(detail.find("line 2"), std::string::npos) << detail;
    EXPECT_TRUE(error.userInfo().get(kJsonErrorIndexKey).isInteger());
}

TEST(JsonRead, ANulCharacterIsAnErrorWhateverFollowsIt)
{
    using namespace std::string_literals;
    // The s suffix keeps the bytes after the NUL. In the first two texts a complete object
    // precedes it, so a reader that stopped at the NUL would wrongly succeed.
    for (const std::string &text : {"{\"ip\": \"192.0.2.1\"}\0<html>500</html>"s,
                                    "{\"ip\": \"192.0.2.1\"}\0"s, "[\"a\0b\"]"s}) {
        // The size tells the three texts apart in a failure message: 36, 20 and 7 bytes.
        SCOPED_TRACE(text.size());
        EXPECT_EQ(parseError(text).code(), kPropertyListReadCorruptError);
    }
}

// Sanitizers make every memory access dearer: a reading takes some seconds
// of CPU time there, against minutes for a quadratic one.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double kManyKeysReadSeconds = 40.0;
#else
// The limit applies to one reading; the two readings in the test are timed separately.
constexpr double kManyKeysReadSeconds = 10.0;
#endif

TEST(JsonRead, ObjectsOfManyKeysReadInLinearTime)
{
    // Well-formed (the fast way) and with a trailing comma (nlohmann's way);
    // the keys keep their order, and a repeated key its first position.
    std::string text = "{";
    // Large enough that work growing with the square of the number of keys, such as a linear
    // search for duplicates on each insertion, would exceed the time limit by far.
    constexpr int kKeys = 200000;
    for (int i = 0; i < kKeys; ++i)
        text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    // The loop leaves a trailing ", ", which is why these two entries can be appended directly.
    // Both repeat keys from the loop, one near the front and one at the very end.
    text += "\"k7\": \"last\", \"k199999\": -1";
    for (const std::string &ending : {std::string("}"), std::string(",}")}) {
        SCOPED_TRACE(ending);
        // The parsing thread's own time, which a loaded machine adds little to.
        const double start = pf::testing::threadCPUSeconds();
        OptError error;
        const std::optional<Value> value = json::parse(text + ending, 0, &error);
        const double seconds = pf::testing::threadCPUSeconds() - start;
        if (ending == "}") {
            ASSERT_TRUE(value);
            // The reference points into value, so it may be used only while value lives; the
            // assertion above makes the dereference valid.
            const Dictionary &object = *value->dictionaryIf();
            // The text has 200002 entries but 200000 different keys: a repeat replaces the value
            // and adds no entry.
            ASSERT_EQ(object.size(), std::size_t(kKeys));
            EXPECT_EQ(object.begin()->first, "k0");
            EXPECT_EQ((object.begin() + 7)->first, "k7");
            EXPECT_EQ((object.begin() + 7)->second, Value("last"));
            EXPECT_EQ(object.get("k199999"), Value(-1));
            EXPECT_EQ(object.get("k123456"), Value(123456));
        } else {
            EXPECT_FALSE(value);
        }
        // Quadratic reading took minutes for this many keys.
        EXPECT_LT(seconds, kManyKeysReadSeconds);
    }
}

TEST(JsonRead, DeepNestingIsRefusedNotCrashed)
{
    // The text is well formed, so the refusal can come only from its depth. The limit lies
    // somewhere between 100 and 100000 levels; the test does not pin it down.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(parseError(deep).code(), kPropertyListReadCorruptError);
    const std::string fine = std::string(100, '[') + std::string(100, ']');
    EXPECT_TRUE(parseOk(fine).isArray());
}

TEST(JsonRead, RepeatedKeyKeepsPositionAndTakesLastValue)
{
    const Value v = parseOk(R"({"b": 1, "a": 2, "b": 3})");
    // "b" stays first because its first appearance fixes the position, although the value it ends
    // with, 3, comes from the last entry.
    EXPECT_EQ(v.dictionaryIf()->keys(), (std::vector<std::string> {"b", "a"}));
    EXPECT_EQ(v["b"], Value(3));
}

// The reader takes well-formed text a fast way of its own and leaves
// everything else to nlohmann, whose errors it reports. Both ways must
// accept the same texts and read the same values: generated documents
// (every kind of value, integers at their ranges' edges, reals, strings
// of any code point, escaped or not, compact and indented), then each
// broken at random.
namespace {

// As nlohmann reads the text, keys in the text's order.
Value fromNlohmann(const nlohmann::ordered_json &node)
{
    // The conversion recurses through arrays and objects. It takes an ordered_json because plain
    // nlohmann::json sorts object keys by name, and the order of the text would be lost before it
    // could be compared.
    switch (node.type()) {
    case nlohmann::ordered_json::value_t::null:
        return Value();
    case nlohmann::ordered_json::value_t::boolean:
        return Value(node.get<bool>());
    case nlohmann::ordered_json::value_t::number_integer:
        return Value(static_cast<long long>(node.get<std::int64_t>()));
    case nlohmann::ordered_json::value_t::number_unsigned:
        // nlohmann keeps numbers up to 2^64 - 1 as unsigned integers, while the reader turns those
        // above the signed range into reals. The comparisons hold only as long as Value makes the
        // same choice when built from an unsigned long long.
        return Value(static_cast<unsigned long long>(node.get<std::uint64_t>()));
    case nlohmann::ordered_json::value_t::number_float:
        return Value(node.get<double>());
    case nlohmann::ordered_json::value_t::string:
        return Value(node.get<std::string>());
    case nlohmann::ordered_json::value_t::array: {
        Array items;
        for (const auto &item : node)
            items.push_back(fromNlohmann(item));
        return Value(std::move(items));
    }
    case nlohmann::ordered_json::value_t::object: {
        Dictionary entries;
        for (const auto &[key, item] : node.items())
            entries.set(key, fromNlohmann(item));
        return Value(std::move(entries));
    }
    // Reached for the binary and discarded types, which a successful parse of JSON text does not
    // produce.
    default:
        return Value();
    }
}

// Makes random documents from a seed. Every choice draws from the same engine, so adding, removing
// or reordering a draw changes what is generated after it.
class DocumentMaker
{
public:
    explicit DocumentMaker(unsigned seed) : m_random(seed) { }

    // The depth bounds the recursion: at 0 the pick is from 0 to 6 and gives a scalar, above 0 it
    // may also be 7 for an array or 8 for an object, whose members are made with depth - 1.
    // make(4) therefore nests at most four containers.
    nlohmann::json make(int depth)
    {
        switch (pick(depth > 0 ? 9 : 7)) {
        case 0:
            return nullptr;
        case 1:
            return pick(2) == 0;
        case 2:
            return edgeInteger();
        case 3:
            return static_cast<std::uint64_t>(m_random());
        case 4:
            return real();
        // Two of the numbers lead to a string, which makes strings twice as likely as another
        // scalar case.
        case 5:
        case 6:
            return text();
        case 7: {
            nlohmann::json items = nlohmann::json::array();
            for (int n = pick(5); n > 0; --n)
                items.push_back(make(depth - 1));
            return items;
        }
        default: {
            nlohmann::json entries = nlohmann::json::object();
            // Up to four entries are drawn, but the object may end up with fewer, since a key that
            // comes up twice, such as the empty string, overwrites its earlier value.
            for (int n = pick(5); n > 0; --n)
                entries[text()] = make(depth - 1);
            return entries;
        }
        }
    }

    // Returns 0 to below - 1, both included. below must be at least 1, or the distribution's range
    // would be empty, which the standard library does not permit.
    int pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(m_random); }

private:
    // The values lie at the edges where the integer kinds change: the two signed limits, the
    // unsigned maximum that must be read as a real, zero and small negatives, besides ordinary
    // 32-bit draws.
    nlohmann::json edgeInteger()
    {
        constexpr std::int64_t low = std::numeric_limits<std::int64_t>::min();
        constexpr std::int64_t high = std::numeric_limits<std::int64_t>::max();
        switch (pick(6)) {
        case 0:
            return low;
        case 1:
            return high;
        case 2:
            return std::numeric_limits<std::uint64_t>::max();
        case 3:
            return -pick(1000);
        case 4:
            return 0;
        default:
            return static_cast<std::int64_t>(m_random());
        }
    }

    double real()
    {
        switch (pick(4)) {
        case 0:
            return std::uniform_real_distribution<double>(-1e6, 1e6)(m_random);
        case 1:
            // A fraction from 0.5 up to 1 is scaled by a power of two from -1000 to 999. That
            // spreads the values over nearly the whole range of a double while keeping them finite
            // and out of the subnormals.
            return std::ldexp(std::uniform_real_distribution<double>(0.5, 1)(m_random),
                              pick(2000) - 1000);
        case 2:
            return -0.0;
        default:
            return 1e300 * (pick(2) ? 1 : -1);
        }
    }

    std::string text()
    {
        std::string out;
        for (int n = pick(12); n > 0; --n) {
            char32_t c = 0;
            switch (pick(5)) {
            case 0:
                // Control characters, which JSON text must escape inside a string.
                c = char32_t(pick(0x20));
                break;
            case 1:
                c = U"\"\\/ab~"[pick(6)];
                break;
            case 2:
                // 0x80 to 0x7FF, the characters that take two bytes in UTF-8.
                c = char32_t(0x80 + pick(0x780));
                break;
            case 3:
                // 0xE000 to 0xFFFF, three bytes each. The range starts just after the surrogates,
                // which have no valid UTF-8 form and would make nlohmann's dump throw.
                c = char32_t(0xE000 + pick(0x2000));
                break;
            default:
                // 0x10000 to 0x10FFFF, four bytes each; with escaping asked for, they are written
                // as surrogate pairs.
                c = char32_t(0x10000 + pick(0x100000));
                break;
            }
            str::appendUtf8(out, c);
        }
        return out;
    }

    std::mt19937 m_random;
};

} // namespace

TEST(JsonRead, TheFastWayAndNlohmannAgreeOnEveryText)
{
    // Texts at the edges of the grammar, each read both ways.
    const std::vector<std::string> edges = {
        // UTF-8: encoded surrogates, overlong forms, beyond U+10FFFF, cut.
        "[\"\xED\xA0\x80\"]",
        "[\"\xED\x9F\xBF\"]",
        "[\"\xC0\x80\"]",
        "[\"\xC1\xBF\"]",
        "[\"\xE0\x80\x80\"]",
        "[\"\xE0\xA0\x80\"]",
        "[\"\xF0\x80\x80\x80\"]",
        "[\"\xF0\x90\x80\x80\"]",
        "[\"\xF4\x8F\xBF\xBF\"]",
        "[\"\xF4\x90\x80\x80\"]",
        "[\"\xF5\x80\x80\x80\"]",
        "[\"\xE2\x82\"]",
        "[\"\x80\"]",
        "[\"\x7F\"]",
        // Escapes and surrogate pairs.
        R"(["\u0000"])",
        R"(["\u12"])",
        R"(["\uD800"])",
        R"(["\uD800\u0041"])",
        R"(["\uDC00"])",
        R"(["\uD83D\uDE00"])",
        R"(["\ud83d\ude00"])",
        R"(["\x"])",
        R"(["\/\b\f\n\r\t"])",
        std::string("[\"a\tb\"]"),
        std::string("[\"a\0b\"]", 7),
        // Numbers.
        "0",
        "-0",
        "-0.0",
        "01",
        "-01",
        "1.",
        ".5",
        "1e",
        "1e+",
        "1E-2",
        "-",
        "+1",
        "0x1",
        "1E400",
        "-1E400",
        "1e-400",
        "4.9e-324",
        "2.2250738585072014e-308",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775808",
        "-9223372036854775809",
        "9223372036854775807",
        "9223372036854775808",
        "123456789012345678901234567890",
        "0.1e1",
        "1.7976931348623157e308",
        "1.7976931348623159e308",
        // Structure.
        "[1,]",
        "{\"a\":1,}",
        "{,}",
        "[,1]",
        "[1 2]",
        "{\"a\" 1}",
        "{1:2}",
        R"(["a""b"])",
        "[]x",
        "[] ]",
        " [ ] ",
        "{\"a\":{\"b\":[{}]}}",
        "{\"a\":1,\"a\":2,\"b\":3}",
        "[[[[]]]]",
        "[{]",
        "{]",
        "tru",
        "nulll",
        "true",
        "null",
        "false ",
        "[true,false,null]",
        "\"x\"",
        "[\"\"]",
        "{\"\":\"\"}",
    };
    for (const std::string &text : edges) {
        SCOPED_TRACE(text);
        // accept answers without throwing. nlohmann takes a bare scalar as a whole text, so the
        // reader needs FragmentsAllowed here or texts such as "0" would look like disagreements.
        const bool theirs = nlohmann::json::accept(text);
        const auto ours = json::parse(text, json::FragmentsAllowed);
        ASSERT_EQ(bool(ours), theirs);
        if (ours) {
            // nlohmann's parse throws on bad text. It is called only after both readers have
            // accepted the text, which the assertion above guarantees.
            EXPECT_EQ(*ours, fromNlohmann(nlohmann::ordered_json::parse(text)));
        }
    }

    // Plain runs are skipped eight bytes at a time: each kind of byte that
    // ends a run, at every place in and after the first words of a string.
    const std::vector<std::string> stoppers
        = {"\x01", "\x1f", std::string(1, '\0'), "\\\"",         "\\n",  "\\u00e9",
           "\"",   "\x7f", "\xc3\xa9",           "\xed\xa0\x80", "\xff", "\x80"};
    for (const std::string &stopper : stoppers) {
        // The filler is 17 bytes in total, two words of eight and one more, and the stopper moves
        // through it: with at = 3 there are three bytes before it and fourteen after. This catches
        // a word-wise skip that looks at the wrong byte at a boundary.
        for (std::size_t at = 0; at <= 17; ++at) {
            const std::string text
                = "[\"" + std::string(at, 'a') + stopper + std::string(17 - at, 'b') + "\"]";
            // Printed in escaped form, since several stoppers are control bytes or broken UTF-8.
            SCOPED_TRACE(::testing::PrintToString(text));
            const bool theirs = nlohmann::json::accept(text);
            const auto ours = json::parse(text);
            ASSERT_EQ(bool(ours), theirs);
            if (ours) {
                EXPECT_EQ(*ours, fromNlohmann(nlohmann::ordered_json::parse(text)));
            }
        }
    }

    // The fixed seed makes a failure repeatable, and the counts required at the end of the test
    // are counts for this sequence.
    DocumentMaker maker(20261214);
    // The literal has 17 characters; the length 18 takes in its terminating NUL as well, so a NUL
    // is among the bytes used for breaking. The bytes appended after it are lead, continuation or
    // invalid bytes of UTF-8.
    const std::string breakers = std::string("\"\\,:{}[]0-+.eEu \x01", 18) + "\x80\xC0\xED\xF4\xF5";
    int accepted = 0;
    int refused = 0;
    for (int document = 0; document < 300; ++document) {
        const nlohmann::json made = maker.make(4);
        const int style = maker.pick(3);
        const std::string text = style == 0 ? made.dump()
            : style == 1                    ? made.dump(2)
                                            : made.dump(-1, ' ', true);
        SCOPED_TRACE(text);
        OptError error;
        const auto read = json::parse(text, json::FragmentsAllowed, &error);
        ASSERT_TRUE(read) << error->userInfo().get(kDebugDescriptionErrorKey).toString();
        EXPECT_EQ(*read, fromNlohmann(nlohmann::ordered_json::parse(text)));

        // Broken: cut, a byte replaced, a byte added. The first four bytes
        // stay, so the text still reads as UTF-8.
        for (int change = 0; change < 10; ++change) {
            // The position below is picked from size - 4 possibilities, and pick needs at least
            // one.
            if (text.size() < 5)
                break;
            std::string broken = text;
            // For a text of ten bytes this gives a position from 4 to 9, so an existing byte is
            // always hit and the first four stay as they are.
            const std::size_t at = 4 + std::size_t(maker.pick(int(text.size() - 4)));
            const char with = breakers[std::size_t(maker.pick(int(breakers.size())))];
            // Of the ten changes four cut the text, three replace a byte and three insert one.
            // Each starts from a fresh copy, so the changes do not add up.
            switch (change % 3) {
            case 0:
                broken.resize(at);
                break;
            case 1:
                broken[at] = with;
                break;
            default:
                broken.insert(broken.begin() + std::ptrdiff_t(at), with);
                break;
            }
            SCOPED_TRACE(broken);
            // nlohmann ends the text at a NUL; the reader refuses one.
            const bool theirs
                = broken.find('\0') == std::string::npos && nlohmann::json::accept(broken);
            const auto ours = json::parse(broken, json::FragmentsAllowed);
            ASSERT_EQ(bool(ours), theirs);
            if (ours) {
                ++accepted;
                EXPECT_EQ(*ours, fromNlohmann(nlohmann::ordered_json::parse(broken)));
            } else {
                ++refused;
            }
        }
    }
    // Both kinds of broken text came up.
    EXPECT_GT(accepted, 50);
    EXPECT_GT(refused, 500);
}

TEST(JsonWrite, CompactAndPrettyForms)
{
    const Value v = Dictionary {{"name", "x"}, {"list", Array {1, Array {}, Dictionary {}}}};
    EXPECT_EQ(writeOk(v), R"({"name":"x","list":[1,[],{}]})");
    // The pretty form has a space on both sides of the colon and two spaces per level, and empty
    // containers stay on one line.
    EXPECT_EQ(writeOk(v, json::PrettyPrinted),
              "{\n"
              "  \"name\" : \"x\",\n"
              "  \"list\" : [\n"
              "    1,\n"
              "    [],\n"
              "    {}\n"
              "  ]\n"
              "}");
}

TEST(JsonWrite, KeysInInsertionOrderOrSorted)
{
    // "Beta" sorts before "alpha" because upper-case letters have lower byte values, and sorting
    // reaches into the nested object: y, x becomes x, y.
    const Value v
        = Dictionary {{"zeta", 1}, {"Beta", 2}, {"alpha", Dictionary {{"y", 1}, {"x", 2}}}};
    EXPECT_EQ(writeOk(v), R"({"zeta":1,"Beta":2,"alpha":{"y":1,"x":2}})");
    EXPECT_EQ(writeOk(v, json::SortedKeys), R"({"Beta":2,"alpha":{"x":2,"y":1},"zeta":1})");
}

TEST(JsonWrite, EscapesSlashesUnlessAskedNot)
{
    const Value v = Array {"http://host/a", std::string("q\"\\\n\t\x01\x1f\0", 8),
                           "\xC3\xA9\xF0\x9F\x98\x80"};
    EXPECT_EQ(writeOk(v), R"(["http:\/\/host\/a","q\"\\\n\t\u0001\u001f\u0000","é😀"])");
    EXPECT_EQ(writeOk(v, json::WithoutEscapingSlashes),
              R"(["http://host/a","q\"\\\n\t\u0001\u001f\u0000","é😀"])");
}

TEST(JsonWrite, NumbersKeepTheirKind)
{
    // 1.0 must not be written as 1, or it would come back as an integer and the comparison after
    // reading would fail. 1e+20 needs no added fraction, since the exponent already marks it as a
    // real.
    const Value v = Array {true,      1,    1.0,  0.1,
                           -2.5e-300, 1e20, -0.0, std::numeric_limits<std::int64_t>::min()};
    const std::string text = writeOk(v);
    EXPECT_EQ(text, "[true,1,1.0,0.1,-2.5e-300,1e+20,-0.0,-9223372036854775808]");
    EXPECT_EQ(parseOk(text), v);
}

TEST(JsonWrite, ValuesWithoutJsonFormAreErrors)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The refusals have four causes: numbers that are not finite, types JSON lacks at the top of
    // an array or deeper down, a string that is not UTF-8, and, in the last two cases, a valid
    // value that is not a container.
    const Value cases[] = {
        Array {inf},
        Array {std::nan("")},
        Array {Data {1, 2}},
        Array {Date(0)},
        Dictionary {{"deep", Array {Dictionary {{"d", Date(5)}}}}},
        Array {std::string("\xC3\x28")},
        Value("fragment"),
        Value(3),
    };
    for (const Value &v : cases) {
        OptError error;
        EXPECT_FALSE(json::serialize(v, 0, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), kCocoaErrorDomain);
        EXPECT_EQ(error->code(), kPropertyListWriteInvalidError);
        // The validity question must give the same answer as the writer does without options.
        EXPECT_FALSE(json::isValidJsonObject(v));
    }
    EXPECT_EQ(writeOk(Value("a/b"), json::WriteFragmentsAllowed), R"("a\/b")");
    EXPECT_EQ(writeOk(Value(), json::WriteFragmentsAllowed), "null");
    // The option lifts the rule about the outermost value and nothing else; infinity still has no
    // JSON form.
    EXPECT_FALSE(json::serialize(Value(inf), json::WriteFragmentsAllowed));
}

TEST(JsonRoundTrip, NestedValuesWithKeyOrderKept)
{
    // The keys are deliberately out of alphabetical order, so a dictionary that sorted them on the
    // way would be noticed.
    const Value original = Dictionary {
        {"z", Array {1, 2.5, "three", Value(), false}},
        {"a", Dictionary {{"inner", "v/w"}, {"empty", Array {}}, {"n", -12}}},
        {"m", "\xE2\x82\xAC \"quoted\"\n"},
        {"\xC3\xA9", Dictionary {}},
        {"nul", std::string("a\0b", 3)},
    };
    // SortedKeys is not among the options, since it would change the order that is compared below.
    for (unsigned options :
         {0u, unsigned(json::PrettyPrinted), unsigned(json::WithoutEscapingSlashes)}) {
        auto data = json::serializeToData(original, options);
        ASSERT_TRUE(data);
        auto back = json::parse(*data);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, original) << options;
        EXPECT_EQ(back->dictionaryIf()->keys(), original.dictionaryIf()->keys());
    }
}
