// Uploading packaged reports: the submission pipeline's request and the
// upload client's handling of the service's answers, against a reports
// service on loopback. The client's restart waits go through its scheduler
// seam, which records the delay and restarts at once.

#include "Faultline/FLTCrashReportingController.h"
#include "Faultline/FLTFileManager.h"
#include "Faultline/FLTNetworkClient.h"
#include "Faultline/FLTReportsController.h"
#include "Faultline/FLTSettings.h"
#include "support/FakeReportingControllerDelegate.h"

#include "pf/Files.h"
#include "pf/MainBundle.h"
#include "pf/testing/TestHTTPServer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using pf::testing::TestHTTPRequest;
using pf::testing::TestHTTPRoute;
using pf::testing::TestHTTPServer;

namespace {

// Ends in the identifier that SetUp() puts into the main bundle and Controller hands to the
// pipeline. The handler of answer() serves no other target, so these have to change together.
constexpr const char *kReportsPath = "/sdk-api/v1/platforms/mac/apps/com.example.upload/reports";
constexpr const char *kPackageBody = "--ABC123\r\nreport bytes\r\n--ABC123--\r\n";

struct Outcome
{
    std::string path;
    pf::OptError error;
};

// Stands in for the crash reporting controller: it passes the client's
// report to the pipeline and records what the pipeline reports back.
class Controller : public FLTReportsControllerDelegate, public FLTNetworkClientDelegate
{
public:
    std::shared_ptr<FLTSettings> settingsForReportsController() override
    {
        return std::make_shared<FLTSettings>(nullptr);
    }
    std::string APIKeyForReportsController() override { return "upload-key"; }
    std::string bundleIdentifierForReportsController() override { return "com.example.upload"; }
    // Stores the outcome under the lock before notifying, so a woken waitForOutcome() finds it
    // there.
    void reportsControllerDidCompletePackageSubmission(const std::string &path,
                                                       const pf::OptError &error) override
    {
        std::lock_guard lock(m_mutex);
        m_outcomes.push_back({path, error});
        m_changed.notify_all();
    }
    // Closes the circle of an upload: the client reports here, the pipeline is told, and it
    // answers through reportsControllerDidCompletePackageSubmission(). Requires `reports` to be
    // set before the first upload.
    void networkClientDidFinishUpload(const std::string &path, const pf::OptError &error) override
    {
        reports->reportUploadAtPathCompleted(path, error);
    }

    // Gives a copy of the first outcome and leaves it in the list, so a second call returns the
    // same one at once. An outcome recorded before the wait began satisfies the predicate
    // immediately; after ten seconds without one the result is empty.
    std::optional<Outcome> waitForOutcome()
    {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::seconds(10),
                                [this] { return !m_outcomes.empty(); }))
            return std::nullopt;
        return m_outcomes.front();
    }
    size_t outcomeCount()
    {
        std::lock_guard lock(m_mutex);
        return m_outcomes.size();
    }

    // Assigned after construction, because the pipeline's constructor already takes this object as
    // its delegate.
    std::shared_ptr<FLTReportsController> reports;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Outcome> m_outcomes;
};

class ReportUpload : public ::testing::Test
{
protected:
    // Points the environment and the bundle at this test's directory and server before building
    // the objects, so whatever they read while being constructed is already the test's. May run
    // again on the same fixture, provided TearDown() ran in between.
    void SetUp() override
    {
        // mkdtemp() writes the chosen name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/report-upload-XXXXXX";
        m_root = ::mkdtemp(pattern);
        ::setenv("XDG_CACHE_HOME", m_root.c_str(), 1);
        ::setenv("FaultlineReportsEndpoint", m_server.baseURL().c_str(), 1);
        pf::MainBundle::setInfoDictionary(
            pf::Dictionary {{"CFBundleIdentifier", "com.example.upload"}});
        m_fileManager = std::make_shared<FLTFileManager>();
        ASSERT_TRUE(m_fileManager->prepareForNewLaunch());
        m_package = m_fileManager->preparedPath() + "/ABC123.multipartmime";
        // An ofstream creates no directories, so the prepared one must exist by now. The temporary
        // closes at the end of the statement, which puts the whole body into the file before any
        // upload reads it.
        std::ofstream(m_package) << kPackageBody;

        // Left over from the previous row when a test runs SetUp() again.
        m_delays.clear();
        m_queue = std::make_shared<pf::OperationQueue>();
        m_queue->setMaxConcurrentOperationCount(1);
        m_controller = std::make_shared<Controller>();
        // The wait is recorded but not slept: ten restarts of one second each cost no ten seconds.
        // The lock ends before the work is queued, so the work does not run up against it. The
        // lambda holds the fixture's `this`, which is why TearDown() drains the queue.
        auto scheduler = [this](double seconds, std::function<void()> work) {
            {
                std::lock_guard lock(m_mutex);
                m_delays.push_back(seconds);
            }
            m_queue->addOperation(std::move(work));
        };
        m_client = FLTNetworkClient::create(m_queue, m_fileManager, m_controller, scheduler);
        m_controller->reports = std::make_shared<FLTReportsController>(m_queue, m_controller,
                                                                       m_client, m_fileManager);
    }
    void TearDown() override
    {
        // Drained first: operations still running may use the package under m_root or reach the
        // fixture through the scheduler.
        m_queue->waitUntilAllOperationsAreFinished();
        ::unsetenv("FaultlineReportsEndpoint");
        pf::files::removeItem(m_root);
    }

    // Answers the reports path with these statuses in turn (the last one
    // repeats), each with this Retry-After when given.
    void answer(std::vector<int> statuses, std::optional<std::string> retryAfter)
    {
        // Shared because the handler outlives this call and may be copied, while an atomic cannot
        // be. A new call to answer() starts counting from zero again.
        auto served = std::make_shared<std::atomic<size_t>>(0);
        m_server.setHandler([statuses, retryAfter, served](
                                const TestHTTPRequest &request) -> std::optional<TestHTTPRoute> {
            if (request.target != kReportsPath)
                return std::nullopt;
            // For {503, 202} the turns are 0, 1, 1, and so on: 503 first, then 202 for good. The
            // list must not be empty, as size() - 1 would wrap around and the lookup would leave
            // the vector.
            const size_t turn = std::min(served->fetch_add(1), statuses.size() - 1);
            TestHTTPRoute route = TestHTTPRoute::text("{}", "application/json");
            route.status = statuses[turn];
            if (retryAfter && route.status >= 500)
                route.headers.emplace_back("Retry-After", *retryAfter);
            return route;
        });
    }
    // A copy taken under the lock, since the scheduler may be appending from another thread.
    std::vector<double> delays()
    {
        std::lock_guard lock(m_mutex);
        return m_delays;
    }

    // Unlike the objects SetUp() replaces, the server lasts for the whole test, and so does its
    // list of requests.
    TestHTTPServer m_server;
    std::string m_root;
    std::string m_package;
    std::shared_ptr<FLTFileManager> m_fileManager;
    std::shared_ptr<pf::OperationQueue> m_queue;
    std::shared_ptr<Controller> m_controller;
    std::shared_ptr<FLTNetworkClient> m_client;
    std::mutex m_mutex;
    std::vector<double> m_delays;
};

// Each row sets the service's answers, uploads one package and compares what is left: the file,
// the recorded waits, the number of requests and the single outcome.
TEST_F(ReportUpload, answersOfTheServiceDecideThePackagesFate)
{
    struct Row
    {
        const char *name;
        std::vector<int> statuses;
        std::optional<std::string> retryAfter;
        // One entry for each expected restart, in seconds; the number of requests follows from its
        // length.
        std::vector<double> delays;
        bool failed; // the package stays for a later try
    };
    const Row rows[] = {
        {"accepted", {202}, std::nullopt, {}, false},
        {"rejected: kept, not restarted", {400}, std::nullopt, {}, true},
        {"busy, then accepted", {503, 202}, "30", {30}, false},
        {"busy without a Retry-After", {503, 202}, std::nullopt, {2}, false},
        {"busy for good: ten restarts", {503}, "1", std::vector<double>(10, 1.0), true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Undoes the SetUp() before it, the framework's own in the first row, so each row has a
        // new store, package and client. The framework's TearDown() then ends the last row.
        TearDown();
        SetUp();
        answer(row.statuses, row.retryAfter);
        // The server still lists the requests of earlier rows, so the row counts from here.
        const size_t requestsBefore = m_server.requests().size();
        ASSERT_TRUE(m_controller->reports->uploadPackagedReportAtPath(m_package, false));
        const auto outcome = m_controller->waitForOutcome();
        ASSERT_TRUE(outcome.has_value());
        // The outcome can be seen while the operation that reported it is still running. Draining
        // the queue lets that work end, and lets a surplus second outcome show, before the checks.
        m_queue->waitUntilAllOperationsAreFinished();
        EXPECT_EQ(outcome->path, m_package);
        EXPECT_EQ(outcome->error.has_value(), row.failed);
        EXPECT_EQ(pf::files::exists(m_package), row.failed);
        EXPECT_EQ(delays(), row.delays);
        // The first try plus one request per restart: ten waits in the last row make eleven
        // requests.
        EXPECT_EQ(m_server.requests().size() - requestsBefore, row.delays.size() + 1);
        EXPECT_EQ(m_controller->outcomeCount(), 1u);
        EXPECT_FALSE(m_client->isInFlight(m_package));
    }
}

// Uses the real crash reporting controller: the 400 must lead to one retry being scheduled, which
// the test holds back and then runs by hand against the 202.
TEST_F(ReportUpload, failedUploadIsTriedAgainLaterWithTheSamePackage)
{
    answer({400, 202}, std::nullopt);
    auto delegate = std::make_shared<FakeReportingControllerDelegate>("upload-key");
    auto controller = std::make_shared<FLTCrashReportingController>(m_fileManager, delegate);
    // Written on the work queue, read here.
    std::mutex mutex;
    std::vector<double> retries;
    std::function<void()> pending;
    controller->setRetryScheduler([&](double seconds, std::function<void()> work) {
        std::lock_guard lock(mutex);
        retries.push_back(seconds);
        pending = std::move(work);
    });
    // Moves the work out under the lock and leaves `pending` empty. The caller runs it with the
    // lock released, so the work could schedule again without a deadlock.
    const auto takePending = [&] {
        std::lock_guard lock(mutex);
        return std::exchange(pending, nullptr);
    };
    ASSERT_TRUE(controller->reportsController()->uploadPackagedReportAtPath(m_package, false));
    std::function<void()> retry;
    // Polls for up to 1000 turns of 10 ms, about ten seconds.
    for (int turn = 0; turn < 1000 && !retry; ++turn) {
        retry = takePending();
        if (!retry)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(retry) << "no retry was scheduled";
    // Lets the first try end completely, so the package is checked, and the retry started, with
    // nothing of it still running.
    controller->operationQueue().waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(pf::files::exists(m_package));
    // Stands for the scheduled 600 seconds having passed.
    retry();
    ASSERT_TRUE(m_server.waitForRequests(2, 10));
    // The request's arrival is not yet the end of the upload: the package goes only after the
    // answer is handled, so its removal gets up to another five seconds.
    for (int turn = 0; turn < 500 && pf::files::exists(m_package); ++turn)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The scheduler refers to locals of this test, so no operation may outlive them.
    controller->operationQueue().waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(pf::files::exists(m_package));
    std::lock_guard lock(mutex);
    // Exactly one entry: the accepted second try scheduled nothing further.
    EXPECT_EQ(retries, std::vector<double> {600.0});
    const auto requests = m_server.requests();
    EXPECT_EQ(requests[0].body, requests[1].body);
}

TEST_F(ReportUpload, requestCarriesTheKitsHeadersAndThePackage)
{
    answer({202}, std::nullopt);
    ASSERT_TRUE(m_controller->reports->uploadPackagedReportAtPath(m_package, false));
    // Once the outcome is in, the server has the request and the list can be read.
    ASSERT_TRUE(m_controller->waitForOutcome().has_value());
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const TestHTTPRequest &post = requests[0];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.header("X-Faultline-API-Key"), "upload-key");
    EXPECT_EQ(post.header("X-Faultline-API-Client-Id"), "com.trellis.faultline.mac");
    EXPECT_EQ(post.header("X-Faultline-Developer-Token"), FLTReportsController::kDeveloperToken);
    EXPECT_EQ(post.header("Accept"), "application/json");
    // The package's name is its boundary.
    EXPECT_NE(post.header("Content-Type").value_or("").find("boundary=ABC123"), std::string::npos);
    EXPECT_EQ(pf::stringFromData(post.body), kPackageBody);
}

TEST_F(ReportUpload, packageInFlightIsNotSentTwice)
{
    TestHTTPRoute slow = TestHTTPRoute::text("{}", "application/json");
    // Holds the first upload open for half a second, long enough for the repeated calls below to
    // meet it in flight.
    slow.delaySeconds = 0.5;
    m_server.route(kReportsPath, slow);
    ASSERT_TRUE(m_controller->reports->uploadPackagedReportAtPath(m_package, false));
    EXPECT_TRUE(m_client->isInFlight(m_package));
    // Tried with both values of the last argument: neither may cause a second request or a second
    // outcome.
    m_controller->reports->uploadPackagedReportAtPath(m_package, false);
    m_controller->reports->uploadPackagedReportAtPath(m_package, true);
    ASSERT_TRUE(m_controller->waitForOutcome().has_value());
    m_queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(m_server.requests().size(), 1u);
    EXPECT_EQ(m_controller->outcomeCount(), 1u);
}

TEST_F(ReportUpload, packageListedByTwoInstancesIsSentByOne)
{
    TestHTTPRoute slow = TestHTTPRoute::text("{}", "application/json");
    slow.delaySeconds = 0.5;
    m_server.route(kReportsPath, slow);
    // A second instance over the same store, as a second process started
    // together with this one would be.
    auto other = std::make_shared<Controller>();
    // A client of its own, so what the first client has in flight is not recorded in this one. The
    // two instances share the queue, the file manager and the store.
    auto otherClient = FLTNetworkClient::create(m_queue, m_fileManager, other);
    other->reports
        = std::make_shared<FLTReportsController>(m_queue, other, otherClient, m_fileManager);
    ASSERT_TRUE(m_controller->reports->uploadPackagedReportAtPath(m_package, false));
    other->reports->uploadPackagedReportAtPath(m_package, false);
    const auto outcome = m_controller->waitForOutcome();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->error.has_value());
    m_queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(m_server.requests().size(), 1u);
    // The instance that loses out stays silent: it reports neither success nor failure for a
    // package it did not send.
    EXPECT_EQ(other->outcomeCount(), 0u);
    EXPECT_FALSE(pf::files::exists(m_package));
    EXPECT_FALSE(otherClient->isInFlight(m_package));
}

TEST_F(ReportUpload, packageGoneBeforeItsTaskStartsIsReportedWithItsPath)
{
    // Goes straight to the client, past the pipeline, with a valid address, so that the missing
    // file is what fails.
    pf::URLRequest request(pf::URL::fromString(m_server.url(kReportsPath)));
    m_client->startUploadRequest(request, m_fileManager->preparedPath() + "/GONE.multipartmime",
                                 false);
    const auto outcome = m_controller->waitForOutcome();
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(outcome->error.has_value());
    EXPECT_EQ(outcome->error->domain(), "FLTNetworkError");
    EXPECT_EQ(outcome->error->code(), FLTNetworkClient::kErrorFileUnreadable);
    EXPECT_EQ(outcome->error->userInfo().get("path").toString(),
              m_fileManager->preparedPath() + "/GONE.multipartmime");
    EXPECT_TRUE(m_server.requests().empty());
}

// An empty package is what a write that never reached the disk left: it
// is removed unsent, unless another instance holds it just then.
TEST_F(ReportUpload, emptyPackageIsRemovedUnsent)
{
    std::ofstream(m_package, std::ios::trunc).close();
    const int holder = ::open(m_package.c_str(), O_RDONLY | O_CLOEXEC);
    // A flock() belongs to the open file description, so this descriptor conflicts with another
    // open of the same file even within one process. That lets it play the other instance; closing
    // it releases the lock.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(m_controller->reports->uploadPackagedReportAtPath(m_package, false));
    EXPECT_TRUE(pf::files::exists(m_package)) << "held elsewhere";
    ::close(holder);
    EXPECT_FALSE(m_controller->reports->uploadPackagedReportAtPath(m_package, false));
    EXPECT_FALSE(pf::files::exists(m_package));
    m_queue->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(ReportUpload, linkOrDirectoryInPlaceOfAPackageIsRemovedUnsent)
{
    // A package sent by mistake would be accepted and show up in the server's list.
    answer({202}, std::nullopt);
    // The link's target must survive: removing the package has to remove the link itself and not
    // what it points to.
    const std::string outside = m_root + "/outside.txt";
    std::ofstream(outside) << "root:x:0:0:root:/root:/bin/bash\n";
    struct Row
    {
        const char *name;
        std::function<void()> replace;
    };
    const Row rows[] = {
        {"link to a file elsewhere",
         [&] {
             ASSERT_EQ(::symlink(outside.c_str(), m_package.c_str()), 0);
         }},
        {"link to a directory",
         [&] {
             ASSERT_EQ(::symlink(m_root.c_str(), m_package.c_str()), 0);
         }},
        {"directory",
         [&] {
             ASSERT_FALSE(pf::files::createDirectory(m_package, false, 0755));
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the path first, as symlink() fails on a name that already exists.
        ASSERT_FALSE(pf::files::removeItem(m_package));
        row.replace();
        EXPECT_FALSE(m_controller->reports->uploadPackagedReportAtPath(m_package, false));
        m_queue->waitUntilAllOperationsAreFinished();
        struct stat status
        { };
        // lstat() does not follow links, so its failure shows that the entry itself is gone, not
        // merely that a link dangles.
        EXPECT_NE(::lstat(m_package.c_str(), &status), 0);
        EXPECT_TRUE(pf::files::exists(outside));
        EXPECT_TRUE(m_server.requests().empty());
        // Gives the next row a package to remove again.
        std::ofstream(m_package) << kPackageBody;
    }
}

} // namespace
