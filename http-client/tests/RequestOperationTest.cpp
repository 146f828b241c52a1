/*
 * Runs HTTP request operations and their manager mostly against a local test server, and compares
 * what the caller is told with what the server received. A typical test registers a route, creates
 * an operation, attaches an Outcome with install(), queues the operation and spins the main loop
 * until the outcome is done. Only then does it look at the outcome and at the server's recorded
 * requests. Callbacks, logs and trace vectors are mostly captured by reference, so the wait before
 * leaving a scope also keeps those captures valid. Routes that send in delayed chunks open a time
 * window in which a load can be paused halfway.
 */
#include <Kestrane/NLHTTPRequestOperation.h>
#include <Kestrane/NLHTTPRequestOperationManager.h>
#include <Kestrane/NLHTTPRequestSerializer.h>
#include <Kestrane/NLHTTPResponseSerializer.h>
#include <Kestrane/NLMultipartFormData.h>
#include <Kestrane/NLSecurityPolicy.h>
#include <Kestrane/NLURLRequestSerialization.h>

#include <pf/Coder.h>
#include <pf/FileURL.h>
#include <pf/Files.h>
#include <pf/InputStream.h>
#include <pf/NotificationCenter.h>
#include <pf/OperationQueue.h>
#include <pf/OutputStream.h>
#include <pf/URLCredential.h>
#include <pf/URLError.h>
#include <pf/testing/ProcessTemporaryDirectory.h>
#include <pf/testing/RunLoopTesting.h>
#include <pf/testing/TestCertificateAuthority.h>
#include <pf/testing/TestHTTPServer.h>

#include <gtest/gtest.h>

#include <cerrno>

using pf::testing::TestHTTPRoute;
using pf::testing::TestHTTPServer;

namespace {

// Records the start and finish notifications of one operation.
class NotificationLog
{
public:
    // Create the log after the operation and before queueing it: the operation's address is the
    // filter, and a start posted earlier would be missed. The observers capture this, so the log
    // has to stay at one address while notifications can arrive.
    explicit NotificationLog(const void *operation)
    {
        for (const char *name : {NLNetworkingOperationDidStartNotification,
                                 NLNetworkingOperationDidFinishNotification}) {
            m_tokens.push_back(pf::NotificationCenter::defaultCenter().addObserver(
                name, operation, nullptr, [this](const pf::Notification &notification) {
                    // Only two names are registered above, so whatever is not the start
                    // notification must be the finish one.
                    m_names.push_back(notification.name()
                                              == NLNetworkingOperationDidStartNotification
                                          ? "start"
                                          : "finish");
                }));
        }
    }
    const std::vector<std::string> &names() const { return m_names; }

private:
    // Holds the registrations for as long as the log exists.
    std::vector<pf::NotificationToken> m_tokens;
    std::vector<std::string> m_names;
};

pf::URLRequest requestFor(const std::string &url)
{
    return pf::URLRequest(pf::URL::fromString(url));
}

// What the completion blocks of one operation reported. Successes and failures are counted rather
// than flagged, so a block that runs twice, or both blocks running, shows up as a wrong number.
struct Outcome
{
    int successes = 0;
    int failures = 0;
    NLResponseObject object;
    pf::OptError error;
    // Shared ownership: the operation that completed lives at least as long as this record of it.
    std::shared_ptr<NLHTTPRequestOperation> operation;
    // Turns true at the first callback. A test that must rule out a second one has to keep the
    // loop running a little longer after this.
    bool done() const { return successes + failures > 0; }
};

// Both blocks hold a reference to the outcome, so it must outlive the operation's completion;
// callers wait for done() before the outcome goes out of scope. Outcome has no lock and is polled
// from main loop predicates.
void install(const std::shared_ptr<NLHTTPRequestOperation> &operation, Outcome &outcome)
{
    operation->setCompletionBlockWithSuccess(
        [&outcome](const auto &op, const NLResponseObject &object) {
            ++outcome.successes;
            outcome.object = object;
            outcome.operation = op;
        },
        [&outcome](const auto &op, const pf::Error &error) {
            ++outcome.failures;
            outcome.error = error;
            outcome.operation = op;
        });
}

// The pointer form of any_cast gives null for an empty object or another type instead of throwing.
// A wrongly typed response then fails the text comparison with a readable marker.
std::string bodyText(const NLResponseObject &object)
{
    const auto *data = std::any_cast<pf::Data>(&object);
    return data ? pf::stringFromData(*data) : "<not data>";
}

// Counts its calls; answers with an error, an object or nothing at all.
class CountingSerializer : public NLHTTPResponseSerializer
{
public:
    // Error and Nothing both return an empty object; they differ only in whether the error is
    // filled in.
    enum class Answer { Error, Object, Nothing };
    explicit CountingSerializer(Answer answer) : m_answer(answer) { }

    NLResponseObject responseObjectForResponse(const std::shared_ptr<const pf::URLResponse> &,
                                               const std::optional<pf::Data> &,
                                               pf::OptError *error) const override
    {
        // Counted before the answer is built, so the number inside an answer names the call that
        // made it: the first call gives "object 1" or error code 1. A repeated answer can thus be
        // told from a fresh one.
        ++calls;
        switch (m_answer) {
        case Answer::Error:
            if (error)
                *error = pf::Error("org.corvane.test", calls);
            return {};
        case Answer::Object:
            return std::string("object ") + std::to_string(calls);
        case Answer::Nothing:
            break;
        }
        return {};
    }

    // Mutable because the overridden method is const, yet each call has to be counted.
    mutable int calls = 0;

private:
    const Answer m_answer;
};

} // namespace

TEST(RequestOperation, PostsStartAndFinishAroundPauseAndResume)
{
    // 4000 bytes in chunks of 1000 with a delay of 0.15 seconds take several tenths of a second,
    // which leaves time to pause after the first chunk and before the last.
    TestHTTPServer server;
    TestHTTPRoute slow = TestHTTPRoute::text(std::string(4000, 's'));
    slow.supportsRange = true;
    // The validator that must come back in If-Range after the pause, tying the resumed range to
    // the same version of the content.
    slow.headers.emplace_back("ETag", "\"v1\"");
    slow.chunkSize = 1000;
    slow.chunkDelaySeconds = 0.15;
    server.route("/slow", slow);

    auto operation = NLHTTPRequestOperation::create(requestFor(server.url("/slow")));
    NotificationLog log(operation.get());
    Outcome outcome;
    install(operation, outcome);
    pf::OperationQueue queue;
    queue.addOperation(operation);

    // At least one chunk must have arrived, since a range request only makes sense once some bytes
    // are kept.
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return operation->totalBytesRead() >= 1000; }, 5));
    operation->pause();
    EXPECT_TRUE(operation->isPaused());
    EXPECT_FALSE(operation->isFinished());
    // Pausing posts a finish notification although the operation itself is not finished, so the
    // log now holds "start" and "finish".
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return log.names().size() == 2; }, 5));
    // The request is already rewritten by the pause, before resume() is called. The Range value is
    // kept here so that it can be compared with what is really sent.
    EXPECT_EQ(operation->request().valueForHTTPHeaderField("If-Range"), "\"v1\"");
    const auto range = operation->request().valueForHTTPHeaderField("Range");
    ASSERT_TRUE(range);
    EXPECT_TRUE(range->starts_with("bytes=")) << *range;

    operation->resume();
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return outcome.done(); }, 10));
    // One operation, two loads: each load contributes its own start and finish, while the
    // completion block runs once for the whole.
    EXPECT_EQ(log.names(), (std::vector<std::string> {"start", "finish", "start", "finish"}));
    EXPECT_EQ(outcome.successes, 1);
    // The body is joined from both loads. Exactly 4000 bytes means that the second part began
    // where the first ended, with no byte lost or repeated.
    EXPECT_EQ(bodyText(outcome.object), std::string(4000, 's'));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Range"), *range);
}

TEST(RequestOperation, AResumeAnsweredWithTheWholeBodyDoesNotAppendItAgain)
{
    TestHTTPServer server;
    TestHTTPRoute whole = TestHTTPRoute::text("0123456789abcdefghij");
    // Twenty bytes in four chunks of 5, so that the pause falls after the first chunk while the
    // rest is still on its way.
    whole.chunkSize = 5;
    whole.chunkDelaySeconds = 0.2;
    server.route("/whole", whole); // ignores Range: always 200 and the whole body

    auto operation = NLHTTPRequestOperation::create(requestFor(server.url("/whole")));
    Outcome outcome;
    install(operation, outcome);
    pf::OperationQueue queue;
    queue.addOperation(operation);
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return operation->totalBytesRead() >= 5; }, 5));
    operation->pause();
    operation->resume();
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return outcome.done(); }, 10));
    // If the bytes from before the pause were kept when the complete body arrives, the text would
    // start with "01234" and then begin again at "0", giving at least 25 characters instead of 20.
    EXPECT_EQ(bodyText(outcome.object), "0123456789abcdefghij");
}

TEST(RequestOperation, AResumedUploadSendsItsFormWholeOrFails)
{
    // The paused load read the form's stream; the resumed one must send
    // every byte of it again, or fail, never a short body as if whole.
    const std::string dir = pf::testing::makeProcessTemporaryDirectory("kestrane-resume");
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/photo.bin";
    // The pattern repeats only every 251 bytes (0, 13, 26 and so on, modulo 251). A block skipped
    // or sent twice shifts the content unless its size is a multiple of 251, so the comparison
    // notices it.
    std::string fileBytes;
    for (int i = 0; i < 70000; ++i)
        fileBytes += char(i * 13 % 251);
    ASSERT_FALSE(pf::files::writeFileAtomically(path, fileBytes));
    // A file can be opened again by its path, so that form can be resent. The second round adds a
    // part whose only source is a stream that has already been consumed.
    for (const bool streamPart : {false, true}) {
        SCOPED_TRACE(streamPart ? "a part read from a stream" : "a file part");
        TestHTTPServer server;
        TestHTTPRoute slow = TestHTTPRoute::text(std::string(4000, 's'));
        slow.supportsRange = true;
        slow.chunkSize = 1000;
        slow.chunkDelaySeconds = 0.15;
        server.route("/upload", slow);
        const auto request = NLHTTPRequestSerializer::serializer()->multipartFormRequestWithMethod(
            "POST", server.url("/upload"), pf::Value(pf::Dictionary {{"note", "resumed"}}),
            [&](NLMultipartFormData &form) {
                pf::OptError error;
                EXPECT_TRUE(form.appendPartWithFileURL(pf::fileURLWithPath(path), "photo", &error));
                // The declared length of 300 has to match the 300 bytes in the stream, because the
                // body length is worked out from what the caller states.
                if (streamPart)
                    form.appendPartWithInputStream(pf::InputStream::withData(pf::Data(300, 'x')),
                                                   "extra", "extra.bin", 300,
                                                   "application/octet-stream");
            });
        ASSERT_TRUE(request);
        auto operation = NLHTTPRequestOperation::create(*request);
        Outcome outcome;
        install(operation, outcome);
        pf::OperationQueue queue;
        queue.addOperation(operation);
        // These are response bytes. Once they arrive the server has answered the upload, so the
        // form's stream has been read before the pause.
        ASSERT_TRUE(pf::runMainLoopUntil([&] { return operation->totalBytesRead() >= 1000; }, 5));
        operation->pause();
        operation->resume();
        ASSERT_TRUE(pf::runMainLoopUntil([&] { return outcome.done(); }, 10));
        const auto requests = server.requests();
        ASSERT_FALSE(requests.empty());
        // Copied into a string for its substring search: the file's bytes must appear unbroken
        // somewhere between the multipart headers and boundaries.
        const std::string first(requests[0].body.begin(), requests[0].body.end());
        EXPECT_NE(first.find(fileBytes), std::string::npos);
        // With the consumed stream the resumed load has to fail with the exhausted stream error. A
        // request count of one shows that it fails before anything goes to the server again.
        if (streamPart) {
            EXPECT_EQ(outcome.successes, 0);
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->code(), pf::URLErrorRequestBodyStreamExhausted);
            EXPECT_EQ(requests.size(), 1u) << "nothing was sent again";
            continue;
        }
        EXPECT_EQ(outcome.successes, 1)
            << (outcome.error ? outcome.error->localizedDescription() : "");
        EXPECT_EQ(bodyText(outcome.object), std::string(4000, 's'));
        ASSERT_EQ(requests.size(), 2u);
        // The length announced for the second upload is measured against the body that really
        // arrived the first time.
        EXPECT_EQ(requests[1].header("Content-Length"), std::to_string(first.size()));
        // Equal bodies also mean that the multipart boundary was the same in both sends.
        EXPECT_TRUE(requests[1].body == requests[0].body) << "the same bytes again";
    }
}

TEST(RequestOperation, DownloadProgressSeesEveryChunkWithItsRunningTotal)
{
    TestHTTPServer server;
    TestHTTPRoute chunked = TestHTTPRoute::text(std::string(3000, 'c'));
    chunked.chunkSize = 1000;
    chunked.chunkDelaySeconds = 0.05;
    server.route("/chunked", chunked);

    auto operation = NLHTTPRequestOperation::create(requestFor(server.url("/chunked")));
    // One call of the progress block: the bytes just received and the total it claimed at that
    // moment.
    struct Report
    {
        std::uint64_t length;
        std::int64_t total;
    };
    std::vector<Report> reports;
    operation->setDownloadProgressBlock(
        [&](std::uint64_t length, std::int64_t total, std::int64_t) {
            reports.push_back({length, total});
        });
    Outcome outcome;
    install(operation, outcome);
    pf::OperationQueue queue;
    queue.addOperation(operation);
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return outcome.done(); }, 10));
    // Completion and progress are waited for separately, so the test does not depend on the last
    // report being delivered before the completion block.
    ASSERT_TRUE(
        pf::runMainLoopUntil([&] { return !reports.empty() && reports.back().total == 3000; }, 5));

    // The number of reports is not fixed, since the network may split or join chunks. What must
    // hold is that each total equals the sum of the lengths so far, for example 1000, 2000, 3000.
    std::int64_t sum = 0;
    for (const Report &report : reports) {
        sum += std::int64_t(report.length);
        EXPECT_EQ(report.total, sum);
    }
    EXPECT_EQ(operation->totalBytesRead(), 3000);
}

TEST(RequestOperation, CancelledBeforeStartFinishesWithoutStartingAndCompletesOnce)
{
    TestHTTPServer server;
    server.route("/x", TestHTTPRoute::text("x"));
    auto operation = NLHTTPRequestOperation::create(requestFor(server.url("/x")));
    // Attached before the cancel, so that anything posted by cancelling alone would be recorded
    // too.
    NotificationLog log(operation.get());
    Outcome outcome;
    install(operation, outcome);
    operation->cancel();
    // The second cancel must change nothing; a repeated completion would raise the failure count
    // to 2.
    operation->cancel();
    pf::OperationQueue queue;
    queue.addOperation(operation);
    // The operation is queued although it is cancelled, and the test waits for both signals, as
    // the finish notification and the failure block may come in either order.
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return outcome.done() && !log.names().empty(); }, 5));
    // Gives a second callback or a late start notification time to appear before the counts are
    // checked.
    pf::runMainLoopFor(0.1);
    EXPECT_EQ(log.names(), (std::vector<std::string> {"finish"}));
    EXPECT_EQ(outcome.failures, 1);
    EXPECT_EQ(outcome.successes, 0);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain(), pf::kURLErrorDomain);
    EXPECT_EQ(outcome.error->code(), pf::URLErrorCancelled);
    // The error names the URL that failed even though no connection was ever made to it.
    EXPECT_EQ(outcome.error->userInfo().get(pf::kURLErrorFailingURLErrorKey).toString(),
              server.url("/x"));
    EXPECT_TRUE(server.requests().empty());
    // A finished operation stays finished.
    operation->setState(NLOperationExecutingState);
    EXPECT_TRUE(operation->isFinished());
}

TEST(RequestOperation, BatchesReportProgressAndCompleteAfterEveryOperation)
{
    std::vector<std::shared_ptr<NLURLConnectionOperation>> received;
    bool emptyDone = false;
    // With no operations to wait for, the batch still yields one operation, whose only job is to
    // run the completion block.
    auto empty = NLURLConnectionOperation::batchOfRequestOperations({}, nullptr,
                                                                    [&](const auto &operations) {
                                                                        received = operations;
                                                                        // A flag of its own is needed because an empty list
                                                                        // is also the initial value of received and would
                                                                        // not prove that the block ran.
                                                                        emptyDone = true;
                                                                    });
    ASSERT_EQ(empty.size(), 1u);
    pf::OperationQueue queue;
    queue.addOperation(empty[0]);
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return emptyDone; }, 5));
    EXPECT_TRUE(received.empty());

    TestHTTPServer server;
    server.route("/a", TestHTTPRoute::text("a"));
    std::vector<std::shared_ptr<NLURLConnectionOperation>> operations;
    std::vector<std::string> trace;
    for (int i = 0; i < 3; ++i) {
        auto operation = NLHTTPRequestOperation::create(requestFor(server.url("/a")));
        // Set before batching. The three "op" entries counted below show that the batch keeps
        // these blocks and adds its progress reporting to them. The index is captured by value
        // because the loop variable changes.
        operation->setCompletionBlock([&trace, i] { trace.push_back("op " + std::to_string(i)); });
        operations.push_back(operation);
    }
    bool done = false;
    auto batch = NLURLConnectionOperation::batchOfRequestOperations(
        operations,
        [&](std::size_t finished, std::size_t total) {
            trace.push_back(std::to_string(finished) + "/" + std::to_string(total));
        },
        [&](const auto &all) {
            trace.push_back("batch of " + std::to_string(all.size()));
            done = true;
        });
    // The three given operations plus the one that completes the batch.
    ASSERT_EQ(batch.size(), 4u);
    queue.addOperations(batch, false);
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return done; }, 10));
    // Three "op" entries, three progress entries and one for the batch make seven. Operations may
    // finish in any order, so apart from the last entry only counts and the order of progress are
    // checked.
    ASSERT_EQ(trace.size(), 7u);
    EXPECT_EQ(trace.back(), "batch of 3");
    EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                            [](const std::string &t) { return t.starts_with("op "); }),
              3);
    std::vector<std::string> progress;
    // Progress entries look like "2/3". The entry "batch of 3" ends in a space and a 3, not in
    // "/3", so the filter leaves it out.
    std::copy_if(trace.begin(), trace.end(), std::back_inserter(progress),
                 [](const std::string &t) { return t.ends_with("/3"); });
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress.back(), "3/3");
}

TEST(RequestOperation, TheBodyInMemoryReachesTheResponseAndEveryHolderOfTheStream)
{
    TestHTTPServer server;
    server.route("/text", TestHTTPRoute::text("the body"));
    struct Case
    {
        const char *name;
        bool streamHeld;
    };
    // The second case gives the stream another owner before the load. Handing the collected bytes
    // to the response must not leave that owner with an empty stream.
    for (const Case c : {Case {"the operation's own stream", false},
                         Case {"a stream someone else holds too", true}}) {
        SCOPED_TRACE(c.name);
        auto operation = NLHTTPRequestOperation::create(requestFor(server.url("/text")));
        std::shared_ptr<pf::OutputStream> held;
        // Taken before queueing, so this is the very stream the operation writes into.
        if (c.streamHeld)
            held = operation->outputStream();
        Outcome outcome;
        install(operation, outcome);
        pf::OperationQueue queue;
        queue.addOperation(operation);
        ASSERT_TRUE(pf::runMainLoopUntil([&] { return outcome.done(); }, 5));
        EXPECT_EQ(outcome.successes, 1);
        EXPECT_EQ(bodyText(outcome.object), "the body");
        EXPECT_EQ(operation->responseData(), pf::dataFromString("the body"));
        if (held) {
            EXPECT_EQ(held->dataWrittenToMemory(), pf::dataFromString("the body"));
        }
    }
}

TEST(RequestOperation, StreamFailuresEndTheOperation)
{
    TestHTTPServer server;
    server.route("/big", TestHTTPRoute::text(std::string(100000, 'b')));

    auto toFull = NLHTTPRequestOperation::create(requestFor(server.url("/big")));
    // On Linux a write to /dev/full fails with ENOSPC, which gives a dependable disk full error
    // without filling a disk.
    toFull->setOutputStream(pf::OutputStream::toFile("/dev/full", false));
    Outcome writeFailure;
    install(toFull, writeFailure);

    pf::URLRequest shortTimeout = requestFor(server.url("/big"));
    shortTimeout.setTimeoutInterval(0.3);
    auto small = NLHTTPRequestOperation::create(shortTimeout);
    // The buffer has room for 1000 of the 100000 bytes. The timeout of 0.3 seconds is short, but
    // the operation must report the full stream as ENOSPC in the POSIX domain, not a timeout in
    // the URL domain.
    small->setOutputStream(pf::OutputStream::toBuffer(1000));
    Outcome fullStream;
    install(small, fullStream);

    pf::OperationQueue queue;
    queue.addOperation(toFull);
    queue.addOperation(small);
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return writeFailure.done() && fullStream.done(); }, 5));
    ASSERT_TRUE(writeFailure.error);
    EXPECT_EQ(writeFailure.error->domain(), pf::kPOSIXErrorDomain);
    EXPECT_EQ(writeFailure.error->code(), ENOSPC);
    ASSERT_TRUE(fullStream.error);
    EXPECT_EQ(fullStream.error->domain(), pf::kPOSIXErrorDomain);
    EXPECT_EQ(fullStream.error->code(), ENOSPC);
}

TEST(RequestOperationManager, SendsTheSerializersBytesAndParsesJSON)
{
    TestHTTPServer server;
    server.route("/json", TestHTTPRoute::text("{\"ip\":\"127.0.0.1\"}", "application/json"));
    server.route("/text", TestHTTPRoute::text("not json", "text/html"));
    auto manager = NLHTTPRequestOperationManager::manager();
    // Collected in the serializer's own order, because the raw requests are compared byte for
    // byte: request line, Host, these defaults, then the headers of the body.
    const auto defaults = manager->requestSerializer()->HTTPRequestHeaders();
    std::string defaultLines;
    for (const auto &[name, value] : defaults)
        defaultLines += name + ": " + value.toString() + "\r\n";
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";

    Outcome get;
    // Inside a value "&" and "=" have to be escaped, or they would read as another parameter:
    // "a&b=c" becomes "a%26b%3Dc".
    auto getOperation = manager->GET(
        server.url("/json"), pf::Value(pf::Dictionary {{"q", "a&b=c"}}),
        [&](const auto &, const NLResponseObject &object) {
            ++get.successes;
            get.object = object;
        },
        [&](const auto &, const pf::Error &error) {
            ++get.failures;
            get.error = error;
        });
    ASSERT_TRUE(getOperation);
    Outcome post;
    // The keys are given as b, a but are expected on the wire as a, b. The body "a=1&b=x%20y" has
    // 3 + 1 + 7 = 11 bytes, which is the Content-Length checked below. The text/html answer is not
    // JSON, so this request must end in the failure block.
    manager->POST(
        server.url("/text"), pf::Value(pf::Dictionary {{"b", "x y"}, {"a", 1}}),
        [&](const auto &, const NLResponseObject &) { ++post.successes; },
        [&](const auto &, const pf::Error &error) {
            ++post.failures;
            post.error = error;
        });
    manager.reset(); // requests run to completion without their manager
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return get.done() && post.done(); }, 10));

    ASSERT_EQ(get.successes, 1);
    const auto *json = std::any_cast<pf::Value>(&get.object);
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)["ip"].toString(), "127.0.0.1");
    EXPECT_EQ(post.failures, 1);
    EXPECT_EQ(post.error->code(), -1016);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Both requests run at once and can reach the server in either order. Sorting by method puts
    // GET before POST, so the indexes below are fixed.
    std::sort(requests.begin(), requests.end(),
              [](const auto &a, const auto &b) { return a.method < b.method; });
    EXPECT_EQ(requests[0].raw, "GET /json?q=a%26b%3Dc HTTP/1.1\r\n" + host + defaultLines + "\r\n");
    EXPECT_EQ(requests[1].raw,
              "POST /text HTTP/1.1\r\n" + host + defaultLines
                  + "Content-Type: application/x-www-form-urlencoded\r\n"
                    "Content-Length: 11\r\n\r\na=1&b=x%20y");
}

TEST(RequestOperationManager, ARequestWithoutAURLFailsThroughTheFailureBlockOnce)
{
    auto manager = NLHTTPRequestOperationManager::manager();
    int failures = 0;
    // Starts as true so that the false expected below can only come from the failure block.
    bool hadOperation = true;
    pf::OptError error;
    auto operation = manager->GET(
        "no url at all", std::nullopt, [](const auto &, const auto &) { FAIL() << "no success"; },
        [&](const std::shared_ptr<NLHTTPRequestOperation> &op, const pf::Error &e) {
            ++failures;
            hadOperation = bool(op);
            error = e;
        });
    EXPECT_FALSE(operation);
    // The main loop has not run since the call, so a count above zero would mean that the block
    // was called from inside GET() itself.
    EXPECT_EQ(failures, 0) << "the failure is delivered asynchronously";
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return failures > 0; }, 5));
    // A little more loop time, so that a second delivery would be seen.
    pf::runMainLoopFor(0.05);
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(hadOperation);
    EXPECT_EQ(error->domain(), NLURLRequestSerializationErrorDomain);
    EXPECT_EQ(error->code(), -1000);
    // Without a valid URL no operation was created, so none may be left in the queue either.
    EXPECT_EQ(manager->operationQueue()->operationCount(), 0u);
}

TEST(RequestOperationManager, BaseURLGetsAFinalSlash)
{
    NLHTTPRequestOperationManager api(pf::URL::fromString("http://127.0.0.1:1/api"));
    // Relative references resolve against the last slash: "x" against "/api" would give "/x", but
    // against "/api/" it gives "/api/x". A base without any path, as in the next case, is left as
    // it is.
    EXPECT_EQ(api.baseURL()->absoluteString(), "http://127.0.0.1:1/api/");
    NLHTTPRequestOperationManager bare(pf::URL::fromString("http://127.0.0.1:1"));
    EXPECT_EQ(bare.baseURL()->absoluteString(), "http://127.0.0.1:1");
    EXPECT_FALSE(NLHTTPRequestOperationManager::manager()->baseURL());
}

TEST(RequestOperationManager, TrustIsDecidedByThePolicyBeforeAnyRequestByte)
{
    const auto &ca = pf::testing::TestCertificateAuthority::shared();
    auto store = ca.makeSystemStore();
    TestHTTPServer good({false, ca.localhost().chainFile, ca.localhost().keyFile});
    good.route("/j", TestHTTPRoute::text("[1]", "application/json"));
    TestHTTPServer bad({false, ca.selfSigned().chainFile, ca.selfSigned().keyFile});
    bad.route("/j", TestHTTPRoute::text("[1]", "application/json"));

    // Each run uses a fresh manager, so a policy set for one does not carry over to the next. A
    // null policy keeps the manager's default.
    auto run = [](const std::shared_ptr<NLSecurityPolicy> &policy, const std::string &url) {
        auto manager = NLHTTPRequestOperationManager::manager();
        if (policy)
            manager->setSecurityPolicy(policy);
        // Shared and captured by value: when the wait times out the test still goes on, and a late
        // callback must not write to a dead local.
        auto outcome = std::make_shared<Outcome>();
        manager->GET(
            url, std::nullopt, [outcome](const auto &, const auto &) { ++outcome->successes; },
            [outcome](const auto &, const pf::Error &e) {
                ++outcome->failures;
                outcome->error = e;
            });
        EXPECT_TRUE(pf::runMainLoopUntil([&] { return outcome->done(); }, 10));
        return outcome;
    };
    EXPECT_EQ(run(nullptr, good.url("/j"))->successes, 1);
    auto refused = run(nullptr, bad.url("/j"));
    EXPECT_EQ(refused->failures, 1);
    EXPECT_EQ(refused->error->domain(), pf::kURLErrorDomain);
    // The connection path reports a refused server as a cancelled
    // authentication.
    EXPECT_EQ(refused->error->code(), pf::URLErrorUserCancelledAuthentication);
    // The refusal has to come during the connection, before an HTTP request is written, so the
    // server must have recorded none.
    EXPECT_TRUE(bad.requests().empty());

    auto pinned = NLSecurityPolicy::policyWithPinningMode(NLSSLPinningModePublicKey);
    // Pins the key of the other server. The good server's certificate passed the default policy
    // above, so this failure is due to the pinned key alone.
    pinned->setPinnedCertificates(std::vector<pf::Data> {ca.selfSigned().certificateData});
    EXPECT_EQ(run(pinned, good.url("/j"))->failures, 1) << "a server with another key is refused";
    // The one request from the first run; the pinned run added nothing.
    EXPECT_EQ(good.requests().size(), 1u);
}

TEST(RequestOperation, ResponseTextFollowsTheNamedCharset)
{
    TestHTTPServer server;
    struct Case
    {
        const char *contentType;
        std::string body;
        std::string text;
    };
    // Latin-1 byte e9 and UTF-8 bytes c3 a9 are the same letter, so the first two rows must give
    // equal text. An unknown charset name must not lose the text.
    const Case cases[] = {
        {"text/plain; charset=iso-8859-1", "caf\xe9", "caf\xc3\xa9"},
        {"text/plain", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"text/plain; charset=x-no-such-set", "plain", "plain"},
        {"text/plain", "bad \xff\xfe", ""},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.contentType);
        // Each row gets a path of its own ("/t0", "/t1" and so on), so a route never replaces that
        // of an earlier row.
        const std::string path = "/t" + std::to_string(index++);
        server.route(path, TestHTTPRoute::text(c.body, c.contentType));
        auto operation = NLHTTPRequestOperation::create(requestFor(server.url(path)));
        // Before the load there is neither text nor an encoding.
        EXPECT_FALSE(operation->responseString());
        EXPECT_EQ(operation->responseStringEncoding(), 0u);
        pf::OperationQueue queue;
        queue.addOperation(operation);
        // Waits on the operation itself, as there is no completion block to wait for.
        ASSERT_TRUE(operation->waitUntilFinishedFor(std::chrono::seconds(5)));
        EXPECT_EQ(operation->responseString(), c.text);
    }
}

TEST(RequestOperation, ArchivesAndCopiesAsDocumented)
{
    TestHTTPServer server;
    server.route("/a", TestHTTPRoute::text("archived", "text/plain"));
    pf::URLRequest request = requestFor(server.url("/a"));
    request.setValue("1", "X-Test");
    auto operation = NLHTTPRequestOperation::create(request);
    int downloads = 0;
    operation->setDownloadProgressBlock(
        [&](std::uint64_t, std::int64_t, std::int64_t) { ++downloads; });
    // Copied before the original runs, so the copy can later show that it shares no state with it.
    // The cast fails if copy() returns a different type.
    auto copy = std::dynamic_pointer_cast<NLHTTPRequestOperation>(operation->copy());
    ASSERT_TRUE(copy);

    pf::OperationQueue queue;
    queue.addOperation(operation);
    ASSERT_TRUE(operation->waitUntilFinishedFor(std::chrono::seconds(5)));
    // The length of "archived" is 8. The count is waited for separately, so it need not be up to
    // date the moment the operation finishes.
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return operation->totalBytesRead() == 8; }, 5));
    EXPECT_TRUE(operation->description().starts_with("<NLHTTPRequestOperation: "));
    EXPECT_NE(operation->description().find("state: isFinished, cancelled: NO"), std::string::npos);

    pf::Coder coder;
    operation->encodeWithCoder(coder);
    auto decoded = NLHTTPRequestOperation::initWithCoder(coder);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->request(), operation->request());
    // The state goes through the transition rule, so a decoded operation stays ready.
    EXPECT_EQ(decoded->state(), NLOperationReadyState);
    // Unlike the state, the received data, the response and the byte count do survive the archive.
    EXPECT_EQ(decoded->responseData(), pf::dataFromString("archived"));
    EXPECT_EQ(decoded->response()->statusCode(), 200);
    EXPECT_EQ(decoded->totalBytesRead(), 8);

    // The original has finished by now, yet its copy is still ready and has no response. Only the
    // setup, such as the request's header, was copied.
    EXPECT_EQ(copy->state(), NLOperationReadyState);
    EXPECT_FALSE(copy->response());
    EXPECT_EQ(copy->request().valueForHTTPHeaderField("X-Test"), "1");
    queue.addOperation(copy);
    ASSERT_TRUE(copy->waitUntilFinishedFor(std::chrono::seconds(5)));
    // Each body is small enough to arrive as one report, so the total is one from the original and
    // one from the copy. Both blocks refer to the same counter.
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return downloads == 2; }, 5))
        << "the copy keeps the download progress block";
}

TEST(RequestOperationManager, ArchivesAndCopiesItsSettings)
{
    NLHTTPRequestOperationManager manager(pf::URL::fromString("http://127.0.0.1:1/api"));
    auto policy = NLSecurityPolicy::defaultPolicy();
    policy->setValidatesDomainName(false);
    manager.setSecurityPolicy(policy);
    manager.requestSerializer()->setValue("v", "X-Archived");

    pf::Coder coder;
    manager.encodeWithCoder(coder);
    auto decoded = NLHTTPRequestOperationManager::initWithCoder(coder);
    ASSERT_TRUE(decoded);
    // The base URL was archived with its added slash, and decoding must not add another one.
    EXPECT_EQ(decoded->baseURL()->absoluteString(), "http://127.0.0.1:1/api/");
    EXPECT_FALSE(decoded->securityPolicy()->validatesDomainName());
    EXPECT_EQ(decoded->requestSerializer()->valueForHTTPHeaderField("X-Archived"), "v");
    // A queue is not part of the settings: a decoded or copied manager gets its own, so work on
    // one does not mix with the other's.
    EXPECT_NE(decoded->operationQueue(), manager.operationQueue());

    auto copy = manager.copy();
    EXPECT_EQ(copy->baseURL(), manager.baseURL());
    // The policy is copied by content, not shared. Equal settings in a separate object mean that a
    // later change to one manager's policy leaves the other alone.
    EXPECT_NE(copy->securityPolicy(), manager.securityPolicy());
    EXPECT_TRUE(copy->securityPolicy()->isEqualToPolicy(*manager.securityPolicy()));
    EXPECT_NE(copy->operationQueue(), manager.operationQueue());
    EXPECT_TRUE(copy->description().starts_with("<NLHTTPRequestOperationManager: "));
}

TEST(RequestOperationManager, HeadHandsOnlyTheOperationToSuccess)
{
    TestHTTPServer server;
    server.route("/h", TestHTTPRoute::text("{}", "application/json"));
    auto manager = NLHTTPRequestOperationManager::manager();
    std::shared_ptr<NLHTTPRequestOperation> succeeded;
    // An answer to HEAD carries no body, so there is no parsed object to pass on. FAIL() in the
    // failure block leaves only that block; the wait below then ends the test.
    manager->HEAD(
        server.url("/h"), std::nullopt, [&](const auto &operation) { succeeded = operation; },
        [](const auto &, const pf::Error &error) { FAIL() << error.localizedDescription(); });
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return bool(succeeded); }, 5));
    EXPECT_EQ(succeeded->response()->statusCode(), 200);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(server.requests()[0].raw.starts_with("HEAD /h HTTP/1.1\r\n"));
}

TEST(RequestOperation, TheFirstSerializationIsKeptUntilTheSerializerChanges)
{
    TestHTTPServer server;
    server.route("/body", TestHTTPRoute::text("body"));
    using Answer = CountingSerializer::Answer;
    struct Case
    {
        const char *name;
        Answer answer;
        int callsAfterThreeReads;
    };
    const Case cases[] = {
        {"serialization error", Answer::Error, 1},
        {"object", Answer::Object, 1},
        // Nothing and no error is no result: the next read tries again.
        {"nothing", Answer::Nothing, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto operation = NLHTTPRequestOperation::create(requestFor(server.url("/body")));
        auto serializer = std::make_shared<CountingSerializer>(c.answer);
        operation->setResponseSerializer(serializer);
        // Reading too early must neither give a result nor ask the serializer, or an incomplete
        // body could be kept as the answer.
        EXPECT_FALSE(operation->responseObject().has_value()) << "not before it finished";
        EXPECT_EQ(serializer->calls, 0);
        pf::OperationQueue queue;
        queue.addOperation(operation);
        ASSERT_TRUE(pf::runMainLoopUntil([&] { return operation->isFinished(); }, 10));

        const NLResponseObject first = operation->responseObject();
        // In the "nothing" row the serializer must have been called exactly 3 times in the end,
        // once for each object read, so reading the error must not start a serialization.
        const pf::OptError firstError = operation->error();
        // Two more reads after the first one make the three that the table counts.
        for (int read = 1; read < 3; ++read) {
            const NLResponseObject again = operation->responseObject();
            EXPECT_EQ(again.has_value(), first.has_value());
            if (c.answer == Answer::Object) {
                // A second serialization would have given "object 2".
                EXPECT_EQ(std::any_cast<std::string>(again), "object 1");
            }
            if (c.answer == Answer::Error) {
                ASSERT_TRUE(operation->error());
                // The code is the number of the call that made the error, so equal codes mean that
                // the first error was kept.
                EXPECT_EQ(operation->error()->code(), firstError->code());
            }
        }
        EXPECT_EQ(serializer->calls, c.callsAfterThreeReads);

        // A new serializer serializes afresh, once.
        auto next = std::make_shared<CountingSerializer>(Answer::Object);
        operation->setResponseSerializer(next);
        // Setting the serializer alone must drop the old error, before anything is read again.
        EXPECT_FALSE(operation->responseSerializationError());
        // The first read runs the new serializer and the second takes the kept result, hence
        // "object 1" and a call count of 1.
        operation->responseObject();
        EXPECT_EQ(std::any_cast<std::string>(operation->responseObject()), "object 1");
        EXPECT_EQ(next->calls, 1);
        EXPECT_FALSE(operation->error());
    }
}

TEST(RequestOperationManager, AMultipartBodyIsSentAgainWholeOrNotAtAll)
{
    // A 307 or 308 keeps the method and the body, and so does the retry
    // after an authentication challenge: the form is read again from its
    // parts. A part's stream that has been read cannot give its bytes again,
    // and the load fails rather than send a short body.
    const std::string dir = pf::testing::makeProcessTemporaryDirectory("kestrane-resend");
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/photo.bin";
    std::string fileBytes;
    for (int i = 0; i < 70000; ++i)
        fileBytes += char(i * 7 % 251);
    ASSERT_FALSE(pf::files::writeFileAtomically(path, fileBytes));
    struct Row
    {
        const char *what;
        const char *path;
        bool streamPart;
    };
    const Row rows[] = {
        {"307, a file", "/moved307", false},           {"308, a file", "/moved308", false},
        {"authentication, a file", "/secret", false},  {"307, a stream", "/moved307", true},
        {"authentication, a stream", "/secret", true},
    };
    // Each row has a new server and manager, so recorded requests and credentials never carry over
    // from one row to the next.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        TestHTTPServer server;
        server.route("/moved307", TestHTTPRoute::redirect(307, "/end"));
        server.route("/moved308", TestHTTPRoute::redirect(308, "/end"));
        server.route("/end", TestHTTPRoute::text("end"));
        TestHTTPRoute secret = TestHTTPRoute::text("end");
        secret.requiredCredentials = "ann:pw";
        server.route("/secret", secret);
        auto manager = NLHTTPRequestOperationManager::manager();
        // The route answers with plain text, so the raw data is wanted here instead of parsed
        // JSON.
        manager->setResponseSerializer(NLHTTPResponseSerializer::serializer());
        // With storage off, the challenge has to be answered with the credential set on this
        // manager.
        manager->setShouldUseCredentialStorage(false);
        manager->setCredential(
            pf::URLCredential::withUser("ann", "pw", pf::URLCredentialPersistence::None));
        Outcome outcome;
        manager->POST(
            server.url(row.path), pf::Value(pf::Dictionary {{"note", "two parts"}}),
            [&](NLMultipartFormData &form) {
                pf::OptError error;
                EXPECT_TRUE(form.appendPartWithFileURL(pf::fileURLWithPath(path), "photo", &error));
                if (row.streamPart)
                    form.appendPartWithInputStream(pf::InputStream::withData(pf::Data(300, 's')),
                                                   "extra", "extra.bin", 300,
                                                   "application/octet-stream");
            },
            [&](const auto &, const NLResponseObject &object) {
                ++outcome.successes;
                outcome.object = object;
            },
            [&](const auto &, const pf::Error &error) {
                ++outcome.failures;
                outcome.error = error;
            });
        ASSERT_TRUE(pf::runMainLoopUntil([&] { return outcome.done(); }, 10));
        const auto requests = server.requests();
        ASSERT_FALSE(requests.empty());
        const std::string first(requests[0].body.begin(), requests[0].body.end());
        EXPECT_NE(first.find(fileBytes), std::string::npos) << "the file went out whole";
        // Rows with a stream part must fail after the redirect or the challenge, with the first
        // request as the only one. The checks further down apply to the file rows.
        if (row.streamPart) {
            EXPECT_EQ(outcome.successes, 0);
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->code(), pf::URLErrorRequestBodyStreamExhausted);
            EXPECT_EQ(requests.size(), 1u) << "nothing was sent again";
            continue;
        }
        EXPECT_EQ(outcome.successes, 1)
            << (outcome.error ? outcome.error->localizedDescription() : "");
        EXPECT_EQ(bodyText(outcome.object), "end");
        // The first request draws the redirect or the challenge, and the second gets the final
        // answer.
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].method, "POST");
        // The header names the boundary that separates the parts, so it must stay in step with the
        // repeated body or the server could not split it.
        EXPECT_EQ(requests[1].header("Content-Type"), requests[0].header("Content-Type"));
        EXPECT_EQ(requests[1].header("Content-Length"), std::to_string(first.size()));
        EXPECT_TRUE(requests[1].body == requests[0].body) << "the same bytes again";
    }
}
