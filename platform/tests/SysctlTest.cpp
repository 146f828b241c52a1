/*
 * Checks the lookup of system values by sysctl-style names, where the answers come from Linux
 * files below a root directory. Two tests point the object at fixture directories, one with
 * ordinary contents and one with damaged or missing ones, so their answers do not depend on the
 * machine. A table test covers the conversion from raw bytes to text on its own. The last test
 * uses the default root and compares the answers with uname and sysconf.
 */
#include <pf/SystemControl.h>

#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <optional>
#include <string>

using pf::SystemControl;
using Text = std::optional<std::string>;

namespace {

std::string fixtureRoot(const std::string &name)
{
    return std::string(CORVANE_TEST_DATA_DIR) + "/sysctl/" + name;
}

} // namespace

TEST(SystemControl, AnswersTheNamesFromTheirLinuxSources)
{
    const SystemControl control(fixtureRoot("laptop"));
    struct Case
    {
        const char *name;
        Text expected;
    };
    // Names must match exactly: a trailing dot gives no value. hw.memsize has no text value
    // either.
    const Case cases[] = {
        {"hw.model", "LENOVO 20KH006HGE"},
        {"kern.osversion", "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)"},
        {"kern.osrelease", "6.1.0-18-amd64"},
        {"kern.ostype", "Linux"},
        {"kern.hostname", "workstation"},
        {"machdep.cpu.brand_string", "Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz"},
        {"hw.memsize", std::nullopt},
        {"kern.osversion.", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(control.textValue(c.name), c.expected) << c.name;
}

TEST(SystemControl, OddSourcesGiveNoValueOrStopAtTheirBytes)
{
    const SystemControl control(fixtureRoot("odd"));
    // Bytes after a NUL are not part of the value.
    EXPECT_EQ(control.textValue("kern.osversion"), "#7 SMP");
    // Not UTF-8, an empty file, firmware placeholders, no cpuinfo at all.
    EXPECT_EQ(control.textValue("kern.osrelease"), std::nullopt);
    EXPECT_EQ(control.textValue("kern.hostname"), std::nullopt);
    EXPECT_EQ(control.textValue("hw.model"), std::nullopt);
    EXPECT_EQ(control.textValue("machdep.cpu.brand_string"), std::nullopt);
    // A file without a final line feed or NUL ends where its bytes end.
    EXPECT_EQ(control.textValue("kern.ostype"), "Linux");
}

TEST(SystemControl, TextFromBytesTable)
{
    struct Case
    {
        std::string bytes;
        Text expected;
    };
    // One line feed or NUL ends the value, so "abc\n\n" keeps its first line feed. No bytes at all
    // give no value, but a lone terminator gives an empty text. In "abc\0\xff" the invalid byte
    // comes after the NUL and does not spoil the result. Inputs with a NUL pass their length,
    // since the constructor would otherwise stop at it.
    const Case cases[] = {
        {std::string(), std::nullopt},
        {std::string("\n"), ""},
        {std::string("\0", 1), ""},
        {std::string("abc"), "abc"},
        {std::string("abc\n\n"), "abc\n"},
        {std::string("abc\0\xff", 5), "abc"},
        {std::string("\xc3"), std::nullopt}, // cut inside a character
        {std::string("Caf\xc3\xa9\n"), "Caf\xc3\xa9"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SystemControl::textFromBytes(c.bytes), c.expected)
            << testing::PrintToString(c.bytes);
}

TEST(SystemControl, RunningSystemMatchesUname)
{
    utsname names {};
    ASSERT_EQ(uname(&names), 0);
    const SystemControl control;
    EXPECT_EQ(control.textValue("kern.osrelease"), std::string(names.release));
    EXPECT_EQ(control.textValue("kern.osversion"), std::string(names.version));
    EXPECT_EQ(control.textValue("hw.machine"), std::string(names.machine));
    for (const std::string &name : SystemControl::textNames()) {
        // A machine may lack some of the sources, so a missing value is accepted here; a present
        // one must have lost its line feed.
        if (const auto value = control.textValue(name)) {
            EXPECT_EQ(value->find('\n'), std::string::npos) << name;
        }
    }
    EXPECT_EQ(control.integerValue("hw.pagesize"), sysconf(_SC_PAGESIZE));
    // value_or(0) turns a missing count into a failure of this check.
    EXPECT_GE(control.integerValue("hw.ncpu").value_or(0), 1);
    // A name with a text value gives no integer.
    EXPECT_EQ(control.integerValue("kern.osrelease"), std::nullopt);
}
