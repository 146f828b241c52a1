/*
 * Provides both ends of a TLS exchange over 127.0.0.1. The server listens on a port the kernel
 * picks and serves a single connection on its own thread, noting whether the handshake succeeded
 * and gathering what the client sends. The client function installs a trust handler on a fresh
 * context, connects, sends one request and reports how far it got. Timeouts on both sides keep a
 * stalled peer from hanging the test.
 */
#include "pf/testing/LoopbackTlsServer.h"

#include "pf/testing/TestCertificateAuthority.h"

#include "OpenSslSetUp.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pf::testing {

namespace {

constexpr int kTimeoutSeconds = 5;

void setTimeouts(int fd)
{
    const timeval timeout {kTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

sockaddr_in loopbackAddress(int port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

} // namespace

LoopbackTlsServer::LoopbackTlsServer(const TestIdentity &identity)
{
    // Writing to a connection the peer has closed would otherwise kill the whole test program;
    // ignored, the write fails with an error instead.
    signal(SIGPIPE, SIG_IGN);
    detail::setUpOpenSsl();
    m_context = SSL_CTX_new(TLS_server_method());
    EXPECT_EQ(SSL_CTX_use_certificate_chain_file(m_context, identity.chainFile.c_str()), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey_file(m_context, identity.keyFile.c_str(), SSL_FILETYPE_PEM),
              1);
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopbackAddress(0);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(m_listener, reinterpret_cast<sockaddr *>(&address), length), 0);
    // Listening starts before the thread does, so a client may connect as soon as the constructor
    // returns: the kernel queues it until accept4.
    EXPECT_EQ(listen(m_listener, 1), 0);
    getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

LoopbackTlsServer::~LoopbackTlsServer()
{
    // The thread uses both the listener and the context, so it has to end before either is
    // released.
    join();
    close(m_listener);
    SSL_CTX_free(m_context);
}

void LoopbackTlsServer::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void LoopbackTlsServer::serve()
{
    // Without this limit a test whose client never connects would block for good in join().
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
        // Ends at the client's close_notify, a lost connection or the receive timeout; all of them
        // give a count of 0 or less.
        while ((count = SSL_read(ssl, buffer, sizeof buffer)) > 0)
            m_received.append(buffer, static_cast<std::size_t>(count));
    }
    SSL_free(ssl);
    // OpenSSL's error queue belongs to the thread; leftovers could be mistaken for the result of a
    // later call.
    ERR_clear_error();
    close(fd);
}

TlsClientOutcome sendOverTls(int port, const std::string &host,
                             ServerTrustHandshake::Handler handler, const std::string &request)
{
    TlsClientOutcome outcome;
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    outcome.hook = ServerTrustHandshake::install(context, host, std::move(handler));
    EXPECT_TRUE(outcome.hook);

    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    setTimeouts(fd);
    const sockaddr_in address = loopbackAddress(port);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
        SSL *ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        SSL_set_tlsext_host_name(ssl, host.c_str());
        if (SSL_connect(ssl) == 1) {
            outcome.connected = true;
            outcome.sent = SSL_write(ssl, request.data(), static_cast<int>(request.size()))
                == static_cast<int>(request.size());
            // Sends close_notify, which ends the server's read loop cleanly.
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
    }
    ERR_clear_error();
    close(fd);
    SSL_CTX_free(context);
    return outcome;
}

} // namespace pf::testing
