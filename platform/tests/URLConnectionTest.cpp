/*
 * Runs whole loads through URLConnection against servers on the loopback address and checks what
 * went over the wire and what the delegate was told. A typical test sets up routes or scripted
 * replies, builds a URLRequest, and passes it to load(), which turns the main loop until Recorder
 * has seen a finish or a failure. Recorder turns the delegate calls into a list of event strings
 * and keeps the response, body and error; its hooks let a test answer redirects, challenges and
 * body stream requests. Connections and handles outlive a load, so the order of loads inside a
 * test matters, and several tests start a fresh server per case to keep their counts exact.
 */
#include <pf/HTTPURLResponse.h>
#include <pf/InputStream.h>
#include <pf/ServerTrust.h>
#include <pf/URLAuthenticationChallenge.h>
#include <pf/URLAuthenticationChallengeSender.h>
#include <pf/URLConnection.h>
#include <pf/URLConnectionDelegate.h>
#include <pf/URLCredential.h>
#include <pf/URLError.h>
#include <pf/testing/RunLoopTesting.h>
#include <pf/testing/ScopedEnvironment.h>
#include <pf/testing/ScriptedReplyServer.h>
#include <pf/testing/TestCertificateAuthority.h>
#include <pf/testing/TestHTTPServer.h>
#include <pf/testing/ThreadCPUTime.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

using namespace pf;
using pf::testing::ScopedEnvironment;
using pf::testing::TestHTTPRoute;
using pf::testing::TestHTTPServer;

namespace {

// Records what a connection reports, in order.
class Recorder : public URLConnectionDelegate
{
public:
    // Compared as a whole list by many tests, so adding, renaming or splitting an event string
    // here changes what those tests accept.
    std::vector<std::string> events;
    std::shared_ptr<const URLResponse> response;
    std::string body;
    OptError error;
    // Set by both the finish and the fail callback and by nothing else, so a cancelled load leaves
    // it false and must be waited for in some other way.
    bool done = false;
    std::int64_t uploaded = 0;
    // Returning no request from this hook refuses the step; for a redirect, the load then ends
    // with the redirect response itself. Left empty, the proposed request is passed on unchanged.
    std::function<std::optional<URLRequest>(const URLRequest &, bool redirect)> onWillSend;
    std::function<void(URLAuthenticationChallenge &)> onChallenge;
    std::function<void(URLConnection &)> onData;

    std::optional<URLRequest>
    connectionWillSendRequest(URLConnection &, const URLRequest &request,
                              const std::shared_ptr<const URLResponse> &redirect) override
    {
        // The URL recorded is that of the response that redirected, not the target: going from /a
        // to /b gives "redirect" followed by the address of /a.
        events.push_back(redirect ? "redirect " + redirect->url()->absoluteString() : "send");
        return onWillSend ? onWillSend(request, bool(redirect)) : request;
    }
    void connectionWillSendRequestForAuthenticationChallenge(
        URLConnection &connection,
        const std::shared_ptr<URLAuthenticationChallenge> &challenge) override
    {
        events.push_back("challenge " + challenge->protectionSpace().authenticationMethod());
        // With no hook the base class decides, so tests that set none see the library's default
        // handling of the challenge.
        if (onChallenge)
            onChallenge(*challenge);
        else
            URLConnectionDelegate::connectionWillSendRequestForAuthenticationChallenge(connection,
                                                                                       challenge);
    }
    void connectionDidReceiveResponse(URLConnection &,
                                      const std::shared_ptr<const URLResponse> &r) override
    {
        events.push_back("response");
        response = r;
    }
    void connectionDidReceiveData(URLConnection &connection, const std::uint8_t *bytes,
                                  std::size_t length) override
    {
        // Data arrives in pieces whose number depends on timing, so a run of pieces counts as one
        // event and the lists stay comparable. Reading back() needs an earlier event; the response
        // has been recorded by the time data comes.
        if (events.back() != "data")
            events.push_back("data");
        body.append(reinterpret_cast<const char *>(bytes), length);
        // Called after the piece was appended, so a hook that cancels the connection still leaves
        // that piece in the body.
        if (onData)
            onData(connection);
    }
    void connectionDidSendBodyData(URLConnection &, std::int64_t, std::int64_t total,
                                   std::int64_t) override
    {
        // The callback passes a running total, so the last value replaces the one before; adding
        // them up would count early bytes several times.
        uploaded = total;
    }
    void connectionDidFinishLoading(URLConnection &) override
    {
        events.push_back("finish");
        done = true;
    }
    void connectionDidFailWithError(URLConnection &, const Error &e) override
    {
        events.push_back("fail " + std::to_string(e.code()));
        error = e;
        done = true;
    }
    std::shared_ptr<InputStream> connectionNeedNewBodyStream(URLConnection &,
                                                             const URLRequest &) override
    {
        events.push_back("new body stream");
        // A null stream tells the connection that the body cannot be given again; the tests below
        // expect the load to fail with URLErrorRequestBodyStreamExhausted then.
        return onNeedNewBodyStream ? onNeedNewBodyStream() : nullptr;
    }
    std::function<std::shared_ptr<InputStream>()> onNeedNewBodyStream;
    int status() const
    {
        auto http = std::dynamic_pointer_cast<const HTTPURLResponse>(response);
        // Gives 0 when no response came or when it is not an HTTP one, which no expected status
        // equals.
        return http ? http->statusCode() : 0;
    }
};

// Runs one load to its end on the main loop and returns the recorder that watched it. A caller
// passes its own recorder when hooks have to be in place before the start; otherwise a plain one
// is made. If 30 seconds pass first, the test is marked failed but the recorder is still returned,
// with whatever it has gathered.
std::shared_ptr<Recorder> load(URLRequest request, std::shared_ptr<Recorder> recorder = nullptr,
                               const std::string &trustKey = {})
{
    if (!recorder)
        recorder = std::make_shared<Recorder>();
    auto connection = URLConnection::create(std::move(request), recorder);
    // Set before start(), since the key takes part in choosing whether a kept TLS connection may
    // be reused.
    connection->setTrustKey(trustKey);
    connection->start();
    EXPECT_TRUE(runMainLoopUntil([&] { return recorder->done; }, 30));
    return recorder;
}

URLRequest requestFor(const std::string &url)
{
    return URLRequest(URL::fromString(url));
}

// Answers the first request on each connection and keeps the connection, then
// closes it on the next request unanswered: a server whose idle time-out ends
// a kept connection just as the client reuses it.
class ClosesKeptConnectionsServer
{
public:
    // Listens on a port the kernel picks: the zeroed address asks for port 0, and getsockname()
    // then reads back the number chosen. The port stays 0 if a step fails. The thread starts last,
    // when the descriptor and the port are settled.
    ClosesKeptConnectionsServer()
    {
        m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_listenFd, reinterpret_cast<sockaddr *>(&address), size) == 0
            && ::listen(m_listenFd, 4) == 0
            && ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
            m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { acceptLoop(); });
    }
    ~ClosesKeptConnectionsServer()
    {
        // The flag has to be set before the join, or the loop would never end. The descriptor is
        // closed after the join, so the thread cannot poll a number that has been closed and
        // perhaps given out again.
        m_stopping = true;
        m_thread.join();
        ::close(m_listenFd);
    }
    ClosesKeptConnectionsServer(const ClosesKeptConnectionsServer &) = delete;
    ClosesKeptConnectionsServer &operator=(const ClosesKeptConnectionsServer &) = delete;

    std::string url(const std::string &path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    // Counts accepted connections, including one whose request never arrived whole, so a reused
    // connection leaves the count as it was.
    int connectionCount() const { return m_connections.load(); }
    // Returns a copy made under the lock, because the server thread may be appending at the same
    // moment.
    std::vector<std::string> answeredBodies() const
    {
        std::lock_guard lock(m_mutex);
        return m_answered;
    }

private:
    // Serves one connection at a time. A client that opens a second one waits in the listen queue
    // until the first is closed, which happens right after the client's second request was read,
    // so the fresh connection of a retry is picked up at once.
    void acceptLoop()
    {
        while (!m_stopping) {
            // Waiting in steps of 50 ms lets the loop look at m_stopping regularly; a plain
            // blocking accept would keep the destructor's join waiting forever.
            pollfd ready {m_listenFd, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++m_connections;
            std::string body;
            if (readRequest(fd, body)) {
                {
                    // Stored before the reply goes out, so a test that has seen the load finish
                    // also finds the body in the list.
                    std::lock_guard lock(m_mutex);
                    m_answered.push_back(body);
                }
                // The length lets the client see the end of the reply without a close, so it keeps
                // the connection for its next request. MSG_NOSIGNAL turns a write to a closed peer
                // into an error instead of a SIGPIPE that would end the test program.
                const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
                ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                // Reads the next request whole and drops it: its body is not put in m_answered,
                // and the close below is the only answer it gets. Reading it first also matters to
                // TCP, as closing a socket with unread bytes tends to reset the connection rather
                // than end it.
                readRequest(fd, body);
            }
            ::close(fd);
        }
    }
    // The head and a body of the length it gives; false on the peer's close
    // or when no whole request came within the bound.
    bool readRequest(int fd, std::string &body) const
    {
        // Starts empty on each call, so bytes that came after a whole request in the same read are
        // not carried over to the next one. The client here waits for a reply before it sends
        // again, so none are lost.
        std::string bytes;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!m_stopping && std::chrono::steady_clock::now() < deadline) {
            const auto headEnd = bytes.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                // Searches a lower-cased copy of the head, as field names ignore case.
                // Lower-casing keeps every position, so the offset found also fits the original
                // bytes. Adding 15 skips "content-length:", and strtoul passes over the space:
                // "Content-Length: 3" gives 3. Without the field the length is 0.
                const auto field
                    = str::asciiLower(bytes.substr(0, headEnd)).find("content-length:");
                const std::size_t length = field == std::string::npos
                    ? 0
                    : std::strtoul(bytes.c_str() + field + 15, nullptr, 10);
                // The 4 is the blank line that ends the head. With a head of 40 bytes and a length
                // of 3, the request is whole at 47 bytes; until then the loop reads on.
                if (bytes.size() >= headEnd + 4 + length) {
                    body = bytes.substr(headEnd + 4, length);
                    return true;
                }
            }
            pollfd ready {fd, POLLIN, 0};
            // A time-out or an interrupted wait just goes round again, where the stop flag and the
            // deadline are checked.
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            // Zero means the peer closed and a negative value is an error; either way a request
            // that was cut short is not reported as one.
            if (got <= 0)
                return false;
            bytes.append(buffer, std::size_t(got));
        }
        return false;
    }

    int m_listenFd = -1;
    int m_port = 0;
    // Written by the test's thread and read by the server thread, hence atomic; m_connections
    // crosses the other way.
    std::atomic<bool> m_stopping {false};
    std::atomic<int> m_connections {0};
    // Guards m_answered; mutable so that the const accessor can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_answered;
    std::thread m_thread;
};

} // namespace

TEST(URLConnection, LoadsAResponseAndSendsOnlyTheRequestsHeaders)
{
    TestHTTPServer server;
    // The type is sent in mixed case on purpose: the checks below expect both the MIME type and
    // the encoding name in lower case.
    server.route("/hello", TestHTTPRoute::text("hi there", "Text/Plain; charset=ISO-8859-1"));
    URLRequest request = requestFor(server.url("/hello?x=1"));
    request.setValue("corvane-test", "User-Agent");
    auto recorder = load(request);

    EXPECT_EQ(recorder->events, (std::vector<std::string> {"send", "response", "data", "finish"}));
    EXPECT_EQ(recorder->status(), 200);
    EXPECT_EQ(recorder->response->MIMEType(), "text/plain");
    EXPECT_EQ(recorder->response->textEncodingName(), "iso-8859-1");
    EXPECT_EQ(recorder->body, "hi there");
    ASSERT_EQ(server.requests().size(), 1u);
    // Comparing the raw bytes also shows that nothing was added: libcurl would by itself send an
    // Accept field, and here just Host and the caller's own field may appear.
    EXPECT_EQ(server.requests()[0].raw,
              "GET /hello?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port())
                  + "\r\nUser-Agent: corvane-test\r\n\r\n");
}

// Loads one after the other on one thread, each with header fields of its
// own: the same fields again, other ones, the first ones back, the same ones
// in another order, one with an empty value. Each goes out exactly as its
// request has them.
TEST(URLConnection, SendsEachRequestsOwnHeadersOneAfterTheOther)
{
    TestHTTPServer server;
    server.route("/h", TestHTTPRoute::text("ok"));
    using Fields = std::vector<std::pair<std::string, std::string>>;
    const Fields first = {{"User-Agent", "corvane-test"}, {"Accept", "text/plain"}};
    const Fields second = {{"User-Agent", "other"}};
    const Fields reordered = {{"Accept", "text/plain"}, {"User-Agent", "corvane-test"}};
    const Fields emptyValue = {{"X-Empty", ""}, {"User-Agent", "corvane-test"}};
    // The order is the point of the test: a repeat, a change, a return to the first set, the same
    // fields swapped, an empty value, and at last no fields, which must bring back none from the
    // turns before.
    const Fields turns[] = {first, first, second, first, reordered, emptyValue, {}};
    std::size_t index = 0;
    for (const Fields &fields : turns) {
        SCOPED_TRACE(index);
        URLRequest request = requestFor(server.url("/h"));
        std::string expected = "GET /h HTTP/1.1\r\nHost: H\r\n";
        for (const auto &[name, value] : fields) {
            request.setValue(value, name);
            // A field with an empty value goes out as "X-Empty:" with no space after the colon,
            // and it must not be left out.
            expected += name + (value.empty() ? ":" : ": ") + value + "\r\n";
        }
        EXPECT_EQ(load(request)->status(), 200);
        // The server keeps the requests of all turns, so the wait is for a running total: one
        // after the first turn, seven after the last. Then back() is the request of this turn.
        ASSERT_TRUE(server.waitForRequests(++index, 5));
        const auto sent = server.requests().back();
        // The port differs from run to run, so the address is replaced by H before comparing. The
        // added line end is the blank line that closes the head.
        EXPECT_EQ(str::replaceAll(sent.raw, "127.0.0.1:" + std::to_string(server.port()), "H"),
                  expected + "\r\n");
    }
}

TEST(URLConnection, SendsBodiesAsGivenAndReportsUploadProgress)
{
    TestHTTPServer server;
    server.route("/up", TestHTTPRoute::text("ok"));
    const std::string big(1536 * 1024, 'b'); // past the size where an "Expect" would be added
    // Bodies that one upload buffer holds whole, and one a byte past the
    // largest buffer; patterned, so a piece sent twice or out of order shows.
    const auto patterned = [](std::size_t size) {
        // With i * 7 alone the letters would repeat every 26 bytes, and a piece moved by 26 would
        // go unnoticed. The slow term i / 251 stretches the period to 13 * 251 = 3263 bytes, which
        // no power of two is a multiple of. For example, index 0 gives 'a', 1 gives 'h', and 251
        // gives (1757 + 1) % 26 = 16, which is 'q'.
        std::string body(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            body[i] = char('a' + (i * 7 + i / 251) % 26);
        return body;
    };
    const std::string wholeInOneBuffer = patterned(100000);
    // 120 * 1024 + 1 is 122881, the length the last case expects in its head, so the body cannot
    // go out in a single buffer.
    const std::string pastTheLargestBuffer = patterned(120 * 1024 + 1);
    struct Case
    {
        const char *method;
        std::optional<std::string> body;
        bool asStream;
        std::string expectedHead;
    };
    // Besides the sizes, the rows fix when a length is sent: a POST without a body still says
    // Content-Length: 0, while a DELETE without one has no such field. A stream made from data
    // goes out with its length like a body in memory, not in chunks. No row expects an Expect or a
    // Content-Type field.
    const Case cases[] = {
        {"POST", std::string("a=1&b=2"), false,
         "POST /up HTTP/1.1\r\nHost: H\r\nContent-Length: 7\r\n\r\n"},
        {"POST", std::nullopt, false, "POST /up HTTP/1.1\r\nHost: H\r\nContent-Length: 0\r\n\r\n"},
        {"PUT", std::string("xyz"), true,
         "PUT /up HTTP/1.1\r\nHost: H\r\nContent-Length: 3\r\n\r\n"},
        {"DELETE", std::nullopt, false, "DELETE /up HTTP/1.1\r\nHost: H\r\n\r\n"},
        {"POST", big, false, "POST /up HTTP/1.1\r\nHost: H\r\nContent-Length: 1572864\r\n\r\n"},
        {"POST", wholeInOneBuffer, true,
         "POST /up HTTP/1.1\r\nHost: H\r\nContent-Length: 100000\r\n\r\n"},
        {"PUT", pastTheLargestBuffer, false,
         "PUT /up HTTP/1.1\r\nHost: H\r\nContent-Length: 122881\r\n\r\n"},
    };
    std::size_t index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(index));
        URLRequest request = requestFor(server.url("/up"));
        request.setHTTPMethod(c.method);
        // A stream is used up by reading, so it is built here for this one load and not stored in
        // the table.
        if (c.body && c.asStream)
            request.setHTTPBodyStream(InputStream::withData(dataFromString(*c.body)));
        else if (c.body)
            request.setHTTPBody(dataFromString(*c.body));
        auto recorder = load(request);
        EXPECT_EQ(recorder->status(), 200);
        ASSERT_TRUE(server.waitForRequests(++index, 5));
        const auto sent = server.requests().back();
        // The cut goes 4 bytes past the position found, so the blank line stays in the head and is
        // compared as well.
        const std::string head = sent.raw.substr(0, sent.raw.find("\r\n\r\n") + 4);
        EXPECT_EQ(str::replaceAll(head, "127.0.0.1:" + std::to_string(server.port()), "H"),
                  c.expectedHead);
        EXPECT_EQ(stringFromData(sent.body), c.body.value_or(""));
        // Without a body the progress stays at its initial 0; otherwise the last total reported
        // must be the full size, 1572864 for the big body.
        EXPECT_EQ(recorder->uploaded, std::int64_t(c.body.value_or("").size()));
    }
}

// Loads one after the other on one thread, so that each takes over the easy
// handle of the one before: what a request sets (a body, a method, header
// fields, a time limit) goes out with it alone.
TEST(URLConnection, ARequestLeavesNothingOfItsOwnToTheNext)
{
    TestHTTPServer server;
    server.route("/r", TestHTTPRoute::text("ok"));
    struct Case
    {
        const char *method;
        std::optional<std::string> body;
        bool asStream;
        std::vector<std::pair<std::string, std::string>> fields;
        std::string expected;
    };
    const std::string plainGet = "GET /r HTTP/1.1\r\nHost: H\r\n\r\n";
    // Plain GETs stand between the other kinds, after a POST with fields, after a HEAD, after a
    // stream and after an empty POST, so that a method, body or field left on the handle would
    // show in the very next request. The two POSTs in a row check that the second does not send
    // the first one's body or length.
    const Case cases[] = {
        {"POST",
         std::string("a=1"),
         false,
         {{"X-Custom", "1"}, {"Content-Type", "text/plain"}},
         "POST /r HTTP/1.1\r\nHost: H\r\nX-Custom: 1\r\nContent-Type: text/plain\r\n"
         "Content-Length: 3\r\n\r\na=1"},
        {"GET", std::nullopt, false, {}, plainGet},
        {"HEAD", std::nullopt, false, {}, "HEAD /r HTTP/1.1\r\nHost: H\r\n\r\n"},
        {"GET", std::nullopt, false, {}, plainGet},
        {"PUT",
         std::string("xyz"),
         true,
         {},
         "PUT /r HTTP/1.1\r\nHost: H\r\nContent-Length: 3\r\n\r\nxyz"},
        {"GET", std::nullopt, false, {}, plainGet},
        {"POST",
         std::string("b=2"),
         false,
         {},
         "POST /r HTTP/1.1\r\nHost: H\r\nContent-Length: 3\r\n\r\nb=2"},
        {"POST",
         std::nullopt,
         false,
         {},
         "POST /r HTTP/1.1\r\nHost: H\r\nContent-Length: 0\r\n\r\n"},
        {"GET", std::nullopt, false, {}, plainGet},
    };
    std::size_t index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(index));
        URLRequest request = requestFor(server.url("/r"));
        request.setHTTPMethod(c.method);
        for (const auto &[name, value] : c.fields)
            request.setValue(value, name);
        if (c.body && c.asStream)
            request.setHTTPBodyStream(InputStream::withData(dataFromString(*c.body)));
        else if (c.body)
            request.setHTTPBody(dataFromString(*c.body));
        EXPECT_EQ(load(request)->status(), 200);
        ASSERT_TRUE(server.waitForRequests(++index, 5));
        const auto sent = server.requests().back();
        EXPECT_EQ(str::replaceAll(sent.raw, "127.0.0.1:" + std::to_string(server.port()), "H"),
                  c.expected);
    }

    // A time limit for the whole load ends with its load: the next one, with
    // none, waits for a server slower than that limit.
    TestHTTPRoute slow = TestHTTPRoute::text("slow");
    // Longer than the 2 second limit of the load before it, so a limit left on the handle would
    // end this load with a time-out.
    slow.delaySeconds = 3;
    server.route("/slow", slow);
    // Does the same as load(), which has no way to set a limit for the whole load. A limit of 0
    // means the setter is not called at all, so this load relies on nothing being left from the
    // one before.
    const auto loadWithLimit = [&](const std::string &path, double limit) {
        auto recorder = std::make_shared<Recorder>();
        auto connection = URLConnection::create(requestFor(server.url(path)), recorder);
        if (limit > 0)
            connection->setResourceTimeout(limit);
        connection->start();
        EXPECT_TRUE(runMainLoopUntil([&] { return recorder->done; }, 30));
        return recorder;
    };
    EXPECT_EQ(loadWithLimit("/r", 2)->status(), 200);
    auto unlimited = loadWithLimit("/slow", 0);
    EXPECT_FALSE(unlimited->error) << unlimited->error->localizedDescription();
    EXPECT_EQ(unlimited->body, "slow");
}

TEST(URLConnection, TheDelegateDecidesEachRedirect)
{
    TestHTTPServer server;
    // One redirect names its target by path and the other by full address, so both forms of
    // Location are followed.
    server.route("/a", TestHTTPRoute::redirect(302, "/b"));
    server.route("/b", TestHTTPRoute::redirect(307, server.url("/c")));
    server.route("/c", TestHTTPRoute::text("end"));

    URLRequest post = requestFor(server.url("/a"));
    post.setHTTPMethod("POST");
    post.setHTTPBody(dataFromString("k=v"));
    post.setValue("application/x-www-form-urlencoded", "Content-Type");
    auto followed = load(post);
    // Each redirect is announced to the delegate, but the redirect responses themselves are not
    // delivered: a single "response" comes, from /c.
    EXPECT_EQ(
        followed->events,
        (std::vector<std::string> {"send", "redirect " + server.url("/a"),
                                   "redirect " + server.url("/b"), "response", "data", "finish"}));
    EXPECT_EQ(followed->body, "end");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].method, "GET") << "a 302 after a POST is followed with GET";
    // The body is gone with the change to GET, so a field that describes it must not go along.
    EXPECT_FALSE(requests[1].header("Content-Type"));
    EXPECT_EQ(requests[1].connection, requests[0].connection) << "the connection is kept alive";

    auto stopped = std::make_shared<Recorder>();
    stopped->onWillSend = [](const URLRequest &request, bool redirect) {
        // Lets the first call through, as it is for the request itself, and refuses the one that
        // brings a redirect. The load then finishes normally with status 302 and not with an
        // error.
        return redirect ? std::nullopt : std::optional<URLRequest>(request);
    };
    load(requestFor(server.url("/a")), stopped);
    EXPECT_EQ(stopped->status(), 302);
    EXPECT_EQ(stopped->events.back(), "finish");
}

TEST(URLConnection, AnEndlessBodyOfARedirectOrChallengeDoesNotHoldTheLoad)
{
    // Far more than any such body is read of, announced as yet more, and
    // then the server falls silent without ending it.
    const std::string endless(4u << 20, 'x');
    // The target of the redirect lives on a server of its own, as the scripted one sends the same
    // endless reply whatever is asked.
    TestHTTPServer landing;
    landing.route("/landing", TestHTTPRoute::text("landed"));
    struct Case
    {
        const char *name;
        std::string head;
        long error; // 0: the load ends well, at the landing
    };
    const Case cases[] = {
        {"redirect",
         "HTTP/1.1 302 Found\r\nLocation: " + landing.url("/landing")
             + "\r\nContent-Length: 1000000000\r\n\r\n",
         0},
        {"challenge answered with a retry",
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
         "Content-Length: 1000000000\r\n\r\n",
         URLErrorUserCancelledAuthentication},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pf::testing::ScriptedReplyServer server({{0, c.head}, {0, endless}}, true);
        auto recorder = std::make_shared<Recorder>();
        // The first challenge is answered, so the load goes on to the
        // second; that one ends it.
        recorder->onChallenge = [](URLAuthenticationChallenge &challenge) {
            // The count is 0 on the first challenge and 1 once the credential was turned down, so
            // the load makes exactly one retry before it is cancelled. Both replies have the
            // endless body, so getting to the second challenge shows that the first body was given
            // up.
            if (challenge.previousFailureCount() == 0)
                challenge.sender()->useCredential(
                    URLCredential::withUser("ann", "pw", URLCredentialPersistence::None),
                    challenge);
            else
                challenge.sender()->cancel(challenge);
        };
        URLRequest request = requestFor(server.url("/start"));
        // Shorter than the 30 seconds load() waits, so a load held up by the silent server would
        // end with an error of its own that the checks below do not accept.
        request.setTimeoutInterval(10);
        load(request, recorder);
        if (c.error) {
            ASSERT_TRUE(recorder->error);
            EXPECT_EQ(recorder->error->code(), c.error);
            // The retry cannot go out on the first connection, where the announced body is still
            // unfinished, so it takes a second one.
            EXPECT_EQ(server.connectionCount(), 2);
        } else {
            EXPECT_FALSE(recorder->error);
            EXPECT_EQ(recorder->body, "landed");
        }
    }
}

TEST(URLConnection, ASendAgainTakesANewBodyStreamOrFails)
{
    // A 307 keeps the method and the body, and so does the retry after an
    // authentication challenge; the stream that was read cannot give the
    // body again, and an empty body under the old length must not go out.
    TestHTTPRoute secret = TestHTTPRoute::text("end");
    secret.requiredCredentials = "ann:pw";
    const std::string body(1000, 'k');
    struct Row
    {
        const char *what;
        const char *path;
        // Decides whether the recorder's stream hook is set; without it the recorder returns null,
        // the case that must fail.
        bool delegateHasAStream;
    };
    const Row rows[] = {
        {"redirect, a new stream", "/moved", true},
        {"redirect, none", "/moved", false},
        {"authentication, a new stream", "/secret", true},
        {"authentication, none", "/secret", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // A new server for each row, so the number of requests counted below belongs to this row
        // alone.
        TestHTTPServer server;
        server.route("/moved", TestHTTPRoute::redirect(307, "/end"));
        server.route("/end", TestHTTPRoute::text("end"));
        server.route("/secret", secret);
        URLRequest post = requestFor(server.url(row.path));
        post.setHTTPMethod("POST");
        post.setHTTPBodyStream(InputStream::withData(dataFromString(body)));
        auto recorder = std::make_shared<Recorder>();
        // Set for the redirect rows too, where it does nothing, because /moved and /end ask for no
        // credentials.
        recorder->onChallenge = [](URLAuthenticationChallenge &challenge) {
            challenge.sender()->useCredential(
                URLCredential::withUser("ann", "pw", URLCredentialPersistence::None), challenge);
        };
        if (row.delegateHasAStream)
            recorder->onNeedNewBodyStream = [&] {
                // Builds a stream on each call, since one that was handed out before may already
                // have been read.
                return InputStream::withData(dataFromString(body));
            };
        load(post, recorder);
        const auto requests = server.requests();
        if (row.delegateHasAStream) {
            EXPECT_FALSE(recorder->error);
            EXPECT_EQ(recorder->status(), 200);
            EXPECT_EQ(recorder->body, "end");
            // The two are /moved and /end for the redirect, and /secret without and with
            // credentials for the challenge. The second must carry all 1000 bytes again.
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_EQ(stringFromData(requests[1].body), body);
        } else {
            ASSERT_TRUE(recorder->error);
            EXPECT_EQ(recorder->error->code(), URLErrorRequestBodyStreamExhausted);
            EXPECT_EQ(requests.size(), 1u) << "nothing was sent again";
        }
    }
}

TEST(URLConnection, MapsFailuresToURLErrors)
{
    TestHTTPServer server;
    TestHTTPRoute dropped = TestHTTPRoute::text(std::string(10000, 'x'));
    // The head announces 10000 bytes and the connection ends after 100, so the loss is noticed in
    // the middle of the body.
    dropped.dropAfterBytes = 100;
    server.route("/drop", dropped);
    TestHTTPRoute slow = TestHTTPRoute::text("late");
    slow.delaySeconds = 3;
    server.route("/slow", slow);
    // A port nobody listens on: bind one, then free it.
    int closedPort;
    {
        TestHTTPServer gone;
        closedPort = gone.port();
    }

    struct Case
    {
        // No value stands for a request without any URL, which must fail through the delegate like
        // the others.
        std::optional<std::string> url;
        double timeout;
        long code;
    };
    // The rows fail at different points: during the body, while waiting for the reply, while
    // connecting, and before anything is sent for the last two. The slow route needs 3 seconds,
    // ten times the 0.3 second limit of its row.
    const Case cases[] = {
        {server.url("/drop"), 10, URLErrorNetworkConnectionLost},
        {server.url("/slow"), 0.3, URLErrorTimedOut},
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/", 10, URLErrorCannotConnectToHost},
        {"ftp://127.0.0.1/file", 10, URLErrorUnsupportedURL},
        {std::nullopt, 10, URLErrorBadURL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.value_or("(no URL)"));
        URLRequest request(c.url ? URL::fromString(*c.url) : std::nullopt);
        request.setTimeoutInterval(c.timeout);
        auto recorder = load(request);
        // Ends the test here if there is no error, because the lines after it read through the
        // optional.
        ASSERT_TRUE(recorder->error);
        EXPECT_EQ(recorder->error->domain(), kURLErrorDomain);
        EXPECT_EQ(recorder->error->code(), c.code);
        EXPECT_EQ(recorder->error->userInfo().get(kURLErrorFailingURLErrorKey).toString(),
                  c.url.value_or(""));
    }
}

TEST(URLConnection, AReplyThatIsNotHTTPIsABadServerResponse)
{
    // The scheme was checked before the request went out: whatever comes
    // back that does not read as HTTP is the server's fault.
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"status that is no number", "HTTP/1.1 abc\r\nContent-Length: 0\r\n\r\n"},
        {"other protocol", "FTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"},
        {"no status line at all", "hello there\r\n\r\n"},
        {"binary garbage", std::string("\x16\x03\x01\x00\x05hello", 10)},
    };
    // The last reply contains a zero byte, which is why it is built with an explicit length of 10:
    // from the bare literal the string would stop after three bytes.
    for (const auto &[name, reply] : cases) {
        SCOPED_TRACE(name);
        pf::testing::ScriptedReplyServer server({{0, reply}}, false);
        URLRequest request = requestFor(server.url("/status"));
        request.setTimeoutInterval(5);
        auto recorder = load(request);
        ASSERT_TRUE(recorder->error);
        EXPECT_EQ(recorder->error->domain(), kURLErrorDomain);
        EXPECT_EQ(recorder->error->code(), URLErrorBadServerResponse);
    }
}

namespace {

std::string repeated(const std::string &text, std::size_t count)
{
    std::string all;
    for (std::size_t i = 0; i < count; ++i)
        all += text;
    return all;
}

// Makes distinct, short fields so that the total is what grows too large. The first line is 52
// bytes long, and 20000 lines come to 1108890 bytes, while none is longer than 56.
std::string manyHeaderLines(std::size_t count)
{
    std::string lines;
    for (std::size_t i = 0; i < count; ++i)
        lines += "X-Line-" + std::to_string(i) + ": " + std::string(40, 'v') + "\r\n";
    return lines;
}

} // namespace

TEST(URLConnection, AHeadThatBreaksTheRulesIsABadServerResponse)
{
    // Two lengths leave open where the body ends (and where a next response
    // on the connection would start); a head beyond what is read of one is
    // refused, whichever of libcurl's limits or ours it meets first.
    const std::string lengths = "The server sent different lengths for the response body.";
    const std::string tooLarge = "The server sent a response header too large to read.";
    struct Case
    {
        const char *name;
        std::string reply;
        std::string description;
    };
    // The length rows cover two fields, a list within one field, and names that differ in case.
    // The size rows reach a limit by one long line, by the number of fields, and by 80000
    // continuation lines of 4 bytes, 320000 bytes in all, that belong to a single field.
    const Case cases[] = {
        {"two different lengths",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 5\r\n\r\nhello", lengths},
        {"two different lengths in one field",
         "HTTP/1.1 200 OK\r\nContent-Length: 2, 5\r\n\r\nhello", lengths},
        {"a redirect with two different lengths",
         "HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Length: 0\r\ncontent-length: 9\r\n\r\n",
         lengths},
        {"a line of 100 KB",
         "HTTP/1.1 200 OK\r\nX-Big: " + std::string(100 * 1024, 'b')
             + "\r\nContent-Length: 2\r\n\r\nhi",
         tooLarge},
        {"very many lines",
         "HTTP/1.1 200 OK\r\n" + manyHeaderLines(20000) + "Content-Length: 2\r\n\r\nhi", tooLarge},
        {"very many folded lines",
         "HTTP/1.1 200 OK\r\nX-Folded: a\r\n" + repeated(" b\r\n", 80000)
             + "Content-Length: 2\r\n\r\nhi",
         tooLarge},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pf::testing::ScriptedReplyServer server({{0, c.reply}}, false);
        URLRequest request = requestFor(server.url("/head"));
        request.setTimeoutInterval(10);
        auto recorder = load(request);
        // Reports and goes on instead of using ASSERT, which would leave the test; the remaining
        // cases still run, and the empty error is not read below.
        if (!recorder->error) {
            ADD_FAILURE() << "accepted, with the body \"" << recorder->body << "\"";
            continue;
        }
        EXPECT_EQ(recorder->error->domain(), kURLErrorDomain);
        EXPECT_EQ(recorder->error->code(), URLErrorBadServerResponse);
        EXPECT_EQ(recorder->error->localizedDescription(), c.description);
        EXPECT_EQ(recorder->error->userInfo().get(kURLErrorFailingURLErrorKey).toString(),
                  server.url("/head"));
        // -1011 is the value of URLErrorBadServerResponse. The exact list also shows that the
        // faulty redirect was not followed and that no response or data came before the failure.
        EXPECT_EQ(recorder->events, (std::vector<std::string> {"send", "fail -1011"}))
            << "nothing of the response was handed on";
    }
}

TEST(URLConnection, ALengthSentTwiceAlikeIsAccepted)
{
    pf::testing::ScriptedReplyServer server(
        {{0, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello"}}, false);
    auto recorder = load(requestFor(server.url("/same")));
    // The text after << is evaluated just when the check fails, which is when the error holds a
    // value to read.
    EXPECT_FALSE(recorder->error) << recorder->error->localizedDescription();
    EXPECT_EQ(recorder->status(), 200);
    EXPECT_EQ(recorder->body, "hello");
}

// An IPv4-mapped spelling of loopback: libcurl exempts neither it nor the
// name of a loopback alias from a proxy, and it needs no name lookup.
std::string mappedLoopbackURL(int port, const std::string &path)
{
    // The brackets are needed around an IPv6 address in a URL, or the colon before the port could
    // not be told from those of the address.
    return "http://[::ffff:127.0.0.1]:" + std::to_string(port) + path;
}

TEST(URLConnection, TheUsersProxyExemptionsAreKept)
{
    struct Case
    {
        const char *name;
        const char *lowerNoProxy;
        const char *upperNoProxy;
        bool mappedTarget; // else plain 127.0.0.1, always exempt
        bool viaProxy;
    };
    const Case cases[] = {
        {"no exemption", nullptr, nullptr, true, true},
        {"another host exempt", "other.example", nullptr, true, true},
        {"host exempt", "other.example,::ffff:127.0.0.1", nullptr, true, false},
        {"host exempt in upper case", nullptr, "::ffff:127.0.0.1", true, false},
        {"every host exempt", "*", nullptr, true, false},
        {"loopback beside the user's list", "other.example", nullptr, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Origin and proxy give different bodies for the same path, so the body received tells
        // which way the request went.
        TestHTTPServer origin;
        origin.route("/where", TestHTTPRoute::text("origin"));
        TestHTTPServer proxy;
        // A handler rather than a route, so the proxy answers whatever target it is sent; a
        // request to a proxy names the full URL and not just a path.
        proxy.setHandler([](const pf::testing::TestHTTPRequest &) {
            return std::optional<TestHTTPRoute>(TestHTTPRoute::text("proxy"));
        });
        ScopedEnvironment httpProxy("http_proxy", proxy.baseURL().c_str());
        // libcurl looks for the exemption list under both the lower and the upper case name, so
        // both are set in every case; otherwise a value from the machine that runs the tests could
        // decide the outcome.
        ScopedEnvironment lower("no_proxy", c.lowerNoProxy);
        ScopedEnvironment upper("NO_PROXY", c.upperNoProxy);

        URLRequest request = requestFor(c.mappedTarget ? mappedLoopbackURL(origin.port(), "/where")
                                                       : origin.url("/where"));
        request.setTimeoutInterval(10);
        auto recorder = load(request);
        EXPECT_EQ(recorder->body, c.viaProxy ? "proxy" : "origin");
        // Checked beside the body, so that a request which touched the proxy and then also reached
        // the origin would still fail the test.
        EXPECT_EQ(proxy.requests().size(), c.viaProxy ? 1u : 0u);
    }
}

// The proxy's answer to CONNECT is never the server's: a tunnel that opens
// onto something that is not TLS fails the handshake; a refusal or a demand
// for the proxy's own credentials means the server was never reached, so no
// connection to it was lost.
TEST(URLConnection, TheProxysTunnelReplyIsNoResponse)
{
    struct Case
    {
        const char *name;
        std::vector<pf::testing::ScriptedReplyServer::Step> script;
        long code;
    };
    const Case cases[] = {
        {"opened onto no TLS",
         {{0, "HTTP/1.1 200 Connection established\r\nX-Proxy: yes\r\n\r\n"},
          {0, "not TLS at all\r\n\r\n"}},
         URLErrorSecureConnectionFailed},
        {"refused",
         {{0, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"}},
         URLErrorCannotConnectToHost},
        {"credentials asked",
         {{0,
           "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
           "realm=\"p\"\r\nContent-Length: 0\r\n\r\n"}},
         URLErrorCannotConnectToHost},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pf::testing::ScriptedReplyServer proxy(c.script, false);
        ScopedEnvironment httpsProxy("https_proxy",
                                     ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str());
        // No exemptions may come from the surrounding environment, or the load would skip the
        // proxy and try the target directly.
        ScopedEnvironment lower("no_proxy", nullptr);
        ScopedEnvironment upper("NO_PROXY", nullptr);
        // Nothing has to listen at this target, because the proxy's script answers the CONNECT
        // itself. The mapped address keeps libcurl from going round the proxy as it would for
        // plain loopback.
        URLRequest request = requestFor("https://[::ffff:127.0.0.1]:1/secure");
        request.setTimeoutInterval(10);
        auto recorder = load(request);
        // A refused tunnel is not tried again on a second connection.
        EXPECT_EQ(proxy.connectionCount(), 1);
        EXPECT_FALSE(recorder->response);
        ASSERT_TRUE(recorder->error);
        EXPECT_EQ(recorder->error->code(), c.code);
    }
}

TEST(URLConnection, CancelStopsEveryFurtherCall)
{
    TestHTTPServer server;
    TestHTTPRoute stream = TestHTTPRoute::text(std::string(64 * 1024, 'c'));
    stream.chunkSize = 1024;
    // 64 pieces of 1 KB, 10 ms apart, take at least about 0.6 seconds, so the cancel on the first
    // data comes long before the end of the body.
    stream.chunkDelaySeconds = 0.01;
    server.route("/stream", stream);
    auto recorder = std::make_shared<Recorder>();
    auto connection = URLConnection::create(requestFor(server.url("/stream")), recorder);
    recorder->onData = [](URLConnection &c) {
        c.cancel();
    };
    connection->start();
    // Waits for the first data and not for done, which stays false since a cancelled load reports
    // neither a finish nor a failure.
    EXPECT_TRUE(runMainLoopUntil([&] { return !recorder->body.empty(); }, 5));
    // Gives the server time for about 20 further pieces; any callback they or the cancel might
    // still cause would be recorded before the checks.
    runMainLoopFor(0.2);
    EXPECT_EQ(recorder->events, (std::vector<std::string> {"send", "response", "data"}));
    // Recorder folds a run of data into one event, so the size is what shows that the rest of the
    // body was not delivered.
    EXPECT_LT(recorder->body.size(), 64u * 1024);
}

TEST(URLConnection, AnswersHTTPAuthenticationChallenges)
{
    TestHTTPServer server;
    TestHTTPRoute secret = TestHTTPRoute::text("secret");
    secret.requiredCredentials = "ann:pw";
    server.route("/secret", secret);

    std::vector<long> failureCounts;
    auto recorder = std::make_shared<Recorder>();
    recorder->onChallenge = [&](URLAuthenticationChallenge &challenge) {
        failureCounts.push_back(challenge.previousFailureCount());
        EXPECT_EQ(challenge.protectionSpace().realm(), "Corvane Test");
        // The count was pushed just before, so the size is 1 on the first challenge, which gets
        // the wrong password, and 2 on the second, which gets the right one. The failure counts
        // seen are therefore 0 and 1.
        const char *password = failureCounts.size() == 1 ? "wrong" : "pw";
        challenge.sender()->useCredential(
            URLCredential::withUser("ann", password, URLCredentialPersistence::None), challenge);
    };
    load(requestFor(server.url("/secret")), recorder);
    EXPECT_EQ(recorder->status(), 200);
    EXPECT_EQ(recorder->body, "secret");
    EXPECT_EQ(failureCounts, (std::vector<long> {0, 1}));

    auto declined = std::make_shared<Recorder>();
    declined->onChallenge = [](URLAuthenticationChallenge &challenge) {
        // Going on without a credential is no failure: the 401 that brought the challenge is
        // handed over as the response. That this load is challenged at all also shows that the
        // credential accepted above was not kept for it.
        challenge.sender()->continueWithoutCredential(challenge);
    };
    load(requestFor(server.url("/secret")), declined);
    EXPECT_EQ(declined->status(), 401);

    auto cancelled = std::make_shared<Recorder>();
    cancelled->onChallenge = [](URLAuthenticationChallenge &challenge) {
        challenge.sender()->cancel(challenge);
    };
    load(requestFor(server.url("/secret")), cancelled);
    ASSERT_TRUE(cancelled->error);
    EXPECT_EQ(cancelled->error->code(), URLErrorUserCancelledAuthentication);
}

TEST(URLConnection, ARedirectToAnotherOriginCarriesNoCredentialsOrCookies)
{
    struct Case
    {
        const char *name;
        bool callerAuthorization; // set by the caller rather than answered to a challenge
        // The other origin is a second server on the same host, so the port alone makes the
        // difference.
        bool otherOrigin;
    };
    const Case cases[] = {
        {"answered challenge, same origin", false, false},
        {"answered challenge, other port", false, true},
        {"caller's header, other port", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestHTTPServer first;
        TestHTTPServer second;
        first.route("/landing", TestHTTPRoute::text("first"));
        second.route("/landing", TestHTTPRoute::text("second"));
        // The redirect itself needs credentials, so the request that follows it comes from one
        // that already carried an Authorization field, whether from the challenge or from the
        // caller.
        TestHTTPRoute moved
            = TestHTTPRoute::redirect(302, (c.otherOrigin ? second : first).url("/landing"));
        moved.requiredCredentials = "ann:pw";
        first.route("/secret", moved);

        URLRequest request = requestFor(first.url("/secret"));
        request.setValue("session=1", "Cookie");
        // The value is the one that answering the challenge as ann produces too, as the
        // same-origin check below shows, so here no challenge is needed to get past /secret.
        if (c.callerAuthorization)
            request.setValue("Basic YW5uOnB3", "Authorization");
        auto recorder = std::make_shared<Recorder>();
        recorder->onChallenge = [](URLAuthenticationChallenge &challenge) {
            challenge.sender()->useCredential(
                URLCredential::withUser("ann", "pw", URLCredentialPersistence::None), challenge);
        };
        load(request, recorder);
        EXPECT_EQ(recorder->status(), 200);
        EXPECT_EQ(recorder->body, c.otherOrigin ? "second" : "first");

        auto requests = (c.otherOrigin ? second : first).requests();
        // back() on an empty list is undefined, so the test stops here if the landing server was
        // never asked.
        ASSERT_FALSE(requests.empty());
        const auto &landing = requests.back();
        ASSERT_EQ(landing.path(), "/landing");
        if (c.otherOrigin) {
            EXPECT_FALSE(landing.header("Authorization"));
            EXPECT_FALSE(landing.header("Cookie"));
        } else {
            EXPECT_EQ(landing.header("Authorization"), "Basic YW5uOnB3");
            EXPECT_EQ(landing.header("Cookie"), "session=1");
        }
    }
}

TEST(URLConnection, DecidesServerTrustInsideTheHandshake)
{
    const auto &ca = pf::testing::TestCertificateAuthority::shared();
    auto store = ca.makeSystemStore();
    auto serverFor = [](const pf::testing::TestIdentity &identity) {
        return std::make_unique<TestHTTPServer>(
            TestHTTPServer::Options {false, identity.chainFile, identity.keyFile});
    };

    auto good = serverFor(ca.intermediateChain());
    good->route("/x", TestHTTPRoute::text("trusted"));
    // This recorder has no hook, so the default handling judges the certificate chain.
    auto accepted = load(requestFor(good->url("/x")));
    EXPECT_EQ(accepted->body, "trusted");
    EXPECT_EQ(accepted->events.front(), "send");
    EXPECT_EQ(accepted->events[1], "challenge NSURLAuthenticationMethodServerTrust");

    // These servers need no routes, since the load is expected to end in the handshake before any
    // request is sent.
    for (const auto *identity : {&ca.selfSigned(), &ca.expired(), &ca.wrongHost(), &ca.weakKey()}) {
        auto bad = serverFor(*identity);
        auto refused = load(requestFor(bad->url("/x")));
        ASSERT_TRUE(refused->error);
        EXPECT_EQ(refused->error->code(), URLErrorServerCertificateUntrusted);
        EXPECT_TRUE(bad->requests().empty()) << "no request byte reaches a refused server";
    }

    auto selfSigned = serverFor(ca.selfSigned());
    selfSigned->route("/x", TestHTTPRoute::text("accepted anyway"));
    auto trusting = std::make_shared<Recorder>();
    trusting->onChallenge = [](URLAuthenticationChallenge &challenge) {
        // The delegate accepts the very trust object it was shown, which overrides the refusal
        // that the same self-signed identity met in the loop above.
        challenge.sender()->useCredential(
            URLCredential::forTrust(challenge.protectionSpace().serverTrust()), challenge);
    };
    load(requestFor(selfSigned->url("/x")), trusting);
    EXPECT_EQ(trusting->body, "accepted anyway");

    auto cancelling = std::make_shared<Recorder>();
    cancelling->onChallenge = [](URLAuthenticationChallenge &challenge) {
        challenge.sender()->cancel(challenge);
    };
    // The connection accepted at the start may still be kept for this server and would be reused
    // without a challenge. Another trust key forces a new handshake, so the hook is asked and can
    // cancel.
    load(requestFor(good->url("/x")), cancelling, "another policy");
    ASSERT_TRUE(cancelling->error);
    EXPECT_EQ(cancelling->error->code(), URLErrorUserCancelledAuthentication);
    // The one request is that of the first load; the cancelled one never got as far as sending its
    // own.
    EXPECT_EQ(good->requests().size(), 1u);
}

TEST(URLConnection, ReusesATLSConnectionOnlyForTheSameTrustKey)
{
    const auto &ca = pf::testing::TestCertificateAuthority::shared();
    auto store = ca.makeSystemStore();
    TestHTTPServer server({false, ca.localhost().chainFile, ca.localhost().keyFile});
    server.route("/r", TestHTTPRoute::text("r"));

    // Makes a recorder whose hook asks for the default handling explicitly, so the challenge is
    // recorded and then decided by the library.
    auto counting = [] {
        auto recorder = std::make_shared<Recorder>();
        recorder->onChallenge = [](URLAuthenticationChallenge &challenge) {
            challenge.sender()->performDefaultHandling(challenge);
        };
        return recorder;
    };
    auto first = counting();
    load(requestFor(server.url("/r")), first, "policy A");
    auto second = counting();
    load(requestFor(server.url("/r")), second, "policy A");
    EXPECT_EQ(server.connectionCount(), 1);
    EXPECT_EQ(second->events.front(), "send") << "a reused connection asks nothing";
    EXPECT_EQ(std::count(second->events.begin(), second->events.end(),
                         "challenge NSURLAuthenticationMethodServerTrust"),
              0);

    // A different key must not take over a connection that was judged under policy A, so the count
    // goes up and the server's trust is asked about again.
    auto other = counting();
    load(requestFor(server.url("/r")), other, "policy B");
    EXPECT_EQ(server.connectionCount(), 2);
    EXPECT_EQ(other->events[1], "challenge NSURLAuthenticationMethodServerTrust");

    // A connection to 127.0.0.1 accepted by a delegate that trusts anything:
    // libcurl reads these spellings as 127.0.0.1 and would hand it to them,
    // but each is judged afresh under its own policy.
    const std::string port = std::to_string(server.port());
    auto trusting = counting();
    trusting->onChallenge = [](URLAuthenticationChallenge &challenge) {
        challenge.sender()->useCredential(
            URLCredential::forTrust(challenge.protectionSpace().serverTrust()), challenge);
    };
    load(requestFor("https://127.0.0.1:" + port + "/r"), trusting, "trusts anything");
    EXPECT_EQ(trusting->body, "r");
    // One connection for policy A, one for policy B and one for the delegate that accepts
    // anything; the loop below adds one for each spelling and ends at 6.
    int connections = 3;
    EXPECT_EQ(server.connectionCount(), connections);
    for (const char *host : {"127.1", "2130706433", "0x7f.0.0.1"}) {
        SCOPED_TRACE(host);
        auto spelled = counting();
        load(requestFor("https://" + std::string(host) + ":" + port + "/r"), spelled,
             "the default policy");
        EXPECT_EQ(server.connectionCount(), ++connections);
        // Guards the access to the second event. The outcome of the load is not checked here, just
        // that the question was asked.
        ASSERT_GE(spelled->events.size(), 2u);
        EXPECT_EQ(spelled->events[1], "challenge NSURLAuthenticationMethodServerTrust");
    }
}

TEST(URLConnection, LoadsOverIPv6Loopback)
{
    // The first option asks for the IPv6 loopback; no certificate and key files are given, in
    // contrast to the TLS servers above.
    TestHTTPServer server({true, {}, {}});
    server.route("/six", TestHTTPRoute::text("six"));
    auto recorder = load(requestFor(server.url("/six")));
    EXPECT_EQ(recorder->body, "six");
}

// Between loads libcurl keeps a connection open for the next one. A server
// that closes it meanwhile, as servers do after an idle time, must neither
// keep the loop busy nor hold up the next load on a new connection, whether
// that load comes at once (libcurl finds the connection dead and closes it
// itself; the new socket may get its number) or after the close was seen.
TEST(URLConnection, AKeptConnectionClosedByTheServerIsReplacedAndLeavesTheLoopQuiet)
{
    pf::testing::ScriptedReplyServer server(
        {{0, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok"}}, false);
    // Odd turns go straight on to the next load, so turns 2 and 4 start right after a close. Even
    // turns let the loop run first, so turn 3 starts when the close has been noticed. This covers
    // both situations in one run.
    for (int turn = 1; turn <= 4; ++turn) {
        SCOPED_TRACE(turn);
        auto recorder = load(requestFor(server.url("/k")));
        EXPECT_EQ(recorder->body, "ok");
        EXPECT_FALSE(recorder->error);
        // The server closes after every reply, so the number of connections equals the number of
        // loads; a higher count would mean a load needed more than one attempt that reached the
        // server.
        EXPECT_EQ(server.connectionCount(), turn);
        if (turn % 2 == 1)
            continue;
        // Measures the processor time of this thread, not elapsed time. A loop that sleeps uses
        // almost nothing in 0.3 seconds, while one woken again and again by the closed socket
        // would use close to all of it, well above the 0.1 allowed.
        const double before = pf::testing::threadCPUSeconds();
        runMainLoopFor(0.3);
        EXPECT_LT(pf::testing::threadCPUSeconds() - before, 0.1) << "the loop kept turning";
    }
}

TEST(URLConnection, ARequestOnAKeptConnectionTheServerClosesIsSentAgainOnAFreshOne)
{
    // The server closes the kept connection as the request arrives: the
    // request goes again once on a new connection, its body whole; a stream
    // that was read is replaced by the delegate's, as for a redirect.
    const std::string body(3000, 'q');
    struct Row
    {
        const char *what;
        const char *method;
        bool asStream;
        bool delegateHasAStream;
    };
    const Row rows[] = {
        {"GET", "GET", false, false},
        {"POST, a body in memory", "POST", false, false},
        {"PUT, a stream and a new one", "PUT", true, true},
        {"PUT, a stream and none", "PUT", true, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ClosesKeptConnectionsServer server;
        // This load leaves the kept connection that the second one then reuses; without it, the
        // request under test would be the first on its connection and simply be answered.
        ASSERT_FALSE(load(requestFor(server.url("/first")))->error);
        URLRequest request = requestFor(server.url("/again"));
        request.setHTTPMethod(row.method);
        // The GET row has no body, and the empty string also keeps the setter below from being
        // called for it.
        const std::string sent = std::string(row.method) == "GET" ? "" : body;
        if (row.asStream)
            request.setHTTPBodyStream(InputStream::withData(dataFromString(sent)));
        else if (!sent.empty())
            request.setHTTPBody(dataFromString(sent));
        auto recorder = std::make_shared<Recorder>();
        if (row.delegateHasAStream)
            recorder->onNeedNewBodyStream = [&] {
                return InputStream::withData(dataFromString(sent));
            };
        load(request, recorder);
        if (row.asStream && !row.delegateHasAStream) {
            ASSERT_TRUE(recorder->error);
            EXPECT_EQ(recorder->error->code(), URLErrorRequestBodyStreamExhausted);
            // The one entry is the first load's. A second would mean that the request had been
            // sent again although its stream could not be read twice.
            EXPECT_EQ(server.answeredBodies().size(), 1u) << "an empty body went out";
            continue;
        }
        // The kept connection and the fresh one. The request goes out on both, but the first time
        // it gets no answer and is not recorded by the server.
        EXPECT_EQ(server.connectionCount(), 2);
        EXPECT_FALSE(recorder->error) << recorder->error->localizedDescription();
        EXPECT_EQ(recorder->status(), 200);
        EXPECT_EQ(recorder->body, "ok");
        const auto answered = server.answeredBodies();
        ASSERT_EQ(answered.size(), 2u);
        // Entry 0 belongs to the load of /first, so entry 1 is the request that was sent again,
        // and its body must be whole.
        EXPECT_EQ(answered[1], sent);
    }
}
