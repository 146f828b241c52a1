#pragma once

#include "pf/Data.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pf::testing {

// One request as the test server read it.
struct TestHTTPRequest
{
    std::string method;
    std::string target; // path and query, as sent
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers; // in order, as sent
    pf::Data body; // decoded from chunks when chunked
    std::string raw; // every byte of the request, head and body, as received
    int connection = 0; // which accepted connection it came on, from 1

    // The first header of that name (case-insensitive).
    std::optional<std::string> header(const std::string &name) const;
    std::string path() const { return target.substr(0, target.find('?')); }
};

// What the server answers on a route.
struct TestHTTPRoute
{
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers; // sent as given
    std::string contentType; // sent as "Content-Type" when not empty
    pf::Data body;
    double delaySeconds = 0; // before anything is sent
    // Sent with "Transfer-Encoding: chunked" in chunks of this size, with
    // chunkDelaySeconds between them.
    std::size_t chunkSize = 0;
    double chunkDelaySeconds = 0;
    // Announces the whole length, sends this many body bytes, then closes.
    std::optional<std::size_t> dropAfterBytes;
    // Answers "Range: bytes=N-" with 206 and the rest of the body (200 and
    // the whole body without it).
    bool supportsRange = false;
    // "user:password" that Basic authentication must carry; otherwise 401
    // with a Basic challenge for realm "Corvane Test".
    std::string requiredCredentials;
    bool closeConnection = false;

    static TestHTTPRoute text(std::string body, std::string contentType = "text/plain");
    static TestHTTPRoute redirect(int status, std::string location);
};

// An HTTP/1.1 server on loopback for tests: IPv4 (127.0.0.1) or IPv6 (::1),
// plain or TLS with a certificate chain and key the test provides. One
// thread accepts, one thread serves each connection (keep-alive), so it
// copes with a few hundred connections at once. Every request is recorded
// byte for byte. Routes are looked up by path (without the query); unknown
// paths get 404. The server stops (and closes every connection) when
// destroyed.
class TestHTTPServer
{
public:
    struct Options
    {
        bool ipv6 = false;
        std::string certificateChainFile; // PEM; TLS when set
        std::string keyFile;
    };

    TestHTTPServer();
    explicit TestHTTPServer(Options options);
    ~TestHTTPServer();
    TestHTTPServer(const TestHTTPServer &) = delete;
    TestHTTPServer &operator=(const TestHTTPServer &) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:PORT", "https://localhost:PORT" or with "[::1]".
    std::string baseURL() const;
    std::string url(const std::string &pathAndQuery) const { return baseURL() + pathAndQuery; }

    void route(const std::string &path, TestHTTPRoute route);
    // Decides every request itself, before the routes.
    void setHandler(std::function<std::optional<TestHTTPRoute>(const TestHTTPRequest &)> handler);

    std::vector<TestHTTPRequest> requests() const;
    // Connections accepted, and TLS handshakes that failed.
    int connectionCount() const { return m_connections.load(); }
    int failedHandshakeCount() const { return m_failedHandshakes.load(); }
    // Waits (bounded) until this many requests have arrived.
    bool waitForRequests(std::size_t count, double timeoutSeconds) const;

private:
    struct Connection;
    void acceptLoop();
    void serve(std::shared_ptr<Connection> connection);
    TestHTTPRoute routeFor(const TestHTTPRequest &request);
    bool respond(Connection &connection, const TestHTTPRequest &request,
                 const TestHTTPRoute &route);
    bool sleepUnlessStopped(double seconds);

    Options m_options;
    int m_listenFd = -1;
    int m_port = 0;
    void *m_tlsContext = nullptr;
    std::atomic<bool> m_stopping {false};
    std::atomic<int> m_connections {0};
    std::atomic<int> m_failedHandshakes {0};
    std::thread m_acceptThread;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<std::string, TestHTTPRoute> m_routes;
    std::function<std::optional<TestHTTPRoute>(const TestHTTPRequest &)> m_handler;
    std::vector<TestHTTPRequest> m_requests;
    std::vector<std::shared_ptr<Connection>> m_live;
    int m_serving = 0; // connections whose thread still runs
};

} // namespace pf::testing
