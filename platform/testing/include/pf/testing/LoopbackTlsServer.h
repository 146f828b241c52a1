#pragma once

#include "pf/ServerTrustHandshake.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

struct ssl_ctx_st;

namespace pf::testing {

struct TestIdentity;

// A TLS server on 127.0.0.1 for one connection: it presents an identity's
// chain, then records every application byte until the client closes.
// Every wait is bounded (5 s without a peer or without data). Making one
// ignores SIGPIPE for the process, so that a peer that hangs up gives EPIPE.
class LoopbackTlsServer
{
public:
    explicit LoopbackTlsServer(const TestIdentity &identity);
    ~LoopbackTlsServer();
    LoopbackTlsServer(const LoopbackTlsServer &) = delete;
    LoopbackTlsServer &operator=(const LoopbackTlsServer &) = delete;

    int port() const { return m_port; }
    // Waits until the server is done with its connection; the results below
    // are only read after it.
    void join();
    bool handshakeSucceeded() const { return m_handshake.load(); }
    const std::string &received() const { return m_received; }

private:
    void serve();

    ssl_ctx_st *m_context = nullptr;
    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_handshake {false};
    std::string m_received;
};

struct TlsClientOutcome
{
    bool connected = false; // the handshake succeeded
    bool sent = false; // and the whole request was written
    std::shared_ptr<ServerTrustHandshake> hook;
};

// Connects to 127.0.0.1:port with a fresh client context whose server trust
// the handler decides (through ServerTrustHandshake, for `host`, also sent
// as the server name) and, once the handshake succeeds, writes the request
// and closes.
TlsClientOutcome sendOverTls(int port, const std::string &host,
                             ServerTrustHandshake::Handler handler, const std::string &request);

} // namespace pf::testing
