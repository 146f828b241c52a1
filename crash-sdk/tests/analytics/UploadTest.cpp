// Packages at the peer: the request, retries and their waits, what is kept
// and what deleted, de-duplication, and pinned TLS.

#include "KitLines.h"
#include "TallyRig.h"

#include "Tally/TLYCompressLogOperation.h"
#include "Tally/TLYCustomEvent.h"
#include "Tally/TLYFileUtils.h"
#include "Tally/TLYLogger.h"
#include "Tally/TLYPackageLogOperation.h"
#include "Tally/TLYUploader.h"

#include "Trellis/FLTURLSession.h"
#include "Trellis/FLTURLSessionConfiguration.h"
#include "Trellis/TRLFileLock.h"

#include "Trellis/TRLLog.h"
#include "Trellis/TRLNetworkResponseHandler.h"
#include "Trellis/TRLPinnedCertificates.h"

#include "pf/Certificate.h"
#include "pf/OperationQueue.h"
#include "pf/testing/TestCertificateAuthority.h"
#include "pf/testing/TestHTTPServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace tally_fixtures;
using pf::testing::TestCertificateAuthority;
using pf::testing::TestHTTPRequest;
using pf::testing::TestHTTPRoute;
using pf::testing::TestHTTPServer;

namespace {

// Set by a test: the folder whose files are probed before each lock,
// written only while no probe is armed.
std::string g_probedDirectory;
std::atomic<bool> g_probing {false};
std::atomic<int> g_probesTaken {0};
thread_local bool t_inProbe = false;

// Another instance probing the file by its name, as its start does; the
// lock it got, if any, is held until the result goes.
std::shared_ptr<TRLFileLock> probeAsAnotherInstance(int fd)
{
    char target[4096];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(self.c_str(), target, sizeof target - 1);
    if (length <= 0)
        return nullptr;
    const std::string path(target, static_cast<std::size_t>(length));
    if (path.rfind(g_probedDirectory, 0) != 0)
        return nullptr;
    t_inProbe = true;
    auto lock = TRLFileLock::tryLock(path);
    t_inProbe = false;
    if (lock)
        ++g_probesTaken;
    return lock;
}

} // namespace

// Every flock of the process comes through here.
extern "C" int flock(int fd, int operation)
{
    std::shared_ptr<TRLFileLock> probe;
    if (g_probing && !t_inProbe && (operation & LOCK_EX))
        probe = probeAsAnotherInstance(fd);
    return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

namespace {

constexpr const char *kBoundary = "B0B0B0B0-1111-4222-8333-444444444444";
constexpr const char *kPath = "/spi/v2/events";

// A package of a small log, left in the events directory as by an earlier
// run; returns its bytes.
std::string leavePackage(TallyRig &rig, const std::string &logText = "1\tcustom\t2\t{}\n")
{
    EXPECT_FALSE(pf::files::createDirectory(rig.events()));
    const std::string log = rig.root.path() + "/S.log";
    std::ofstream(log) << logText;
    TLYCompressLogOperation compress(log, rig.root.path() + "/S.gz");
    compress.start();
    const std::string package = rig.events() + "/" + kBoundary + ".multipartmime";
    TLYPackageLogOperation packaging(rig.root.path() + "/S.gz", package, kBoundary);
    packaging.start();
    return readFile(package);
}

std::shared_ptr<const pf::Dictionary> settingsFor(const std::string &url)
{
    return settingsFrom(R"({"analytics":{"url":")" + url + R"("}})");
}

// Answers the scripted statuses in turn, then 200.
void script(TestHTTPServer &server, std::vector<TestHTTPRoute> answers)
{
    auto state = std::make_shared<std::pair<std::mutex, std::vector<TestHTTPRoute>>>();
    state->second = std::move(answers);
    server.setHandler([state](const TestHTTPRequest &) -> std::optional<TestHTTPRoute> {
        std::lock_guard lock(state->first);
        if (state->second.empty())
            return TestHTTPRoute::text("");
        TestHTTPRoute next = state->second.front();
        state->second.erase(state->second.begin());
        return next;
    });
}

TestHTTPRoute status(int code, std::vector<std::pair<std::string, std::string>> headers = {})
{
    TestHTTPRoute route = TestHTTPRoute::text("");
    route.status = code;
    route.headers = std::move(headers);
    return route;
}

} // namespace

TEST(TallyUpload, RequestCarriesThePackageAndItsHeaders)
{
    KitLines progress(KitLines::Progress::On);
    TallyRig rig;
    const std::string package = leavePackage(rig);
    TestHTTPServer server;
    // Settings and recovery both offer the package: one request.
    rig.start(settingsFor(server.url(kPath)));
    ASSERT_TRUE(progress.waitFor(std::string("Finished transmission of '") + kBoundary));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const TestHTTPRequest &request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path(), kPath);
    for (const std::string &headerLine :
         {std::string("Content-Type: multipart/form-data; boundary=") + kBoundary,
          "Content-Length: " + std::to_string(package.size()),
          std::string("User-Agent: Tally Mac SDK/1.3.6"),
          std::string("X-FAULTLINE-DEVELOPER-TOKEN: 3c9a1e57b02d84f6a9c0e3d17b5f28a4c6e91d03"),
          std::string("X-FAULTLINE-API-CLIENT-TYPE: Tally Mac SDK"),
          std::string("X-FAULTLINE-API-CLIENT-VERSION: 29"),
          std::string("X-FAULTLINE-API-CLIENT-DISPLAY-VERSION: 1.3.6"),
          std::string("X-FAULTLINE-API-CLIENT-BUILD-VERSION: 29"),
          std::string("X-FAULTLINE-API-KEY: 0123456789abcdef0123456789abcdef01234567"),
          std::string("X-Faultline-Api-Client-Packaged-Timestamp: 1700000000")})
        EXPECT_NE(request.raw.find("\r\n" + headerLine + "\r\n"), std::string::npos) << headerLine;
    EXPECT_EQ(std::string(request.body.begin(), request.body.end()), package);
    EXPECT_EQ(gunzipBytes(gzipOfPackage(package)), "1\tcustom\t2\t{}\n");
    EXPECT_TRUE(rig.files("multipartmime").empty());
}

TEST(TallyUpload, FinalAnswersDeleteOthersKeep)
{
    struct Row
    {
        const char *name;
        std::vector<TestHTTPRoute> answers;
        std::size_t requests;
        bool kept;
        // The error the upload ends with; none for a delivered package.
        std::optional<long> finalError;
    };
    std::vector<TestHTTPRoute> twelve503(12, status(503));
    const std::vector<Row> rows = {
        {"200", {status(200)}, 1, false, std::nullopt},
        {"202", {status(202)}, 1, false, std::nullopt},
        {"400 is final", {status(400)}, 1, false, TRLNetworkErrorClientError},
        {"404 is final", {status(404)}, 1, false, TRLNetworkErrorClientError},
        {"418 is final", {status(418)}, 1, false, TRLNetworkErrorUnexpectedResponse},
        {"a 503 then 200", {status(503), status(200)}, 2, false, std::nullopt},
        // The limit ends with the last answer's own error, not a limit code.
        {"twelve 503s reach the limit", twelve503, 12, true, TRLNetworkErrorRetryableResponse},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        KitLines progress(KitLines::Progress::On);
        TallyRig rig;
        leavePackage(rig);
        TestHTTPServer server;
        script(server, row.answers);
        rig.start(settingsFor(server.url(kPath)));
        ASSERT_TRUE(progress.waitFor(std::string("Finished transmission of '") + kBoundary));
        EXPECT_EQ(server.requests().size(), row.requests);
        EXPECT_EQ(rig.files("multipartmime").size(), row.kept ? 1u : 0u);
        const auto failures = progress.matching(std::string("Failed to upload '") + kBoundary);
        if (row.finalError) {
            const std::string expected
                = TRLNetworkResponseHandler::errorForCode(*row.finalError).localizedDescription();
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_NE(failures[0].find(expected), std::string::npos) << failures[0];
        } else {
            EXPECT_TRUE(failures.empty()) << failures.front();
        }
        if (row.requests == 12) {
            // Waits base^1 ... base^11 with the jitter's middle (factor 1).
            std::vector<double> expected;
            for (int n = 1; n <= 11; ++n)
                expected.push_back(std::pow(2.0, n));
            const auto waits = rig.clock().waits();
            ASSERT_EQ(waits.size(), expected.size());
            for (std::size_t i = 0; i < waits.size(); ++i)
                EXPECT_NEAR(waits[i], expected[i], 1e-6);
        }
    }
}

TEST(TallyUpload, RetryAfterSetsTheBaseAndIsCapped)
{
    struct Row
    {
        const char *name;
        std::vector<TestHTTPRoute> answers;
        std::vector<double> waits;
    };
    const std::vector<Row> rows = {
        {"429 with Retry-After 10 sets base 10 for later retries",
         {status(429, {{"Retry-After", "10"}}), status(503), status(503)},
         {10, 100, 1000}},
        {"a day's Retry-After waits an hour", {status(503, {{"Retry-After", "86400"}})}, {3600}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        KitLines progress(KitLines::Progress::On);
        TallyRig rig;
        leavePackage(rig);
        TestHTTPServer server;
        script(server, row.answers);
        rig.start(settingsFor(server.url(kPath)));
        ASSERT_TRUE(progress.waitFor(std::string("Finished transmission of '") + kBoundary));
        const auto waits = rig.clock().waits();
        ASSERT_EQ(waits.size(), row.waits.size());
        for (std::size_t i = 0; i < waits.size(); ++i)
            EXPECT_NEAR(waits[i], row.waits[i], 1e-6);
        EXPECT_TRUE(rig.files("multipartmime").empty());
    }
}

TEST(TallyUpload, ADroppedConnectionIsRetried)
{
    KitLines progress(KitLines::Progress::On);
    TallyRig rig;
    leavePackage(rig);
    TestHTTPServer server;
    TestHTTPRoute dropped = TestHTTPRoute::text(std::string(100, 'x'));
    dropped.dropAfterBytes = 10;
    script(server, {dropped});
    rig.start(settingsFor(server.url(kPath)));
    ASSERT_TRUE(progress.waitFor(std::string("Finished transmission of '") + kBoundary));
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_TRUE(rig.files("multipartmime").empty());
}

// A log and a gzip an earlier run left are packaged and sent by the start
// that finds them, with settings known at start: their uploads are built
// after the settings apply, however soon the queue's first block runs.
TEST(TallyUpload, WhatAnEarlierRunLeftIsSentByTheNextStart)
{
    TestHTTPServer server;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TallyRig rig;
        ASSERT_FALSE(pf::files::createDirectory(rig.events()));
        std::ofstream(rig.events() + "/AAAAAAAA-0000-4000-8000-000000000001.log")
            << "1\tcustom\t2\t{}\n";
        const std::string log = rig.root.path() + "/S.log";
        std::ofstream(log) << "3\tcustom\t4\t{}\n";
        TLYCompressLogOperation compress(log,
                                         rig.events() + "/AAAAAAAA-0000-4000-8000-000000000002.gz");
        compress.start();
        const std::size_t before = server.requests().size();
        rig.start(settingsFor(server.url(kPath)));
        // Sent means deleted once answered.
        const auto settled = [&] {
            return rig.files("gz").empty() && rig.files("multipartmime").empty()
                && !pf::files::exists(rig.events() + "/AAAAAAAA-0000-4000-8000-000000000001.log");
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!settled() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(settled());
        EXPECT_EQ(server.requests().size(), before + 2);
    }
}

namespace {

// Records what the uploader reports. Its answers after a request end the
// upload at once, or, held, wait for the test as a retry waits for its
// back-off interval. It never removes a package.
class RecordingDelegate : public TLYUploaderDelegate
{
public:
    std::string uploaderFilePathForUniqueName(TLYUploader &, const std::string &name) override
    {
        return packageDirectory + "/" + name + ".multipartmime";
    }
    void uploaderDidFinishUpload(TLYUploader &, const std::string &name,
                                 const pf::OptError &error) override
    {
        std::lock_guard lock(mutex);
        finished.emplace_back(name, error);
        changed.notify_all();
    }
    void uploaderCompletedRequest(TLYUploader &, const pf::URLRequest &,
                                  const std::shared_ptr<const pf::URLResponse> &,
                                  const std::string &, const pf::OptError &error,
                                  RetryCompletion completion) override
    {
        {
            std::lock_guard lock(mutex);
            if (holdAnswers) {
                held.push_back(std::move(completion));
                changed.notify_all();
                return;
            }
        }
        completion(false, error);
    }
    bool waitForFinished(std::size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20),
                                [&] { return finished.size() >= count; });
    }
    bool waitForHeld(std::size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20),
                                [&] { return held.size() >= count; });
    }
    std::size_t finishedCount(const std::string &name)
    {
        std::lock_guard lock(mutex);
        return std::count_if(finished.begin(), finished.end(),
                             [&](const auto &entry) { return entry.first == name; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, pf::OptError>> finished;
    std::string packageDirectory = "/nonexistent";
    bool holdAnswers = false;
    std::vector<RetryCompletion> held;
};

// An uploader on a serial queue of its own, reporting to a recording
// delegate, with a package "P" on disk and a request to the server.
struct UploaderRig
{
    explicit UploaderRig(TestHTTPServer &server) : request(pf::URL::fromString(server.url(kPath)))
    {
        std::ofstream(package) << "body";
        delegate->packageDirectory = rig.root.path();
        queue->setMaxConcurrentOperationCount(1);
        request.setHTTPMethod("POST");
    }

    TallyRig rig;
    const std::string package = rig.root.path() + "/P.multipartmime";
    const std::string missing = rig.root.path() + "/gone.multipartmime";
    std::shared_ptr<pf::OperationQueue> queue = std::make_shared<pf::OperationQueue>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<TLYUploader> uploader = TLYUploader::create(queue, delegate, rig.power);
    pf::URLRequest request;
};

} // namespace

TEST(TallyUpload, UploaderDeduplicatesAndReportsMissingFiles)
{
    TestHTTPServer server;
    TestHTTPRoute slow = TestHTTPRoute::text("");
    slow.delaySeconds = 0.3;
    server.route(kPath, slow);
    UploaderRig up(server);
    // Both checks are queued before either start: one task.
    up.uploader->startUploadRequest(up.request, up.package, "P");
    up.uploader->startUploadRequest(up.request, up.package, "P");
    up.uploader->startUploadRequest(up.request, up.missing, "gone");
    ASSERT_TRUE(up.delegate->waitForFinished(2));
    EXPECT_EQ(server.requests().size(), 1u);
    std::lock_guard lock(up.delegate->mutex);
    const auto &missing = up.delegate->finished.front();
    EXPECT_EQ(missing.first, "gone");
    ASSERT_TRUE(missing.second);
    EXPECT_EQ(missing.second->domain(), kTRLNetworkErrorDomain);
    EXPECT_EQ(missing.second->code(), -8);
    EXPECT_EQ(missing.second->userInfo().get(pf::kFilePathErrorKey).toString(), up.missing);
    EXPECT_EQ(missing.second->userInfo().get("TLYUploaderUniqueName").toString(), "gone");
    EXPECT_EQ(up.delegate->finished.back().first, "P");
    EXPECT_FALSE(up.delegate->finished.back().second);
}

// Two instances of the program share the events directory, and the one
// that starts offers the packages the other is still sending: while the
// first holds its answer (as between retries) the second sends nothing,
// and once the first has finished the package can go again.
TEST(TallyUpload, APackageInFlightElsewhereIsNotSentTwice)
{
    TestHTTPServer server;
    UploaderRig up(server);
    auto otherQueue = std::make_shared<pf::OperationQueue>();
    otherQueue->setMaxConcurrentOperationCount(1);
    auto otherDelegate = std::make_shared<RecordingDelegate>();
    otherDelegate->packageDirectory = up.rig.root.path();
    auto other = TLYUploader::create(otherQueue, otherDelegate, up.rig.power);

    up.delegate->holdAnswers = true;
    up.uploader->startUploadRequest(up.request, up.package, "P");
    ASSERT_TRUE(up.delegate->waitForHeld(1));
    other->startUploadRequest(up.request, up.package, "P");
    ASSERT_TRUE(otherQueue->waitUntilAllOperationsAreFinishedFor(std::chrono::seconds(10)));
    EXPECT_EQ(server.requests().size(), 1u);
    bool otherInFlight = true;
    otherQueue->addOperation([&] { otherInFlight = other->isInFlight("P"); });
    ASSERT_TRUE(otherQueue->waitUntilAllOperationsAreFinishedFor(std::chrono::seconds(10)));
    EXPECT_FALSE(otherInFlight);

    TLYUploaderDelegate::RetryCompletion answer;
    {
        std::lock_guard lock(up.delegate->mutex);
        up.delegate->holdAnswers = false;
        answer = up.delegate->held.front();
    }
    answer(false, pf::Error(kTRLNetworkErrorDomain, -1, {}));
    ASSERT_TRUE(up.delegate->waitForFinished(1));
    // The lock goes right after the delegate heard of the end, on the
    // uploader's queue: until then the other instance would skip it.
    ASSERT_TRUE(up.queue->waitUntilAllOperationsAreFinishedFor(std::chrono::seconds(10)));
    // Kept after a failure: the other instance may send it now.
    other->startUploadRequest(up.request, up.package, "P");
    ASSERT_TRUE(otherDelegate->waitForFinished(1));
    EXPECT_EQ(server.requests().size(), 2u);
}

// At start a package is offered twice; when the first upload ended and its
// package went before the second offer, that offer is no missing file.
TEST(TallyUpload, AnOfferAfterTheUploadEndedIsNoMissingFile)
{
    TestHTTPServer server;
    UploaderRig up(server);
    up.uploader->startUploadRequest(up.request, up.package, "P");
    ASSERT_TRUE(up.delegate->waitForFinished(1));
    ASSERT_FALSE(pf::files::removeItem(up.package));
    up.uploader->startUploadRequest(up.request, up.package, "P");
    // Offers run in turn: the next report is this one's.
    up.uploader->startUploadRequest(up.request, up.missing, "gone");
    ASSERT_TRUE(up.delegate->waitForFinished(2));
    std::lock_guard lock(up.delegate->mutex);
    EXPECT_FALSE(up.delegate->finished[0].second);
    EXPECT_EQ(up.delegate->finished[1].first, "gone");
    EXPECT_EQ(server.requests().size(), 1u);
}

// At start the settings and the recovery both offer a package; under load
// its first upload can end, answered at once, before the second offer is
// looked at. An upload that ended with its package kept (the server's
// errors past the retry limit, a refused peer) is not sent again by that
// offer: only a retry sends a name twice in a run, and the kept package
// goes with the next start.
TEST(TallyUpload, AnOfferAfterTheUploadEndedSendsNothingAgain)
{
    struct Row
    {
        const char *name;
        std::vector<TestHTTPRoute> answers;
        // The delegate asks for one retry, after the second offer.
        bool retried;
        std::size_t requests;
    };
    const std::vector<Row> rows = {
        {"401, not retried", {status(401)}, false, 1},
        {"500, not retried (past the limit)", {status(500)}, false, 1},
        {"500, retried after the offer", {status(500), status(200)}, true, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TestHTTPServer server;
        script(server, row.answers);
        UploaderRig up(server);
        const auto requestsOfP = [&] {
            const auto all = server.requests();
            return std::count_if(all.begin(), all.end(), [](const TestHTTPRequest &request) {
                return std::string(request.body.begin(), request.body.end()) == "body";
            });
        };
        up.delegate->holdAnswers = row.retried;
        up.uploader->startUploadRequest(up.request, up.package, "P");
        if (row.retried)
            ASSERT_TRUE(up.delegate->waitForHeld(1));
        else
            ASSERT_TRUE(up.delegate->waitForFinished(1));
        up.uploader->startUploadRequest(up.request, up.package, "P");
        // Offers run in turn: once this one is reported, P's was looked at.
        up.uploader->startUploadRequest(up.request, up.missing, "gone");
        ASSERT_TRUE(up.delegate->waitForFinished(row.retried ? 1 : 2));
        bool inFlight = false;
        up.queue->addOperation([&] { inFlight = up.uploader->isInFlight("P"); });
        ASSERT_TRUE(up.queue->waitUntilAllOperationsAreFinishedFor(std::chrono::seconds(10)));
        EXPECT_EQ(inFlight, row.retried);
        if (row.retried) {
            TLYUploaderDelegate::RetryCompletion retry;
            {
                std::lock_guard lock(up.delegate->mutex);
                up.delegate->holdAnswers = false;
                retry = up.delegate->held.front();
            }
            retry(true, std::nullopt);
        }
        // A second upload that was started anyway ends too before the count.
        ASSERT_TRUE(up.delegate->waitForFinished(!row.retried && inFlight ? 3 : 2));
        EXPECT_EQ(up.delegate->finishedCount("P"), 1u);
        EXPECT_EQ(requestsOfP(), row.requests);
        EXPECT_TRUE(pf::files::exists(up.package));
        // Nothing is lost: the next run's uploader sends the kept package.
        auto nextRun = TLYUploader::create(up.queue, up.delegate, up.rig.power);
        nextRun->startUploadRequest(up.request, up.package, "P");
        ASSERT_TRUE(up.delegate->waitForFinished(!row.retried && inFlight ? 4 : 3));
        EXPECT_EQ(requestsOfP(), row.requests + 1);
    }
}

// A long run ends many uploads. What the uploader remembers of them follows
// the packages still kept, not the run's length: a package that went cannot
// be sent again anyway, while a kept one is still not sent twice in the run.
TEST(TallyUpload, RememberedEndsFollowTheKeptPackages)
{
    TestHTTPServer server;
    UploaderRig up(server);
    up.uploader->startUploadRequest(up.request, up.package, "P");
    ASSERT_TRUE(up.delegate->waitForFinished(1));
    constexpr std::size_t kGone = 1000;
    for (std::size_t i = 0; i < kGone; ++i)
        up.uploader->startUploadRequest(up.request, up.missing, "gone" + std::to_string(i));
    ASSERT_TRUE(up.delegate->waitForFinished(1 + kGone));
    std::size_t remembered = 0;
    up.queue->addOperation([&] { remembered = up.uploader->rememberedEndCount(); });
    ASSERT_TRUE(up.queue->waitUntilAllOperationsAreFinishedFor(std::chrono::seconds(10)));
    EXPECT_LE(remembered, 2 * TLYUploader::kRecentEnds + 1);
    // The kept package, ended first of all, is still not sent again.
    up.uploader->startUploadRequest(up.request, up.package, "P");
    up.uploader->startUploadRequest(up.request, up.missing, "last");
    ASSERT_TRUE(up.delegate->waitForFinished(2 + kGone));
    EXPECT_EQ(up.delegate->finishedCount("P"), 1u);
    EXPECT_EQ(server.requests().size(), 1u);
}

namespace {

// How many times each custom event ("custom_type" and attribute "i") came
// in the packages the server received.
std::map<std::string, int> customEventsReceived(TestHTTPServer &server)
{
    std::map<std::string, int> received;
    for (const TestHTTPRequest &request : server.requests()) {
        const std::string body(request.body.begin(), request.body.end());
        for (const LogLine &entry : parseLog(gunzipBytes(gzipOfPackage(body))))
            if (entry.name == "custom")
                ++received[entry.json["custom_type"].toString() + "/"
                           + std::to_string(entry.json["custom_attributes"]["i"].toInteger())];
    }
    return received;
}

// Waits until events 0 to count - 1 of `name` have reached the server and
// no file of the events directory holds any of them any more.
bool waitUntilSent(TestHTTPServer &server, const std::string &events, const std::string &name,
                   int count, int seconds = 60)
{
    const std::string marker = "\"custom_type\":\"" + name + "\"";
    const auto sent = [&] {
        const auto received = customEventsReceived(server);
        for (int i = 0; i < count; ++i)
            if (!received.count(name + "/" + std::to_string(i)))
                return false;
        for (const std::string &log : allLogsIn(events))
            if (log.find(marker) != std::string::npos)
                return false;
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!sent() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return sent();
}

} // namespace

// Two instances share the events directory. The one that starts while the
// other has just rotated a log must leave that log to it: taken up here as
// well, its events would be sent by both, or its gzip deleted under the
// other's packaging.
TEST(TallyUpload, AnInstanceStartingTakesNothingOfAnotherOnesRotatedLog)
{
    TestHTTPServer server;
    TallyRig first(false);
    first.start(settingsFor(server.url(kPath)));
    for (int i = 0; i < 20; ++i)
        first.controller->logEvent(
            std::make_shared<TLYCustomEvent>("first", pf::Dictionary {{"i", i}}));
    ASSERT_TRUE(first.idle());
    // The first instance stops right after the rotation, before its
    // compression.
    std::promise<void> held;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const auto queue = first.controller->eventQueue();
    queue->addOperation(
        [controller = first.controller] { controller->rotateAndSubmitCurrentLog(); });
    queue->addOperation([&held, released] {
        held.set_value();
        released.wait_for(std::chrono::seconds(60));
    });
    ASSERT_EQ(held.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    {
        TallyRig second(first.rootPath());
        second.start(settingsFor(server.url(kPath)));
        ASSERT_TRUE(second.idle());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((!second.files("gz").empty() || !second.files("multipartmime").empty())
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(second.idle());
        EXPECT_TRUE(customEventsReceived(server).empty());
    }
    release.set_value();
    ASSERT_TRUE(first.idle());
    ASSERT_TRUE(waitUntilSent(server, first.events(), "first", 20));
    const auto received = customEventsReceived(server);
    EXPECT_EQ(received.size(), 20u);
    for (const auto &[event, count] : received)
        EXPECT_EQ(count, 1) << event;
}

// Another instance's start takes the lock of every file in the events
// directory for a moment, to see whether someone works on it. A file of a
// running instance must be locked from the moment it has a name: one made
// and locked a moment later can be probed in between, and then its maker
// goes on without the lock, cannot compress the log and leaves its events
// unsent (or another start takes the log up while it is still written).
// Here every lock this process takes is preceded by such a probe of the
// file's name, held while the lock is tried.
TEST(TallyUpload, NoFileOfARunningInstanceIsEverSeenUnlocked)
{
    TestHTTPServer server;
    TallyRig rig(false);
    ASSERT_FALSE(pf::files::createDirectory(rig.events()));
    g_probedDirectory = rig.events() + "/";
    g_probesTaken = 0;
    g_probing = true;
    rig.start(settingsFrom(R"({"analytics":{"url":")" + server.url(kPath)
                           + R"(","max_byte_size_per_file":400}})"));
    constexpr int kEvents = 60;
    for (int i = 0; i < kEvents; ++i)
        rig.controller->logEvent(
            std::make_shared<TLYCustomEvent>("probed", pf::Dictionary {{"i", i}}));
    rig.controller->eventQueue()->addOperation(
        [controller = rig.controller] { controller->rotateAndSubmitCurrentLog(); });
    const bool sent = waitUntilSent(server, rig.events(), "probed", kEvents, 20);
    g_probing = false;
    EXPECT_TRUE(sent);
    EXPECT_EQ(g_probesTaken.load(), 0);
    const auto received = customEventsReceived(server);
    EXPECT_EQ(received.size(), static_cast<std::size_t>(kEvents));
    for (const auto &[event, count] : received)
        EXPECT_EQ(count, 1) << event;
}

// Three instances start together on one events directory and log at once,
// each rotating every few events, so that every start's clean-up meets the
// others' logs, gzips and packages at every stage: each event reaches the
// server exactly once.
TEST(TallyUpload, ThreeInstancesAtOnceSendEveryEventOnce)
{
    TestHTTPServer server;
    TallyRig owner(false);
    ASSERT_FALSE(pf::files::createDirectory(owner.events()));
    constexpr int kInstances = 3;
    constexpr int kRounds = 3;
    constexpr int kEach = 40;
    const auto settings = settingsFrom(R"({"analytics":{"url":")" + server.url(kPath)
                                       + R"(","max_byte_size_per_file":400}})");
    std::vector<std::thread> threads;
    std::atomic<int> failures {0};
    for (int instance = 0; instance < kInstances; ++instance)
        threads.emplace_back([&, instance] {
            for (int round = 0; round < kRounds; ++round) {
                TallyRig rig(owner.rootPath());
                rig.start(settings);
                const std::string name = "i" + std::to_string(instance);
                for (int i = 0; i < kEach; ++i)
                    rig.controller->logEvent(std::make_shared<TLYCustomEvent>(
                        name, pf::Dictionary {{"i", round * kEach + i}}));
                rig.controller->eventQueue()->addOperation(
                    [controller = rig.controller] { controller->rotateAndSubmitCurrentLog(); });
                if (!rig.controller->waitUntilIdle(std::chrono::seconds(60)))
                    ++failures;
                // Stops only once its own events are sent and their files
                // gone: an instance ended with an upload under way sends it
                // again at the next start, by design.
                const bool sent = waitUntilSent(server, rig.events(), name, (round + 1) * kEach);
                if (!sent || !rig.controller->waitUntilIdle(std::chrono::seconds(60)))
                    ++failures;
            }
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    const auto received = customEventsReceived(server);
    EXPECT_EQ(received.size(), static_cast<std::size_t>(kInstances * kRounds * kEach));
    for (const auto &[event, count] : received)
        EXPECT_EQ(count, 1) << event;
}

TEST(TallyUpload, PinnedAuthorityPassesAnotherFailsUnretried)
{
    const auto &ours = TestCertificateAuthority::shared();
    static const TestCertificateAuthority other;
    struct Row
    {
        const char *name;
        const TestCertificateAuthority &pinned;
        bool delivered;
    };
    for (const Row &row : {Row {"the pinned test authority", ours, true},
                           Row {"a second authority", other, false}}) {
        SCOPED_TRACE(row.name);
        TRLSetPinnedCertificatesForTesting(
            std::vector {pf::Certificate::createWithData(row.pinned.rootData())});
        KitLines progress(KitLines::Progress::On);
        TallyRig rig;
        leavePackage(rig);
        TestHTTPServer server(
            TestHTTPServer::Options {false, ours.localhost().chainFile, ours.localhost().keyFile});
        rig.start(settingsFor(server.url(kPath)));
        ASSERT_TRUE(progress.waitFor(std::string("Finished transmission of '") + kBoundary));
        EXPECT_EQ(server.requests().size(), row.delivered ? 1u : 0u);
        EXPECT_EQ(rig.files("multipartmime").size(), row.delivered ? 0u : 1u);
        if (!row.delivered) {
            EXPECT_TRUE(rig.clock().waits().empty());
            EXPECT_EQ(server.connectionCount(), 1);
        }
        TRLSetPinnedCertificatesForTesting(std::nullopt);
    }
}

TEST(TallyUpload, PowerSavingSessionsUseTheLowPowerTimeOutAndNoCellular)
{
    auto queue = std::make_shared<pf::OperationQueue>();
    queue->setMaxConcurrentOperationCount(1);
    auto delegate = std::make_shared<RecordingDelegate>();
    auto power = std::make_shared<FakePowerMonitor>();
    auto uploader = TLYUploader::create(queue, delegate, power);
    uploader->setDefaultUploadTimeout(100);
    uploader->setLowPowerUploadTimeout(50);
    auto sessionSettings = [&] {
        std::pair<double, bool> settings;
        queue->addOperation([&] {
            const auto configuration = uploader->session()->configuration();
            settings = {configuration->timeoutIntervalForResource(),
                        configuration->allowsCellularAccess()};
        });
        EXPECT_TRUE(queue->waitUntilAllOperationsAreFinishedFor(std::chrono::seconds(10)));
        return settings;
    };
    EXPECT_EQ(sessionSettings(), std::make_pair(100.0, true));
    // A change of the power state drops the session; the next one saves.
    power->set(true);
    EXPECT_EQ(sessionSettings(), std::make_pair(50.0, false));
    power->set(false);
    EXPECT_EQ(sessionSettings(), std::make_pair(100.0, true));
}
