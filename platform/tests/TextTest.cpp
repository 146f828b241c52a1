/*
 * Checks text conversion in three areas: decoding and encoding between bytes and UTF-8 strings,
 * transforms that spell text in ASCII, and the lookup of localized strings. Conversions report
 * failure as an empty optional, so a bad input is told apart from an empty text. The lookup tests
 * write string tables to a temporary directory, register it with LocalizedStrings and change the
 * locale variables to steer which table answers. That directory is process-wide state, so the
 * fixture resets it after the test.
 */
#include <pf/Files.h>
#include <pf/LocalizedStrings.h>
#include <pf/PropertyList.h>
#include <pf/StringEncoding.h>
#include <pf/StringTransform.h>
#include <pf/testing/ScopedEnvironment.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace pf;

namespace {

// Takes a string_view, so a literal ends at its first NUL. Inputs that contain a zero byte are
// therefore written as Data lists.
Data bytes(std::string_view text)
{
    return dataFromString(text);
}

TEST(StringEncodingTest, DecodesOrRefusesEachEncoding)
{
    struct Case
    {
        const char *trace;
        Data input;
        unsigned long encoding;
        std::optional<std::string> expected;
    };
    // Byte-order marks are treated differently: UTF-8 keeps the mark as text, while in UTF-16 FF
    // FE selects little-endian and is dropped. Without a mark, 00 68 reads as big-endian "h". In
    // the surrogate row, 00 D8 is the unit D800, and the "a" after it cannot complete the pair.
    // Empty input decodes to an empty string, not to a failure.
    const Case cases[] = {
        {"utf-8", bytes("gr\xC3\xBC\xC3\x9F"), UTF8StringEncoding, "gr\xC3\xBC\xC3\x9F"},
        {"truncated utf-8", bytes("gr\xC3"), UTF8StringEncoding, std::nullopt},
        {"lone continuation byte", bytes("a\x80z"), UTF8StringEncoding, std::nullopt},
        {"utf-8 byte-order mark is kept", bytes("\xEF\xBB\xBF{}"), UTF8StringEncoding,
         "\xEF\xBB\xBF{}"},
        {"utf-8 NUL is a character", Data {'a', 0, 'b'}, UTF8StringEncoding,
         std::string("a\0b", 3)},
        {"utf-8 encoded surrogate", bytes("\xED\xA0\x80"), UTF8StringEncoding, std::nullopt},
        {"utf-8 overlong slash", bytes("\xC0\xAF"), UTF8StringEncoding, std::nullopt},
        {"utf-8 beyond U+10FFFF", bytes("\xF4\x90\x80\x80"), UTF8StringEncoding, std::nullopt},
        {"utf-8 four-byte character", bytes("\xF0\x9F\x93\xA1"), UTF8StringEncoding,
         "\xF0\x9F\x93\xA1"},
        {"ascii", bytes("plain"), ASCIIStringEncoding, "plain"},
        {"latin-1 umlaut", bytes("gr\xFC\xDF"), ISOLatin1StringEncoding, "gr\xC3\xBC\xC3\x9F"},
        {"ascii refuses high bytes", bytes("caf\xE9"), ASCIIStringEncoding, std::nullopt},
        {"windows-1252 euro", bytes("\x80"), WindowsCP1252StringEncoding, "\xE2\x82\xAC"},
        {"utf-16 with little-endian mark", Data {0xFF, 0xFE, 'h', 0, 'i', 0}, UnicodeStringEncoding,
         "hi"},
        {"utf-16 without mark is big-endian", Data {0, 'h', 0, 'i'}, UnicodeStringEncoding, "hi"},
        {"utf-16le lone surrogate", Data {0x00, 0xD8, 'a', 0}, UTF16LittleEndianStringEncoding,
         std::nullopt},
        {"unknown number", bytes("x"), 9999, std::nullopt},
        {"empty", Data {}, UTF8StringEncoding, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.trace);
        EXPECT_EQ(encoding::decode(c.input, c.encoding), c.expected);
    }
}

TEST(StringEncodingTest, EncodesAndRefusesUnmappableCharacters)
{
    EXPECT_EQ(encoding::encode("a b", UTF8StringEncoding), bytes("a b"));
    EXPECT_EQ(encoding::encode("gr\xC3\xBC\xC3\x9F", ISOLatin1StringEncoding), bytes("gr\xFC\xDF"));
    // The euro sign has no place in Latin-1, although Windows-1252 has it at 0x80. The conversion
    // fails as a whole and puts in no substitute.
    EXPECT_EQ(encoding::encode("\xE2\x82\xAC", ISOLatin1StringEncoding), std::nullopt);
    EXPECT_EQ(encoding::encode("caf\xC3\xA9", ASCIIStringEncoding), std::nullopt);
    // The source must itself be valid UTF-8, even when the target is UTF-8 and nothing would need
    // converting.
    EXPECT_EQ(encoding::encode("bad \xC3", UTF8StringEncoding), std::nullopt);
}

TEST(StringEncodingTest, NamesCharsetsByTheirAliases)
{
    EXPECT_EQ(encoding::encodingForIANACharsetName("utf-8"), UTF8StringEncoding);
    EXPECT_EQ(encoding::encodingForIANACharsetName("UTF8"), UTF8StringEncoding);
    EXPECT_EQ(encoding::encodingForIANACharsetName("iso-8859-1"), ISOLatin1StringEncoding);
    EXPECT_EQ(encoding::encodingForIANACharsetName("latin1"), ISOLatin1StringEncoding);
    EXPECT_EQ(encoding::encodingForIANACharsetName("windows-1252"), WindowsCP1252StringEncoding);
    EXPECT_EQ(encoding::encodingForIANACharsetName("us-ascii"), ASCIIStringEncoding);
    EXPECT_EQ(encoding::encodingForIANACharsetName("no-such-charset"), std::nullopt);
    EXPECT_EQ(encoding::encodingForIANACharsetName(""), std::nullopt);
}

TEST(StringTransformTest, SpellsTextInAscii)
{
    // The steps run from left to right: other scripts to Latin, Latin letters to ASCII, then
    // removal of what is still not ASCII. The removal must come last, or Cyrillic and accented
    // letters would be lost before they were spelled out.
    constexpr const char *kAscii = "Any-Latin; Latin-ASCII; [:^ASCII:] Remove";
    EXPECT_EQ(str::applyTransform("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", kAscii),
              "Privet");
    EXPECT_EQ(str::applyTransform("Caf\xC3\xA9 \xC3\x9F", kAscii), "Cafe ss");
    // A symbol with no Latin spelling is removed.
    EXPECT_EQ(str::applyTransform("a\xE2\x98\x83z", kAscii), "az");
    EXPECT_EQ(str::applyTransform("text", "No-Such-Transform"), std::nullopt);
    EXPECT_TRUE(str::isAscii("plain/1.0"));
    EXPECT_FALSE(str::isAscii("caf\xC3\xA9"));
}

class LocalizedStringsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/localized-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_directory = pattern;
        writeTable("de.lproj", Dictionary {{"Hello", "Hallo"}});
        // "Bye" exists here but not in the German table, which lets the test see a single key fall
        // through to Base.
        writeTable("Base.lproj", Dictionary {{"Hello", "Hello (base)"}, {"Bye", "Bye (base)"}});
    }
    void TearDown() override
    {
        // Undone first, so that the setting does not outlive the directory it points to or leak
        // into later tests.
        LocalizedStrings::setResourceDirectory({});
        files::removeItem(m_directory);
    }
    void writeTable(const std::string &folder, const Dictionary &entries)
    {
        // The file functions return a value that is true on failure, hence ASSERT_FALSE.
        ASSERT_FALSE(files::createDirectory(m_directory + "/" + folder));
        const std::optional<Data> content = plist::serialize(Value(entries), plist::Format::Xml);
        ASSERT_TRUE(content);
        ASSERT_FALSE(
            files::writeFileAtomically(m_directory + "/" + folder + "/Texts.strings", *content));
    }

    std::string m_directory;
};

TEST_F(LocalizedStringsTest, FollowsThePreferredLanguagesThenBase)
{
    // There is no de_AT table, so the region must be dropped to reach de.lproj. The three other
    // variables are overridden as well, because by the usual locale rules they outrank LANG and
    // could bring in the language of the machine running the test.
    pf::testing::ScopedEnvironment lang("LANG", "de_AT.UTF-8");
    pf::testing::ScopedEnvironment all("LC_ALL", nullptr);
    pf::testing::ScopedEnvironment messages("LC_MESSAGES", nullptr);
    pf::testing::ScopedEnvironment language("LANGUAGE", nullptr);

    // No resource directory: the fallback, or the key for an empty fallback.
    EXPECT_EQ(LocalizedStrings::localizedString("Hello", "", "Texts"), "Hello");
    EXPECT_EQ(LocalizedStrings::localizedString("Hello", "Hi", "Texts"), "Hi");

    LocalizedStrings::setResourceDirectory(m_directory);
    EXPECT_EQ(LocalizedStrings::localizedString("Hello", "", "Texts"), "Hallo");
    EXPECT_EQ(LocalizedStrings::localizedString("Bye", "", "Texts"), "Bye (base)");
    EXPECT_EQ(LocalizedStrings::localizedString("Missing", "", "Texts"), "Missing");
    // A table that does not exist behaves like a missing key: the key itself comes back.
    EXPECT_EQ(LocalizedStrings::localizedString("Hello", "", "OtherTable"), "Hello");

    // Changes LANG after lookups have already been made, so the language must be worked out anew
    // and not remembered. There is no French table, so "Hello" now comes from Base. Being declared
    // later, this object is destroyed before the first LANG override.
    pf::testing::ScopedEnvironment french("LANG", "fr_FR.UTF-8");
    EXPECT_EQ(LocalizedStrings::localizedString("Hello", "", "Texts"), "Hello (base)");
}

} // namespace
