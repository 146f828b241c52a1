/*
 * Runs NLURLSessionManager against a local HTTP server and checks what its users see: completion
 * handlers, notifications, progress, delegate blocks, archives and copies. A test usually creates
 * a task with an Outcome's handler, resumes it, and runs the main loop until the handler has come.
 * Handlers arrive on the main thread, but delegate blocks and some notifications arrive on the
 * session's delegate queue, so whatever those write is locked or read only after a wait. Outcome
 * and Observed hand their own address to callbacks and must stay in place until these are
 * finished.
 */
#include <Kestrane/NLHTTPResponseSerializer.h>
#include <Kestrane/NLJSONResponseSerializer.h>
#include <Kestrane/NLURLSessionManager.h>

#include <pf/FileURL.h>
#include <pf/Files.h>
#include <pf/InputStream.h>
#include <pf/KeyedArchiver.h>
#include <pf/NotificationCenter.h>
#include <pf/StandardPaths.h>
#include <pf/URLError.h>
#include <pf/URLResponse.h>
#include <pf/URLSession.h>
#include <pf/URLSessionConfiguration.h>
#include <pf/URLSessionDataTask.h>
#include <pf/URLSessionDownloadTask.h>
#include <pf/URLSessionUploadTask.h>
#include <pf/testing/RunLoopTesting.h>
#include <pf/testing/TestHTTPServer.h>

#include <gtest/gtest.h>

#include <mutex>

using pf::testing::TestHTTPRoute;
using pf::testing::TestHTTPServer;

namespace {

// What one completion handler received, and how often it ran.
struct Outcome
{
    // Raised on every call, so a handler that runs twice is noticed. Tests that check for exactly
    // one call let the main loop run a little longer after wait() to give a second call time to
    // show.
    int calls = 0;
    std::shared_ptr<const pf::URLResponse> response;
    NLResponseObject object;
    pf::OptError error;
    // Not owned and may be null. It is read when the handler runs, so it can be set after
    // construction. Sharing one list with an Observed records which of the two came first.
    std::vector<std::string> *log = nullptr;

    // The returned function points back to this Outcome, which must neither move nor be destroyed
    // before the call. The fields have no lock, because handlers are expected on the main thread,
    // the one that also reads them.
    NLURLSessionManager::CompletionHandler handler()
    {
        return [this](const auto &r, const NLResponseObject &o, const pf::OptError &e) {
            EXPECT_TRUE(pf::DispatchQueue::isMainThread());
            ++calls;
            response = r;
            object = o;
            error = e;
            if (log)
                log->push_back("handler");
        };
    }
    // Runs the main loop instead of sleeping, since the handler needs that loop to be delivered.
    // It returns false if the time runs out, which is why callers wrap it in ASSERT_TRUE before
    // they read the other fields.
    bool wait(double seconds = 5)
    {
        return pf::runMainLoopUntil([&] { return calls > 0; }, seconds);
    }
};

// Records the notifications of one name on the main thread.
struct Observed
{
    // Tests read this directly where nothing more is being posted; while notifications may still
    // come from another thread, they use snapshot().
    std::vector<pf::Notification> notifications;
    // Some notifications are posted on the session's delegate queue.
    mutable std::mutex mutex;
    // Declared last so that it is built after the vector and the mutex its callback uses, and
    // destroyed before them. Moving it up would let a notification reach members that do not exist
    // yet or any more.
    pf::NotificationToken token;

    // The log pointer is copied into the callback, so it must be given here and cannot be set
    // later. The mutex belongs to this object and does not keep an Outcome from writing to the
    // same log; share one only where handler and notification both come on the main thread.
    explicit Observed(const char *name, std::vector<std::string> *log = nullptr)
        : token(pf::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, nullptr, [this, log](const pf::Notification &n) {
                std::lock_guard lock(mutex);
                notifications.push_back(n);
                if (log)
                    log->push_back("notification");
            }))
    { }
    // Copies the list under the lock the callback takes, so it can be called while notifications
    // are still arriving.
    std::vector<pf::Notification> snapshot() const
    {
        std::lock_guard lock(mutex);
        return notifications;
    }
    // Reads without the lock, so it is meant for the time after the last notification.
    // Notifications that carry no task are left out, but a task that is not a T gives a null
    // entry, so the result can contain nulls.
    template<typename T>
    std::vector<std::shared_ptr<T>> objects() const
    {
        std::vector<std::shared_ptr<T>> result;
        for (const auto &n : notifications) {
            if (const auto *o = n.userInfoObjectIf<std::shared_ptr<pf::URLSessionTask>>(
                    NLNetworkingNotificationObjectKey))
                result.push_back(std::dynamic_pointer_cast<T>(*o));
        }
        return result;
    }
};

pf::URLRequest requestFor(const std::string &url, const std::string &method = "GET")
{
    pf::URLRequest request(pf::URL::fromString(url));
    request.setHTTPMethod(method);
    return request;
}

std::string temporaryPath(const std::string &prefix)
{
    return pf::files::uniqueTemporaryPath(pf::paths::temporaryDirectory(), prefix);
}

// A body of a length the session cannot tell.
class UnsizedStream : public pf::InputStream
{
public:
    explicit UnsizedStream(std::string text) : m_text(std::move(text)) { }
    void open() override
    {
        // The lock is taken here because setStatusLocked expects its caller to hold it.
        std::lock_guard lock(m_mutex);
        setStatusLocked(pf::StreamStatus::Open);
    }
    void close() override
    {
        std::lock_guard lock(m_mutex);
        setStatusLocked(pf::StreamStatus::Closed);
    }
    // Hands out at most `length` bytes and moves the offset on; 0 marks the end, and the status is
    // not changed. With a text of 100000 bytes and a buffer of 32768, the calls return 32768 three
    // times, then 1696, then 0.
    long read(std::uint8_t *buffer, std::size_t length) override
    {
        const std::size_t n = std::min(length, m_text.size() - m_offset);
        std::copy_n(m_text.data() + m_offset, n, buffer);
        m_offset += n;
        return long(n);
    }
    bool hasBytesAvailable() const override { return m_offset < m_text.size(); }

private:
    std::string m_text;
    std::size_t m_offset = 0;
};

} // namespace

// Follows one request from creation to the end. The task starts suspended and does nothing until
// resume(), then the handler runs once, and only afterwards is the completion notification posted.
TEST(URLSessionManager, ADataTaskCompletesOnceThenAnnouncesItsResult)
{
    TestHTTPServer server;
    server.route("/json", TestHTTPRoute::text("{\"ip\":\"127.0.0.1\"}", "application/json"));
    auto manager = std::make_shared<NLURLSessionManager>();
    std::vector<std::string> log;
    Observed completed(NLNetworkingTaskDidCompleteNotification, &log);
    Outcome outcome;
    outcome.log = &log;
    auto task = manager->dataTask(requestFor(server.url("/json")), outcome.handler());
    ASSERT_TRUE(task);
    EXPECT_EQ(task->state(), pf::URLSessionTaskState::Suspended);
    EXPECT_EQ(task->taskDescription(), manager->taskDescriptionForSessionTasks());
    task->resume();
    ASSERT_TRUE(outcome.wait());
    // The handler having run does not mean the notification is there yet, so it needs a wait of
    // its own.
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return !completed.notifications.empty(); }, 5));
    // Leaves time for a second handler call or notification, which the counts below would then
    // reveal.
    pf::runMainLoopFor(0.05);

    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.error);
    const auto *value = std::any_cast<pf::Value>(&outcome.object);
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)["ip"].toString(), "127.0.0.1");
    EXPECT_EQ(log, (std::vector<std::string> {"handler", "notification"}));

    ASSERT_EQ(completed.notifications.size(), 1u);
    const auto &n = completed.notifications[0];
    EXPECT_EQ(n.object(), task.get());
    // The notification carries the raw body next to the decoded value, so an observer can read the
    // original bytes without a second request.
    EXPECT_EQ(n.userInfo().get(NLNetworkingTaskDidCompleteResponseDataKey),
              pf::Value(pf::dataFromString("{\"ip\":\"127.0.0.1\"}")));
    EXPECT_TRUE(n.userInfoObject(NLNetworkingTaskDidCompleteResponseSerializerKey));
    // The decoded object travels behind a shared pointer to const: an observer can keep it as long
    // as it likes but cannot change what others see.
    const auto *serialized = n.userInfoObjectIf<std::shared_ptr<const NLResponseObject>>(
        NLNetworkingTaskDidCompleteSerializedResponseKey);
    ASSERT_TRUE(serialized);
    ASSERT_TRUE(std::any_cast<pf::Value>(serialized->get()));
    EXPECT_EQ((*std::any_cast<pf::Value>(serialized->get()))["ip"].toString(), "127.0.0.1");
    EXPECT_FALSE(n.userInfoObject(NLNetworkingTaskDidCompleteErrorKey));
    // A finished task must no longer be listed by the manager.
    EXPECT_TRUE(manager->tasks().empty());
}

// The first request compares 256 KiB of raw bytes, the second decodes JSON on the same manager, so
// the test also shows that a serializer set between two tasks is used for the later one.
TEST(URLSessionManager, UnobservedCompletionsStillHandTheWholeBodyOn)
{
    // Nobody observes completions here, so the body goes to the serializer
    // without a copy kept for an announcement.
    const std::string body(256 * 1024, 'b');
    TestHTTPServer server;
    server.route("/body", TestHTTPRoute::text(body, "application/octet-stream"));
    server.route("/json", TestHTTPRoute::text("{\"n\":1}", "application/json"));
    auto manager = std::make_shared<NLURLSessionManager>();

    manager->setResponseSerializer(NLHTTPResponseSerializer::serializer());
    Outcome plain;
    manager->dataTask(requestFor(server.url("/body")), plain.handler())->resume();
    ASSERT_TRUE(plain.wait());
    EXPECT_FALSE(plain.error);
    const auto *bytes = std::any_cast<pf::Data>(&plain.object);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, pf::dataFromString(body));

    manager->setResponseSerializer(NLJSONResponseSerializer::serializer());
    Outcome json;
    manager->dataTask(requestFor(server.url("/json")), json.handler())->resume();
    ASSERT_TRUE(json.wait());
    const auto *value = std::any_cast<pf::Value>(&json.object);
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)["n"].toInteger(), 1);
}

TEST(URLSessionManager, BodiesInMemoryKeptFromEarlierOnesAreEachTheirOwn)
{
    // Bodies of announced length go into memory kept from bodies before
    // them, once nothing holds those any more. An announced body is still
    // held by whoever keeps its notification.
    TestHTTPServer server;
    struct Row
    {
        const char *path;
        char fill;
        std::size_t size;
    };
    // The sizes go down, up and down again, and each body has its own letter, so bytes or lengths
    // left from an earlier body are visible. If "/b" with 204800 bytes kept the length of "/a"
    // with 262144, its last 57344 bytes would be wrong.
    const Row rows[] = {
        {"/a", 'a', 256 * 1024}, {"/b", 'b', 200 * 1024}, {"/c", 'c', 256 * 1024},
        {"/d", 'd', 300 * 1024}, {"/e", 'e', 256 * 1024}, {"/f", 'f', 20 * 1024},
    };
    for (const Row &row : rows)
        server.route(
            row.path,
            TestHTTPRoute::text(std::string(row.size, row.fill), "application/octet-stream"));
    auto manager = std::make_shared<NLURLSessionManager>();
    manager->setResponseSerializer(NLHTTPResponseSerializer::serializer());
    const auto bodyOf = [](const Row &row) {
        return pf::Data(row.size, std::uint8_t(row.fill));
    };

    // Lives outside the block below, so the notification, and with it the first body, is held
    // through all later transfers while the observer itself is already gone.
    std::vector<pf::Notification> announced;
    {
        Observed completed(NLNetworkingTaskDidCompleteNotification);
        Outcome first;
        manager->dataTask(requestFor(server.url(rows[0].path)), first.handler())->resume();
        ASSERT_TRUE(first.wait());
        ASSERT_TRUE(pf::runMainLoopUntil([&] { return !completed.snapshot().empty(); }, 5));
        announced = completed.snapshot();
    }
    // The second round repeats every size after all of them have been seen once, so each body has
    // earlier memory it could be placed in.
    for (int round = 0; round < 2; ++round) {
        for (const Row &row : rows) {
            SCOPED_TRACE(row.path);
            // Created anew for each request and destroyed at the end of the step. That drops the
            // handler's hold on the body, without which its memory could not be used again.
            Outcome outcome;
            manager->dataTask(requestFor(server.url(row.path)), outcome.handler())->resume();
            ASSERT_TRUE(outcome.wait());
            const auto *bytes = std::any_cast<pf::Data>(&outcome.object);
            ASSERT_TRUE(bytes);
            // Compared inside EXPECT_TRUE, so a mismatch reports the size and does not print
            // hundreds of kilobytes.
            EXPECT_TRUE(*bytes == bodyOf(row)) << "got " << bytes->size() << " bytes";
        }
    }

    ASSERT_EQ(announced.size(), 1u);
    const auto *serialized = announced[0].userInfoObjectIf<std::shared_ptr<const NLResponseObject>>(
        NLNetworkingTaskDidCompleteSerializedResponseKey);
    ASSERT_TRUE(serialized);
    // Twelve more bodies have passed since this one was announced, and it must still consist of
    // the letter of the first row only.
    const auto *kept = std::any_cast<pf::Data>(serialized->get());
    ASSERT_TRUE(kept);
    EXPECT_TRUE(*kept == bodyOf(rows[0])) << "the announced body was reused while held";
}

// Covers two kinds of failure: a reply that arrives but cannot be decoded, and a task cancelled
// under way. Both reach the handler as an error and both are announced as completions.
TEST(URLSessionManager, ErrorsReachTheHandlerWithNoObject)
{
    TestHTTPServer server;
    server.route("/missing-type", TestHTTPRoute::text("plain", "text/plain"));
    auto slow = TestHTTPRoute::text("{}", "application/json");
    slow.delaySeconds = 2;
    server.route("/slow", slow);
    auto manager = std::make_shared<NLURLSessionManager>();
    Observed completed(NLNetworkingTaskDidCompleteNotification);

    Outcome undecodable;
    // The manager keeps its default serializer, which decodes JSON and refuses the type
    // "text/plain".
    manager->dataTask(requestFor(server.url("/missing-type")), undecodable.handler())->resume();
    ASSERT_TRUE(undecodable.wait());
    ASSERT_TRUE(undecodable.error);
    EXPECT_EQ(undecodable.error->domain(), NLURLResponseSerializationErrorDomain);

    Outcome cancelled;
    auto task = manager->dataTask(requestFor(server.url("/slow")), cancelled.handler());
    task->resume();
    // The count includes the request for "/missing-type", so 2 means that the slow request has
    // reached the server and the cancel hits a running transfer.
    ASSERT_TRUE(server.waitForRequests(2, 5));
    task->cancel();
    // One second is less than the server's delay of two, so a handler that comes in time was
    // called because of the cancel and not because of the reply.
    ASSERT_TRUE(cancelled.wait(1));
    pf::runMainLoopFor(0.05);
    EXPECT_EQ(cancelled.calls, 1);
    ASSERT_TRUE(cancelled.error);
    EXPECT_EQ(cancelled.error->code(), pf::URLErrorCancelled);
    EXPECT_FALSE(cancelled.object.has_value());
    // The first entry belongs to the undecodable reply and the second to the cancelled task, hence
    // index 1 below.
    ASSERT_EQ(completed.notifications.size(), 2u);
    const auto *error = completed.notifications[1].userInfoObjectIf<pf::Error>(
        NLNetworkingTaskDidCompleteErrorKey);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), pf::URLErrorCancelled);
}

// Uses tasks of two managers and one of a session without a manager. Only real changes of state
// are announced, and only for tasks a manager created.
TEST(URLSessionManager, AnnouncesResumeAndSuspendOfItsOwnTasksOnly)
{
    TestHTTPServer server;
    auto slow = TestHTTPRoute::text("{}", "application/json");
    // The reply is held back so that the task is still running while it is suspended and resumed
    // below; a finished task would announce nothing.
    slow.delaySeconds = 0.3;
    server.route("/slow", slow);
    auto mine = std::make_shared<NLURLSessionManager>();
    auto other = std::make_shared<NLURLSessionManager>();
    auto plainSession
        = pf::URLSession::create(pf::URLSessionConfiguration::defaultSessionConfiguration());
    Observed resumed(NLNetworkingTaskDidResumeNotification);
    Observed suspended(NLNetworkingTaskDidSuspendNotification);

    Outcome a, b;
    auto own = mine->dataTask(requestFor(server.url("/slow")), a.handler());
    auto foreign = other->dataTask(requestFor(server.url("/slow")), b.handler());
    auto unmanaged = plainSession->dataTask(requestFor(server.url("/slow")));
    own->resume();
    own->resume(); // already running: nothing
    own->suspend();
    own->suspend(); // already suspended: nothing
    own->resume();
    foreign->resume();
    unmanaged->resume();
    ASSERT_TRUE(a.wait());
    ASSERT_TRUE(b.wait());
    pf::runMainLoopFor(0.05);

    // Each manager announces its own; count those of `own`.
    auto count = [&](const Observed &observed) {
        int n = 0;
        for (const auto &task : observed.objects<pf::URLSessionTask>())
            n += task == own ? 1 : task == foreign ? 100 : 10000;
        return n;
    };
    EXPECT_EQ(count(resumed), 2 + 100) << "once per manager, none for the unmanaged task";
    EXPECT_EQ(count(suspended), 1);
}

// The destination block learns where the session stored the file and answers where it should go;
// the handler then receives the final URL, not the temporary one and not the bytes.
TEST(URLSessionManager, ADownloadIsMovedToItsDestination)
{
    TestHTTPServer server;
    const std::string body(200000, 'd');
    server.route("/file", TestHTTPRoute::text(body, "application/octet-stream"));
    auto manager = std::make_shared<NLURLSessionManager>();
    manager->setResponseSerializer(NLHTTPResponseSerializer::serializer());
    const std::string destination = temporaryPath("moved");
    std::string temporary;
    std::shared_ptr<pf::Progress> progress;
    Outcome outcome;
    auto task = manager->downloadTask(
        requestFor(server.url("/file")), &progress,
        [&](const pf::URL &location, const auto &response) {
            temporary = pf::filePathOfURL(location).value_or("");
            EXPECT_TRUE(response);
            return std::optional<pf::URL>(pf::fileURLWithPath(destination));
        },
        outcome.handler());
    // The progress is handed out when the task is created, before resume(), so a caller can show
    // it from the start. It is the same object the manager returns for the task later.
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress, manager->downloadProgressForTask(*task));
    task->resume();
    ASSERT_TRUE(outcome.wait());

    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.error);
    const auto *url = std::any_cast<pf::URL>(&outcome.object);
    ASSERT_TRUE(url);
    EXPECT_EQ(pf::filePathOfURL(*url), destination);
    EXPECT_EQ(pf::stringFromData(pf::files::readFile(destination).value_or(pf::Data {})), body);
    EXPECT_FALSE(temporary.empty());
    // The file must be moved and not copied: the body is at the destination and nothing is left at
    // the temporary path.
    EXPECT_FALSE(pf::files::exists(temporary));
    EXPECT_EQ(progress->completedUnitCount(), std::int64_t(body.size()));
    EXPECT_EQ(progress->totalUnitCount(), std::int64_t(body.size()));
    pf::files::removeItem(destination);
}

// The transfer itself succeeds, but the destination lies in a directory that does not exist. The
// handler must then report an error with no object, and a separate notification names the task.
TEST(URLSessionManager, ADownloadThatCannotBeMovedFails)
{
    TestHTTPServer server;
    server.route("/file", TestHTTPRoute::text("content", "application/octet-stream"));
    auto manager = std::make_shared<NLURLSessionManager>();
    manager->setResponseSerializer(NLHTTPResponseSerializer::serializer());
    Observed failedMoves(NLURLSessionDownloadTaskDidFailToMoveFileNotification);
    std::string temporary;
    Outcome outcome;
    auto task = manager->downloadTask(
        requestFor(server.url("/file")), nullptr,
        [&](const pf::URL &location, const auto &) {
            temporary = pf::filePathOfURL(location).value_or("");
            return std::optional<pf::URL>(
                pf::fileURLWithPath("/nonexistent-corvane-directory/file"));
        },
        outcome.handler());
    task->resume();
    ASSERT_TRUE(outcome.wait());
    EXPECT_TRUE(outcome.error) << "a file left behind is no download";
    EXPECT_FALSE(outcome.object.has_value());
    ASSERT_EQ(failedMoves.notifications.size(), 1u);
    EXPECT_EQ(failedMoves.notifications[0].object(), task.get());
    // The temporary file is gone even though the move failed, so the caller cannot fall back on
    // that path.
    EXPECT_FALSE(pf::files::exists(temporary));

    // With no destination the serializer's result stands.
    Outcome kept;
    manager->downloadTask(requestFor(server.url("/file")), nullptr, nullptr, kept.handler())
        ->resume();
    ASSERT_TRUE(kept.wait());
    EXPECT_FALSE(kept.error);
    // The pointer form of any_cast gives null when the type differs, so this says the object is
    // not a file URL.
    EXPECT_FALSE(std::any_cast<pf::URL>(&kept.object));
}

// The body comes from a stream of unknown length, so the total has to be taken from the
// Content-Length header: 100000 in the progress and in the value passed to the block.
TEST(URLSessionManager, UploadProgressTotalsComeFromContentLengthWhenTheSessionCannotTell)
{
    TestHTTPServer server;
    server.route("/up", TestHTTPRoute::text("{}", "application/json"));
    auto manager = std::make_shared<NLURLSessionManager>();
    const std::string body(100000, 'u');
    auto request = requestFor(server.url("/up"), "POST");
    request.setHTTPBodyStream(std::make_shared<UnsizedStream>(body));
    request.setValue(std::to_string(body.size()), "Content-Length");
    std::int64_t lastExpected = 0;
    // The block captures a local by reference and is not removed, so the upload has to be over
    // before the test returns; waiting for the handler sees to that.
    manager->setTaskDidSendBodyDataBlock([&](pf::URLSession &, pf::URLSessionTask &, std::int64_t,
                                             std::int64_t,
                                             std::int64_t expected) { lastExpected = expected; });
    std::shared_ptr<pf::Progress> progress;
    Outcome outcome;
    auto task = manager->uploadTaskWithStreamedRequest(request, &progress, outcome.handler());
    ASSERT_TRUE(progress);
    // The total is already known before the task runs, so the header is read when the task is
    // created.
    EXPECT_EQ(progress->totalUnitCount(), std::int64_t(body.size()));
    task->resume();
    ASSERT_TRUE(outcome.wait());
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(lastExpected, std::int64_t(body.size()));
    EXPECT_EQ(progress->completedUnitCount(), std::int64_t(body.size()));
    EXPECT_EQ(progress->totalUnitCount(), std::int64_t(body.size()));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body.size(), body.size());
    // HTTP/1.1 does not allow a sender to combine Content-Length with Transfer-Encoding, so a body
    // with a declared length must not be sent in chunks.
    EXPECT_FALSE(requests[0].header("Transfer-Encoding")) << "the declared length is sent as is";
}

// Setting a block makes the manager answer for that delegate callback, and implements() follows:
// false before, true afterwards. The block's return value then decides what the session does.
TEST(URLSessionManager, BlocksTakeOverTheirCallbacks)
{
    TestHTTPServer server;
    server.route("/json", TestHTTPRoute::text("{}", "application/json"));
    server.route("/moved", TestHTTPRoute::redirect(302, "/json"));
    auto manager = std::make_shared<NLURLSessionManager>();
    EXPECT_FALSE(manager->implements(pf::URLSessionDelegateCallback::DataTaskDidReceiveResponse));
    EXPECT_FALSE(
        manager->implements(pf::URLSessionDelegateCallback::TaskWillPerformHTTPRedirection));

    // The blocks run on the session's delegate queue, the handler on the
    // main queue: neither waits for the other.
    std::mutex logMutex;
    std::vector<std::string> log;
    const auto record = [&](const char *event) {
        std::lock_guard lock(logMutex);
        log.push_back(event);
    };
    const auto logged = [&] {
        std::lock_guard lock(logMutex);
        return log;
    };
    manager->setTaskWillPerformHTTPRedirectionBlock(
        [&](pf::URLSession &, pf::URLSessionTask &, const auto &,
            const pf::URLRequest &) -> std::optional<pf::URLRequest> {
            record("redirect");
            // Returning no request stops at the redirect: the task ends with the 302 reply itself,
            // and "/json" is never asked for.
            return std::nullopt;
        });
    manager->setTaskDidCompleteBlock([&](pf::URLSession &, pf::URLSessionTask &,
                                         const pf::OptError &) { record("complete block"); });
    EXPECT_TRUE(
        manager->implements(pf::URLSessionDelegateCallback::TaskWillPerformHTTPRedirection));
    Outcome stopped;
    manager->dataTask(requestFor(server.url("/moved")), stopped.handler())->resume();
    ASSERT_TRUE(stopped.wait());
    // The handler may arrive before the completion block has written its entry, so the test waits
    // for both entries and not just for the handler.
    EXPECT_TRUE(pf::runMainLoopUntil([&] { return logged().size() >= 2; }, 5));
    EXPECT_EQ(logged(), (std::vector<std::string> {"redirect", "complete block"}));
    // The blocks write to this test's locals: none may run after it.
    manager->setTaskWillPerformHTTPRedirectionBlock(nullptr);
    manager->setTaskDidCompleteBlock(nullptr);
    ASSERT_EQ(server.requests().size(), 1u) << "the redirect is not followed";

    // This block captures nothing, so it may stay in place when the test ends, unlike the two
    // removed above.
    manager->setDataTaskDidReceiveResponseBlock(
        [](pf::URLSession &, pf::URLSessionDataTask &, const auto &) {
            return pf::URLSessionResponseDisposition::Cancel;
        });
    Outcome refused;
    manager->dataTask(requestFor(server.url("/json")), refused.handler())->resume();
    ASSERT_TRUE(refused.wait());
    ASSERT_TRUE(refused.error);
    // Refusing the response looks to the handler like a cancelled task; there is no separate error
    // for it.
    EXPECT_EQ(refused.error->code(), pf::URLErrorCancelled);
}

// Waits only for the notification and then looks at the log: as the block has to come first, its
// entry must already be there.
TEST(URLSessionManager, InvalidationCallsTheBlockThenAnnounces)
{
    auto manager = std::make_shared<NLURLSessionManager>();
    // The block and the notification come on the session's delegate queue.
    std::mutex logMutex;
    std::vector<std::string> log;
    manager->setSessionDidBecomeInvalidBlock([&](pf::URLSession &, const pf::OptError &) {
        std::lock_guard lock(logMutex);
        log.push_back("block");
    });
    Observed invalidated(NLURLSessionDidInvalidateNotification, nullptr);
    manager->invalidateSessionCancelingTasks(true);
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return !invalidated.snapshot().empty(); }, 5));
    {
        // Taken although the wait is over, because the entry was written on another thread.
        std::lock_guard lock(logMutex);
        EXPECT_EQ(log, (std::vector<std::string> {"block"}));
    }
    // The notification is about the session, not the manager, so observers have to compare against
    // session().
    EXPECT_EQ(invalidated.snapshot()[0].object(), manager->session().get());
}

// The background identifier serves as the mark that tells whether the configuration survived,
// since a default configuration would not carry it.
TEST(URLSessionManager, ArchivesAndCopiesKeepTheConfiguration)
{
    auto manager = std::make_shared<NLURLSessionManager>(
        pf::URLSessionConfiguration::backgroundSessionConfiguration("org.corvane.transfers"));
    EXPECT_EQ(manager->sessionConfiguration()->identifier(), "org.corvane.transfers");
    const auto archive = pf::KeyedArchiver::archivedData(*manager);
    ASSERT_TRUE(archive);
    // The configuration is archived as an object of its own, so its class is named next to the
    // manager's.
    auto decoded = pf::KeyedUnarchiver::unarchivedObjectOfClass<NLURLSessionManager>(
        *archive, {"NLURLSessionManager", "URLSessionConfiguration"});
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->sessionConfiguration()->identifier(), "org.corvane.transfers");
    EXPECT_EQ(manager->copy()->sessionConfiguration()->identifier(), "org.corvane.transfers");
    // A copy shares the settings but opens its own session, so work on one does not run in the
    // other.
    EXPECT_NE(manager->copy()->session(), manager->session());
    EXPECT_NE(manager->description().find("NLURLSessionManager"), std::string::npos);
}

// The response block turns a running data task into a download, which is a new task with a new
// identifier. The handler was registered with the old task and must be carried over, or it would
// never be called.
TEST(URLSessionManager, ADataTaskThatBecomesADownloadKeepsItsCompletionHandler)
{
    TestHTTPServer server;
    const std::string body(150000, 'b');
    server.route("/file", TestHTTPRoute::text(body, "application/octet-stream"));
    auto manager = std::make_shared<NLURLSessionManager>();
    manager->setResponseSerializer(NLHTTPResponseSerializer::serializer());
    manager->setDataTaskDidReceiveResponseBlock(
        [](pf::URLSession &, pf::URLSessionDataTask &, const auto &) {
            return pf::URLSessionResponseDisposition::BecomeDownload;
        });
    std::mutex mutex;
    std::vector<std::string> log;
    std::uint64_t downloadIdentifier = 0;
    std::string downloaded;
    // Runs on the delegate queue and gives the only view of the new task's identifier, which the
    // later checks compare with the one in the finish block.
    manager->setDataTaskDidBecomeDownloadTaskBlock(
        [&](pf::URLSession &, pf::URLSessionDataTask &, pf::URLSessionDownloadTask &download) {
            std::lock_guard lock(mutex);
            log.push_back("became download");
            downloadIdentifier = download.taskIdentifier();
        });
    manager->setDownloadTaskDidFinishDownloadingBlock([&](pf::URLSession &,
                                                          pf::URLSessionDownloadTask &download,
                                                          const pf::URL &location)
                                                          -> std::optional<pf::URL> {
        std::lock_guard lock(mutex);
        log.push_back("finished " + std::to_string(download.taskIdentifier()));
        // The file is read within the block, while it is still at its temporary location;
        // returning no URL afterwards asks for no move.
        downloaded = pf::stringFromData(
            pf::files::readFile(pf::filePathOfURL(location).value_or("")).value_or(pf::Data {}));
        return std::nullopt;
    });
    Outcome outcome;
    auto task = manager->dataTask(requestFor(server.url("/file")), outcome.handler());
    task->resume();
    ASSERT_TRUE(outcome.wait());
    pf::runMainLoopFor(0.05);

    // Held to the end of the test, since the log, the identifier and the text were written by
    // blocks on the delegate queue.
    std::lock_guard lock(mutex);
    EXPECT_EQ(outcome.calls, 1) << "the handler follows the transfer to the download task";
    EXPECT_FALSE(outcome.error);
    ASSERT_NE(downloadIdentifier, 0u);
    // Different identifiers show that the transfer really changed tasks, so the single handler
    // call cannot be explained by the data task having finished by itself.
    EXPECT_NE(downloadIdentifier, task->taskIdentifier());
    EXPECT_EQ(log,
              (std::vector<std::string> {"became download",
                                         "finished " + std::to_string(downloadIdentifier)}));
    EXPECT_EQ(downloaded, body);
}
