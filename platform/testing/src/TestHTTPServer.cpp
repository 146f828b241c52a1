/*
 * Serves scripted HTTP/1.1 replies on a loopback port, over TLS when a certificate chain is given.
 * The accept thread starts a detached thread per connection, where serve() parses one request
 * after another, routeFor() picks the reply, the request is recorded and respond() writes it out.
 * Routes, handler, recorded requests and the count of running threads share m_mutex. The one
 * condition variable m_changed signals new requests, finished threads and the stop, so its waiters
 * each test their own predicate. The destructor stops accepting first, then wakes the connections
 * and waits until none is being served.
 */
#include "pf/testing/TestHTTPServer.h"

#include "pf/Log.h"

#include "OpenSslSetUp.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pf::testing {

namespace {

constexpr std::size_t kMaximumHead = 64 * 1024;

std::string lower(std::string text)
{
    for (char &c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(const std::string &text)
{
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    // Removes a trailing carriage return too, but not a leading one.
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

std::string reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    // Other codes still need some phrase; clients go by the number.
    default:
        return "Status";
    }
}

std::string base64(const std::string &text)
{
    // Every 3 input bytes, or part of 3, become 4 characters, and EVP_EncodeBlock() adds a
    // terminating zero. Nine bytes need 4 * 3 + 1 = 13, and the resize then drops the zero to
    // leave 12.
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int n
        = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                          reinterpret_cast<const unsigned char *>(text.data()), int(text.size()));
    out.resize(std::size_t(n));
    return out;
}

} // namespace

std::optional<std::string> TestHTTPRequest::header(const std::string &name) const
{
    // Names compare without regard to case, and the first of several equal headers wins.
    for (const auto &[key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return value;
    }
    return std::nullopt;
}

TestHTTPRoute TestHTTPRoute::text(std::string body, std::string contentType)
{
    TestHTTPRoute route;
    route.contentType = std::move(contentType);
    route.body = pf::Data(body.begin(), body.end());
    return route;
}

TestHTTPRoute TestHTTPRoute::redirect(int status, std::string location)
{
    TestHTTPRoute route;
    route.status = status;
    route.headers.emplace_back("Location", std::move(location));
    return route;
}

// One accepted socket with its optional TLS session. The buffer holds bytes received but not yet
// consumed, which may include the start of the next request.
struct TestHTTPServer::Connection
{
    int fd = -1;
    SSL *ssl = nullptr;
    int number = 0;
    std::string buffer;

    ~Connection()
    {
        // SSL_set_fd() does not hand the descriptor over, so freeing the session leaves the socket
        // to be closed separately.
        if (ssl)
            SSL_free(ssl);
        if (fd >= 0)
            ::close(fd);
    }

    // Reads more bytes into the buffer; false at the end or on an error.
    bool fill()
    {
        char chunk[16384];
        long n;
        if (ssl) {
            // Zero or less covers both an orderly TLS close and an error; callers treat the two
            // alike.
            n = SSL_read(ssl, chunk, sizeof chunk);
        } else {
            do
                n = ::recv(fd, chunk, sizeof chunk, 0);
            while (n < 0 && errno == EINTR);
        }
        if (n <= 0)
            return false;
        buffer.append(chunk, std::size_t(n));
        return true;
    }

    bool send(const void *data, std::size_t length)
    {
        const char *p = static_cast<const char *>(data);
        // Either call may accept fewer bytes than offered, so the rest is sent again from where it
        // stopped. An empty body skips the loop and counts as sent.
        while (length > 0) {
            long n;
            if (ssl) {
                n = SSL_write(ssl, p, int(length));
            } else {
                do
                    n = ::send(fd, p, length, MSG_NOSIGNAL);
                while (n < 0 && errno == EINTR);
            }
            if (n <= 0)
                return false;
            p += n;
            length -= std::size_t(n);
        }
        return true;
    }
    bool send(const std::string &text) { return send(text.data(), text.size()); }
};

TestHTTPServer::TestHTTPServer() : TestHTTPServer(Options {})
{ }

TestHTTPServer::TestHTTPServer(Options options) : m_options(std::move(options))
{
    if (!m_options.certificateChainFile.empty()) {
        // OpenSSL writes to the socket with write(), so a client that hangs
        // up would kill the test program with SIGPIPE.
        std::signal(SIGPIPE, SIG_IGN);
        detail::setUpOpenSsl();
        SSL_CTX *context = SSL_CTX_new(TLS_server_method());
        // The server presents whatever identity a test gives it, a weak
        // one too: refusing it is the client's part.
        if (context)
            SSL_CTX_set_security_level(context, 0);
        PF_CHECK(
            context
                && SSL_CTX_use_certificate_chain_file(context,
                                                      m_options.certificateChainFile.c_str())
                    == 1
                && SSL_CTX_use_PrivateKey_file(context, m_options.keyFile.c_str(), SSL_FILETYPE_PEM)
                    == 1,
            "TestHTTPServer", "cannot load the TLS identity %s",
            m_options.certificateChainFile.c_str());
        // A non-null context also serves as the TLS switch in baseURL() and serve().
        m_tlsContext = context;
    }
    const int family = m_options.ipv6 ? AF_INET6 : AF_INET;
    m_listenFd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    PF_CHECK(m_listenFd >= 0, "TestHTTPServer", "socket: %s", std::strerror(errno));
    const int yes = 1;
    setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // All zero, so the port is 0 and the kernel picks a free one; getsockname() reads it back.
    // Since listen() has succeeded before the constructor returns, a client can connect right
    // away.
    sockaddr_storage address {};
    socklen_t length;
    if (m_options.ipv6) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        length = sizeof *in6;
    } else {
        auto *in = reinterpret_cast<sockaddr_in *>(&address);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *in;
    }
    PF_CHECK(::bind(m_listenFd, reinterpret_cast<sockaddr *>(&address), length) == 0
                 && ::listen(m_listenFd, 512) == 0,
             "TestHTTPServer", "bind/listen: %s", std::strerror(errno));
    getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&address), &length);
    m_port = m_options.ipv6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port)
                            : ntohs(reinterpret_cast<sockaddr_in *>(&address)->sin_port);
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

TestHTTPServer::~TestHTTPServer()
{
    m_stopping = true;
    ::shutdown(m_listenFd, SHUT_RDWR);
    // Once this thread is gone, m_live and m_serving can no longer grow, and the listening
    // descriptor can be closed with nobody left using it.
    m_acceptThread.join();
    ::close(m_listenFd);
    {
        std::unique_lock lock(m_mutex);
        for (const auto &connection : m_live)
            ::shutdown(connection->fd, SHUT_RDWR);
        // Wakes the threads in sleepUnlessStopped(). m_stopping was set before the lock was taken,
        // so a thread about to wait sees the flag and one already waiting gets this call.
        m_changed.notify_all();
        // The wait releases m_mutex, which the connection threads need to finish. A route handler
        // that never returns would block here for good.
        m_changed.wait(lock, [&] { return m_serving == 0; });
    }
    if (m_tlsContext)
        SSL_CTX_free(static_cast<SSL_CTX *>(m_tlsContext));
}

std::string TestHTTPServer::baseURL() const
{
    const std::string scheme = m_tlsContext ? "https" : "http";
    // An IPv6 address needs brackets in a URL. With TLS over IPv4 the host is a name, so the
    // client checks the certificate against localhost rather than an address.
    std::string host = m_options.ipv6 ? "[::1]" : (m_tlsContext ? "localhost" : "127.0.0.1");
    return scheme + "://" + host + ":" + std::to_string(m_port);
}

void TestHTTPServer::route(const std::string &path, TestHTTPRoute route)
{
    std::lock_guard lock(m_mutex);
    // Replaces an earlier route for the same path. Replies already chosen are not affected,
    // because routeFor() returns a copy.
    m_routes[path] = std::move(route);
}

void TestHTTPServer::setHandler(
    std::function<std::optional<TestHTTPRoute>(const TestHTTPRequest &)> handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

std::vector<TestHTTPRequest> TestHTTPServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

bool TestHTTPServer::waitForRequests(std::size_t count, double timeoutSeconds) const
{
    std::unique_lock lock(m_mutex);
    // Returns true at once if enough requests are already recorded, and false when the time runs
    // out first. All requests since the start count, not just those made during the wait.
    return m_changed.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                              [&] { return m_requests.size() >= count; });
}

void TestHTTPServer::acceptLoop()
{
    while (!m_stopping) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        const int yes = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        auto connection = std::make_shared<Connection>();
        connection->fd = fd;
        connection->number = ++m_connections;
        std::lock_guard lock(m_mutex);
        // The local reference is the only one at this point, so returning closes the new socket.
        if (m_stopping)
            return;
        // This second reference keeps the descriptor open after serve() ends, so the destructor
        // can still shut it down without hitting a reused number.
        m_live.push_back(connection);
        ++m_serving;
        // Detached and counted rather than kept for a join: a server that
        // lives until the process ends would otherwise hold every finished
        // connection's thread unjoined. Unlocking is the thread's last use
        // of the server; the connection goes before it, so that none
        // outlives the server.
        std::thread([this, connection]() mutable {
            serve(connection);
            connection.reset();
            std::lock_guard lock(m_mutex);
            --m_serving;
            m_changed.notify_all();
        }).detach();
    }
}

bool TestHTTPServer::sleepUnlessStopped(double seconds)
{
    std::unique_lock lock(m_mutex);
    // The predicate becoming true means a stop, hence the negation: true is returned only after
    // the full time has passed.
    return !m_changed.wait_for(lock, std::chrono::duration<double>(seconds),
                               [&] { return m_stopping.load(); });
}

void TestHTTPServer::serve(std::shared_ptr<Connection> connection)
{
    // However serving ends, the client sees the connection close.
    struct Closer
    {
        int fd;
        ~Closer() { ::shutdown(fd, SHUT_RDWR); }
    } closer {connection->fd};
    // The handshake runs on the connection's own thread, so a slow client does not hold up
    // accepting others.
    if (m_tlsContext) {
        connection->ssl = SSL_new(static_cast<SSL_CTX *>(m_tlsContext));
        SSL_set_fd(connection->ssl, connection->fd);
        if (SSL_accept(connection->ssl) != 1) {
            ++m_failedHandshakes;
            ERR_clear_error();
            SSL_free(connection->ssl);
            // Cleared so that the destructor of Connection does not free the session again.
            connection->ssl = nullptr;
            ::shutdown(connection->fd, SHUT_RDWR);
            return;
        }
    }
    for (;;) {
        std::size_t headEnd;
        // The buffer is searched before more is read, because a pipelined request may already be
        // there in full.
        while ((headEnd = connection->buffer.find("\r\n\r\n")) == std::string::npos) {
            // The limit applies while no end of the head has been found. The connection is then
            // dropped without a reply.
            if (connection->buffer.size() > kMaximumHead || !connection->fill())
                return;
        }
        TestHTTPRequest request;
        request.connection = connection->number;
        const std::string head = connection->buffer.substr(0, headEnd);
        std::size_t lineEnd = head.find("\r\n");
        const std::string requestLine = head.substr(0, lineEnd);
        const auto firstSpace = requestLine.find(' ');
        const auto lastSpace = requestLine.rfind(' ');
        request.method = requestLine.substr(0, firstSpace);
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 6 - 3 - 1 = 2
        // characters from position 4, "/a".
        request.target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
        request.version = requestLine.substr(lastSpace + 1);
        while (lineEnd != std::string::npos && lineEnd < head.size()) {
            // lineEnd stands on the line break before the header to read. The head was cut before
            // its final break, so the last line finds no further one, takes the rest and ends the
            // loop. Lines without a colon are skipped.
            const std::size_t next = head.find("\r\n", lineEnd + 2);
            const std::string line = head.substr(
                lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
            const auto colon = line.find(':');
            if (colon != std::string::npos)
                request.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
            lineEnd = next;
        }
        // Counts the buffer bytes that belong to this request, starting with the head and its
        // 4-byte terminator; the body branches add theirs.
        std::size_t consumed = headEnd + 4;
        if (auto encoding = request.header("Transfer-Encoding");
            encoding && lower(*encoding) == "chunked") {
            for (;;) {
                std::size_t sizeEnd;
                while ((sizeEnd = connection->buffer.find("\r\n", consumed)) == std::string::npos)
                    if (!connection->fill())
                        return;
                // The size is hexadecimal. Parsing stops at the first other character, so an
                // extension after a semicolon is ignored.
                const std::size_t size = std::stoul(
                    connection->buffer.substr(consumed, sizeEnd - consumed), nullptr, 16);
                // Waits for the size line, the data and the break after it. For "5\r\nhello\r\n"
                // at the start of the buffer sizeEnd is 1, so 1 + 2 + 5 + 2 = 10 bytes are needed
                // and consumed becomes 10.
                while (connection->buffer.size() < sizeEnd + 2 + size + 2)
                    if (!connection->fill())
                        return;
                request.body.insert(request.body.end(),
                                    connection->buffer.begin() + long(sizeEnd + 2),
                                    connection->buffer.begin() + long(sizeEnd + 2 + size));
                consumed = sizeEnd + 2 + size + 2;
                // The zero chunk is consumed by the same sum, which takes in the empty line after
                // it.
                if (size == 0)
                    break;
            }
        } else if (auto length = request.header("Content-Length")) {
            const std::size_t size = std::stoul(*length);
            while (connection->buffer.size() < consumed + size)
                if (!connection->fill())
                    return;
            request.body.assign(connection->buffer.begin() + long(consumed),
                                connection->buffer.begin() + long(consumed + size));
            consumed += size;
        }
        // Keeps the exact bytes received, chunk framing included, while body holds the decoded
        // content. What follows in the buffer is left for the next pass.
        request.raw = connection->buffer.substr(0, consumed);
        connection->buffer.erase(0, consumed);

        // The route is chosen before the request is recorded, so a handler does not yet find its
        // own request in requests().
        const TestHTTPRoute route = routeFor(request);
        {
            std::lock_guard lock(m_mutex);
            // Recorded before the reply is sent, so waitForRequests() can return while a delayed
            // reply is still pending.
            m_requests.push_back(request);
            m_changed.notify_all();
        }
        if (!respond(*connection, request, route))
            return;
    }
}

TestHTTPRoute TestHTTPServer::routeFor(const TestHTTPRequest &request)
{
    std::function<std::optional<TestHTTPRoute>(const TestHTTPRequest &)> handler;
    {
        std::lock_guard lock(m_mutex);
        // Copied so that the handler runs without the lock. It may then call route() or requests()
        // itself, but several connection threads can be in it at once.
        handler = m_handler;
    }
    if (handler) {
        // An empty result from the handler falls through to the fixed routes, then to the 404.
        if (auto route = handler(request))
            return *route;
    }
    std::lock_guard lock(m_mutex);
    auto it = m_routes.find(request.path());
    if (it != m_routes.end())
        return it->second;
    TestHTTPRoute missing = TestHTTPRoute::text("not found");
    missing.status = 404;
    return missing;
}

// Returns whether the connection may carry another request; false makes serve() end and the socket
// shut down.
bool TestHTTPServer::respond(Connection &connection, const TestHTTPRequest &request,
                             const TestHTTPRoute &given)
{
    TestHTTPRoute route = given;
    if (route.delaySeconds > 0 && !sleepUnlessStopped(route.delaySeconds))
        return false;
    std::vector<std::pair<std::string, std::string>> extra;
    if (!route.requiredCredentials.empty()
        && request.header("Authorization") != "Basic " + base64(route.requiredCredentials)) {
        // Replaces the whole route, so its range, chunking and closing settings no longer apply.
        // The delay has already been spent.
        route = TestHTTPRoute::text("unauthorized");
        route.status = 401;
        extra.emplace_back("WWW-Authenticate", "Basic realm=\"Corvane Test\"");
    }
    pf::Data body = route.body;
    if (route.supportsRange) {
        const auto range = request.header("Range");
        // Only the open-ended form is handled. With a 10-byte body "bytes=6-" gives "bytes
        // 6-9/10", a 206 status and the last 4 bytes. Other forms, or a start at or past the end,
        // leave the full body and the route's own status.
        if (range && range->starts_with("bytes=") && range->back() == '-') {
            const std::size_t from = std::stoul(range->substr(6));
            if (from < body.size()) {
                extra.emplace_back("Content-Range",
                                   "bytes " + std::to_string(from) + "-"
                                       + std::to_string(body.size() - 1) + "/"
                                       + std::to_string(body.size()));
                body.erase(body.begin(), body.begin() + long(from));
                route.status = 206;
            }
        }
    }
    const bool head = request.method == "HEAD";
    std::string text
        = "HTTP/1.1 " + std::to_string(route.status) + " " + reasonPhrase(route.status) + "\r\n";
    if (!route.contentType.empty())
        text += "Content-Type: " + route.contentType + "\r\n";
    for (const auto &[name, value] : route.headers)
        text += name + ": " + value + "\r\n";
    for (const auto &[name, value] : extra)
        text += name + ": " + value + "\r\n";
    // The two framings exclude each other. The length is that of the body after any range cut, and
    // it is announced even for HEAD or a reply that will be dropped.
    if (route.chunkSize > 0)
        text += "Transfer-Encoding: chunked\r\n";
    else
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (route.closeConnection)
        text += "Connection: close\r\n";
    text += "\r\n";
    if (!connection.send(text))
        return false;
    // A HEAD reply ends here. Body bytes would be read by the client as the start of the next
    // reply.
    if (head)
        return !route.closeConnection;
    if (route.dropAfterBytes) {
        // The headers promised the whole body, so the client sees a transfer that breaks off. The
        // minimum keeps the send inside the body if the limit is larger.
        connection.send(body.data(), std::min(*route.dropAfterBytes, body.size()));
        ::shutdown(connection.fd, SHUT_RDWR);
        return false;
    }
    if (route.chunkSize > 0) {
        // A body of 10 bytes with a chunk size of 4 goes out as chunks of 4, 4 and 2. An empty
        // body sends none, just the terminator below.
        for (std::size_t offset = 0; offset < body.size(); offset += route.chunkSize) {
            const std::size_t n = std::min(route.chunkSize, body.size() - offset);
            char size[32];
            // Chunk sizes are written in hexadecimal, so 16 bytes are announced as 10.
            std::snprintf(size, sizeof size, "%zx\r\n", n);
            if (!connection.send(size) || !connection.send(body.data() + offset, n)
                || !connection.send("\r\n"))
                return false;
            // The pause also follows the last data chunk, which delays the terminator and so the
            // end of the reply.
            if (route.chunkDelaySeconds > 0 && !sleepUnlessStopped(route.chunkDelaySeconds))
                return false;
        }
        if (!connection.send("0\r\n\r\n"))
            return false;
    } else if (!connection.send(body.data(), body.size())) {
        return false;
    }
    return !route.closeConnection;
}

} // namespace pf::testing
