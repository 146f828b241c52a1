// The kit's start: the class handed to the SDK start, the crash reporting
// controller's start sequence and its handling of reports of earlier runs.
// The SDK core, the kit and the crash context are made once per process, so
// each case runs a test of the "FaultlineFresh" suite in a child process of
// its own, with the XDG directories in a temporary tree the parent fills;
// settings come from a loopback server inside the child.

#include "Faultline/FLTContext.h"
#include "core/FakeKits.h"
#include "support/FakeReportingControllerDelegate.h"
#include "support/FreshChild.h"

#include "Faultline/FLTCrashReportingController.h"
#include "Faultline/FLTFileManager.h"
#include "Faultline/FLTInternalReport.h"
#include "Faultline/FLTLaunchMarker.h"
#include "Faultline/FLTMachException.h"
#include "Faultline/FLTReport.h"
#include "Faultline/FLTSettings.h"
#include "Faultline/FLTUserLogging.h"
#include "Faultline/Faultline.h"
#include "Faultline/FaultlineDelegate.h"
#include "Trellis/TRLClass.h"
#include "Trellis/TRLClassRegistry.h"
#include "Trellis/TRLKit.h"
#include "Trellis/Trellis.h"

#include "Faultline/FLTException.h"
#include "Faultline/FLTFile.h"
#include "Trellis/TRLLog.h"
#include "pf/Exception.h"
#include "pf/Files.h"
#include "pf/MainBundle.h"
#include "pf/NotificationCenter.h"
#include "pf/UserDefaults.h"
#include "pf/testing/CommaLocale.h"
#include "pf/testing/TestHTTPServer.h"
#include "pfui/Application.h"
#include "pfui/MethodTable.h"
#include "pfui/testing/EventExceptions.h"

#include <gtest/gtest.h>

#include <any>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

using pf::testing::TestHTTPRoute;
using pf::testing::TestHTTPServer;

namespace {

constexpr const char *kChildMarker = "FAULTLINE_FRESH_CHILD";
constexpr const char *kStoreSubpath = "/cache/com.faultline.data/com.example.crashy/v3";
// Runs of earlier processes left in "active".
constexpr const char *kEmptyRun = "0123456789abcdef0123456789abcdef";
constexpr const char *kErrorRun = "fedcba9876543210fedcba9876543210";
// A run that crashed on a nearly full disk.
constexpr const char *kCutRun = "0f1e2d3c4b5a69780f1e2d3c4b5a6978";
constexpr const char *kWholeImageLine
    = R"({"load":{"base":65536,"size":4096,"path":"/usr/lib/libwhole.so"}})";

class TemporaryTree
{
public:
    TemporaryTree()
    {
        char pattern[] = "/tmp/faultline-start-XXXXXX";
        m_path = ::mkdtemp(pattern);
    }
    ~TemporaryTree() { pf::files::removeItem(m_path); }
    const std::string &path() const { return m_path; }
    std::string store() const { return m_path + kStoreSubpath; }

private:
    std::string m_path;
};

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

// A run that recorded an error, and one that recorded nothing worth sending.
void leaveEarlierRuns(const std::string &store)
{
    for (const char *run : {kEmptyRun, kErrorRun}) {
        const std::string directory = store + "/active/" + run;
        pf::files::createDirectory(directory, true, 0755);
        writeFile(directory + "/metadata.clsrecord",
                  std::string(R"({"identity":{"session_id":")") + run + "\"}}\n");
    }
    writeFile(store + "/active/" + kErrorRun + "/errors_a.clsrecord", "{\"error\":{}}\n");
}

using ChildRun = FreshChildRun;

ChildRun runFresh(const std::string &childTest, const std::string &root,
                  const std::map<std::string, std::string> &extra = {})
{
    return runFreshChild("FaultlineFresh." + childTest, root, kChildMarker, extra);
}

bool exists(const std::string &path)
{
    return pf::files::exists(path);
}

TEST(FaultlineStart, startPreparesThisRunAndSortsEarlierOnes)
{
    TemporaryTree root;
    leaveEarlierRuns(root.store());
    const ChildRun run = runFresh("startsThroughTheSDK", root.path());
    EXPECT_TRUE(run.passed) << run.output;
    // The empty run is dropped; the one with an error is processed,
    // packaged, uploaded and then gone from every directory.
    EXPECT_FALSE(exists(root.store() + "/active/" + kEmptyRun));
    EXPECT_FALSE(exists(root.store() + "/active/" + kErrorRun));
    EXPECT_FALSE(exists(root.store() + "/processing/" + kErrorRun));
    EXPECT_TRUE(FLTFileManager().contentsOfDirectory(root.store() + "/prepared").empty());
}

TEST(FaultlineStart, delegateThatDeclinesHasTheReportRemoved)
{
    TemporaryTree root;
    leaveEarlierRuns(root.store());
    const ChildRun run = runFresh("declinesEarlierReports", root.path());
    EXPECT_TRUE(run.passed) << run.output;
    EXPECT_FALSE(exists(root.store() + "/active/" + kEmptyRun));
    EXPECT_FALSE(exists(root.store() + "/active/" + kErrorRun));
}

TEST(FaultlineStart, reportsOfARunningInstanceAreLeftToIt)
{
    TemporaryTree root;
    leaveEarlierRuns(root.store());
    // This test's process plays the running instance: its live report
    // (with an error recorded already, and one with nothing yet), and an
    // earlier report it is sending from "processing".
    const std::vector<std::string> held
        = {root.store() + "/active/live-with-error", root.store() + "/active/live-empty",
           root.store() + "/processing/being-sent"};
    std::vector<TRLFileLock> locks;
    for (const std::string &directory : held) {
        pf::files::createDirectory(directory, true, 0755);
        if (directory.find("empty") == std::string::npos)
            writeFile(directory + "/errors_a.clsrecord", "{\"error\":{}}\n");
        locks.emplace_back();
        ASSERT_TRUE(FLTFileManager::lockReportDirectory(directory, locks.back()));
    }
    // The child is offered only the earlier run's report.
    const ChildRun run = runFresh("declinesEarlierReports", root.path());
    EXPECT_TRUE(run.passed) << run.output;
    for (const std::string &directory : held)
        EXPECT_TRUE(exists(directory)) << directory;
    EXPECT_FALSE(exists(root.store() + "/active/" + kErrorRun));
    EXPECT_TRUE(FLTFileManager().contentsOfDirectory(root.store() + "/prepared").empty());
}

TEST(FaultlineStart, launchMarkerOfADeadRunIsSeenByTheNextStart)
{
    TemporaryTree root;
    const ChildRun first = runFresh("startsAndDiesBeforeTheMainQueueTurns", root.path());
    EXPECT_TRUE(first.exitedWithZero) << first.output;
    EXPECT_TRUE(exists(root.store() + "/launchmarker"));
    const ChildRun second = runFresh("seesTheFailedLaunch", root.path());
    EXPECT_TRUE(second.passed) << second.output;
}

// Instances started at the same time share the marker: one whose start is
// under way is no failed launch to the other, and the other's first
// main-queue turn leaves it the marker.
TEST(FaultlineStart, launchMarkerOfARunningInstanceIsNeitherAFailureNorRemoved)
{
    TemporaryTree root;
    ASSERT_FALSE(pf::files::createDirectory(root.store(), true, 0755));
    const std::string marker = root.store() + "/launchmarker";
    // This test's process plays the instance whose start is under way.
    FLTLaunchMarker running;
    ASSERT_TRUE(running.create(marker));
    const ChildRun run = runFresh("leavesARunningInstancesMarkerAlone", root.path());
    EXPECT_TRUE(run.passed) << run.output;
    EXPECT_TRUE(exists(marker));
    // Its own first turn takes the marker away, as nobody else holds it now.
    EXPECT_TRUE(running.release(
        marker, [](const std::string &path) { return !pf::files::removeItem(path); }));
    EXPECT_FALSE(exists(marker));
}

TEST(FaultlineStart, reportsAfterAFailedLaunchGoOutDuringTheStart)
{
    TemporaryTree root;
    leaveEarlierRuns(root.store());
    writeFile(root.store() + "/launchmarker", "");
    const ChildRun run = runFresh("uploadsUrgently", root.path());
    EXPECT_TRUE(run.passed) << run.output;
    EXPECT_FALSE(exists(root.store() + "/active/" + kErrorRun));
    EXPECT_TRUE(FLTFileManager().contentsOfDirectory(root.store() + "/prepared").empty());
}

// One report was being processed, one package waited for its upload;
// returns the report's directory.
std::string leaveHalfwayWork(const std::string &store)
{
    const std::string processing = store + "/processing/" + kErrorRun;
    pf::files::createDirectory(processing, true, 0755);
    writeFile(processing + "/metadata.clsrecord",
              std::string(R"({"identity":{"session_id":")") + kErrorRun + "\"}}\n");
    writeFile(processing + "/errors_a.clsrecord", "{\"error\":{}}\n");
    pf::files::createDirectory(store + "/prepared", true, 0755);
    writeFile(store + "/prepared/LEFT42.multipartmime", "--LEFT42\r\nleft\r\n--LEFT42--\r\n");
    return processing;
}

TEST(FaultlineStart, reportsLeftHalfwayByAnEarlierRunAreSentToo)
{
    TemporaryTree root;
    const std::string processing = leaveHalfwayWork(root.store());
    const ChildRun run = runFresh("sendsWhatWasLeft", root.path());
    EXPECT_TRUE(run.passed) << run.output;
    EXPECT_FALSE(exists(processing));
    EXPECT_TRUE(FLTFileManager().contentsOfDirectory(root.store() + "/prepared").empty());
}

// Hidden partial packages that processes of earlier builds left in
// "prepared" go at start, unless a writer may still hold one: this test's
// process keeps a lock on one, another changed a minute ago. The package
// beside them is sent whole.
TEST(FaultlineStart, abandonedPartialPackagesGoAtStart)
{
    TemporaryTree root;
    leaveHalfwayWork(root.store());
    const std::string prepared = root.store() + "/prepared";
    const std::time_t now = std::time(nullptr);
    const std::time_t twoDaysAgo = now - 2 * FLTFileManager::kAbandonedPartialPackageAge;
    const std::string abandoned = prepared + "/.ABANDONED.multipartmime";
    const std::string held = prepared + "/.HELD.multipartmime";
    const std::string recent = prepared + "/.RECENT.multipartmime";
    for (const auto &[path, changed] :
         {std::pair {abandoned, twoDaysAgo}, std::pair {held, twoDaysAgo},
          std::pair {recent, now - 60}}) {
        writeFile(path, "--PART\r\ncut");
        const timespec times[2] = {{changed, 0}, {changed, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    }
    const int writer = ::open(held.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);
    const ChildRun run = runFresh("sendsWhatWasLeft", root.path());
    ::close(writer);
    EXPECT_TRUE(run.passed) << run.output;
    EXPECT_FALSE(exists(abandoned));
    EXPECT_TRUE(exists(held));
    EXPECT_TRUE(exists(recent));
    EXPECT_TRUE(FLTFileManager().contentsOfDirectory(prepared).empty());
}

// What a crash on a nearly full disk leaves: the image list cut in the
// middle of a line, the crash record and every later record created but
// empty, and a package whose bytes never reached the disk.
std::string leaveReportCutByAFullDisk(const std::string &store)
{
    const std::string report = store + "/active/" + kCutRun;
    pf::files::createDirectory(report, true, 0755);
    writeFile(report + "/metadata.clsrecord",
              std::string(R"({"identity":{"session_id":")") + kCutRun + "\"}}\n");
    writeFile(report + "/binary_images.clsrecord",
              std::string(kWholeImageLine) + "\n" + R"({"load":{"base":81920,"si)");
    for (const char *empty :
         {"signal.clsrecord", "exception.clsrecord", "errors_a.clsrecord", "log_a.clsrecord",
          "internal_incremental_kv.clsrecord", "user_incremental_kv.clsrecord", "sdk.log"})
        writeFile(report + "/" + empty, "");
    pf::files::createDirectory(store + "/prepared", true, 0755);
    writeFile(store + "/prepared/EMPTY.multipartmime", "");
    return report;
}

// The next start sends what is whole, once, and leaves nothing that a
// start after it would take up again; a crash soon after the launch has
// the report sent during the start.
TEST(FaultlineStart, aReportCutByAFullDiskIsSentOnceAndNothingIsLeftForTheNextStart)
{
    for (const bool failedLaunch : {false, true}) {
        SCOPED_TRACE(failedLaunch ? "crashed during the launch" : "crashed later");
        TemporaryTree root;
        const std::string report = leaveReportCutByAFullDisk(root.store());
        if (failedLaunch)
            writeFile(root.store() + "/launchmarker", "");
        const ChildRun run = runFresh("sendsTheCutReport", root.path());
        EXPECT_TRUE(run.passed) << run.output;
        EXPECT_FALSE(exists(report));
        EXPECT_TRUE(FLTFileManager().contentsOfDirectory(root.store() + "/processing").empty());
        EXPECT_TRUE(FLTFileManager().contentsOfDirectory(root.store() + "/prepared").empty());
        // Only the child's own run is left, which had nothing to send.
        EXPECT_EQ(FLTFileManager().contentsOfDirectory(root.store() + "/active").size(), 1u);
    }
}

TEST(FaultlineStart, currentReportCanBeSentWhileTheRunGoesOn)
{
    TemporaryTree root;
    const ChildRun run = runFresh("submitsTheCurrentReport", root.path());
    EXPECT_TRUE(run.passed) << run.output;
}

// A sanitizer's runtime keeps the crash signals: the kit installs no
// handlers there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_SANITIZERS() GTEST_SKIP() << "the kit installs no handlers under a sanitizer"
#else
#define SKIP_UNDER_SANITIZERS() (void)0
#endif

TEST(FaultlineStart, anExceptionReachingTheApplicationIsRecordedBeforeTheEnd)
{
    SKIP_UNDER_SANITIZERS();
    TemporaryTree root;
    // The abort leaves no core file behind.
    const rlimit noCore {0, 0};
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &noCore), 0);
    const ChildRun run = runFresh("throwsIntoTheApplication", root.path());
    ASSERT_EQ(run.result.terminationSignal, SIGABRT) << run.output;
    const std::vector<std::string> runs
        = FLTFileManager().contentsOfDirectory(root.store() + "/active");
    ASSERT_EQ(runs.size(), 1u);
    const auto exception = FLTInternalReport::readFLTFileAtPath(runs[0] + "/exception.clsrecord");
    ASSERT_TRUE(exception.has_value()) << run.output;
    const nlohmann::json &line = (*exception)[0]["exception"];
    EXPECT_EQ(line["type"], "objective-c");
    EXPECT_EQ(FLTFileHexDecodeString(line["name"]), "TestException");
    EXPECT_EQ(FLTFileHexDecodeString(line["reason"]), "thrown in an event handler");
    EXPECT_FALSE(line["frames"].empty());
    // The abort that follows is recorded as well.
    EXPECT_TRUE(exists(runs[0] + "/signal.clsrecord"));
}

TEST(FaultlineStart, handlersThatReplacedTheKitsAreWarnedAbout)
{
    SKIP_UNDER_SANITIZERS();
    TemporaryTree root;
    const ChildRun run = runFresh("warnsAboutForeignHandlers", root.path());
    EXPECT_TRUE(run.passed) << run.output;
    // The child replaced the kit's SIGSEGV handler only.
    EXPECT_NE(run.output.find("[Faultline] The signal SIGSEGV has a non-Faultline handler ("),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("[Faultline] The signal SIGBUS"), std::string::npos) << run.output;
}

// The signals whose delivery a delegate asks for, and the exception kinds
// that are then left to the plain signal record.
class SignalDelegate : public FakeReportingControllerDelegate
{
public:
    explicit SignalDelegate(std::vector<int> delivered) : m_signals(std::move(delivered)) { }
    bool reportingControllerEnsureDeliveryOfUnixSignal(FLTCrashReportingController &,
                                                       int signal) override
    {
        return std::find(m_signals.begin(), m_signals.end(), signal) != m_signals.end();
    }

private:
    std::vector<int> m_signals;
};

TEST(FaultlineStart, signalsTheDelegateWantsDeliveredLeaveTheirExceptionKindsOut)
{
    struct Row
    {
        std::vector<int> delivered;
        uint32_t mask;
    };
    const Row rows[] = {
        {{}, 0},
        {{SIGSEGV}, FLTExceptionMaskBadAccess},
        {{SIGBUS, SIGSEGV}, FLTExceptionMaskBadAccess},
        {{SIGABRT, SIGSYS}, FLTExceptionMaskCrash},
        {{SIGILL, SIGTRAP, SIGFPE},
         FLTExceptionMaskBadInstruction | FLTExceptionMaskBreakpoint | FLTExceptionMaskArithmetic},
        // Only the seven crash signals are asked about.
        {{SIGTERM, SIGUSR1}, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.delivered));
        auto delegate = std::make_shared<SignalDelegate>(row.delivered);
        FLTCrashReportingController controller(std::make_shared<FLTFileManager>(), delegate);
        EXPECT_EQ(controller.machExceptionMask(), row.mask);
    }
}

// ---- child side ---------------------------------------------------------

#define SKIP_UNLESS_CHILD()                                                                        \
    if (!std::getenv(kChildMarker))                                                                \
    GTEST_SKIP() << "runs inside a FaultlineStart test"

constexpr const char *kReportsPath = "/sdk-api/v1/platforms/mac/apps/com.example.crashy/reports";

// The settings and reports services on loopback, knowing the application.
class SettingsService
{
public:
    SettingsService()
    {
        m_server.route(
            "/spi/v2/platforms/mac/apps/com.example.crashy/settings",
            TestHTTPRoute::text(R"({"app": {"status": "activated"}})", "application/json"));
        TestHTTPRoute accepted = TestHTTPRoute::text("{}", "application/json");
        accepted.status = 202;
        m_server.route(kReportsPath, accepted);
        ::setenv("SettingsEndpoint", m_server.baseURL().c_str(), 1);
        ::setenv("FaultlineReportsEndpoint", m_server.baseURL().c_str(), 1);
    }
    std::vector<pf::testing::TestHTTPRequest> reportPosts() const
    {
        std::vector<pf::testing::TestHTTPRequest> posts;
        for (const auto &request : m_server.requests()) {
            if (request.target == kReportsPath)
                posts.push_back(request);
        }
        return posts;
    }

private:
    TestHTTPServer m_server;
};

void configureProgram()
{
    pf::MainBundle::setInfoDictionary(pf::Dictionary {{"CFBundleIdentifier", "com.example.crashy"},
                                                      {"CFBundleVersion", "7"},
                                                      {"CFBundleShortVersionString", "1.2"}});
}

class DecliningDelegate : public FaultlineDelegate
{
public:
    void faultlineDidDetectReportForLastExecution(const std::shared_ptr<FLTReport> &report,
                                                  const SubmitCompletion &completion) override
    {
        offered.push_back(report->identifier());
        completion(false);
    }
    bool implementsDidDetectReportWithCompletion() const override { return true; }

    std::vector<std::string> offered;
};

std::vector<std::string> activeRuns()
{
    return FLTFileManager().activePathContents();
}

TEST(FaultlineFresh, startsThroughTheSDK)
{
    SKIP_UNLESS_CHILD();
    configureProgram();
    // The toolkit adopts the user's locale for the whole process; where a
    // locale with a decimal comma can be made, this run has one.
    pf::testing::CommaLocale comma;
    comma.adopt(LC_NUMERIC);
    SettingsService settings;
    Trellis::sharedSDK().setAPIKey("crash-key");
    const auto &kitClass = Faultline::kitClass();
    EXPECT_EQ(TRLClassRegistry::classNamed("Faultline"), kitClass);
    ASSERT_TRUE(kitClass->conformsToTRLKit());
    EXPECT_EQ(kitClass->kit()->bundleIdentifier(), "com.trellis.faultline.mac");
    EXPECT_EQ(kitClass->kit()->kitBuildVersion(), "124");

    // An analytics kit is started by the crash kit, by name.
    fakes::StartLog tallyStarts;
    auto tally = fakes::kit("Tally", "com.example.tally", "1.0");
    tally->methodTable().addMethod(
        pfui::MethodTable::Kind::Class, "startWithBetaToken:",
        [&tallyStarts](pfui::Object *, const pfui::MessageArguments &arguments) {
            tallyStarts.add(arguments.empty() ? "no token" : "token");
            return std::any();
        });
    TRLClassRegistry::registerClass(tally);

    Trellis::with({kitClass});
    auto faultline = Faultline::sharedInstance();
    EXPECT_EQ(tallyStarts.names(), std::vector<std::string> {"no token"});
    ASSERT_TRUE(faultline->started());
    EXPECT_TRUE(FLTContextIsInitialized());
    FLTFileManager store;
    const std::string current
        = store.activePath() + "/" + Trellis::sharedSDK().executionIdentifier();
    const auto metadata = FLTInternalReport::readFLTFileAtPath(current + "/metadata.clsrecord");
    ASSERT_TRUE(metadata.has_value());
    EXPECT_EQ((*metadata)[0]["identity"]["api_key"], "crash-key");
    // The main queue has not turned yet.
    EXPECT_TRUE(pf::files::exists(store.structurePath() + "/launchmarker"));

    // Run-time values in the internal keys.
    pf::NotificationCenter::defaultCenter().post("NSApplicationWillResignActiveNotification");
    FLTUserLoggingWaitForQueue();
    const auto internal
        = FLTUserLoggingGetCompactedKVEntries(FLTUserLoggingInternalKVStorage(), true);
    ASSERT_TRUE(internal.has_value());
    EXPECT_EQ(internal->count("com.faultline.kit-start-time"), 1u);
    // The milliseconds are written with a full stop whatever the locale.
    const std::string startTime
        = internal->at("com.faultline.kit-start-time").value_or(std::string());
    EXPECT_EQ(startTime.find_first_not_of("0123456789."), std::string::npos) << startTime;
    EXPECT_EQ(internal->at("com.faultline.in-background"), "1");

    // A second start adds no second report.
    Faultline::initializeIfNeeded();
    faultline->start();
    EXPECT_EQ(tallyStarts.names().size(), 1u);
    EXPECT_EQ(Faultline::sharedInstance(), faultline);
    faultline->crashReportingController()->operationQueue().waitUntilAllOperationsAreFinished();
    const auto runs = activeRuns();
    EXPECT_EQ(runs.size(), 1u) << ::testing::PrintToString(runs);

    // The earlier run's report goes out once, with the kit's headers.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!store.preparedPathContents().empty() || settings.reportPosts().empty()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the upload did not finish";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    faultline->crashReportingController()->operationQueue().waitUntilAllOperationsAreFinished();
    const auto posts = settings.reportPosts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].method, "POST");
    EXPECT_EQ(posts[0].header("X-Faultline-API-Key"), "crash-key");
    EXPECT_EQ(posts[0].header("User-Agent"), "Faultline Mac SDK/3.8.6");
    EXPECT_EQ(posts[0].header("X-Faultline-API-Client-Build-Version"), "124");
    EXPECT_EQ(posts[0].header("Content-Length"), std::to_string(posts[0].body.size()));
    const std::string body = pf::stringFromData(posts[0].body);
    EXPECT_NE(body.find(kErrorRun), std::string::npos);
}

TEST(FaultlineFresh, declinesEarlierReports)
{
    SKIP_UNLESS_CHILD();
    configureProgram();
    SettingsService settings;
    auto delegate = std::make_shared<DecliningDelegate>();
    auto faultline = Faultline::startWithAPIKey("crash-key", delegate);
    faultline->crashReportingController()->operationQueue().waitUntilAllOperationsAreFinished();
    // Only the report worth sending is offered.
    EXPECT_EQ(delegate->offered, std::vector<std::string> {kErrorRun});
}

TEST(FaultlineFresh, uploadsUrgently)
{
    SKIP_UNLESS_CHILD();
    configureProgram();
    SettingsService settings;
    auto faultline = Faultline::startWithAPIKey("crash-key");
    // Sent before the start returned, without asking the delegate.
    EXPECT_EQ(settings.reportPosts().size(), 1u);
    faultline->crashReportingController()->operationQueue().waitUntilAllOperationsAreFinished();
    EXPECT_EQ(settings.reportPosts().size(), 1u);
}

TEST(FaultlineFresh, sendsWhatWasLeft)
{
    SKIP_UNLESS_CHILD();
    configureProgram();
    SettingsService settings;
    auto faultline = Faultline::startWithAPIKey("crash-key");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    FLTFileManager store;
    while (settings.reportPosts().size() < 2 || !store.preparedPathContents().empty()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the uploads did not finish";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    faultline->crashReportingController()->operationQueue().waitUntilAllOperationsAreFinished();
    const auto posts = settings.reportPosts();
    ASSERT_EQ(posts.size(), 2u);
    std::set<std::string> bodies;
    for (const auto &post : posts)
        bodies.insert(pf::stringFromData(post.body));
    EXPECT_EQ(bodies.count("--LEFT42\r\nleft\r\n--LEFT42--\r\n"), 1u);
}

TEST(FaultlineFresh, sendsTheCutReport)
{
    SKIP_UNLESS_CHILD();
    configureProgram();
    SettingsService settings;
    auto faultline = Faultline::startWithAPIKey("crash-key");
    auto &queue = faultline->crashReportingController()->operationQueue();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    FLTFileManager store;
    while (settings.reportPosts().empty() || !store.preparedPathContents().empty()
           || !store.processingPathContents().empty()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << "the start did not settle: " << settings.reportPosts().size() << " sent, "
            << ::testing::PrintToString(store.preparedPathContents());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    queue.waitUntilAllOperationsAreFinished();
    const auto posts = settings.reportPosts();
    ASSERT_EQ(posts.size(), 1u);
    const std::string body = pf::stringFromData(posts[0].body);
    EXPECT_NE(body.find(kCutRun), std::string::npos);
    // The whole lines of the image list go, gzipped; the empty records are
    // no parts.
    EXPECT_NE(body.find("filename=\"binary_images.clsrecord.gz\""), std::string::npos) << body;
    for (const char *empty : {"signal.clsrecord", "errors_a.clsrecord", "log_a.clsrecord"})
        EXPECT_EQ(body.find(std::string("name=\"") + empty), std::string::npos) << empty;
}

TEST(FaultlineFresh, submitsTheCurrentReport)
{
    SKIP_UNLESS_CHILD();
    configureProgram();
    SettingsService settings;
    auto faultline = Faultline::startWithAPIKey("crash-key");
    faultline->recordError("com.example.errors", 42, {{"reason", "test"}});
    auto controller = faultline->crashReportingController();
    ASSERT_TRUE(controller->potentiallySubmittableCrashOccurred());
    EXPECT_EQ(settings.reportPosts().size(), 1u);
    controller->operationQueue().waitUntilAllOperationsAreFinished();
    // The copy went; this run's own directory stays and keeps recording.
    const auto runs = activeRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].substr(runs[0].rfind('/') + 1), Trellis::sharedSDK().executionIdentifier());
    EXPECT_TRUE(FLTFileManager().preparedPathContents().empty());

    // With a second directory in "active" it is unclear which is this run's.
    pf::files::createDirectory(FLTFileManager().activePath() + "/other", true, 0755);
    EXPECT_FALSE(controller->attemptCurrentReportSubmission());
    EXPECT_EQ(settings.reportPosts().size(), 1u);
}

void startWithAnApplication(bool crashOnExceptions)
{
    configureProgram();
    pfui::Application::shared();
    pf::UserDefaults::standardUserDefaults().registerDefaults(
        {{"NSApplicationCrashOnExceptions", crashOnExceptions}});
    Faultline::startWithAPIKey("crash-key");
}

TEST(FaultlineFresh, throwsIntoTheApplication)
{
    SKIP_UNLESS_CHILD();
    SettingsService settings;
    startWithAnApplication(true);
    pfui::testing::throwFromEventHandler("TestException", "thrown in an event handler");
    ADD_FAILURE() << "the program went on";
}

TEST(FaultlineFresh, warnsAboutForeignHandlers)
{
    SKIP_UNLESS_CHILD();
    SettingsService settings;
    startWithAnApplication(true);
    std::mutex mutex;
    std::vector<std::string> warnings;
    TRLLogSetCapture([&](TRLLogLevel level, std::string_view category, std::string_view text) {
        std::lock_guard lock(mutex);
        if (level == TRLLogLevel::Warning && category == "Faultline:Crash")
            warnings.emplace_back(text);
    });
    const auto taken = [&] {
        std::lock_guard lock(mutex);
        return std::exchange(warnings, {});
    };
    FLTExceptionCheckHandlers();
    EXPECT_EQ(taken(), std::vector<std::string> {}) << "the kit's own handlers are in place";

    std::set_terminate([] { std::abort(); });
    FLTExceptionCheckHandlers();
    const auto terminate = taken();
    ASSERT_EQ(terminate.size(), 1u);
    EXPECT_EQ(terminate[0].rfind("Warning: std::get_terminate is '", 0), 0u) << terminate[0];

    std::set_terminate(FLTTerminateHandler);
    auto &table = pfui::Application::methodTable();
    ASSERT_TRUE(
        table.addMethod(pfui::MethodTable::Kind::Instance, "other_reportException:",
                        [](pfui::Object *, const pfui::MessageArguments &) { return std::any(); }));
    ASSERT_TRUE(table.exchangeImplementations(pfui::MethodTable::Kind::Instance,
                                              "reportException:", "other_reportException:"));
    FLTExceptionCheckHandlers();
    EXPECT_EQ(taken(),
              std::vector<std::string> {"Warning: top-level NSApplication-reported "
                                        "exceptions cannot be intercepted"});

    pf::UserDefaults::standardUserDefaults().registerDefaults(
        {{"NSApplicationCrashOnExceptions", false}});
    FLTExceptionCheckHandlers();
    EXPECT_EQ(taken(),
              std::vector<std::string> {"Warning: NSApplicationCrashOnExceptions is not "
                                        "set. This will result in poor top-level "
                                        "uncaught exception reporting."});
    TRLLogSetCapture(nullptr);

    // The checks two seconds after the start name a replaced signal
    // handler on standard error.
    struct sigaction foreign
    { };
    foreign.sa_handler = [](int) {
    };
    sigemptyset(&foreign.sa_mask);
    ASSERT_EQ(::sigaction(SIGSEGV, &foreign, nullptr), 0);
    Faultline::sharedInstance()->crashReportingController()->runPostStartChecks();
}

TEST(FaultlineFresh, startsAndDiesBeforeTheMainQueueTurns)
{
    SKIP_UNLESS_CHILD();
    configureProgram();
    SettingsService settings;
    Faultline::startWithAPIKey("crash-key");
    std::_Exit(0);
}

TEST(FaultlineFresh, leavesARunningInstancesMarkerAlone)
{
    SKIP_UNLESS_CHILD();
    configureProgram();
    auto controller = std::make_shared<FLTCrashReportingController>(
        std::make_shared<FLTFileManager>(), std::make_shared<SignalDelegate>(std::vector<int> {}));
    EXPECT_TRUE(controller->launchFailureMarkerPresent());
    EXPECT_FALSE(controller->checkForAndCreateLaunchMarker());
    EXPECT_TRUE(controller->removeLaunchFailureMarker());
    EXPECT_TRUE(controller->launchFailureMarkerPresent());
}

TEST(FaultlineFresh, seesTheFailedLaunch)
{
    SKIP_UNLESS_CHILD();
    configureProgram();
    auto controller = std::make_shared<FLTCrashReportingController>(
        std::make_shared<FLTFileManager>(), std::make_shared<SignalDelegate>(std::vector<int> {}));
    EXPECT_TRUE(controller->launchFailureMarkerPresent());
    EXPECT_TRUE(controller->checkForAndCreateLaunchMarker());
    EXPECT_TRUE(controller->removeLaunchFailureMarker());
    EXPECT_FALSE(controller->checkForAndCreateLaunchMarker());
    EXPECT_TRUE(controller->launchFailureMarkerPresent());
}

} // namespace
