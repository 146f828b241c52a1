// The SDK log, host lines and the small helpers of the crash kit.

#include "FaultlineTestContext.h"

#include "Faultline/FLTApplication.h"
#include "Faultline/FLTFile.h"
#include "Faultline/FLTHost.h"
#include "Faultline/FLTSDKLog.h"
#include "Faultline/FLTUtilities.h"

#include "pf/SystemControl.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <climits>
#include <cstdarg>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

// Checks the SDK log's formatter and writer, the host record lines, and helpers for hex,
// identifiers, symbol lookup and activities. The formatter cases pass printf-style arguments
// through formatV into a fixed buffer and compare the text. The log and host tests create a
// FaultlineTestContext first, act, and then read back what was written under it. Some of the state
// belongs to the process and not to a test, such as the frame-trace mute and the termination
// counts, so a test that changes it puts it back before it ends.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The same without the compiler's format check, for texts it would refuse.
std::string formatUnchecked(const char *fmt, ...);

// Builds the string from the returned length, not from the terminator, so a wrong length shows up
// as a wrong text. Expected texts must stay below 256 characters or they are cut.
std::string formatV(const char *fmt, va_list arguments)
{
    char buffer[256];
    const unsigned long length = FLTSDKLogFormat(buffer, sizeof buffer, fmt, arguments);
    return std::string(buffer, length);
}

std::string formatUnchecked(const char *fmt, ...)
{
    va_list arguments;
    va_start(arguments, fmt);
    std::string text = formatV(fmt, arguments);
    va_end(arguments);
    return text;
}

std::string format(const char *fmt, ...)
{
    va_list arguments;
    va_start(arguments, fmt);
    std::string text = formatV(fmt, arguments);
    va_end(arguments);
    return text;
}

TEST(SDKLogFormat, Conversions)
{
    struct Case
    {
        std::string got;
        const char *want;
    };
    const signed char minusOne = -1;
    // Being volatile, the pointer has to be read at run time, so the compiler cannot see that a
    // null goes to %s and warn about it.
    const char *volatile null = nullptr;
    // Chosen for the edges: INT_MIN and LLONG_MIN have no positive counterpart in their own type,
    // and the 2 in %02x is a least width, so 7 is padded to "07" while 0x1ff keeps its three
    // digits.
    const Case cases[] = {
        {format("%d", -5), "-5"},
        {format("%d", INT_MIN), "-2147483648"},
        {format("%u", 4294967295u), "4294967295"},
        {format("%x", 255), "ff"},
        {format("%02x", 7), "07"},
        {format("%02x", 0x1ff), "1ff"},
        {format("%p", reinterpret_cast<void *>(4096)), "0x1000"},
        {format("%s", null), "(null)"},
        {format("%c%c", 'o', 'k'), "ok"},
        {format("%%d"), "%d"},
        {format("%hhd %hhu", minusOne, static_cast<unsigned char>(255)), "-1 255"},
        {format("%hd", static_cast<short>(-300)), "-300"},
        {format("%ld %lu", -1L, ULONG_MAX), "-1 18446744073709551615"},
        {format("%lld %llx", LLONG_MIN, 0xdeadbeefcafeULL), "-9223372036854775808 deadbeefcafe"},
        {format("%zu %zd %zx", SIZE_MAX, static_cast<ssize_t>(-2), size_t {4096}),
         "18446744073709551615 -2 1000"},
        // Arguments after a wide one are still in place.
        {format("%llu then %d and %s", 1ULL << 40, 3, "x"), "1099511627776 then 3 and x"},
    };
    // Comparing a std::string with a C string compares their text, not pointers.
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want);
    // Not handled: written as they stand, no argument taken.
    EXPECT_EQ(formatUnchecked("a %f b %q"), "a %f b %q");
}

TEST(SDKLogFormat, LongLinesAreCut)
{
    char buffer[8];
    // An empty list is enough because the format has no conversion that would read from it.
    va_list none {};
    // Seven characters and the terminator fill the eight bytes. The result is the count written,
    // unlike snprintf, which would report the full ten.
    EXPECT_EQ(FLTSDKLogFormat(buffer, sizeof buffer, "0123456789", none), 7u);
    EXPECT_STREQ(buffer, "0123456");
}

TEST(SDKLog, LevelsPlaceAndOneLinePerCall)
{
    // Has to come before the context is made. Were this line kept, the count of three lines below
    // would be off.
    FLTSDKLogWarn("dropped before the context exists");
    FaultlineTestContext report;
    FLTSDKLogDebug("debug %d", 1);
    // Set after the debug line, so that one passes while the info line that follows is held back.
    report.setMinimumLogLevel(FLTSDKLogLevelWarn);
    FLTSDKLogInfo("info is below the level");
    FLTSDKLogWarn("warn %s", "text");
    FLTSDKLogError("error %p", reinterpret_cast<void *>(0x1000));
    const std::string log = report.sdkLog();
    // Level word, routine and line in brackets, then the text: one line each.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"DEBUG [TestBody:", "] debug 1"},
        {"WARN  [TestBody:", "] warn text"},
        {"ERROR [TestBody:", "] error 0x1000"},
    };
    std::vector<std::string> lines;
    // Cuts the log at its newlines. A last line without one fails here instead of being accepted
    // half written.
    for (size_t at = 0; at < log.size();) {
        const size_t end = log.find('\n', at);
        ASSERT_NE(end, std::string::npos) << log;
        lines.push_back(log.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), expected.size()) << log;
    for (size_t i = 0; i < lines.size(); ++i) {
        // rfind with position 0 looks only at the start, so this asks whether the line begins with
        // the prefix.
        EXPECT_EQ(lines[i].rfind(expected[i].first, 0), 0u) << lines[i];
        const size_t close = lines[i].find(']');
        ASSERT_NE(close, std::string::npos);
        EXPECT_EQ(lines[i].substr(close), expected[i].second) << lines[i];
        // What lies between the prefix and the bracket: for "DEBUG [TestBody:42] debug 1" that is
        // "42", which must be digits only.
        const std::string number
            = lines[i].substr(expected[i].first.size(), close - expected[i].first.size());
        EXPECT_FALSE(number.empty());
        EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << lines[i];
    }
}

// The unwinder's per-frame trace is written like any line, except while a
// crash is recorded: then only the plain lines remain.
TEST(SDKLog, FrameTraceIsLeftOutWhileMuted)
{
    FaultlineTestContext report;
    FLTSDKLogTraceWarn("trace %d", 1);
    FLTSDKLogTraceDebug("trace %d", 2);
    FLTSDKLogMuteFrameTrace(true);
    FLTSDKLogTraceWarn("trace %d", 3);
    FLTSDKLogTraceDebug("trace %d", 4);
    FLTSDKLogWarn("plain %d", 5);
    // Lifted again both to show that tracing resumes and so that later tests in the same process
    // are not muted.
    FLTSDKLogMuteFrameTrace(false);
    FLTSDKLogTraceWarn("trace %d", 6);
    const std::string log = report.sdkLog();
    for (const char *kept : {"WARN  [TestBody:", "] trace 1\n", "DEBUG [TestBody:", "] trace 2\n",
                             "] plain 5\n", "] trace 6\n"})
        EXPECT_NE(log.find(kept), std::string::npos) << kept << "\n" << log;
    for (const char *dropped : {"trace 3", "trace 4"})
        EXPECT_EQ(log.find(dropped), std::string::npos) << dropped << "\n" << log;
}

TEST(Host, InfoAndStorageLines)
{
    FaultlineTestContext report;
    ASSERT_NE(report.context()->host.documentsPath, nullptr);
    EXPECT_GT(report.context()->host.pageSize, 0u);
    EXPECT_EQ(FLTHostGetOSVersionNumber(), 0u);
    const std::string path = report.path("host.clsrecord");
    FLTFile file;
    ASSERT_TRUE(FLTFileInitWithPath(&file, path.c_str(), false));
    EXPECT_TRUE(FLTHostRecordInfo(&file));
    FLTHostRecordStorage(&file);
    // Closed before the file is read back, so that both lines are complete on disk.
    FLTFileClose(&file);
    const auto lines = FLTFileReadSections(path.c_str(), false);
    ASSERT_TRUE(lines);
    // One line for each record call, in the order of the calls: host first, then storage.
    ASSERT_EQ(lines->size(), 2u);
    const nlohmann::json &host = (*lines)[0]["host"];
    std::vector<std::string> keys;
    for (const auto &item : host.items())
        keys.push_back(item.key());
    // nlohmann sorts keys; the file keeps the written order.
    const std::string text = readWholeFile(path);
    EXPECT_LT(text.find("\"model\""), text.find("\"machine\""));
    EXPECT_LT(text.find("\"os_display_version\""), text.find("\"platform\":\"mac\""));
    EXPECT_EQ(keys.size(), 7u);
    // The values the system-control names give, capped as records keep them.
    for (const auto &[key, name] :
         {std::pair {"machine", "hw.machine"}, std::pair {"cpu", "machdep.cpu.brand_string"}}) {
        SCOPED_TRACE(key);
        // Asks the system anew and applies the record's rules by hand: at most 127 characters, and
        // "(failed)" where the name has no value.
        const auto value = pf::SystemControl().textValue(name);
        EXPECT_EQ(host[key], value ? value->substr(0, 127) : "(failed)");
    }
    EXPECT_EQ(host["platform"], "mac");
    const nlohmann::json &storage = (*lines)[1]["storage"];
    struct statfs volume;
    ASSERT_EQ(statfs(report.context()->host.documentsPath, &volume), 0);
    // Widened to 64 bits before multiplying, so that the size of a large volume cannot overflow a
    // narrower type.
    EXPECT_EQ(storage["total"].get<uint64_t>(),
              static_cast<uint64_t>(volume.f_bsize) * volume.f_blocks);
    // Free space changes while the test runs, so only the total can be compared exactly.
    EXPECT_GT(storage["free"].get<uint64_t>(), 0u);
}

TEST(Utilities, HexHashAndIdentifiers)
{
    // The two digits come without a terminator, so the string below is built with an explicit
    // length.
    char two[2];
    FLTHexFromByte(0xa5, two);
    EXPECT_EQ(std::string(two, 2), "a5");
    EXPECT_EQ(FLTHexValueOfCharacter('F'), 15);
    // 255 marks a character that is no hex digit; it cannot be mistaken for a value from 0 to 15.
    EXPECT_EQ(FLTHexValueOfCharacter('g'), 255);
    char out[7];
    // Three bytes give six digits and a terminator. Filling the buffer with 'z' first makes a
    // terminator that was not written show up.
    memset(out, 'z', sizeof out);
    // The length is passed separately because the data holds a zero byte, which must be encoded as
    // "00" and not end the input.
    FLTHexEncodeBytes("\x00\x10\xff", 3, out);
    EXPECT_STREQ(out, "0010ff");
    EXPECT_EQ(FLTNSDataToHexString(std::string("\x01\xab", 2)), "01ab");
    // The well-known SHA-1 digest of "abc", in lower-case hex.
    EXPECT_EQ(FLTHashNSData("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(FLTNormalizeUUID("0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D"),
              "0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d");
    const std::string uuid = FLTGenerateUUID();
    ASSERT_EQ(uuid.size(), 36u) << uuid;
    for (size_t i = 0; i < uuid.size(); ++i) {
        // Dashes split the 36 characters into groups of 8, 4, 4, 4 and 12. The comparison below
        // works both ways: a dash where it belongs and nowhere else.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        EXPECT_EQ(uuid[i] == '-', dash) << uuid;
        if (!dash) {
            EXPECT_NE(std::string("0123456789ABCDEF").find(uuid[i]), std::string::npos) << uuid;
        }
    }
    EXPECT_EQ(uuid[14], '4') << uuid; // version 4
    // The variant's top two bits are 1 and 0, which leaves 8, 9, A or B as the digit.
    EXPECT_NE(std::string("89AB").find(uuid[19]), std::string::npos) << uuid; // variant
    EXPECT_NE(FLTGenerateNormalizedUUID(), FLTGenerateNormalizedUUID());
    const std::string normalized = FLTGenerateNormalizedUUID();
    // The 36 characters less the four dashes.
    EXPECT_EQ(normalized.size(), 32u);
    EXPECT_EQ(normalized.find_first_not_of("0123456789abcdef"), std::string::npos) << normalized;
}

// Identifiers come from a buffer of random bytes: a forked child must not
// hand out the ones its parent is about to.
TEST(Utilities, ForkedChildrenDrawOtherIdentifiers)
{
    (void)FLTGenerateUUID();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The identifier drawn at the start has already filled the random buffer, so the child begins
    // with a copy of the same unread bytes. Without that first draw the two processes would have
    // nothing in common to repeat.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it neither goes on to run the remaining tests nor flushes
    // output buffers it shares with the parent.
    if (child == 0) {
        const std::string uuid = FLTGenerateUUID();
        const bool written
            = ::write(fds[1], uuid.data(), uuid.size()) == static_cast<ssize_t>(uuid.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    char buffer[64] = {};
    ssize_t got = 0;
    // Reads until end of file, which comes only because the parent has closed its own write end;
    // otherwise read would block for good. One byte of the buffer stays unused.
    for (ssize_t count; (count = ::read(fds[0], buffer + got, sizeof buffer - 1 - got)) > 0;)
        got += count;
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string fromChild(buffer, static_cast<size_t>(got));
    ASSERT_EQ(fromChild.size(), 36u);
    // The parent's next draw is the very one an unchanged copy of the buffer would have given the
    // child.
    EXPECT_NE(fromChild, FLTGenerateUUID());
}

TEST(Utilities, FilesStringsAndLookups)
{
    FaultlineTestContext report;
    const std::string path = report.path("gone");
    // Nothing exists at this path, and that counts as success.
    EXPECT_TRUE(FLTUnlinkIfExists(path.c_str()));
    const char *copy = FLTDuplicateString("kept");
    EXPECT_STREQ(copy, "kept");
    EXPECT_EQ(FLTDuplicateString(nullptr), nullptr);
    std::string symbol, image;
    // getpid: a libc function that sanitizer runtimes leave alone.
    FLTDladdr(reinterpret_cast<uint64_t>(&getpid), [&](const char *s, const char *i) {
        // Either name may be null, and building a std::string from null is undefined, so a
        // placeholder is put in.
        symbol = s ? s : "<null>";
        image = i ? i : "<null>";
    });
    // Searched for, not compared, because the C library may report the function under an alias
    // such as __getpid.
    EXPECT_NE(symbol.find("getpid"), std::string::npos) << symbol;
    EXPECT_NE(image.find("libc.so"), std::string::npos);
    bool nothing = false;
    // No image is mapped at so low an address. The callback still has to run, with both names
    // null, for the flag to turn true.
    FLTDladdr(16, [&](const char *s, const char *i) { nothing = !s && !i; });
    EXPECT_TRUE(nothing);
}

} // namespace

namespace {

TEST(Application, ExtensionObjectAndActivities)
{
    EXPECT_EQ(FLTApplicationExtensionPointIdentifier(), std::nullopt);
    EXPECT_FALSE(FLTApplicationIsExtension());
    EXPECT_NE(FLTApplicationSharedInstance(), nullptr);

    const uint64_t both
        = FLTActivitySuddenTerminationDisabled | FLTActivityAutomaticTerminationDisabled;
    auto token = FLTApplicationBeginActivity(both, "Submitting crash reports");
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->options, both);
    EXPECT_EQ(token->reason, "Submitting crash reports");
    EXPECT_EQ(FLTApplicationSuddenTerminationDisabledCount(), 1);
    EXPECT_EQ(FLTApplicationAutomaticTerminationDisabledCount(), 1);
    // Starts at a value no count can have, so a block that never ran would be noticed.
    int inside = -1;
    FLTApplicationActivity(FLTActivitySuddenTerminationDisabled, "inner",
                           [&]() { inside = FLTApplicationSuddenTerminationDisabledCount(); });
    // The outer token and the inner activity each count once; the inner one ends with its block.
    EXPECT_EQ(inside, 2);
    FLTApplicationEndActivity(token);
    // Ending a token again, or ending null, must not count: otherwise the sudden-termination count
    // would fall to -1 instead of stopping at 0.
    FLTApplicationEndActivity(token);
    FLTApplicationEndActivity(nullptr);
    EXPECT_EQ(FLTApplicationSuddenTerminationDisabledCount(), 0);
    EXPECT_EQ(FLTApplicationAutomaticTerminationDisabledCount(), 0);

    // A scheme no program handles: the completion hears of the failure.
    bool result = true;
    FLTApplicationOpenURL("corvane-test-unhandled-scheme:nothing", [&](bool ok) { result = ok; });
    EXPECT_FALSE(result);
}

} // namespace
