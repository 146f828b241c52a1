/*
 * Drives FLTURLSession against loopback servers and checks what reaches completion handlers, the
 * delegate and the wire. A test sets up a server with routes or scripted replies, makes a session,
 * starts tasks with resume() and then blocks until a result is in. Results are collected in a
 * Completion, for tasks with a handler, or in a RecordingDelegate, for tasks without one; both
 * guard their fields with a mutex and signal a condition variable. Where a test has to show that
 * something did not happen, it pauses briefly or counts the requests the server saw.
 */
#include "Trellis/FLTURLSession.h"
#include "Trellis/FLTURLSessionConfiguration.h"

#include "pf/HTTPURLResponse.h"
#include "pf/OperationQueue.h"
#include "pf/URLError.h"
#include "pf/testing/ScopedEnvironment.h"
#include "pf/testing/ScriptedReplyServer.h"
#include "pf/testing/TestHTTPServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using pf::testing::ScriptedReplyServer;
using pf::testing::TestHTTPRoute;
using pf::testing::TestHTTPServer;
using namespace std::chrono_literals;

// An upper bound and not a delay: the waits return as soon as their condition holds. The cancel
// tests let the server answer after 20 seconds, which has to stay above this value for them to
// prove anything.
constexpr double kWaitSeconds = 10.0;

// Any failure of stat counts as absent, not just a path that does not exist.
bool fileExists(const std::string &path)
{
    struct stat status
    { };
    return ::stat(path.c_str(), &status) == 0;
}

// What a completion handler was called with, and how often.
struct Completion
{
    // Guards the fields below. wait() takes it as well, so once wait() has returned true, what the
    // handler stored is visible to the test's thread.
    std::mutex mutex;
    std::condition_variable changed;
    // A count and not a flag, so that a test can tell a second call from the first.
    int calls = 0;
    std::optional<pf::Data> data;
    std::optional<std::string> location;
    // Has to be sampled inside the call, because a downloaded file is removed again once the
    // handler is done.
    bool fileExistedDuringCall = false;
    std::shared_ptr<const pf::URLResponse> response;
    pf::OptError error;

    // The handler captures this, so the Completion must outlive the task's call. notify_all runs
    // under the lock, which keeps a waiter from going on and destroying the condition variable
    // while it is still being notified.
    FLTURLSessionDataTask::CompletionHandler dataHandler()
    {
        return [this](const std::optional<pf::Data> &d,
                      const std::shared_ptr<const pf::URLResponse> &r, const pf::OptError &e) {
            std::lock_guard lock(mutex);
            ++calls;
            data = d;
            response = r;
            error = e;
            changed.notify_all();
        };
    }
    FLTURLSessionDownloadTask::CompletionHandler downloadHandler()
    {
        return [this](const std::optional<std::string> &l,
                      const std::shared_ptr<const pf::URLResponse> &r, const pf::OptError &e) {
            std::lock_guard lock(mutex);
            ++calls;
            location = l;
            // The location is empty when the download failed; testing it first keeps the path from
            // being read then.
            fileExistedDuringCall = l && fileExists(*l);
            response = r;
            error = e;
            changed.notify_all();
        };
    }
    // Returns false when the time runs out. The predicate looks at the count, so a call made
    // before the wait began is noticed at once and a spurious wake-up does not end the wait.
    bool wait(double seconds = kWaitSeconds)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                [&] { return calls > 0; });
    }
    // Gives 0 for no error, which is also the answer before any call has come in, so tests call
    // wait() first.
    long errorCode()
    {
        std::lock_guard lock(mutex);
        return error ? error->code() : 0;
    }
    // dynamic_cast of a null pointer yields null, so a missing response and one that is not HTTP
    // both give 0.
    int status()
    {
        std::lock_guard lock(mutex);
        auto *http = dynamic_cast<const pf::HTTPURLResponse *>(response.get());
        return http ? http->statusCode() : 0;
    }
};

// Records every delegate call.
class RecordingDelegate : public FLTURLSessionDelegate
{
public:
    using FLTURLSessionDelegate::URLSession;

    // Adds an entry for a successful task too, with an empty error, so the size of the vector
    // counts finished tasks.
    void URLSession(FLTURLSession &, FLTURLSessionTask &, const pf::OptError &error) override
    {
        std::lock_guard lock(m_mutex);
        completions.push_back(error);
        m_changed.notify_all();
    }
    // Answers from inside the call, with m_mutex held. The mutex is not recursive, so completion
    // must not lead back into this delegate on the same thread.
    void URLSession(FLTURLSession &, FLTURLSessionDataTask &,
                    const std::shared_ptr<const pf::URLResponse> &,
                    const ResponseCompletion &completion) override
    {
        std::lock_guard lock(m_mutex);
        ++responses;
        completion(FLTURLSessionResponseDisposition::Allow);
    }
    // Appends, so that a body delivered in several pieces can be compared as a whole however it
    // was cut.
    void URLSession(FLTURLSession &, FLTURLSessionDataTask &, const pf::Data &data) override
    {
        std::lock_guard lock(m_mutex);
        received.insert(received.end(), data.begin(), data.end());
    }
    // Reads the file during the call and keeps the text, because afterwards the path no longer
    // leads to a file.
    void URLSession(FLTURLSession &, FLTURLSessionDownloadTask &,
                    const std::string &location) override
    {
        std::lock_guard lock(m_mutex);
        downloaded = location;
        std::ifstream in(location);
        downloadedText.assign(std::istreambuf_iterator<char>(in), {});
    }

    // The count is a minimum: more completions satisfy it as well. A test that needs an exact
    // number checks the size afterwards.
    bool waitForCompletions(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::duration<double>(kWaitSeconds),
                                  [&] { return completions.size() >= count; });
    }

    // Tests lock this themselves before they read the fields below. They must not hold it while
    // calling waitForCompletions, which locks it too.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<pf::OptError> completions;
    int responses = 0;
    pf::Data received;
    std::string downloaded;
    std::string downloadedText;
};

// The time-out is in seconds and bounds a silence, not the whole transfer, as
// TheIntervalBoundsEverySilence shows.
pf::URLRequest requestFor(const std::string &url, double timeout = 10.0)
{
    pf::URLRequest request(pf::URL::fromString(url));
    request.setTimeoutInterval(timeout);
    return request;
}

// Without an argument the session has no delegate, which suits tests whose tasks all carry a
// handler.
std::shared_ptr<FLTURLSession> plainSession(std::shared_ptr<FLTURLSessionDelegate> delegate
                                            = nullptr)
{
    return FLTURLSession::session(FLTURLSessionConfiguration::defaultSessionConfiguration(),
                                  std::move(delegate));
}

// A TCP port on loopback that nothing listens on.
int closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing leaves sin_port at 0, which makes bind pick a free port. The socket is never put
    // into listening state and is closed again, so a connection to that port is refused.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    // getsockname takes the size of the buffer from this and writes the used size back, so it has
    // to be set before the call.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    // The kernel keeps the port in network byte order; callers put it into a URL as a plain
    // number.
    return ntohs(address.sin_port);
}

TEST(SessionFactoryTest, ConfigurationsAndSessionsAsTheFactoriesMakeThem)
{
    EXPECT_FALSE(FLTURLSession::NSURLSessionShouldBeUsed());
    EXPECT_EQ(FLTURLSessionConfiguration::backgroundSessionConfiguration("io.trellis.test"),
              nullptr);
    // A null configuration yields a null session.
    EXPECT_EQ(FLTURLSession::session(nullptr), nullptr);

    auto configuration = FLTURLSessionConfiguration::defaultSessionConfiguration();
    // The setter leaves no trace: the getter still says false after true was set.
    configuration->setSessionSendsLaunchEvents(true);
    EXPECT_FALSE(configuration->sessionSendsLaunchEvents());
    configuration->setTimeoutIntervalForResource(5);
    configuration->setHTTPAdditionalHeaders({{"X-Kit", "a"}});
    auto session = FLTURLSession::session(configuration, std::make_shared<RecordingDelegate>());
    ASSERT_NE(session, nullptr);
    // The session holds a copy: later changes do not reach it.
    configuration->setHTTPAdditionalHeaders({});
    EXPECT_EQ(session->configuration()->HTTPAdditionalHeaders().value("X-Kit"), "a");
    EXPECT_EQ(session->configuration()->timeoutIntervalForResource(), 5);
    // A delegate without a queue gets a serial one.
    ASSERT_NE(session->delegateQueue(), nullptr);
    // One operation at a time is what makes the queue serial.
    EXPECT_EQ(session->delegateQueue()->maxConcurrentOperationCount(), 1);
    EXPECT_TRUE(session->delegateQueue()->name().starts_with("FLTURLSession 0x"));
}

TEST(SessionDataTaskTest, HandlerGetsTheBodyOnceAndTheDelegateHearsNothing)
{
    TestHTTPServer server;
    TestHTTPRoute route = TestHTTPRoute::text(std::string(100000, 'x'), "text/plain");
    // Cuts the 100000 bytes into 24 chunks of 4096 and a last one of 1696, so the single handler
    // call below shows that the pieces were gathered first.
    route.chunkSize = 4096;
    server.route("/body", route);
    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = plainSession(delegate);
    Completion completion;
    auto task = session->dataTask(requestFor(server.url("/body")), completion.dataHandler());
    // A handler takes the delegate's place for this task, which is why the delegate's records are
    // empty at the end.
    EXPECT_FALSE(task->invokesDelegate());
    EXPECT_EQ(task->state(), FLTURLSessionTask::State::Created);
    task->resume();
    // A second resume must change nothing: one request at the server and one call of the handler
    // are checked below.
    task->resume();
    ASSERT_TRUE(completion.wait());
    // A call that should not come cannot be waited for, so a wrong second one gets a moment to
    // show up.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(completion.calls, 1);
    EXPECT_FALSE(completion.error);
    ASSERT_TRUE(completion.data);
    EXPECT_EQ(completion.data->size(), 100000u);
    EXPECT_EQ(completion.status(), 200);
    EXPECT_EQ(task->state(), FLTURLSessionTask::State::Completed);
    EXPECT_EQ(server.requests().size(), 1u);
    std::lock_guard lock(delegate->m_mutex);
    EXPECT_TRUE(delegate->completions.empty());
    EXPECT_EQ(delegate->responses, 0);
    EXPECT_TRUE(delegate->received.empty());
}

TEST(SessionDataTaskTest, ALoginTheServerAsksForEndsWithIts401AndNeverReachesTheDelegate)
{
    // As the kits' pinning delegate does with anything but a trusted chain.
    class Refusing : public RecordingDelegate
    {
    public:
        using RecordingDelegate::URLSession;
        // Would end the task with an error if it were ever asked. The 401 without an error and the
        // count of 0 therefore both show that the challenge went past the delegate.
        void URLSession(FLTURLSession &, const std::shared_ptr<pf::URLAuthenticationChallenge> &,
                        const ChallengeCompletion &completion) override
        {
            ++challenges;
            completion(FLTURLSessionAuthChallengeDisposition::CancelAuthenticationChallenge,
                       nullptr);
        }
        // Atomic because the delegate may be called on another thread than the one that reads the
        // count.
        std::atomic<int> challenges {0};
    };
    TestHTTPServer server;
    TestHTTPRoute secret = TestHTTPRoute::text("{}", "application/json");
    // The request carries no login, so the server answers 401.
    secret.requiredCredentials = "ann:pw";
    server.route("/settings", secret);
    auto delegate = std::make_shared<Refusing>();
    auto session = plainSession(delegate);
    Completion completion;
    session->dataTask(requestFor(server.url("/settings")), completion.dataHandler())->resume();
    ASSERT_TRUE(completion.wait());
    // A 401 is a reply like any other and not an error. The text after << is evaluated only when
    // the expectation fails, so the empty error is not dereferenced on success.
    EXPECT_FALSE(completion.error) << completion.error->localizedDescription();
    EXPECT_EQ(completion.status(), 401);
    EXPECT_EQ(delegate->challenges, 0);
    // A single request shows that the session did not try again after the 401.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(SessionDataTaskTest, IPv6LoopbackPeer)
{
    TestHTTPServer server(TestHTTPServer::Options {true, {}, {}});
    server.route("/v6", TestHTTPRoute::text("over ::1"));
    auto session = plainSession();
    Completion completion;
    session->dataTask(requestFor(server.url("/v6")), completion.dataHandler())->resume();
    ASSERT_TRUE(completion.wait());
    ASSERT_FALSE(completion.error) << completion.error->localizedDescription();
    EXPECT_EQ(pf::stringFromData(*completion.data), "over ::1");
    ASSERT_EQ(server.requests().size(), 1u);
    // An IPv6 address stands in brackets in the Host header, since its own colons could not be
    // told from the one before the port otherwise.
    EXPECT_EQ(server.requests()[0].header("Host"), "[::1]:" + std::to_string(server.port()));
}

TEST(SessionDataTaskTest, WithoutHandlerTheDelegateHearsResponseDataAndCompletion)
{
    TestHTTPServer server;
    TestHTTPRoute route = TestHTTPRoute::text("hello delegate");
    // Splits the 14 bytes into five chunks, 3+3+3+3+2. The delegate still hears one response, and
    // the pieces join up to the whole text.
    route.chunkSize = 3;
    server.route("/d", route);
    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = plainSession(delegate);
    auto task = session->dataTask(requestFor(server.url("/d")));
    // No handler was given, so the task reports to the delegate.
    EXPECT_TRUE(task->invokesDelegate());
    task->resume();
    ASSERT_TRUE(delegate->waitForCompletions(1));
    std::lock_guard lock(delegate->m_mutex);
    EXPECT_FALSE(delegate->completions[0]);
    EXPECT_EQ(delegate->responses, 1);
    EXPECT_EQ(pf::stringFromData(delegate->received), "hello delegate");
    // The task keeps the body as well, besides handing it to the delegate.
    EXPECT_EQ(pf::stringFromData(task->data()), "hello delegate");
}

struct WireCase
{
    const char *name;
    const char *method;
    std::optional<std::string> body; // request body data
    // Needs body to be set, since its text is written to the file without a further check.
    bool fileBody; // the body comes from a file through an upload task
    // Set with setValue before the added ones, so these names come first in the head.
    std::vector<std::pair<std::string, std::string>> headers; // set on the request
    // Values for a name already present are joined to it: en and then de under accept-language go
    // out as one line, Accept-Language: en, de, in the spelling of the first.
    std::vector<std::pair<std::string, std::string>> added; // addValue on the request
    // Compared as text, so the order of the headers, the spelling of their names and the absence
    // of further ones all count. The H after Host is replaced by the server's address at run time,
    // because the port is known only then.
    std::string expectedHead; // the request head after the request line
};

TEST(SessionWireTest, RequestsGoOutExactlyAsTheyAreHeld)
{
    // Content-Length follows the body and not the request's own header: a=1&b=2 goes out with 7
    // although that row sets 999, and the file row with the 15 bytes of its file. A POST without a
    // body sends 0, while the GET rows send no length at all.
    const std::vector<WireCase> cases = {
        {"plain GET",
         "GET",
         std::nullopt,
         false,
         {{"X-Faultline-API-Key", "k"}},
         {},
         "Host: H\r\nX-Faultline-API-Key: k\r\nX-Session: s\r\n"},
        {"POST of data, one Content-Length",
         "POST",
         "a=1&b=2",
         false,
         {{"Content-Type", "multipart/form-data; boundary=B1"}, {"Content-Length", "999"}},
         {},
         "Host: H\r\nContent-Type: multipart/form-data; boundary=B1\r\nX-Session: s\r\n"
         "Content-Length: 7\r\n"},
        {"POST without body or type",
         "POST",
         std::nullopt,
         false,
         {},
         {},
         "Host: H\r\nX-Session: s\r\nContent-Length: 0\r\n"},
        {"PUT of data",
         "PUT",
         "xyz",
         false,
         {{"Accept", "application/json"}},
         {},
         "Host: H\r\nAccept: application/json\r\nX-Session: s\r\nContent-Length: 3\r\n"},
        {"POST of a file with its size",
         "POST",
         "file body bytes",
         true,
         {},
         {},
         "Host: H\r\nX-Session: s\r\nContent-Length: 15\r\n"},
        {"PUT of a file",
         "PUT",
         "0123456789",
         true,
         {},
         {},
         "Host: H\r\nX-Session: s\r\nContent-Length: 10\r\n"},
        {"added values join, configured ones append",
         "GET",
         std::nullopt,
         false,
         {{"x-session", "mine"}},
         {{"Accept-Language", "en"}, {"accept-language", "de"}},
         "Host: H\r\nx-session: mine, s\r\nAccept-Language: en, de\r\n"},
        {"empty header value",
         "GET",
         std::nullopt,
         false,
         {{"X-Empty", ""}},
         {},
         "Host: H\r\nX-Empty:\r\nX-Session: s\r\n"},
    };
    TestHTTPServer server;
    server.route("/wire", TestHTTPRoute::text("ok"));
    auto configuration = FLTURLSessionConfiguration::defaultSessionConfiguration();
    // The configured header goes behind the request's own and before Content-Length. If the
    // request already has the name, in whatever case, the value is appended to it: x-session: mine
    // becomes x-session: mine, s.
    configuration->setHTTPAdditionalHeaders({{"X-Session", "s"}});
    auto session = FLTURLSession::session(configuration);
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    // A writable array and not a pointer to a literal, because mkdtemp replaces the Xs in place.
    char directory[] = "/tmp/trellis-wire-XXXXXX";
    ASSERT_NE(::mkdtemp(directory), nullptr);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const WireCase &row = cases[i];
        SCOPED_TRACE(row.name);
        pf::URLRequest request = requestFor(server.url("/wire"));
        request.setHTTPMethod(row.method);
        for (const auto &[name, value] : row.headers)
            request.setValue(value, name);
        for (const auto &[name, value] : row.added)
            request.addValue(value, name);
        Completion completion;
        std::shared_ptr<FLTURLSessionTask> task;
        if (row.fileBody) {
            const std::string file = std::string(directory) + "/body";
            // The temporary stream is closed at the end of this statement, so the text is on disk
            // before the upload task is made. Opening it also truncates what an earlier row left
            // there.
            std::ofstream(file) << *row.body;
            task = session->uploadTask(request, file, completion.dataHandler());
        } else {
            if (row.body)
                request.setHTTPBody(pf::dataFromString(*row.body));
            task = session->dataTask(request, completion.dataHandler());
        }
        task->resume();
        ASSERT_TRUE(completion.wait());
        ASSERT_FALSE(completion.error) << completion.error->localizedDescription();
        const auto requests = server.requests();
        // The server is shared by the rows and keeps its requests, so row i must bring the total
        // to i + 1. A repeated request would show here.
        ASSERT_EQ(requests.size(), i + 1);
        const auto &sent = requests.back();
        // Request line, expected head, the empty line that ends the head, then the body, or
        // nothing if the row has none.
        std::string expected = std::string(row.method) + " /wire HTTP/1.1\r\n" + row.expectedHead
            + "\r\n" + row.body.value_or("");
        const auto hostAt = expected.find("Host: H");
        // 7 is the length of "Host: H".
        expected.replace(hostAt, 7, "Host: " + host);
        EXPECT_EQ(sent.raw, expected);
    }
    std::filesystem::remove_all(directory);
}

TEST(SessionDataTaskTest, RedirectsAreFollowedAndOnlyTheFinalHeadersCount)
{
    TestHTTPServer server;
    TestHTTPRoute redirect = TestHTTPRoute::redirect(302, "/final");
    // Present on the first hop alone, so finding it in the final response would mean that headers
    // of several replies were mixed.
    redirect.headers.emplace_back("X-Hop", "first");
    server.route("/start", redirect);
    server.route("/final", TestHTTPRoute::text("arrived", "application/json"));
    // Points to itself, so the task can end only by the session giving up on redirects.
    server.route("/loop", TestHTTPRoute::redirect(302, "/loop"));
    auto session = plainSession();
    Completion completion;
    session->dataTask(requestFor(server.url("/start")), completion.dataHandler())->resume();
    ASSERT_TRUE(completion.wait());
    ASSERT_FALSE(completion.error);
    auto *http = dynamic_cast<const pf::HTTPURLResponse *>(completion.response.get());
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->statusCode(), 200);
    EXPECT_FALSE(http->valueForHTTPHeaderField("X-Hop"));
    EXPECT_EQ(http->valueForHTTPHeaderField("content-type"), "application/json");
    // The response carries the address that finally answered and not the one first asked for.
    EXPECT_EQ(http->url()->path(), "/final");
    EXPECT_EQ(pf::stringFromData(*completion.data), "arrived");

    Completion loop;
    session->dataTask(requestFor(server.url("/loop")), loop.dataHandler())->resume();
    ASSERT_TRUE(loop.wait());
    EXPECT_EQ(loop.errorCode(), pf::URLErrorHTTPTooManyRedirects);
}

TEST(SessionDataTaskTest, LoopbackNeverGoesThroughAProxy)
{
    TestHTTPServer server;
    server.route("/direct", TestHTTPRoute::text("direct"));
    // Nothing listens there, so a request sent through this proxy would fail instead of reaching
    // the server.
    const std::string proxy = "http://127.0.0.1:" + std::to_string(closedPort());
    pf::testing::ScopedEnvironment httpProxy("http_proxy", proxy.c_str());
    pf::testing::ScopedEnvironment allProxy("ALL_PROXY", proxy.c_str());
    // Given no value, so that an exemption for loopback set outside the test cannot be what keeps
    // the request off the proxy.
    pf::testing::ScopedEnvironment noProxy("no_proxy", nullptr);
    auto session = plainSession();
    Completion completion;
    session->dataTask(requestFor(server.url("/direct")), completion.dataHandler())->resume();
    ASSERT_TRUE(completion.wait());
    EXPECT_FALSE(completion.error);
    EXPECT_EQ(server.requests().size(), 1u);
}

struct FailureCase
{
    const char *name;
    std::string url;
    double timeout;
    long code;
};

TEST(SessionFailureTest, TransportFailuresMapToURLErrors)
{
    TestHTTPServer server;
    TestHTTPRoute slow = TestHTTPRoute::text("late");
    // Later than both the row's time-out of 1 second and the 2.5 seconds allowed below, so the row
    // can pass only if the time-out itself ends the task.
    slow.delaySeconds = 3;
    server.route("/slow", slow);
    TestHTTPRoute dropped = TestHTTPRoute::text(std::string(1000, 'd'));
    // Ends the connection after 10 bytes of a body of 1000.
    dropped.dropAfterBytes = 10;
    server.route("/dropped", dropped);
    // No reply of the kit's servers is this long; it is not held.
    TestHTTPRoute endless = TestHTTPRoute::text(
        std::string(std::size_t(FLTURLSession::kMaximumResponseLength) * 4, 'e'));
    // The body is four times the permitted length, so the limit is crossed long before the last
    // chunk.
    endless.chunkSize = 64 * 1024;
    server.route("/endless", endless);
    const std::vector<FailureCase> cases = {
        {"reserved .invalid name, never resolved", "https://settings.trellis.invalid/spi/v2", 10,
         pf::URLErrorCannotFindHost},
        {"bare invalid name", "http://invalid./x", 10, pf::URLErrorCannotFindHost},
        {"nobody listening", "http://127.0.0.1:" + std::to_string(closedPort()) + "/", 10,
         pf::URLErrorCannotConnectToHost},
        {"connection dropped in the body", server.url("/dropped"), 10,
         pf::URLErrorNetworkConnectionLost},
        {"silence past the time-out", server.url("/slow"), 1, pf::URLErrorTimedOut},
        {"scheme other than http", "ftp://127.0.0.1/file", 10, pf::URLErrorUnsupportedURL},
        {"reply past the length limit", server.url("/endless"), 10,
         pf::URLErrorDataLengthExceedsMaximum},
    };
    auto session = plainSession();
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        Completion completion;
        const auto started = std::chrono::steady_clock::now();
        session->dataTask(requestFor(row.url, row.timeout), completion.dataHandler())->resume();
        ASSERT_TRUE(completion.wait());
        EXPECT_EQ(completion.errorCode(), row.code);
        // Holds for the dropped and the overlong reply too: what had arrived by then is not handed
        // over.
        EXPECT_FALSE(completion.data);
        EXPECT_EQ(completion.error->domain(), pf::kURLErrorDomain);
        // Well below the 10 seconds most rows allow, so those failures have to be reported when
        // they happen and not when the time-out strikes.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2.5s);
    }
}

TEST(SessionFailureTest, AReplyThatIsNotHTTPIsABadServerResponse)
{
    // The scheme was checked before the request went out: whatever comes
    // back that does not read as HTTP is the server's fault, and retried.
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"status that is no number", "HTTP/1.1 abc\r\nContent-Length: 0\r\n\r\n"},
        {"other protocol", "FTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"},
        {"no status line at all", "hello there\r\n\r\n"},
        {"binary garbage", std::string("\x16\x03\x01\x00\x05hello", 10)},
    };
    auto session = plainSession();
    for (const auto &[name, reply] : cases) {
        SCOPED_TRACE(name);
        // One step without a pause, so the reply goes out at once. The last row gives its length
        // of 10 explicitly because the text contains a zero byte; without it the string would end
        // after 3 bytes.
        ScriptedReplyServer server({{0, reply}}, false);
        Completion completion;
        session->dataTask(requestFor(server.url("/status"), 5), completion.dataHandler())->resume();
        ASSERT_TRUE(completion.wait());
        ASSERT_TRUE(completion.error);
        EXPECT_EQ(completion.error->domain(), pf::kURLErrorDomain);
        EXPECT_EQ(completion.errorCode(), pf::URLErrorBadServerResponse);
    }
}

struct SilenceCase
{
    const char *name;
    // Each step is a pause in seconds and the text sent after it. No steps at all means that the
    // server stays silent.
    std::vector<ScriptedReplyServer::Step> steps;
    long code; // 0: the body arrives whole
};

TEST(SessionTimeoutTest, TheIntervalBoundsEverySilence)
{
    constexpr double kInterval = 1.0;
    // How late the end may come after the interval has passed in silence.
    constexpr double kLateness = 0.2;
    // Announces ten bytes, so a client that has got five, or none, must go on waiting and cannot
    // take the pause for the end of the body.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
    // The trickle takes 3 x 0.6 = 1.8 seconds in all, beyond the interval of 1.0, but its longest
    // gap is 0.6, so it must succeed.
    const std::vector<SilenceCase> cases = {
        {"stall after the headers", {{0, head}}, pf::URLErrorTimedOut},
        {"stall after part of the body", {{0, head}, {0.3, "01234"}}, pf::URLErrorTimedOut},
        {"stall before anything", {}, pf::URLErrorTimedOut},
        // Longer in all than the interval, but never silent for as long.
        {"a slow trickle is no silence", {{0, head}, {0.6, "012"}, {0.6, "345"}, {0.6, "6789"}}, 0},
    };
    auto session = plainSession();
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        ScriptedReplyServer server(row.steps, true);
        Completion completion;
        const auto started = std::chrono::steady_clock::now();
        session->dataTask(requestFor(server.url("/stall"), kInterval), completion.dataHandler())
            ->resume();
        ASSERT_TRUE(completion.wait());
        const auto ended = std::chrono::steady_clock::now();
        if (row.code == 0) {
            EXPECT_FALSE(completion.error) << completion.error->localizedDescription();
            EXPECT_EQ(pf::stringFromData(*completion.data), "0123456789");
            continue;
        }
        EXPECT_EQ(completion.errorCode(), row.code);
        // Silence is measured from the server's last write or, if it wrote nothing, from the start
        // of the task.
        const auto lastByte = server.lastWrite().value_or(started);
        const double silence = std::chrono::duration<double>(ended - lastByte).count();
        // With five bytes sent at about 0.3 seconds, the task should end at about 1.3, a silence
        // of 1.0. A timer that ran from the start of the request would end it at 1.0, a silence of
        // 0.7, and fail here. The 0.05 allows for the two ends of the connection not noting the
        // same moment.
        EXPECT_GE(silence, kInterval - 0.05);
        EXPECT_LE(silence, kInterval + kLateness);
    }
}

TEST(SessionCancelTest, ACancelledTaskCompletesOnceWithCancelled)
{
    TestHTTPServer server;
    // Answered long after the waits below give up: a cancel that waited for
    // the answer fails them.
    TestHTTPRoute slow = TestHTTPRoute::text("late");
    slow.delaySeconds = 20;
    server.route("/slow", slow);
    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = plainSession(delegate);

    // Running: with a handler, and reporting to the delegate.
    Completion completion;
    auto running = session->dataTask(requestFor(server.url("/slow")), completion.dataHandler());
    running->resume();
    auto viaDelegate = session->dataTask(requestFor(server.url("/slow")));
    viaDelegate->resume();
    // Both requests have to be at the server before the cancels, or the test would not cover tasks
    // that are really running.
    ASSERT_TRUE(server.waitForRequests(2, kWaitSeconds));
    running->cancel();
    // Cancelling again must not lead to a second call of the handler; calls is checked below.
    running->cancel();
    viaDelegate->cancel();
    ASSERT_TRUE(completion.wait());
    ASSERT_TRUE(delegate->waitForCompletions(1));
    // Not yet started: cancel still completes it.
    Completion early;
    auto notStarted = session->dataTask(requestFor(server.url("/slow")), early.dataHandler());
    notStarted->cancel();
    // Resuming after the cancel must not start the task. The server's count of 2 at the end shows
    // that no third request was sent.
    notStarted->resume();
    ASSERT_TRUE(early.wait());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(completion.calls, 1);
    EXPECT_EQ(completion.errorCode(), pf::URLErrorCancelled);
    EXPECT_EQ(early.calls, 1);
    EXPECT_EQ(early.errorCode(), pf::URLErrorCancelled);
    std::lock_guard lock(delegate->m_mutex);
    // One entry, from viaDelegate: the other two tasks have handlers and are not reported here.
    // Asserted before the entry is read.
    ASSERT_EQ(delegate->completions.size(), 1u);
    EXPECT_EQ(delegate->completions[0]->code(), pf::URLErrorCancelled);
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(SessionInvalidationTest, InvalidateAndCancelEndsRunningTasksAndRefusesNewOnes)
{
    TestHTTPServer server;
    // Answered long after the waits below give up: a cancel that waited for
    // the answer fails them.
    TestHTTPRoute slow = TestHTTPRoute::text("late");
    slow.delaySeconds = 20;
    server.route("/slow", slow);
    auto session = plainSession(std::make_shared<RecordingDelegate>());
    Completion first, second, later;
    session->dataTask(requestFor(server.url("/slow")), first.dataHandler())->resume();
    session->downloadTask(requestFor(server.url("/slow")), second.downloadHandler())->resume();
    // Without this the tasks might be cancelled before they had sent anything, and the final count
    // of 2 would not hold.
    ASSERT_TRUE(server.waitForRequests(2, kWaitSeconds));
    session->invalidateAndCancel();
    // The session has let go of its delegate by the time the call returns.
    EXPECT_EQ(session->delegate(), nullptr);
    ASSERT_TRUE(first.wait());
    ASSERT_TRUE(second.wait());
    EXPECT_EQ(first.errorCode(), pf::URLErrorCancelled);
    EXPECT_EQ(second.errorCode(), pf::URLErrorCancelled);
    // An invalidated session still hands out a task, and its handler is still called, but with the
    // cancelled error and without a request going out.
    session->dataTask(requestFor(server.url("/slow")), later.dataHandler())->resume();
    ASSERT_TRUE(later.wait());
    EXPECT_EQ(later.errorCode(), pf::URLErrorCancelled);
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(SessionInvalidationTest, FinishTasksAndInvalidateLetsRunningTasksEndWithoutTheDelegate)
{
    TestHTTPServer server;
    TestHTTPRoute slow = TestHTTPRoute::text("late");
    // Long enough for the session to be invalidated while both tasks are under way, and short
    // enough for them to finish soon after.
    slow.delaySeconds = 0.3;
    server.route("/slow", slow);
    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = plainSession(delegate);
    Completion completion;
    session->dataTask(requestFor(server.url("/slow")), completion.dataHandler())->resume();
    // Has no handler, so its end would normally go to the delegate. The pointer is kept to watch
    // its state instead.
    auto quiet = session->dataTask(requestFor(server.url("/slow")));
    quiet->resume();
    ASSERT_TRUE(server.waitForRequests(2, kWaitSeconds));
    session->finishTasksAndInvalidate();
    // Drops the test's own reference, so the tasks have to finish without the test keeping the
    // session alive.
    session.reset();
    ASSERT_TRUE(completion.wait());
    EXPECT_FALSE(completion.error);
    EXPECT_EQ(pf::stringFromData(*completion.data), "late");
    // The other one ends too, unheard.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Nothing reports the end of this task, so its state is polled every 10 ms, for 5 seconds at
    // most.
    while (quiet->state() != FLTURLSessionTask::State::Completed
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(quiet->state(), FLTURLSessionTask::State::Completed);
    std::lock_guard lock(delegate->m_mutex);
    // The test still owns the delegate, so the empty list means that it was not called and not
    // that it was gone.
    EXPECT_TRUE(delegate->completions.empty());
}

TEST(SessionTasksTest, GetTasksListsTheTasksStillRunning)
{
    TestHTTPServer server;
    TestHTTPRoute slow = TestHTTPRoute::text("late");
    // Keeps these tasks running while they are listed; the final cancel spares the test the wait.
    slow.delaySeconds = 5;
    server.route("/slow", slow);
    server.route("/fast", TestHTTPRoute::text("now"));
    auto session = plainSession(std::make_shared<RecordingDelegate>());
    Completion fast;
    session->dataTask(requestFor(server.url("/fast")), fast.dataHandler())->resume();
    // The fast task has to be over before the listing, so that a finished task wrongly kept would
    // raise the data count to 2.
    ASSERT_TRUE(fast.wait());
    auto data = session->dataTask(requestFor(server.url("/slow")));
    auto download = session->downloadTask(requestFor(server.url("/slow")));
    data->resume();
    download->resume();

    std::mutex mutex;
    std::condition_variable listed;
    std::optional<std::array<std::size_t, 3>> counts;
    // The callback writes to locals by reference, so the test must not leave this scope before it
    // has run; the wait below sees to that.
    session->getTasks(
        [&](const auto &dataTasks, const auto &uploadTasks, const auto &downloadTasks) {
            std::lock_guard lock(mutex);
            counts = {dataTasks.size(), uploadTasks.size(), downloadTasks.size()};
            listed.notify_all();
        });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(listed.wait_for(lock, 5s, [&] { return counts.has_value(); }));
    // Data, upload and download tasks, in this order. The outer parentheses keep the preprocessor
    // from splitting the macro's arguments at the commas inside the braces.
    EXPECT_EQ(*counts, (std::array<std::size_t, 3> {1, 0, 1}));
    lock.unlock();
    session->invalidateAndCancel();
}

TEST(SessionDownloadTest, DownloadFilesExistDuringTheCallAndAreGoneAfter)
{
    TestHTTPServer server;
    server.route("/file", TestHTTPRoute::text("settings body"));
    char directory[] = "/tmp/trellis-downloads-XXXXXX";
    ASSERT_NE(::mkdtemp(directory), nullptr);
    // Puts the downloads into a directory of the test's own, which lets the location be checked by
    // its prefix. Set before the first download starts.
    pf::testing::ScopedEnvironment tmpdir("TMPDIR", directory);

    // Through the delegate.
    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = plainSession(delegate);
    auto task = session->downloadTask(requestFor(server.url("/file")));
    task->resume();
    ASSERT_TRUE(delegate->waitForCompletions(1));
    {
        // Locked in a block of its own, so that the delegate's mutex is free again before the
        // second download.
        std::lock_guard lock(delegate->m_mutex);
        EXPECT_FALSE(delegate->completions[0]);
        EXPECT_EQ(delegate->downloadedText, "settings body");
        EXPECT_TRUE(delegate->downloaded.starts_with(directory));
        // The completion comes after the call that got the file, and by then the file has been
        // removed.
        EXPECT_FALSE(fileExists(delegate->downloaded));
    }
    // Through a handler.
    Completion completion;
    session->downloadTask(requestFor(server.url("/file")), completion.downloadHandler())->resume();
    ASSERT_TRUE(completion.wait());
    EXPECT_FALSE(completion.error);
    ASSERT_TRUE(completion.location);
    EXPECT_TRUE(completion.fileExistedDuringCall);
    // The wait is ended from inside the handler, while the file still exists. The pause lets the
    // handler return and the file be removed.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(fileExists(*completion.location));
    std::filesystem::remove_all(directory);
}

TEST(SessionDownloadTest, ADownloadThatCannotBeWrittenFailsWithTheDownloadError)
{
    TestHTTPServer server;
    server.route("/file", TestHTTPRoute::text("body"));
    // No file can be created in a directory that does not exist, so the download fails on this
    // side although the server's reply is in order.
    pf::testing::ScopedEnvironment tmpdir("TMPDIR", "/nonexistent-trellis-directory");
    auto session = plainSession();
    Completion completion;
    session->downloadTask(requestFor(server.url("/file")), completion.downloadHandler())->resume();
    ASSERT_TRUE(completion.wait());
    ASSERT_TRUE(completion.error);
    // A domain of its own tells a failure to write from the transport failures, which come under
    // pf::kURLErrorDomain.
    EXPECT_EQ(completion.error->domain(), "FLTURLSessionDownloadTaskError");
    EXPECT_EQ(completion.error->code(), -1);
    EXPECT_FALSE(completion.location);
}

} // namespace
