/*
 * Compares the texts SystemInfo gives for the machine and the program with fixed tables and with
 * what uname() reports. The version formatter is checked on made-up releases first, then the live
 * value must equal its result for the real ones. Program identity comes from a dictionary handed
 * over through a static setter, so it outlasts a test; the tests that set it end with an empty one
 * in place.
 */
#include <Kestrane/SystemInfo.h>

#include <gtest/gtest.h>

#include <sys/utsname.h>

TEST(SystemInfo, OsVersionNamesTheRunningSystemWithThreeNumbers)
{
    struct Case
    {
        const char *name;
        const char *release;
        const char *expected;
    };
    const Case cases[] = {
        {"Linux", "6.1.0-18-amd64", "Linux 6.1.0"}, {"Linux", "6.18.44-fc-v1607", "Linux 6.18.44"},
        {"Linux", "5.10", "Linux 5.10.0"},          {"Linux", "6.1-rc3", "Linux 6.1.0"},
        {"Linux", "4.19.0.1", "Linux 4.19.0"},      {"Linux", "", "Linux 0.0.0"},
        {"Linux", "weird", "Linux 0.0.0"},          {"", "6.1.0", "Linux 6.1.0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SystemInfo::formatOsVersion(c.name, c.release), c.expected) << c.release;

    utsname names {};
    // A failed call would leave nothing to compare with, so the test stops here.
    ASSERT_EQ(uname(&names), 0);
    EXPECT_EQ(SystemInfo::osVersion(), SystemInfo::formatOsVersion(names.sysname, names.release));
}

TEST(SystemInfo, SystemControlValuesOfTheRunningSystem)
{
    utsname names {};
    ASSERT_EQ(uname(&names), 0);
    EXPECT_EQ(SystemInfo::_getSysctlByName("kern.osversion"), std::string(names.version));
    EXPECT_EQ(SystemInfo::_getSysctlByName("kern.osrelease"), std::string(names.release));
    // An unknown name gives no value, which callers can tell from an empty text.
    EXPECT_EQ(SystemInfo::_getSysctlByName("no.such.name"), std::nullopt);
    // Machines without DMI tables (most virtual ones) have no model.
    EXPECT_EQ(SystemInfo::deviceModel(),
              SystemInfo::_getSysctlByName("hw.model").value_or("Unknown"));
    EXPECT_FALSE(SystemInfo::deviceModel().empty());
}

TEST(SystemInfo, ProgramIdentityFromItsInformationDictionary)
{
    struct Case
    {
        const char *what;
        pf::Dictionary info;
        const char *identifier;
        const char *version;
    };
    // The version needs both of its parts: 2.4 without a build number gives Unknown, not 2.4.
    // Numbers are not turned into text, so an identifier of 7 counts as missing.
    const Case cases[] = {
        {"nothing handed over", {}, "Unknown", "Unknown"},
        {"complete",
         {{"CFBundleIdentifier", "net.example.corvane"},
          {"CFBundleShortVersionString", "2.4"},
          {"CFBundleVersion", "311"}},
         "net.example.corvane",
         "2.4 (311)"},
        {"build number missing",
         {{"CFBundleIdentifier", "net.example.tidewatch"}, {"CFBundleShortVersionString", "2.4"}},
         "net.example.tidewatch",
         "Unknown"},
        {"short version missing", {{"CFBundleVersion", "311"}}, "Unknown", "Unknown"},
        {"values that are not texts",
         {{"CFBundleIdentifier", 7}, {"CFBundleShortVersionString", 2.4}, {"CFBundleVersion", 311}},
         "Unknown",
         "Unknown"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SystemInfo::setMainBundleInfoDictionary(c.info);
        EXPECT_EQ(SystemInfo::appIdentifier(), c.identifier);
        EXPECT_EQ(SystemInfo::appVersion(), c.version);
    }
    SystemInfo::setMainBundleInfoDictionary({});
}

TEST(SystemInfo, DescriptionIsFourLinesInOrder)
{
    SystemInfo::setMainBundleInfoDictionary({{"CFBundleIdentifier", "net.example.corvane"},
                                             {"CFBundleShortVersionString", "2.4"},
                                             {"CFBundleVersion", "311"}});
    EXPECT_EQ(SystemInfo::systemDescription(),
              "DEVICE: " + SystemInfo::deviceModel() + "\nOS: " + SystemInfo::osVersion()
                  + "\nAPP: net.example.corvane\nVERSION: 2.4 (311)");
    // Without a dictionary the last two lines stay and read Unknown.
    SystemInfo::setMainBundleInfoDictionary({});
    const std::string description = SystemInfo::systemDescription();
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // test.
    EXPECT_EQ(description.rfind("DEVICE: ", 0), 0u);
    EXPECT_NE(description.find("\nOS: Linux "), std::string::npos);
    EXPECT_NE(description.find("\nAPP: Unknown\nVERSION: Unknown"), std::string::npos);
    EXPECT_NE(description.back(), '\n');
}
