/*
 * Exercises the property-list reader and writer through plist::serialize, plist::parse and
 * plist::validate, in both the XML and binary forms. Valid values pass through roundTrip, which
 * writes, reads back and checks the detected format. Rejected input comes from literal text, from
 * altered copies of real output, or from binary files assembled object by object with the helpers
 * near the end. Failure tests look at the returned result first and then at the OptError filled in
 * through a pointer, expecting one code for unwritable values and another for unreadable bytes.
 * The nesting helpers come in XML, in-memory and binary variants so that the same depths can be
 * tried on each path.
 */
#include <pf/PropertyList.h>
#include <pf/SerializationErrors.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace pf;

namespace {

std::string text(const Data &data)
{
    return stringFromData(data);
}

// Writes the value, reads the bytes back and returns what was read. A failure is recorded with
// EXPECT, which doesn't stop the test, so a null Value comes back and the caller's own comparison
// runs against that.
Value roundTrip(const Value &value, plist::Format format)
{
    OptError error;
    auto data = plist::serialize(value, format, &error);
    EXPECT_TRUE(data) << (error ? error->userInfo().get(kDebugDescriptionErrorKey).toString() : "");
    if (!data)
        return Value();
    // Starts as the opposite of the expected format, so the check below passes only if parse
    // really stores what it detected. Starting with the expected one would hide a parser that
    // leaves the argument alone.
    plist::Format detected
        = format == plist::Format::Xml ? plist::Format::Binary : plist::Format::Xml;
    auto back = plist::parse(*data, &error, &detected);
    EXPECT_TRUE(back);
    EXPECT_EQ(detected, format);
    return back.value_or(Value());
}

// 2020-01-01T12:00:00Z, counted from 2001-01-01.
constexpr double kKnownDate = 599572800.0;

// The keys are deliberately not in alphabetical order ("zeta" before "alpha", and "b" before "a"
// in the nested dictionary), so a writer or reader that sorts them is caught. Pass whole seconds
// for the date if the value is to survive XML, which drops fractions.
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
        // 1.0 has no fractional part and could be written as an integer, and true could come back
        // as 1. These checks pin the kind of value as well as its amount.
        EXPECT_TRUE(back["real"].isReal());
        EXPECT_TRUE(back["alpha"].isInteger());
        EXPECT_TRUE(back["yes"].isBool());
    }
}

// Date(0) must print as 2001-01-01. The known date is 6939 days (19 years with 4 leap days) plus
// 12 hours: 6939 * 86400 + 43200 = 599572800.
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
    // Reading is checked against the 1970 epoch, so an offset mistake shared by reader and writer,
    // which a round trip would cancel out, still shows up.
    EXPECT_DOUBLE_EQ((*read)["when"].dateIf()->timeIntervalSince1970(), 0.0);

    // The binary form keeps fractions of a second; XML has whole seconds.
    const Value precise = Array {Date(kKnownDate + 0.25), Date(-1.5), Date(-0.25), Date(1.000001)};
    // The negative dates have fractions on the far side of the 2001 epoch, where rounding toward
    // zero and rounding down give different results.
    EXPECT_EQ(roundTrip(precise, plist::Format::Binary), precise);
    // The quarter second is lost on the way through XML, so the expected value is the plain known
    // date.
    EXPECT_EQ(roundTrip(Array {Date(kKnownDate + 0.25)}, plist::Format::Xml),
              Value(Array {Date(kKnownDate)}));
}

TEST(PropertyList, IntegersAtTheEdgesOfSixtyFourBits)
{
    // The four elements are -1, 2^64 - 1, 2^63 (one more than a signed 64-bit integer can hold)
    // and 2^63 - 1 (the largest that fits). Checks below use these positions.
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
        // Elements 1 and 2 are checked only on the direct XML pass; the binary pass compares just
        // the two values that fit a signed integer.
        if (!viaBinary) {
            // Unsigned values above the signed range read as reals.
            EXPECT_TRUE((*value)[1].isReal());
            // A double can't hold 2^64 - 1 exactly; the literal rounds to 2^64, and the value read
            // must round the same way.
            EXPECT_DOUBLE_EQ((*value)[1].toReal(), 18446744073709551615.0);
            EXPECT_TRUE((*value)[2].isReal());
        }
        EXPECT_EQ((*value)[3], Value(std::numeric_limits<std::int64_t>::max()));
    }
}

TEST(PropertyList, ValuesWithoutAFormAreErrors)
{
    // Nulls appear at the top, in an array and two dictionaries deep, so the check has to reach
    // nested values. The dates lie about 317 years after and 95 years before 2001. The strings
    // with a zero byte give their length explicitly, since a plain literal would end at that byte.
    // In the last case 0xC3 opens a two-byte UTF-8 sequence but 0x28 can't continue it.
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
            // A fresh error for each attempt, so one left over from the previous format can't
            // satisfy the check below.
            OptError error;
            EXPECT_FALSE(plist::serialize(v, format, &error));
            // ASSERT leaves the test here when no error was set; the lines after it dereference
            // the error.
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain(), kCocoaErrorDomain);
            EXPECT_EQ(error->code(), kPropertyListWriteInvalidError);
            EXPECT_FALSE(error->userInfo().get(kDebugDescriptionErrorKey).toString().empty());
        }
        // validate reports a problem by returning something that tests true, the reverse of
        // serialize, whose result tests false on failure. A writable value therefore gives false
        // below.
        EXPECT_TRUE(plist::validate(v));
    }
    EXPECT_FALSE(plist::validate(everyType(kKnownDate)));
}

TEST(PropertyList, CorruptInputIsAnError)
{
    auto binary = plist::serialize(everyType(kKnownDate), plist::Format::Binary);
    ASSERT_TRUE(binary);
    // Half the file keeps the header and early objects but loses the trailer, which sits at the
    // very end and is needed to find the rest.
    Data truncated(binary->begin(), binary->begin() + static_cast<long>(binary->size() / 2));
    Data badTrailer = *binary;
    // The trailer is 32 bytes, of which the first 6 are padding. Overwriting the last 26 hits the
    // two size bytes and the three 8-byte numbers: object count, root index and table position.
    for (std::size_t i = badTrailer.size() - 26; i < badTrailer.size(); ++i)
        badTrailer[i] = 0xFF;

    // Besides empty and foreign text, the cases cover XML that stops before its closing tags, a
    // mismatched closing tag, and a binary header with nothing after it.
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
    // A bare string or number is accepted as the whole document, with no array or dictionary
    // around it.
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
    // The base64 text is surrounded by newlines and tabs, which the reader has to skip to get
    // these three bytes.
    EXPECT_EQ((*value)["Blob"], Value(Data {0, 1, 2}));
    // The tag decides the type: "2" inside a real element stays real although it has no decimal
    // point.
    EXPECT_TRUE((*value)["Ratio"].isReal());
}

namespace {

// Builds `depth` containers around a single true. An empty key selects arrays; otherwise each
// level is a dictionary with that one key. Depth 2 with key "k" opens two dictionaries, each with
// key "k", writes true and closes both.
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

// Builds from the inside out with a loop: depth 0 is plain true, and each pass wraps the value in
// one more array. It is the in-memory counterpart of the XML and binary nesting helpers.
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
    // 512 levels must read and 600 must not, so the reader's limit has to lie from 512 up to 599.
    // Dictionaries are tried as well as arrays, because both add a level.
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

    // The deepest level known to read must also be writable, so that the writer's output stays
    // readable.
    EXPECT_EQ(roundTrip(nestedArrays(512), plist::Format::Binary), nestedArrays(512));
    // The writer refuses excessive depth too, but with the write error code instead of the
    // corrupt-file one.
    for (auto format : {plist::Format::Xml, plist::Format::Binary}) {
        OptError error;
        EXPECT_FALSE(plist::serialize(nestedArrays(600), format, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), kPropertyListWriteInvalidError);
    }
}

namespace {

Data fromHex(std::string_view hex)
{
    Data bytes;
    // Takes two digits at a time, so "d101" gives 0xD1, 0x01. The i + 1 bound drops a lone last
    // digit and keeps an empty string from being read.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), 0, 16)));
    return bytes;
}

// A binary property list of the given objects, each already encoded with
// 4-byte references, and the offset table and trailer that point at them.
Data binaryPlist(const std::vector<Data> &objects, std::uint64_t root = 0)
{
    Data bytes = dataFromString("bplist00");
    std::vector<std::uint64_t> offsets;
    for (const Data &object : objects) {
        // Offsets count from the start of the file, header included, so the first object is at 8.
        // Each must be recorded before its object is appended.
        offsets.push_back(bytes.size());
        bytes.insert(bytes.end(), object.begin(), object.end());
    }
    // Writes the most significant byte first. With width 4 the shifts are 24, 16, 8 and 0, and
    // higher bits of the value are dropped.
    auto putNumber = [&bytes](std::uint64_t value, int width) {
        for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    };
    const std::uint64_t tableOffset = bytes.size();
    for (std::uint64_t offset : offsets)
        putNumber(offset, 4);
    // Starts the trailer: six padding bytes, then the byte width of an offset and of an object
    // reference. Both are 4, matching the table written above and the references written by
    // arrayObject; changing one side alone makes the file unreadable.
    bytes.insert(bytes.end(), 6, 0);
    bytes.push_back(4);
    bytes.push_back(4);
    putNumber(objects.size(), 8);
    putNumber(root, 8);
    putNumber(tableOffset, 8);
    return bytes;
}

// An array object holding references to the given objects.
Data arrayObject(std::initializer_list<std::uint32_t> references)
{
    // The low four bits of the marker hold the element count, which limits this helper to 14
    // references, since 15 announces a separate length. A single reference to object 5 gives A1 00
    // 00 00 05.
    Data object {static_cast<std::uint8_t>(0xA0 | references.size())};
    for (std::uint32_t reference : references) {
        for (int shift = 24; shift >= 0; shift -= 8)
            object.push_back(static_cast<std::uint8_t>(reference >> shift));
    }
    return object;
}

// `depth` arrays, each holding the next, around `true`.
Data nestedArraysBinary(std::uint32_t depth)
{
    // Object i refers to object i + 1, and the root is object 0, the outermost array. Depth 2
    // gives three objects: 0 refers to 1, 1 refers to 2, and 2 is the leaf.
    std::vector<Data> objects;
    for (std::uint32_t i = 0; i < depth; ++i)
        objects.push_back(arrayObject({i + 1}));
    objects.push_back(Data {0x09});
    return binaryPlist(objects);
}

// `levels` arrays, each referring twice to the next: a tree of 2^levels
// leaves from a file of a few hundred bytes.
Data doublingArraysBinary(std::uint32_t levels)
{
    // Each array takes 9 bytes, one marker and two references, so the file grows by a fixed amount
    // per level while the expanded tree doubles. At 40 levels that is 565 bytes in total for about
    // 1.1 trillion leaves.
    std::vector<Data> objects;
    for (std::uint32_t i = 0; i < levels; ++i)
        objects.push_back(arrayObject({i + 1, i + 1}));
    objects.push_back(Data {0x09});
    return binaryPlist(objects);
}

} // namespace

// Files that crashed the reader, blew up its memory or aborted the program
// inside the property-list library: each is an error now, and a file near
// each limit still reads.
TEST(PropertyList, HostileFilesAreErrorsNotCrashes)
{
    // In the hand-built dictionaries, 0xD1 means one pair, followed by a 4-byte reference to the
    // key (object 1) and one to the value (object 2). Changing only object 1 makes the key a
    // UTF-16 zero character or the integer 7.
    const struct
    {
        const char *name;
        Data bytes;
    } refused[] = {
        // A dictionary key holding U+0000 aborted the program.
        {"NUL in an ASCII key",
         fromHex("62706c6973743030d1010262006100001007080b10000000000000010100000000000000030000"
                 "0000000000000000000000000012")},
        {"NUL in a UTF-16 key",
         binaryPlist({Data {0xD1, 0, 0, 0, 1, 0, 0, 0, 2}, Data {0x61, 0, 0}, Data {0x09}})},
        {"key that is no string",
         binaryPlist({Data {0xD1, 0, 0, 0, 1, 0, 0, 0, 2}, Data {0x10, 7}, Data {0x09}})},
        {"100,000 nested binary arrays", nestedArraysBinary(100000)},
        {"600 nested binary arrays", nestedArraysBinary(600)},
        {"an array holding itself", binaryPlist({arrayObject({0})})},
        {"two arrays holding each other", binaryPlist({arrayObject({1}), arrayObject({0})})},
        {"2^40 leaves from shared arrays", doublingArraysBinary(40)},
        {"reference past the objects", binaryPlist({arrayObject({5}), Data {0x09}})},
        {"string running past the end", binaryPlist({Data {0x5F, 0x13, 0x7F, 0xFF, 0xFF, 0xFF}})},
        {"unknown object type", binaryPlist({arrayObject({1}), Data {0xE0}})},
        {"200,000 nested XML arrays", dataFromString(nestedArraysXml(200000))},
        {"XML entity declarations",
         dataFromString("<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaa\">]>"
                        "<plist><string>&a;</string></plist>")},
        {"XML with a NUL byte",
         Data {'<', 'p', 'l', 'i', 's', 't', '>', 0, '<', '/', 'p', 'l', 'i', 's', 't', '>'}},
    };
    for (const auto &c : refused) {
        // Adds the case name to any failure message, since the checks in the loop look alike for
        // every entry.
        SCOPED_TRACE(c.name);
        OptError error;
        EXPECT_FALSE(plist::parse(c.bytes, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), kPropertyListReadCorruptError);
        EXPECT_FALSE(error->userInfo().get(kDebugDescriptionErrorKey).toString().empty());
    }

    // Characters that XML does not allow are still written into strings as
    // they are, and what was written reads back.
    const Value awkward("a\x01\x1f\x7f b\xEF\xBF\xBF\xEF\xBF\xBE\tc");
    // The sample includes U+0001, U+FFFF and U+FFFE. U+0000 is left out because the writer refuses
    // it.
    EXPECT_EQ(roundTrip(awkward, plist::Format::Xml), awkward);
    // Keys get the same treatment as string values, so both are tried.
    EXPECT_EQ(roundTrip(Dictionary {{"k\x02", awkward}}, plist::Format::Xml),
              Value(Dictionary {{"k\x02", awkward}}));

    // Counterpart to the refused 600-level file: the same builder at 512 must give exactly the
    // tree built in memory.
    EXPECT_EQ(plist::parse(nestedArraysBinary(512)), nestedArrays(512));
    // Shared arrays within reason are fine: 2^8 leaves.
    const auto shared = plist::parse(doublingArraysBinary(8));
    // 256 leaves are few enough to expand, so sharing an object is not an error in itself; only
    // the size it leads to is.
    ASSERT_TRUE(shared);
    EXPECT_TRUE(shared->isArray());
}
