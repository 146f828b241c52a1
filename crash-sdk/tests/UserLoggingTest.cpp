// Custom keys, log lines, errors and custom exceptions written while the
// program runs, within their limits.

#include "FaultlineTestContext.h"

#include "Faultline/FLTException.h"
#include "Faultline/FLTFile.h"
#include "Faultline/FLTUserLogging.h"
#include "Faultline/Faultline.h"

#include "pf/Files.h"
#include "pf/Log.h"
#include "pf/testing/CommaLocale.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdarg>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// Drives the user-logging calls and then reads the record files they leave behind back as JSON.
// Recording only queues a write, so a test calls FLTUserLoggingWaitForQueue before it looks at
// files or merged entries; a check made earlier would race with the queue. start() has to come
// first, since it points the logging at the context's report directory and sets the limits.
// GoogleTest builds a new fixture for each test, so each one gets its own context. Domains, info
// values and log messages are stored as hex and need FLTFileHexDecodeString before they can be
// compared.
class UserLoggingTest : public ::testing::Test
{
protected:
    // May be called again within one test to change the limits over the same directory, as the
    // errors test does.
    void start(FLTUserLoggingLimits limits = {})
    {
        FLTUserLoggingInitialize(m_context.reportDirectory(), limits);
    }
    // A file that cannot be read comes back as an empty list, so an empty result alone does not
    // tell an absent file from an emptied one.
    std::vector<json> lines(const std::string &name) const
    {
        return FLTFileReadSections(m_context.path(name).c_str(), false)
            .value_or(std::vector<json> {});
    }
    bool exists(const std::string &name) const { return pf::files::exists(m_context.path(name)); }
    // Gives the name without its directory. For a path without a slash, rfind yields npos, which
    // wraps to 0 when 1 is added, and the whole path is returned.
    std::string current(FLTUserLoggingABStorage *storage) const
    {
        const std::string path = FLTUserLoggingCurrentFile(storage);
        return path.substr(path.rfind('/') + 1);
    }

    FaultlineTestContext m_context;
};

// The 63 values cover keys 0 to 19. Removing key 3 leaves 19 candidates, of which the limit lets
// 16 through. Key 0 was last written at i = 60, hence the value "60"; its quotes and accented
// letter must survive the trip through the file.
TEST_F(UserLoggingTest, keysCompactAfterSixtyFourWritesKeepingTheLimit)
{
    start();
    // 64 writes over 20 keys, the last write of key 3 removing it.
    for (int i = 0; i < 63; ++i)
        FLTUserLoggingRecordUserKeyValue("key " + std::to_string(i % 20),
                                         "value \"" + std::to_string(i) + "\" é");
    // An empty optional is the removal. It counts as a write too, so this is the 64th and sets off
    // the compaction.
    FLTUserLoggingRecordUserKeyValue("key 3", std::nullopt);
    FLTUserLoggingWaitForQueue();
    EXPECT_FALSE(exists("user_incremental_kv.clsrecord")) << "compacted away";
    const auto compacted = lines("user_compacted_kv.clsrecord");
    EXPECT_EQ(compacted.size(), 16u);
    const auto entries = FLTUserLoggingGetCompactedKVEntries(FLTUserLoggingUserKVStorage(), true);
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), 16u);
    EXPECT_EQ(entries->count("key 3"), 0u);
    EXPECT_EQ(entries->at("key 0"), "value \"60\" é");

    // The 65th write goes to a fresh incremental file and reads over the
    // compacted one.
    FLTUserLoggingRecordUserKeyValue("key 0", "newer");
    FLTUserLoggingWaitForQueue();
    // One line here shows that the count began anew after the compaction; the merged read below
    // must then prefer this line to the older "60".
    EXPECT_EQ(lines("user_incremental_kv.clsrecord").size(), 1u);
    EXPECT_EQ(FLTUserLoggingGetCompactedKVEntries(FLTUserLoggingUserKVStorage(), true)->at("key 0"),
              "newer");
}

TEST_F(UserLoggingTest, anInterruptedCompactionLosesNothing)
{
    start();
    FLTUserLoggingRecordUserKeyValue("kept", "1");
    FLTUserLoggingWaitForQueue();
    // Moves "kept" into the compacted file, so that each of the two files holds one key when the
    // next compaction fails.
    FLTUserLoggingCompactKVEntries(FLTUserLoggingUserKVStorage());
    FLTUserLoggingRecordUserKeyValue("later", "2");
    FLTUserLoggingWaitForQueue();
    // The compaction cannot write its file aside: both files stay as they are.
    pf::files::createDirectory(m_context.path(".user_compacted_kv.clsrecord.tmp/blocked"));
    // A directory that is not empty now sits at the temporary name: it cannot be opened for
    // writing, nor removed by a plain unlink or rmdir.
    FLTUserLoggingCompactKVEntries(FLTUserLoggingUserKVStorage());
    EXPECT_TRUE(exists("user_incremental_kv.clsrecord"));
    const auto entries = FLTUserLoggingGetCompactedKVEntries(FLTUserLoggingUserKVStorage(), true);
    ASSERT_TRUE(entries);
    // Had the incremental file been dropped despite the failure, "later" would be gone.
    EXPECT_EQ(*entries,
              (std::map<std::string, std::optional<std::string>> {{"kept", "1"}, {"later", "2"}}));
}

TEST_F(UserLoggingTest, logFilesSwapBySizeAndLongLinesAreCut)
{
    FLTUserLoggingLimits limits;
    limits.logBufferSize = 200;
    start(limits);
    EXPECT_EQ(current(FLTUserLoggingLogStorage()), "log_a.clsrecord");
    // 150 characters become 300 hex digits, so this one line takes log_a past its 200 bytes and
    // the next line belongs in log_b.
    FLTLog("%s", std::string(150, 'x').c_str()); // hex doubles it: over 200 bytes
    FLTUserLoggingWaitForQueue();
    EXPECT_EQ(current(FLTUserLoggingLogStorage()), "log_b.clsrecord");
    // Eight characters, 16 hex digits: small enough for log_b to stay the current file.
    FLTLog("second %d", 2);
    FLTUserLoggingWaitForQueue();
    ASSERT_EQ(lines("log_b.clsrecord").size(), 1u);
    EXPECT_EQ(FLTFileHexDecodeString(lines("log_b.clsrecord")[0]["log"]["msg"]), "second 2");
    FLTLog("%s", std::string(300, 'y').c_str());
    FLTUserLoggingWaitForQueue();
    EXPECT_EQ(current(FLTUserLoggingLogStorage()), "log_a.clsrecord");
    EXPECT_TRUE(lines("log_a.clsrecord").empty()) << "emptied before it is written again";
    // Cut to 200 units: a character of two units is not split.
    const std::vector<json> cut = lines("log_b.clsrecord");
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(FLTFileHexDecodeString(cut[1]["log"]["msg"]), std::string(200, 'y'));
    // 199 units plus a character that takes two in UTF-16 make 201. A cut at exactly 200 would
    // keep half of that character, so it is dropped whole and 199 remain.
    FLTLog("%s%s", std::string(199, 'z').c_str(), "\xf0\x9f\x99\x82");
    FLTUserLoggingWaitForQueue();
    const std::vector<json> emoji = lines("log_a.clsrecord");
    ASSERT_EQ(emoji.size(), 1u);
    EXPECT_EQ(FLTFileHexDecodeString(emoji[0]["log"]["msg"]), std::string(199, 'z'));
}

// Both echo forms write the whole line to the program's log and record it;
// a line longer than any fixed buffer is neither cut nor lost.
void echoThroughArguments(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Covers the form that takes a started va_list, as a caller with its own variadic wrapper would
// use it.
void echoThroughArguments(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    FLTLogAndEchoArguments(format, arguments);
    va_end(arguments);
}

TEST_F(UserLoggingTest, echoedLinesReachTheLogWholeAndAreRecorded)
{
    start();
    std::vector<std::string> echoed;
    // The sink sees the whole program's log, hence the filter on the category. It holds a
    // reference to the local vector and must be taken off before that goes out of scope.
    pf::log::setSink([&echoed](pf::log::Level, std::string_view category, std::string_view text) {
        if (category == "Faultline")
            echoed.emplace_back(text);
    });
    const std::string longText(3000, 'w');
    FLTLogAndEcho("first %s", longText.c_str());
    echoThroughArguments("second %d", 2);
    // Taken off before the queue is waited for, so the comparison below holds only if the echo
    // happens within the call itself.
    pf::log::setSink(nullptr);
    FLTUserLoggingWaitForQueue();
    EXPECT_EQ(echoed, (std::vector<std::string> {"first " + longText, "second 2"}));
    const std::vector<json> recorded = lines("log_a.clsrecord");
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(FLTFileHexDecodeString(recorded[0]["log"]["msg"]), "first " + longText);
    EXPECT_EQ(FLTFileHexDecodeString(recorded[1]["log"]["msg"]), "second 2");
}

// The toolkit adopts the user's locale; a report's numbers keep their
// decimal point all the same.
TEST_F(UserLoggingTest, floatKeysKeepTheirDecimalPointInACommaLocale)
{
    const pf::testing::CommaLocale comma;
    // Without this check a null locale would reach uselocale, which then changes nothing, and the
    // test would pass without trying a comma.
    if (!comma.get())
        GTEST_SKIP() << "no locale with a decimal comma could be made here";
    start();
    // uselocale affects the calling thread alone, so what is tested is number formatting done
    // during the call, not on another thread.
    const locale_t previous = uselocale(comma.get());
    // Both values are exact in binary, so their shortest decimal text is also their exact one.
    Faultline::sharedInstance()->setFloatValue(1.5f, "ratio");
    Faultline::sharedInstance()->setFloatValue(-0.25f, "offset");
    // Put back while the comma locale still exists, since a thread must not be left on a locale
    // that has been freed.
    uselocale(previous);
    FLTUserLoggingWaitForQueue();
    const auto entries = FLTUserLoggingGetCompactedKVEntries(FLTUserLoggingUserKVStorage(), true);
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->at("ratio"), "1.5");
    EXPECT_EQ(entries->at("offset"), "-0.25");
}

TEST_F(UserLoggingTest, loggedNumbersKeepTheirDecimalPointInACommaLocale)
{
    const pf::testing::CommaLocale comma;
    if (!comma.get())
        GTEST_SKIP() << "no locale with a decimal comma could be made here";
    start();
    const locale_t previous = uselocale(comma.get());
    // The C library's own printf would write "1,50" under this locale.
    FLTLog("took %.2f ms", 1.5);
    uselocale(previous);
    FLTUserLoggingWaitForQueue();
    const std::vector<json> recorded = lines("log_a.clsrecord");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(FLTFileHexDecodeString(recorded[0]["log"]["msg"]), "took 1.50 ms");
}

TEST_F(UserLoggingTest, developmentPlatformIsRecordedButNotReadBack)
{
    start();
    auto faultline = Faultline::sharedInstance();
    faultline->setDevelopmentPlatformName("Qt");
    faultline->setDevelopmentPlatformVersion("6.4");
    FLTUserLoggingWaitForQueue();
    const auto internal
        = FLTUserLoggingGetCompactedKVEntries(FLTUserLoggingInternalKVStorage(), true);
    ASSERT_TRUE(internal.has_value());
    EXPECT_EQ(internal->at("com.faultline.development-platform-name"), "Qt");
    EXPECT_EQ(internal->at("com.faultline.development-platform-version"), "6.4");
    const auto own = FLTUserLoggingGetCompactedKVEntries(FLTUserLoggingUserKVStorage(), true);
    // Either outcome will do: no entries could be read, or there were none.
    EXPECT_TRUE(!own || own->empty()) << "not among the program's own keys";
    EXPECT_EQ(faultline->developmentPlatformName(), std::nullopt);
    EXPECT_EQ(faultline->developmentPlatformVersion(), std::nullopt);
}

TEST_F(UserLoggingTest, errorsAndCustomExceptionsSwapByCount)
{
    FLTUserLoggingLimits limits;
    limits.maxCustomExceptions = 2;
    start(limits);
    // The codes are 0, -1 and -2. With a limit of two, the first two fill errors_a and the third,
    // -2 with reason "r2", opens errors_b.
    for (int i = 0; i < 3; ++i)
        FLTUserLoggingRecordError("com.example", -i, {{"reason", "r" + std::to_string(i)}}, {});
    FLTUserLoggingWaitForQueue();
    ASSERT_EQ(lines("errors_a.clsrecord").size(), 2u);
    const std::vector<json> b = lines("errors_b.clsrecord");
    ASSERT_EQ(b.size(), 1u);
    const json &error = b[0]["error"];
    EXPECT_EQ(FLTFileHexDecodeString(error["domain"]), "com.example");
    EXPECT_EQ(error["code"], -2);
    EXPECT_FALSE(error["stacktrace"].empty());
    // Info is a list of key and value pairs: [0] picks the first pair and [1] its value.
    EXPECT_EQ(FLTFileHexDecodeString(error["info"][0][1]), "r2");
    // The last argument was an empty map, and an empty map leaves its key out altogether.
    EXPECT_FALSE(error.contains("extra_info"));

    // No frames are given, only a null pointer and a count of zero, and the record is still
    // accepted. It lands in the first custom exception file although the errors have already moved
    // on to their second.
    EXPECT_TRUE(FLTExceptionRecord(FLTExceptionTypeCustom, "Custom", "why", nullptr, 0, false));
    FLTUserLoggingWaitForQueue();
    const std::vector<json> custom = lines("custom_exception_a.clsrecord");
    ASSERT_EQ(custom.size(), 1u) << "no crash lines follow";
    EXPECT_EQ(custom[0]["exception"]["type"], "custom");

    limits.errorsEnabled = false;
    start(limits);
    FLTUserLoggingRecordError("com.example", 1, {}, {});
    FLTUserLoggingWaitForQueue();
    // The two lines are those of the loop above, so starting again did not empty the file either.
    EXPECT_EQ(lines("errors_a.clsrecord").size(), 2u) << "switched off: nothing written";
}

} // namespace
