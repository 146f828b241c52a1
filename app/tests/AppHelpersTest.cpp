/*
 * Checks the helpers that turn values into names and display texts, and those that decide what
 * typed text a command line tool may receive. Most tests walk a table of inputs and expected
 * results, with SCOPED_TRACE naming the row that failed. The tests share no state and need no
 * program set up.
 */
#include <Corvane/AppHelpers.h>
#include <Corvane/TabID.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(TabIDTest, RawValuesAndActivityTypesFollowTabOrder)
{
    struct Row
    {
        TabID tab;
        const char *raw;
        const char *activityType;
    };
    const Row rows[] = {
        {TabID::NetworkInfo, "NetworkInfo", "net.brantwell.viewing.network-info"},
        {TabID::Ping, "Ping", "net.brantwell.viewing.ping"},
        {TabID::GeoIP, "GeoIP", "net.brantwell.viewing.geoip"},
        {TabID::Whois, "Whois", "net.brantwell.viewing.whois"},
        {TabID::NSLookup, "NSLookup", "net.brantwell.viewing.nslookup"},
        {TabID::Dig, "Dig", "net.brantwell.viewing.dig"},
        {TabID::LANScanner, "LANScanner", "net.brantwell.viewing.lan-scanner"},
    };
    // The loop uses one index for both lists, so a length mismatch has to stop the test before
    // AllTabIDs is read past its end.
    ASSERT_EQ(std::size(rows), AllTabIDs.size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].raw);
        // The rows stand in the order of AllTabIDs, so a reordered tab fails here even when its
        // texts are right.
        EXPECT_EQ(AllTabIDs[i], rows[i].tab);
        EXPECT_EQ(rawValue(rows[i].tab), rows[i].raw);
        EXPECT_EQ(activityType(rows[i].tab), rows[i].activityType);
        EXPECT_EQ(tabIDFromRawValue(rows[i].raw), rows[i].tab);
        EXPECT_EQ(tabIDForActivityType(rows[i].activityType), rows[i].tab);
    }
    // Raw values match by exact case, and an unknown or empty activity type gives no tab rather
    // than a default one.
    EXPECT_EQ(tabIDFromRawValue("networkinfo"), std::nullopt);
    EXPECT_EQ(tabIDForActivityType("net.brantwell.viewing.traceroute"), std::nullopt);
    EXPECT_EQ(tabIDForActivityType(""), std::nullopt);
}

TEST(AppHelpersTest, TextsForMissingValuesAndBooleans)
{
    EXPECT_EQ(placeholderIfMissing(std::nullopt), "---");
    // An empty string counts as a present value and stays empty; the dashes are for nullopt.
    EXPECT_EQ(placeholderIfMissing(std::string()), "");
    EXPECT_EQ(placeholderIfMissing(std::string("en0")), "en0");
    EXPECT_EQ(yesNoText(std::nullopt), "---");
    EXPECT_EQ(yesNoText(true), "YES");
    EXPECT_EQ(yesNoText(false), "NO");
}

TEST(AppHelpersTest, ByteCountsUpToOneKilobyteReadAsZero)
{
    struct Row
    {
        std::int64_t count;
        const char *text;
    };
    // The unit steps are 1024: 1572864 is 1.5 * 1024 * 1024 and reads "1.5 MB". 1024 itself still
    // reads as zero, 1025 is the first count that reads "1 KB", and a negative count reads as zero
    // too.
    const Row rows[] = {
        {0, "0 KB"},    {1, "0 KB"},       {1024, "0 KB"},      {-5000, "0 KB"},
        {1025, "1 KB"}, {1048576, "1 MB"}, {1572864, "1.5 MB"}, {1073741824, "1 GB"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.count);
        EXPECT_EQ(byteCountText(row.count), row.text);
    }
}

TEST(AppHelpersTest, TextsThatToolsWouldTakeAsMoreThanOneNameAreRefused)
{
    struct Row
    {
        const char *text;
        // In the reason given; nullptr when the text is passed on.
        const char *reason;
    };
    // The hyphen matters at the very start alone, so "a-b.example" and " -h" pass. "-h\nx" breaks
    // two rules and reports the line break, so that check takes precedence over the hyphen.
    const Row rows[] = {
        {"-hserver.example", "\"-\""},
        {"-", "\"-\""},
        {"--help", "\"-\""},
        {"example.com", nullptr},
        {"a-b.example", nullptr},
        {" -h", nullptr},
        {"", nullptr},
        {"192.0.2.1", nullptr},
        {"Zoë.example", nullptr},
        {"example.com\r\nhelp", "line break"},
        {"example.com\n", "line break"},
        {"a\tb", "control character"},
        {"a\x7f", "control character"},
        {"-h\nx", "line break"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        const auto refusal = lookupTextRefusal(row.text);
        EXPECT_EQ(refusal.has_value(), row.reason != nullptr);
        // When just one side has a reason, the line above has already failed; this keeps an empty
        // optional or a null pointer from being used.
        if (refusal && row.reason) {
            EXPECT_NE(refusal->find(row.reason), std::string::npos) << *refusal;
        }
    }
}

TEST(AppHelpersTest, ToolsGetTypedNamesInTheFormEveryScreenLooksUp)
{
    struct Row
    {
        std::string text;
        // What the tool gets; nullopt for a refusal, with this in the reason.
        std::optional<std::string> argument;
        // Has to be set in each row without an argument, since the search in the refusal below
        // cannot take a null pointer.
        const char *reason = nullptr;
    };
    const Row rows[] = {
        {"b\u00fccher.example", "xn--bcher-kva.example"},
        {"B\u00dcCHER.example.", "xn--bcher-kva.example."},
        {"\u00d6BB.example", "xn--bb-eka.example"},
        {"\u4f8b\u3048\u3002\u30c6\u30b9\u30c8", "xn--r8jz45g.xn--zckzah"},
        {"  b\u00fccher.example ", "xn--bcher-kva.example"},
        {"  plain.example  ", "plain.example"},
        {"\u00a0plain.example\u3000", "plain.example"},
        {"Plain.Example", "Plain.Example"},
        {"fe80::1%lo", "fe80::1%lo"},
        // The tools say themselves what is wrong with an ASCII name.
        {"a..b", "a..b"},
        {std::string(64, 'a') + ".example", std::string(64, 'a') + ".example"},
        {"   ", "   "},
        {"b\u00fccher..example", std::nullopt, "is not a host name"},
        {std::string(64, 'a') + "\u00fc.example", std::nullopt, "is not a host name"},
        // Free text for whois: no label of it is converted.
        {" M\u00fcller GmbH ", "M\u00fcller GmbH"},
        {"b\u00fccher example", "b\u00fccher example"},
        {" -h", std::nullopt, "\"-\""},
        {"\uff0dh.example", std::nullopt, ""},
        {"b\u00fccher.example\n-h", std::nullopt, "line break"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        std::string refusal;
        const auto argument = lookupToolArgument(row.text, "-", refusal);
        if (row.argument) {
            EXPECT_EQ(argument, row.argument) << refusal;
            continue;
        }
        EXPECT_FALSE(argument) << *argument;
        EXPECT_NE(refusal.find(row.reason), std::string::npos) << refusal;
    }
    // dig reads a leading "@" as its server, in full width too.
    std::string refusal;
    // The second argument lists the leading characters to refuse. The reason quotes the plain "@",
    // not the full width one that was typed.
    EXPECT_FALSE(lookupToolArgument("\uff20server.example", "-+@%", refusal));
    EXPECT_NE(refusal.find("\"@\""), std::string::npos) << refusal;
}

} // namespace
