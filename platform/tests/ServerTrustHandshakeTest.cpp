#include <pf/Certificate.h>
#include <pf/ServerTrust.h>
#include <pf/ServerTrustHandshake.h>
#include <pf/testing/TestCertificateAuthority.h>

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

using namespace pf;
using pf::testing::TestCertificateAuthority;
using pf::testing::TestIdentity;

namespace {

constexpr int kTimeoutSeconds = 5;
const std::string kRequest = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";

const TestCertificateAuthority &authority()
{
    // A peer that hangs up must give EPIPE, not end the test program.
    static const bool ignoringBrokenPipes = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    EXPECT_TRUE(ignoringBrokenPipes);
    return TestCertificateAuthority::shared();
}

void setTimeouts(int fd)
{
    const timeval timeout {kTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// A TLS server on 127.0.0.1 for one connection: presents an identity,
// then records every application byte until the client closes.
class LoopbackTlsServer
{
public:
    explicit LoopbackTlsServer(const TestIdentity &identity)
    {
        m_context = SSL_CTX_new(TLS_server_method());
        EXPECT_EQ(SSL_CTX_use_certificate_chain_file(m_context, identity.chainFile.c_str()), 1);
        EXPECT_EQ(
            SSL_CTX_use_PrivateKey_file(m_context, identity.keyFile.c_str(), SSL_FILETYPE_PEM), 1);
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(bind(m_listener, reinterpret_cast<sockaddr *>(&address), length), 0);
        EXPECT_EQ(listen(m_listener, 1), 0);
        getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~LoopbackTlsServer()
    {
        if (m_thread.joinable())
            m_thread.join();
        close(m_listener);
        SSL_CTX_free(m_context);
    }

    int port() const { return m_port; }
    // Waits for the server to finish with its connection.
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    bool handshakeSucceeded() const { return m_handshake.load(); }
    const std::string &received() const { return m_received; }

private:
    void serve()
    {
        pollfd wait {m_listener, POLLIN, 0};
        if (poll(&wait, 1, kTimeoutSeconds * 1000) != 1)
            return;
        const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        setTimeouts(fd);
        SSL *ssl = SSL_new(m_context);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            m_handshake = true;
            char buffer[4096];
            int count;
            while ((count = SSL_read(ssl, buffer, sizeof buffer)) > 0)
                m_received.append(buffer, static_cast<std::size_t>(count));
        }
        SSL_free(ssl);
        close(fd);
    }

    SSL_CTX *m_context = nullptr;
    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_handshake {false};
    std::string m_received;
};

struct ClientOutcome
{
    bool connected = false;
    bool sent = false;
};

// Connects with the hook installed on a fresh client context and, once the
// handshake succeeds, sends the request and closes.
ClientOutcome connectAndSend(int port, const std::string &host,
                             ServerTrustHandshake::Handler handler,
                             std::shared_ptr<ServerTrustHandshake> *hookOut = nullptr)
{
    ClientOutcome outcome;
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    auto hook = ServerTrustHandshake::install(context, host, std::move(handler));
    EXPECT_TRUE(hook);
    if (hookOut)
        *hookOut = hook;

    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    setTimeouts(fd);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        SSL *ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        SSL_set_tlsext_host_name(ssl, host.c_str());
        if (SSL_connect(ssl) == 1) {
            outcome.connected = true;
            outcome.sent = SSL_write(ssl, kRequest.data(), static_cast<int>(kRequest.size()))
                == static_cast<int>(kRequest.size());
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
    }
    ERR_clear_error();
    close(fd);
    SSL_CTX_free(context);
    return outcome;
}

} // namespace

TEST(ServerTrustHandshake, HandlerSeesTheChainAndHostAndItsYesLetsTheRequestThrough)
{
    const auto &ca = authority();
    LoopbackTlsServer server(ca.intermediateChain());
    std::vector<Data> seenChain;
    std::string seenHost;
    std::thread::id handlerThread;
    std::shared_ptr<ServerTrustHandshake> hook;
    const auto outcome = connectAndSend(
        server.port(), "localhost",
        [&](const std::shared_ptr<ServerTrust> &trust, const std::string &host) {
            for (std::size_t i = 0; i < trust->certificateCount(); ++i)
                seenChain.push_back(trust->certificateAtIndex(i)->data());
            seenHost = host;
            handlerThread = std::this_thread::get_id();
            return ServerTrustDisposition::UseCredential;
        },
        &hook);
    server.join();
    EXPECT_TRUE(outcome.connected);
    EXPECT_TRUE(outcome.sent);
    EXPECT_EQ(seenChain, ca.intermediateChain().chainData);
    EXPECT_EQ(seenHost, "localhost");
    EXPECT_EQ(handlerThread, std::this_thread::get_id());
    EXPECT_EQ(hook->evaluationCount(), 1);
    EXPECT_EQ(hook->lastDisposition(), ServerTrustDisposition::UseCredential);
    EXPECT_EQ(server.received(), kRequest);
}

TEST(ServerTrustHandshake, RefusedServerReceivesNoApplicationByte)
{
    const auto &ca = authority();
    // A server the system would trust: the handler's no alone refuses it.
    const auto store = ca.makeSystemStore();
    LoopbackTlsServer server(ca.localhost());
    std::shared_ptr<ServerTrustHandshake> hook;
    const auto outcome = connectAndSend(
        server.port(), "localhost",
        [](const std::shared_ptr<ServerTrust> &, const std::string &) {
            return ServerTrustDisposition::Reject;
        },
        &hook);
    server.join();
    EXPECT_FALSE(outcome.connected);
    EXPECT_FALSE(server.handshakeSucceeded());
    EXPECT_EQ(server.received(), "");
    EXPECT_EQ(hook->lastDisposition(), ServerTrustDisposition::Reject);
}

TEST(ServerTrustHandshake, DefaultHandlingTrustsTheSystemStoreForTheHost)
{
    const auto &ca = authority();
    const auto store = ca.makeSystemStore();
    struct Case
    {
        const char *name;
        const TestIdentity &identity;
        std::string host;
        bool accepted;
    };
    const Case cases[] = {
        {"valid", ca.localhost(), "localhost", true},
        {"valid by address", ca.localhost(), "127.0.0.1", true},
        {"through an intermediate", ca.intermediateChain(), "localhost", true},
        {"self-signed", ca.selfSigned(), "localhost", false},
        {"expired", ca.expired(), "localhost", false},
        {"wrong host", ca.wrongHost(), "localhost", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackTlsServer server(c.identity);
        const auto outcome = connectAndSend(server.port(), c.host, nullptr);
        server.join();
        EXPECT_EQ(outcome.connected, c.accepted);
        EXPECT_EQ(server.received(), c.accepted ? kRequest : "");
    }
}

TEST(ServerTrustHandshake, ContextHoldsOneHookUntilItIsFreed)
{
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    const auto handler = [](const auto &, const auto &) {
        return ServerTrustDisposition::Reject;
    };
    auto first = ServerTrustHandshake::install(context, "localhost", handler);
    EXPECT_EQ(first.use_count(), 2);
    auto second = ServerTrustHandshake::install(context, "localhost", handler);
    EXPECT_EQ(first.use_count(), 1);
    EXPECT_EQ(second.use_count(), 2);
    EXPECT_EQ(SSL_CTX_get_verify_mode(context), SSL_VERIFY_PEER);
    SSL_CTX_free(context);
    EXPECT_EQ(second.use_count(), 1);
    EXPECT_FALSE(ServerTrustHandshake::install(nullptr, "localhost", handler));
}
