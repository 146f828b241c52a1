// The host's view of a report: a prefetched report of an earlier run, and
// the live report of this run that records keys and the user's identity.

#include "FaultlineTestContext.h"

#include "Faultline/FLTContext.h"
#include "Faultline/FLTInternalReport.h"
#include "Faultline/FLTReport.h"
#include "Faultline/FLTUserLogging.h"
#include "Faultline/FLTUtilities.h"

#include "pf/Files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace {

// Tests the report object a host application sees, both for an earlier run and for the current
// one. The earlier run is a temporary directory filled with this metadata and a signal record, to
// which the tests add key-value records before they open it as a prefetched report. The live
// report writes through the user logging functions instead, so it needs a context and
// FLTUserLoggingInitialize before it accepts values. Keys set by the host and the user's identity
// go to separate stores, and the last test checks that they do not mix.
const char *const kMetadata
    = R"({"identity":{"api_key":"key","started_at":1700000000,"session_id":"s1"}})"
      "\n"
      R"({"host":{"os_display_version":"6.1.0","os_build_version":"#1 SMP"}})"
      "\n"
      R"({"application":{"build_version":"7","display_version":"1.2"}})"
      "\n";

// Owns a report directory on disk for the length of a test. The report sits one level below the
// temporary directory, so a test can rename it to a sibling and the destructor, which removes the
// parent, still cleans up everything.
class TemporaryReportDirectory
{
public:
    TemporaryReportDirectory()
    {
        char pattern[] = "/tmp/crashkit-report-XXXXXX";
        m_parent = ::mkdtemp(pattern);
        m_path = m_parent + "/s1";
        pf::files::createDirectory(m_path, true, 0755);
        std::ofstream(m_path + "/metadata.clsrecord") << kMetadata;
        std::ofstream(m_path + "/signal.clsrecord") << R"({"signal":{"time":1700000005}})"
                                                       "\n";
    }
    ~TemporaryReportDirectory() { pf::files::removeItem(m_parent); }
    const std::string &path() const { return m_path; }
    const std::string &parent() const { return m_parent; }

private:
    std::string m_parent;
    std::string m_path;
};

TEST(Report, prefetchedReportOutlivesItsDirectoryAndRecordsNothing)
{
    TemporaryReportDirectory directory;
    {
        // A key the earlier run recorded.
        FLTReport writer(FLTInternalReport::reportWithPath(directory.path()));
        FLTUserLoggingKVStorage storage = writer.userKVStorage();
        uint32_t counter = 0;
        FLTUserLoggingWriteKeyValue("colour", "teal", &storage, &counter);
    }
    // The second argument asks for prefetching: the files are read now, as the rename below takes
    // them away before the first getter is called.
    FLTReport report(FLTInternalReport::reportWithPath(directory.path()), true);
    const std::string moved = directory.parent() + "/elsewhere";
    // If the rename failed, the getters could still read the files and the test would prove
    // nothing, so it stops here.
    ASSERT_EQ(std::rename(directory.path().c_str(), moved.c_str()), 0);

    EXPECT_EQ(report.identifier(), "s1");
    EXPECT_EQ(report.bundleVersion(), "7");
    EXPECT_EQ(report.bundleShortVersionString(), "1.2");
    EXPECT_EQ(report.OSVersion(), "6.1.0");
    EXPECT_EQ(report.dateCreated(), 1700000000.0);
    EXPECT_EQ(report.crashedOnDate(), 1700000005.0);
    EXPECT_TRUE(report.isCrash());
    const FLTReport::CustomKeys expected {{"colour", "teal"}};
    EXPECT_EQ(report.customKeys(), expected);

    EXPECT_FALSE(report.canRecordNewValues());
    // The value comes first and the key second. The call must change neither the disk nor the keys
    // in memory: the old path is not created anew, and "colour" stays "teal".
    report.setObjectValue("blue", "colour");
    EXPECT_FALSE(pf::files::exists(directory.path()));
    EXPECT_EQ(report.customKeys(), expected);
}

TEST(Report, keyValueRecordsOfAnyShapeAreReadWithoutThrowing)
{
    // Lines an earlier run (or a damaged disk) may leave: every one that is
    // no key-value pair is dropped, and the pairs around it still count.
    const auto pair = [](const char *key, const char *value) {
        return R"({"kv":{"key":")" + FLTNSDataToHexString(key) + R"(","value":")"
            + FLTNSDataToHexString(value) + "\"}}\n";
    };
    // Seven lines of valid JSON in the wrong shape: four are not objects at all, and three have a
    // "kv" that is not an object.
    const std::string odd = "[1]\n5\n\"text\"\nnull\n{\"kv\":5}\n{\"kv\":[1]}\n{\"kv\":\"x\"}\n";
    TemporaryReportDirectory directory;
    // Bad lines stand on both sides of the good pair, so a reader that gave up at the first of
    // them would lose it.
    std::ofstream(directory.path() + "/user_compacted_kv.clsrecord")
        << odd + pair("colour", "teal") + odd;
    std::ofstream(directory.path() + "/user_incremental_kv.clsrecord")
        << odd + pair("size", "9") + odd;
    FLTReport::CustomKeys keys;
    // The report is also constructed inside the macro, because prefetching may already parse these
    // files. The result is assigned to an outer variable to be compared afterwards.
    EXPECT_NO_THROW(
        keys = FLTReport(FLTInternalReport::reportWithPath(directory.path()), true).customKeys());
    // Pairs from the compacted and the incremental file are merged into one map.
    const FLTReport::CustomKeys expected {{"colour", "teal"}, {"size", "9"}};
    EXPECT_EQ(keys, expected);
}

TEST(Report, liveReportRecordsOnlyOnceCaptureIsSetUp)
{
    TemporaryReportDirectory directory;
    FLTReport early(FLTInternalReport::reportWithPath(directory.path()));
    // Initialization is state of the whole process, so another test may have done it already. The
    // "not yet set up" half is checked only when it still applies.
    if (!FLTContextIsInitialized()) {
        EXPECT_FALSE(early.canRecordNewValues());
        early.setObjectValue("ignored", "key");
        EXPECT_TRUE(early.customKeys().empty());
    }

    FaultlineTestContext context;
    // Needs the report directory of the context above, and must run before the live report is
    // asked to record.
    FLTUserLoggingInitialize(context.reportDirectory(), FLTUserLoggingLimits {});
    auto report
        = std::make_shared<FLTReport>(FLTInternalReport::create(context.reportDirectory(), "live"));
    ASSERT_TRUE(report->canRecordNewValues());
    report->setObjectValue("teal", "colour");
    report->setUserIdentifier("user-7");
    report->setUserEmail("user@example.org");
    // Passing no value clears the address set just before; the count of 0 at the end checks that
    // the entry itself is gone.
    report->setUserEmail(std::nullopt);
    const FLTReport::CustomKeys keys {{"colour", "teal"}};
    EXPECT_EQ(report->customKeys(), keys);
    // Identity goes to the internal store, never among the host's keys.
    const auto internal = FLTUserLoggingGetCompactedKVEntries(&report->internalKVStorage(), true)
                              .value_or(FLTReport::CustomKeys {});
    // at() throws if the key is missing, which fails the test instead of quietly adding an empty
    // entry.
    EXPECT_EQ(internal.at("com.faultline.user-id"), "user-7");
    // Cleared again.
    EXPECT_EQ(internal.count("com.faultline.user-email"), 0u);
}

} // namespace
