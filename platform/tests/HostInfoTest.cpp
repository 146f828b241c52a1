/*
 * Checks how a description of the host is put together from system files below a chosen root, and
 * how locale variables turn into locale and language identifiers. File-based tests read either a
 * stored workstation tree or a temporary one they write themselves, so the expected values do not
 * depend on the machine. Kernel values come from the running system even then, so they are only
 * checked for presence or compared with each other. The locale test changes the process
 * environment step by step, and each step builds on the variables set before it.
 */
#include <pf/Files.h>
#include <pf/HostInfo.h>

#include <pf/testing/ScopedEnvironment.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using namespace pf;

namespace {

const std::string kWorkstation = std::string(CORVANE_TEST_DATA_DIR) + "/hostinfo/workstation";

// A fixture root written by the test itself, removed afterwards.
class FixtureRoot
{
public:
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array;
    // afterwards it holds the new directory's name.
    FixtureRoot()
    {
        char pattern[] = "/tmp/pf-hostinfo-XXXXXX";
        m_path = ::mkdtemp(pattern) ? pattern : "/nonexistent";
    }
    // The directory goes away with the object, so declare the fixture before the HostInfo that
    // reads it.
    ~FixtureRoot() { files::removeItem(m_path); }

    // The relative path must start with a slash, since it is appended to the root as it stands.
    // For "/usr/lib/os-release" everything before the last slash is created first, and then the
    // file is written.
    void write(const std::string &relative, const std::string &text) const
    {
        const std::string full = m_path + relative;
        files::createDirectory(full.substr(0, full.rfind('/')));
        files::writeFileAtomically(full, text);
    }
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

using ScopedEnv = pf::testing::ScopedEnvironment;

} // namespace

TEST(HostInfo, ReadsOsReleaseDmiAndCpuFromTheRoot)
{
    const HostInfo info(kWorkstation);
    EXPECT_EQ(info.osName(), "Debian GNU/Linux");
    EXPECT_EQ(info.osVersion(), "12");
    EXPECT_EQ(info.osPrettyName(), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(info.operatingSystemVersion().major, 12);
    // The version is just "12", so the parts it does not name read as 0.
    EXPECT_EQ(info.operatingSystemVersion().minor, 0);
    EXPECT_EQ(info.hardwareVendor(), "LENOVO");
    EXPECT_EQ(info.productName(), "20KHCTO1WW");
    EXPECT_EQ(info.productVersion(), "ThinkPad X1 Carbon 6th");
    EXPECT_EQ(info.hardwareModel(), "LENOVO 20KHCTO1WW ThinkPad X1 Carbon 6th");
    EXPECT_EQ(info.cpuBrand(), "Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz");
    // uname is the running kernel's whatever the root.
    EXPECT_FALSE(info.kernelName().empty());
    EXPECT_FALSE(info.kernelRelease().empty());
    EXPECT_FALSE(info.machine().empty());
}

TEST(HostInfo, OsReleaseQuotingAndFallbacks)
{
    FixtureRoot root;
    // Only the vendor's copy under /usr/lib, with every quoting style.
    root.write("/usr/lib/os-release",
               "# comment line\n"
               "NAME='Example OS'\n"
               "VERSION_ID=22.04.3\n"
               "PRETTY_NAME=\"Example \\\"Quoted\\\" \\$HOME \\\\ OS\"\n"
               "  \n"
               "BROKEN LINE\n");
    root.write("/sys/class/dmi/id/sys_vendor", "QEMU\n");
    root.write("/sys/class/dmi/id/product_name", "QEMU Standard PC (Q35 + ICH9, 2009)\n");
    root.write("/sys/class/dmi/id/product_version", "To Be Filled By O.E.M.\n");
    const HostInfo info(root.path());
    EXPECT_EQ(info.osName(), "Example OS");
    EXPECT_EQ(info.osVersion(), "22.04.3");
    // Inside double quotes the backslash is dropped before a quote, a dollar sign and another
    // backslash. $HOME stays as text and is not expanded.
    EXPECT_EQ(info.osPrettyName(), "Example \"Quoted\" $HOME \\ OS");
    const auto version = info.operatingSystemVersion();
    EXPECT_EQ(version.major, 22);
    // The numeric form drops the leading zero of "04", while osVersion() above keeps the text as
    // written.
    EXPECT_EQ(version.minor, 4);
    EXPECT_EQ(version.patch, 3);
    // The firmware's filler text counts as no value, so it stays out of the hardware model too.
    EXPECT_EQ(info.productVersion(), "");
    // The vendor is not repeated when the product name starts with it.
    EXPECT_EQ(info.hardwareModel(), "QEMU Standard PC (Q35 + ICH9, 2009)");

    // An empty root: everything falls back to uname or stays empty.
    FixtureRoot empty;
    const HostInfo bare(empty.path());
    EXPECT_EQ(bare.osName(), bare.kernelName());
    EXPECT_EQ(bare.osVersion(), bare.kernelRelease());
    EXPECT_EQ(bare.osPrettyName(), bare.kernelName() + " " + bare.kernelRelease());
    EXPECT_EQ(bare.hardwareModel(), "");
    EXPECT_EQ(bare.cpuBrand(), "");
}

TEST(HostInfo, ParsesOsReleaseVariablesInOrder)
{
    const auto variables = HostInfo::parseOsRelease("A=1\nB=\"two words\"\n#C=3\nD=\n");
    // The commented-out C is skipped, but D counts although its value is empty. The size has to be
    // asserted before the elements are indexed.
    ASSERT_EQ(variables.size(), 3u);
    EXPECT_EQ(variables[1], (std::pair<std::string, std::string> {"B", "two words"}));
    EXPECT_EQ(variables[2], (std::pair<std::string, std::string> {"D", ""}));
}

TEST(HostInfo, LocaleIdentifierForms)
{
    // Codeset and modifier are cut off, and a language without a territory stays as it is. "C",
    // "POSIX" and an empty name all become en_US.
    const std::pair<const char *, const char *> cases[] = {
        {"en_US.UTF-8", "en_US"}, {"en_US.UTF-8@euro", "en_US"},
        {"de_DE@euro", "de_DE"},  {"fr_CA.ISO-8859-1", "fr_CA"},
        {"pt_BR", "pt_BR"},       {"ja", "ja"},
        {"C", "en_US"},           {"C.UTF-8", "en_US"},
        {"POSIX", "en_US"},       {"", "en_US"},
    };
    for (const auto &[posix, expected] : cases)
        EXPECT_EQ(HostInfo::localeIdentifierFromPosixLocale(posix), expected) << posix;
}

TEST(HostInfo, LocaleVariablesInOrderOfPrecedence)
{
    // All four variables are cleared first, so settings from the surrounding shell cannot decide a
    // result.
    ScopedEnv all("LC_ALL", nullptr);
    ScopedEnv messages("LC_MESSAGES", nullptr);
    ScopedEnv lang("LANG", nullptr);
    ScopedEnv language("LANGUAGE", nullptr);
    EXPECT_EQ(HostInfo::localeIdentifier(), "en_US");
    EXPECT_EQ(HostInfo::preferredLanguages(), std::vector<std::string> {"en"});

    ::setenv("LANG", "fr_FR.UTF-8", 1);
    EXPECT_EQ(HostInfo::localeIdentifier(), "fr_FR");
    EXPECT_EQ(HostInfo::preferredLanguages(), std::vector<std::string> {"fr"});
    ::setenv("LC_MESSAGES", "de_AT.UTF-8", 1);
    // LANG is still fr_FR here: LC_MESSAGES overrides it, and LC_ALL below overrides both.
    EXPECT_EQ(HostInfo::localeIdentifier(), "de_AT");
    ::setenv("LC_ALL", "es_ES@euro", 1);
    EXPECT_EQ(HostInfo::localeIdentifier(), "es_ES");

    ::setenv("LANGUAGE", "pt_BR:de::en_GB.UTF-8", 1);
    // The list keeps its order, skips the empty entry between the two colons, drops the codeset
    // and writes hyphens for underscores. The es_ES from LC_ALL is not added to it.
    EXPECT_EQ(HostInfo::preferredLanguages(), (std::vector<std::string> {"pt-BR", "de", "en-GB"}));
    // Under the C locale LANGUAGE is ignored.
    ::setenv("LC_ALL", "C.UTF-8", 1);
    EXPECT_EQ(HostInfo::preferredLanguages(), std::vector<std::string> {"en"});
}

TEST(HostInfo, RunningSystemIsDescribed)
{
    const HostInfo &info = HostInfo::current();
    EXPECT_FALSE(info.osName().empty());
    EXPECT_FALSE(info.osVersion().empty());
    EXPECT_FALSE(info.machine().empty());
    EXPECT_FALSE(HostInfo::hostName().empty());
    // Equal addresses show that repeated calls hand out one shared object.
    EXPECT_EQ(&info, &HostInfo::current());
}
