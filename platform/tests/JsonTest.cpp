#include <pf/Json.h>
#include <pf/SerializationErrors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace pf;

namespace {

Value parseOk(std::string_view text, unsigned options = 0)
{
    OptError error;
    auto value = json::parse(text, options, &error);
    EXPECT_TRUE(value) << text << ": "
                       << (error ? error->userInfo().get(kDebugDescriptionErrorKey).toString()
                                 : "");
    return value ? *value : Value();
}

Error parseError(std::string_view text, unsigned options = 0)
{
    OptError error;
    EXPECT_FALSE(json::parse(text, options, &error)) << text;
    EXPECT_TRUE(error) << text;
    return error.value_or(Error("missing", 0));
}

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
        const Error error = parseError(c.text);
        EXPECT_EQ(error.domain(), kCocoaErrorDomain);
        EXPECT_EQ(error.code(), kPropertyListReadCorruptError);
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
    EXPECT_NE(v[0], v[1]);
    EXPECT_NE(v[1], v[2]);
}

TEST(JsonRead, IntegersBeyondSixtyFourBitsBecomeReals)
{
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
    const Value v = parseOk(R"(["caf\u00e9", "\ud83d\ude00", "\u20ac", "a\u0000b", "\/\"\\\n",
                               "raw é 😀"])");
    EXPECT_EQ(v[0].toString(), "caf\xC3\xA9");
    EXPECT_EQ(v[1].toString(), "\xF0\x9F\x98\x80");
    EXPECT_EQ(v[2].toString(), "\xE2\x82\xAC");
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
    EXPECT_EQ(parseOk(std::string("\xFE\xFF\0[\0\"\0\xE9\0\"\0]", 12))[0].toString(), "\xC3\xA9");
    // [] in UTF-32BE.
    EXPECT_TRUE(parseOk(std::string("\0\0\0[\0\0\0]", 8)).isArray());
}

TEST(JsonRead, MalformedInputIsAnErrorWithAReason)
{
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
    const std::string detail = error.userInfo().get(kDebugDescriptionErrorKey).toString();
    EXPECT_NE(detail.find("line 2"), std::string::npos) << detail;
    EXPECT_TRUE(error.userInfo().get(kJsonErrorIndexKey).isInteger());
}

TEST(JsonRead, DeepNestingIsRefusedNotCrashed)
{
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(parseError(deep).code(), kPropertyListReadCorruptError);
    const std::string fine = std::string(100, '[') + std::string(100, ']');
    EXPECT_TRUE(parseOk(fine).isArray());
}

TEST(JsonRead, RepeatedKeyKeepsPositionAndTakesLastValue)
{
    const Value v = parseOk(R"({"b": 1, "a": 2, "b": 3})");
    EXPECT_EQ(v.dictionaryIf()->keys(), (std::vector<std::string> {"b", "a"}));
    EXPECT_EQ(v["b"], Value(3));
}

TEST(JsonWrite, CompactAndPrettyForms)
{
    const Value v = Dictionary {{"name", "x"}, {"list", Array {1, Array {}, Dictionary {}}}};
    EXPECT_EQ(writeOk(v), R"({"name":"x","list":[1,[],{}]})");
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
    const Value v = Array {true,      1,    1.0,  0.1,
                           -2.5e-300, 1e20, -0.0, std::numeric_limits<std::int64_t>::min()};
    const std::string text = writeOk(v);
    EXPECT_EQ(text, "[true,1,1.0,0.1,-2.5e-300,1e+20,-0.0,-9223372036854775808]");
    EXPECT_EQ(parseOk(text), v);
}

TEST(JsonWrite, ValuesWithoutJsonFormAreErrors)
{
    const double inf = std::numeric_limits<double>::infinity();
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
        EXPECT_FALSE(json::isValidJsonObject(v));
    }
    EXPECT_EQ(writeOk(Value("a/b"), json::WriteFragmentsAllowed), R"("a\/b")");
    EXPECT_EQ(writeOk(Value(), json::WriteFragmentsAllowed), "null");
    EXPECT_FALSE(json::serialize(Value(inf), json::WriteFragmentsAllowed));
}

TEST(JsonRoundTrip, NestedValuesWithKeyOrderKept)
{
    const Value original = Dictionary {
        {"z", Array {1, 2.5, "three", Value(), false}},
        {"a", Dictionary {{"inner", "v/w"}, {"empty", Array {}}, {"n", -12}}},
        {"m", "\xE2\x82\xAC \"quoted\"\n"},
        {"\xC3\xA9", Dictionary {}},
        {"nul", std::string("a\0b", 3)},
    };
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
