#include <pf/PropertyList.h>
#include <pf/SerializationErrors.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace pf;

namespace {

std::string text(const Data &data)
{
    return stringFromData(data);
}

Value roundTrip(const Value &value, plist::Format format)
{
    OptError error;
    auto data = plist::serialize(value, format, &error);
    EXPECT_TRUE(data) << (error ? error->userInfo().get(kDebugDescriptionErrorKey).toString() : "");
    if (!data)
        return Value();
    plist::Format detected
        = format == plist::Format::Xml ? plist::Format::Binary : plist::Format::Xml;
    auto back = plist::parse(*data, &error, &detected);
    EXPECT_TRUE(back);
    EXPECT_EQ(detected, format);
    return back.value_or(Value());
}

// 2020-01-01T12:00:00Z, counted from 2001-01-01.
constexpr double kKnownDate = 599572800.0;

Value everyType(double dateSeconds)
{
    return Dictionary {
        {"zeta", "string \xC3\xA9 <&> \xF0\x9F\x98\x80"},
        {"alpha", 42},
        {"negative", -7},
        {"min", std::numeric_limits<std::int64_t>::min()},
        {"max", std::numeric_limits<std::int64_t>::max()},
        {"real", 1.0},
        {"fraction", 0.1},
        {"yes", true},
        {"no", false},
        {"date", Date(dateSeconds)},
        {"before2001", Date(-86400.0 * 365)},
        {"data", Data {0, 1, 2, 0xFE, 0xFF}},
        {"emptyData", Data {}},
        {"list", Array {1, "two", Array {}, Dictionary {}}},
        {"nested", Dictionary {{"b", 1}, {"a", Array {2.5}}}},
    };
}

} // namespace

TEST(PropertyList, EveryTypeRoundTripsInBothFormats)
{
    for (auto format : {plist::Format::Xml, plist::Format::Binary}) {
        const Value original = everyType(kKnownDate);
        const Value back = roundTrip(original, format);
        EXPECT_EQ(back, original) << (format == plist::Format::Xml ? "xml" : "binary");
        // Dictionaries keep the order they were written in.
        EXPECT_EQ(back.dictionaryIf()->keys(), original.dictionaryIf()->keys());
        EXPECT_TRUE(back["real"].isReal());
        EXPECT_TRUE(back["alpha"].isInteger());
        EXPECT_TRUE(back["yes"].isBool());
    }
}

TEST(PropertyList, DatesCountFromTwoThousandOne)
{
    auto xml = plist::serialize(Array {Date(kKnownDate), Date(0)}, plist::Format::Xml);
    ASSERT_TRUE(xml);
    EXPECT_NE(text(*xml).find("<date>2020-01-01T12:00:00Z</date>"), std::string::npos)
        << text(*xml);
    EXPECT_NE(text(*xml).find("<date>2001-01-01T00:00:00Z</date>"), std::string::npos);

    const std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<plist version=\"1.0\"><dict><key>when</key>"
                                 "<date>1970-01-01T00:00:00Z</date></dict></plist>";
    auto read = plist::parse(document);
    ASSERT_TRUE(read);
    EXPECT_DOUBLE_EQ((*read)["when"].dateIf()->timeIntervalSince1970(), 0.0);

    // The binary form keeps fractions of a second; XML has whole seconds.
    const Value precise = Array {Date(kKnownDate + 0.25), Date(-1.5), Date(-0.25), Date(1.000001)};
    EXPECT_EQ(roundTrip(precise, plist::Format::Binary), precise);
    EXPECT_EQ(roundTrip(Array {Date(kKnownDate + 0.25)}, plist::Format::Xml),
              Value(Array {Date(kKnownDate)}));
}

TEST(PropertyList, IntegersAtTheEdgesOfSixtyFourBits)
{
    const char *xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array>"
                      "<integer>-1</integer>"
                      "<integer>18446744073709551615</integer>"
                      "<integer>9223372036854775808</integer>"
                      "<integer>9223372036854775807</integer>"
                      "</array></plist>";
    for (bool viaBinary : {false, true}) {
        auto value = plist::parse(std::string_view(xml));
        ASSERT_TRUE(value);
        if (viaBinary) {
            // Re-encode through the library's own tree so the binary reader
            // sees the unsigned values too.
            auto bin = plist::serialize(*value, plist::Format::Binary);
            ASSERT_TRUE(bin);
            value = plist::parse(*bin);
            ASSERT_TRUE(value);
        }
        EXPECT_EQ((*value)[0], Value(-1));
        if (!viaBinary) {
            // Unsigned values above the signed range read as reals.
            EXPECT_TRUE((*value)[1].isReal());
            EXPECT_DOUBLE_EQ((*value)[1].toReal(), 18446744073709551615.0);
            EXPECT_TRUE((*value)[2].isReal());
        }
        EXPECT_EQ((*value)[3], Value(std::numeric_limits<std::int64_t>::max()));
    }
}

TEST(PropertyList, ValuesWithoutAFormAreErrors)
{
    const Value cases[] = {
        Value(),
        Array {1, Value()},
        Dictionary {{"k", Dictionary {{"inner", Value()}}}},
        Array {Date(1e10)},
        Array {Date(-3e9)},
        Array {std::string("a\0b", 3)},
        Dictionary {{std::string("k\0", 2), 1}},
        Array {std::string("\xC3\x28")},
    };
    for (const Value &v : cases) {
        for (auto format : {plist::Format::Xml, plist::Format::Binary}) {
            OptError error;
            EXPECT_FALSE(plist::serialize(v, format, &error));
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain(), kCocoaErrorDomain);
            EXPECT_EQ(error->code(), kPropertyListWriteInvalidError);
            EXPECT_FALSE(error->userInfo().get(kDebugDescriptionErrorKey).toString().empty());
        }
        EXPECT_TRUE(plist::validate(v));
    }
    EXPECT_FALSE(plist::validate(everyType(kKnownDate)));
}

TEST(PropertyList, CorruptInputIsAnError)
{
    auto binary = plist::serialize(everyType(kKnownDate), plist::Format::Binary);
    ASSERT_TRUE(binary);
    Data truncated(binary->begin(), binary->begin() + static_cast<long>(binary->size() / 2));
    Data badTrailer = *binary;
    for (std::size_t i = badTrailer.size() - 26; i < badTrailer.size(); ++i)
        badTrailer[i] = 0xFF;

    const Data cases[] = {
        Data {},
        dataFromString("garbage"),
        dataFromString("{\"json\": true}"),
        dataFromString("<?xml version=\"1.0\"?><plist><dict><key>a</key><integer>1</integer>"),
        dataFromString("<?xml version=\"1.0\"?><plist><dict><key>a</key></oops></plist>"),
        dataFromString("bplist00"),
        truncated,
        badTrailer,
    };
    for (const Data &bytes : cases) {
        OptError error;
        EXPECT_FALSE(plist::parse(bytes, &error)) << text(bytes);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), kCocoaErrorDomain);
        EXPECT_EQ(error->code(), kPropertyListReadCorruptError);
        EXPECT_FALSE(error->localizedDescription().empty());
    }
}

TEST(PropertyList, TopLevelScalarsAndFixtureFile)
{
    EXPECT_EQ(roundTrip(Value("alone"), plist::Format::Xml), Value("alone"));
    EXPECT_EQ(roundTrip(Value(3.5), plist::Format::Binary), Value(3.5));

    // A file as another writer lays it out: doctype and indentation.
    const std::string fixture = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                "<plist version=\"1.0\">\n<dict>\n"
                                "\t<key>Name</key>\n\t<string>Corvane</string>\n"
                                "\t<key>Blob</key>\n\t<data>\n\tAAEC\n\t</data>\n"
                                "\t<key>Ratio</key>\n\t<real>2</real>\n"
                                "</dict>\n</plist>\n";
    auto value = plist::parse(fixture);
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)["Name"], Value("Corvane"));
    EXPECT_EQ((*value)["Blob"], Value(Data {0, 1, 2}));
    EXPECT_TRUE((*value)["Ratio"].isReal());
}

namespace {

std::string nestedArraysXml(int depth, const std::string &dictionaryKey = {})
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    for (int i = 0; i < depth; ++i)
        xml += dictionaryKey.empty() ? "<array>" : "<dict><key>" + dictionaryKey + "</key>";
    xml += "<true/>";
    for (int i = 0; i < depth; ++i)
        xml += dictionaryKey.empty() ? "</array>" : "</dict>";
    return xml + "</plist>";
}

Value nestedArrays(int depth)
{
    Value value(true);
    for (int i = 0; i < depth; ++i)
        value = Array {std::move(value)};
    return value;
}

} // namespace

// Conversion recurses once per level: a damaged or hostile file nested far
// deeper than any real one is an error, not a crash at the end of the stack.
TEST(PropertyList, NestingDepthIsBounded)
{
    struct Case
    {
        int depth;
        std::string key;
        bool readable;
    };
    const Case cases[] = {
        {100, "", true},  {100, "k", true},  {512, "", true},
        {600, "", false}, {600, "k", false}, {50000, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.depth) + (c.key.empty() ? " arrays" : " dictionaries"));
        OptError error;
        const auto value = plist::parse(nestedArraysXml(c.depth, c.key), &error);
        EXPECT_EQ(value.has_value(), c.readable);
        if (!c.readable) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), kPropertyListReadCorruptError);
        }
    }

    EXPECT_EQ(roundTrip(nestedArrays(512), plist::Format::Binary), nestedArrays(512));
    for (auto format : {plist::Format::Xml, plist::Format::Binary}) {
        OptError error;
        EXPECT_FALSE(plist::serialize(nestedArrays(600), format, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), kPropertyListWriteInvalidError);
    }
}
