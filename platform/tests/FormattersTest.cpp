/*
 * Pins down the exact text that number and byte-count formatting produce, including separators,
 * rounding, signs and unit names. Most tests walk a table of cases and compare whole strings, with
 * a trace that tells the failing row apart. Locales are passed by name, so the machine's own
 * settings do not matter, except in the one test that sets the locale variables itself. The
 * byte-count tests build on the number rules: the figure follows the locale, while the unit names
 * stay the same.
 */
#include <pf/ByteCountFormatter.h>
#include <pf/NumberFormatter.h>
#include <pf/testing/ScopedEnvironment.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

using namespace pf;

namespace {

// Separators some locales group with.
const std::string kNarrowNoBreakSpace = "\xE2\x80\xAF";
// Expected strings join these constants with + because a hex escape swallows every hex digit after
// it: "\x99500" would be read as one escape, not as the quote followed by 500.
const std::string kRightQuote = "\xE2\x80\x99";

TEST(NumberFormatterTest, GroupsIntegersAsTheLocaleDoes)
{
    struct Case
    {
        const char *locale;
        std::int64_t value;
        std::string expected;
    };
    const Case cases[] = {
        {"en_US", 1500, "1,500"},
        {"en_US", 999, "999"},
        {"en_US", -1234567, "-1,234,567"},
        {"en_US", 0, "0"},
        {"de_DE", 1500, "1.500"},
        {"fr_FR", 1234567, "1" + kNarrowNoBreakSpace + "234" + kNarrowNoBreakSpace + "567"},
        {"de_CH", 1500, "1" + kRightQuote + "500"},
        // Spanish groups only from five digits on.
        {"es_ES", 1500, "1500"},
        {"es_ES", 15000, "15.000"},
        // Indian English groups by two above the thousands.
        {"en_IN", 1234567, "12,34,567"},
        // POSIX names: codeset and modifier dropped, "C" is English.
        {"de_DE.UTF-8@euro", 1500, "1.500"},
        {"C", 1500, "1,500"},
        {"POSIX", 1500, "1,500"},
        {"en-GB", 1500, "1,500"},
        // A locale without data of its own takes the root data: no grouping.
        {"xx_YY", 1500, "1500"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.value));
        EXPECT_EQ(NumberFormatter(c.locale).stringFromNumber(c.value), c.expected);
    }
}

// The largest unsigned value fits neither a signed 64-bit integer nor, exactly, a double, so a
// detour through either would change its digits. The smallest signed value has no positive
// counterpart in its own type, so its sign cannot be split off by plain negation.
TEST(NumberFormatterTest, WritesEveryDigitOfTheWidestCounters)
{
    const NumberFormatter english("en_US");
    EXPECT_EQ(english.stringFromNumber(std::numeric_limits<std::uint64_t>::max()),
              "18,446,744,073,709,551,615");
    EXPECT_EQ(english.stringFromNumber(std::numeric_limits<std::int64_t>::min()),
              "-9,223,372,036,854,775,808");
    // Narrower unsigned arguments must also find an overload without a cast. Read as a signed
    // 16-bit number, 65535 would come out as -1.
    EXPECT_EQ(english.stringFromNumber(1500u), "1,500");
    EXPECT_EQ(english.stringFromNumber(static_cast<unsigned short>(65535)), "65,535");
}

TEST(NumberFormatterTest, RoundsFractionsToTheSettings)
{
    struct Case
    {
        const char *trace;
        const char *locale;
        int minimum;
        int maximum;
        bool grouping;
        double value;
        std::string expected;
    };
    // 0.25 and 1234.5 are exact in binary, so they are true ties: rounding half to even would give
    // 0.2 and 1,234 instead of 0.3 and 1,235.
    const Case cases[] = {
        {"three digits by default", "en_US", 0, 3, true, 1.23456, "1.235"},
        {"half up", "en_US", 0, 1, true, 0.25, "0.3"},
        {"trailing zeros dropped", "en_US", 0, 2, true, 1.5, "1.5"},
        {"minimum pads", "en_US", 2, 2, true, 1.5, "1.50"},
        {"no fraction", "en_US", 0, 0, true, 1234.5, "1,235"},
        {"decimal comma", "de_DE", 0, 2, true, 1234.5, "1.234,5"},
        {"grouping off", "en_US", 0, 3, false, 1234567.0, "1234567"},
        {"negative", "en_US", 0, 3, true, -0.5, "-0.5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.trace);
        NumberFormatter formatter(c.locale);
        // Each setter may move the other limit. Every row keeps its minimum at or below its
        // maximum, so the second call leaves the first one's value alone.
        formatter.setMaximumFractionDigits(c.maximum);
        formatter.setMinimumFractionDigits(c.minimum);
        formatter.setUsesGroupingSeparator(c.grouping);
        EXPECT_EQ(formatter.stringFromNumber(c.value), c.expected);
    }
}

// The limit set last wins and drags the other along. A minimum of 4 lifts the default maximum of 3
// to 4, a maximum of 1 pulls the minimum down to 1, and a negative maximum counts as 0.
TEST(NumberFormatterTest, KeepsFractionLimitsConsistent)
{
    NumberFormatter formatter("en_US");
    formatter.setMinimumFractionDigits(4);
    EXPECT_EQ(formatter.maximumFractionDigits(), 4);
    formatter.setMaximumFractionDigits(1);
    EXPECT_EQ(formatter.minimumFractionDigits(), 1);
    formatter.setMaximumFractionDigits(-3);
    EXPECT_EQ(formatter.maximumFractionDigits(), 0);
    EXPECT_EQ(formatter.stringFromNumber(2.5), "3");
}

TEST(NumberFormatterTest, TakesTheUsersNumericLocale)
{
    struct Case
    {
        const char *all;
        const char *numeric;
        const char *lang;
        const char *expected;
    };
    // LC_ALL beats LC_NUMERIC, which beats LANG. An empty value counts as not set, so the fourth
    // row falls through to LANG, whose C locale becomes en_US, the same result as with no variable
    // at all.
    const Case cases[] = {
        {nullptr, nullptr, "de_DE.UTF-8", "de_DE"},
        {nullptr, "fr_FR.UTF-8", "de_DE.UTF-8", "fr_FR"},
        {"es_ES.UTF-8", "fr_FR.UTF-8", "de_DE.UTF-8", "es_ES"},
        {"", "", "C.UTF-8", "en_US"},
        {nullptr, nullptr, nullptr, "en_US"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        // The guards need names: an unnamed temporary would be destroyed at the end of its own
        // statement, before the checks below run.
        const pf::testing::ScopedEnvironment all("LC_ALL", c.all);
        const pf::testing::ScopedEnvironment numeric("LC_NUMERIC", c.numeric);
        const pf::testing::ScopedEnvironment lang("LANG", c.lang);
        EXPECT_EQ(NumberFormatter::currentLocaleIdentifier(), c.expected);
        EXPECT_EQ(NumberFormatter().localeIdentifier(), c.expected);
    }
}

// The 64-bit type carries through the products below; 3 * TiB would overflow a 32-bit int.
constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * KiB;
constexpr std::int64_t GiB = 1024 * MiB;
constexpr std::int64_t TiB = 1024 * GiB;

TEST(ByteCountFormatterTest, PicksThe1024BasedUnitAndItsDigits)
{
    struct Case
    {
        std::int64_t count;
        std::string expected;
    };
    // Kilobytes show no fraction digits, megabytes up to one and gigabytes up to two. So 1.25 MB
    // becomes 1.3 MB while 1.25 GB stays, and 1234567890 / 1024^3 = 1.1498 gives 1.15 GB. MiB / 20
    // is cut to 52428, which leaves the sum just under 1.05 MB, so it rounds down to 1 MB.
    const Case cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {1023, "1,023 bytes"},
        {1024, "1 KB"},
        {1025, "1 KB"},
        // Half up at no fraction digits.
        {1536, "2 KB"},
        {2560, "3 KB"},
        {1000 * KiB, "1,000 KB"},
        // Rounds up to 1024 KB: the next unit says it better.
        {MiB - 1, "1 MB"},
        {MiB, "1 MB"},
        {MiB + MiB / 2, "1.5 MB"},
        {MiB + MiB / 4, "1.3 MB"},
        {MiB + MiB / 20, "1 MB"},
        {1234567890, "1.15 GB"},
        {GiB + GiB / 4, "1.25 GB"},
        {3 * TiB, "3 TB"},
        {-5000, "-5 KB"},
        {-1, "-1 byte"},
        {std::numeric_limits<std::int64_t>::max(), "8 EB"},
        {std::numeric_limits<std::int64_t>::min(), "-8 EB"},
    };
    const ByteCountFormatter formatter("en_US");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(formatter.stringFromByteCount(c.count), c.expected);
    }
}

TEST(ByteCountFormatterTest, KeepsToTheAllowedUnits)
{
    struct Case
    {
        const char *trace;
        unsigned units;
        bool nonnumeric;
        std::int64_t count;
        std::string expected;
    };
    using F = ByteCountFormatter;
    // The step to a larger unit is decided after rounding: 1024 * MiB - 1 bytes round to 1,048,576
    // KB, which is a full gigabyte, so the result is 1 GB although megabytes are not allowed. With
    // kilobytes alone there is nothing to step to, and MiB - 1 stays at 1,024 KB. Words replace
    // the figure for a count of zero when they are allowed.
    const Case cases[] = {
        {"zero in kilobytes, as a digit", F::UseKB, false, 0, "0 KB"},
        {"zero in kilobytes, in words", F::UseKB, true, 0, "Zero KB"},
        {"a byte rounds to no kilobytes", F::UseKB, false, 1, "0 KB"},
        {"half a kilobyte rounds up", F::UseKB, false, 512, "1 KB"},
        {"gigabytes stay kilobytes, grouped", F::UseKB, false, 5 * GiB, "5,242,880 KB"},
        {"kilobytes never step up", F::UseKB, false, MiB - 1, "1,024 KB"},
        {"bytes only", F::UseBytes, false, 3 * MiB, "3,145,728 bytes"},
        {"zero without kilobytes takes the smallest unit", F::UseMB | F::UseGB, true, 0, "Zero MB"},
        {"below every unit: the smallest", F::UseMB | F::UseGB, false, 300 * KiB, "0.3 MB"},
        {"gigabytes skip the missing terabytes", F::UseMB | F::UseGB, false, 2 * TiB, "2,048 GB"},
        {"step up skips a unit that is not allowed", F::UseKB | F::UseGB, false, 1024 * MiB - 1,
         "1 GB"},
        {"only unknown bits: every unit", 1u << 20, false, MiB, "1 MB"},
        {"default: every unit", F::UseDefault, false, 0, "0 KB"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.trace);
        // A new formatter for each row keeps one row's units and wording from reaching the next.
        ByteCountFormatter formatter("en_US");
        formatter.setAllowedUnits(c.units);
        formatter.setAllowsNonnumericFormatting(c.nonnumeric);
        EXPECT_EQ(formatter.stringFromByteCount(c.count), c.expected);
    }
}

TEST(ByteCountFormatterTest, WritesTheNumberInTheLocalesStyle)
{
    EXPECT_EQ(ByteCountFormatter("de_DE").stringFromByteCount(MiB + MiB / 2), "1,5 MB");
    EXPECT_EQ(ByteCountFormatter("de_DE").stringFromByteCount(1023), "1.023 bytes");
    // 5 * MiB is 5120 KB. The narrow space groups the digits, while an ordinary space stands
    // before the unit.
    ByteCountFormatter kilobytes("fr_FR");
    kilobytes.setAllowedUnits(ByteCountFormatter::UseKB);
    EXPECT_EQ(kilobytes.stringFromByteCount(5 * MiB), "5" + kNarrowNoBreakSpace + "120 KB");
}

} // namespace
