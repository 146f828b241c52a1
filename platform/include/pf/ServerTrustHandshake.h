#pragma once

#include "pf/PlatformExport.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct ssl_ctx_st;

namespace pf {

class ServerTrust;

// What the owner of a connection answers to a server-trust challenge.
enum class ServerTrustDisposition {
    // Accept the server: go on with the handshake.
    UseCredential,
    // Decide as the platform would: accept when the chain leads to a system
    // root and is valid for the host.
    PerformDefaultHandling,
    // Refuse the server: the handshake fails and nothing is sent.
    Reject,
};

// Decides the trust of a TLS server inside the handshake.
//
// install() puts a certificate-verification callback on an OpenSSL client
// context (for libcurl: from CURLOPT_SSL_CTX_FUNCTION). When a server
// presents its chain, the callback builds a ServerTrust from it, with one
// SSL server policy for the host given to install(), and calls the handler
// with it, on the thread that runs the handshake, before the handshake can
// finish: so no application byte reaches a server that is not accepted. The
// handler must answer before it returns; a challenge answered later is too
// late for this handshake (hand over Reject or PerformDefaultHandling).
//
// The context holds the hook (and with it the handler) until the context
// is freed; install() on the same context replaces the earlier hook. The
// hook sets the context's verify mode to SSL_VERIFY_PEER itself, so a
// refusal always ends the handshake whatever the caller set before. The
// context's own trust store and host check are not consulted: the handler
// decides.
//
// Using it from libcurl (7.88), whose context callback and handshake both
// run on the thread that drives the transfer:
//
//     CURLcode contextCallback(CURL *, void *context, void *transfer)
//     {
//         auto hook = pf::ServerTrustHandshake::install(
//             static_cast<ssl_ctx_st *>(context), hostOf(transfer), handlerOf(transfer));
//         return hook ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
//     }
//
// with CURLOPT_SSL_CTX_FUNCTION set to it, CURLOPT_SSL_VERIFYPEER 0 and
// CURLOPT_SSL_VERIFYHOST 0 (the handler does both checks) and
// CURLOPT_SSL_SESSIONID_CACHE 0, because a resumed TLS session brings no
// certificate and so would skip the handler. A refusal makes the transfer
// fail with CURLE_PEER_FAILED_VERIFICATION or CURLE_SSL_CONNECT_ERROR;
// lastDisposition() tells the caller whether its handler refused. libcurl
// keeps live connections and reuses them without a handshake, so a caller
// must only reuse a connection for a request whose trust decision would be
// the same (else CURLOPT_FRESH_CONNECT).
//
// The counters may be read from any thread.
class PF_EXPORT ServerTrustHandshake
{
public:
    using Handler = std::function<ServerTrustDisposition(const std::shared_ptr<ServerTrust> &trust,
                                                         const std::string &host)>;

    // host: the name or address literal the request was made for. nullptr
    // when the context is null or OpenSSL could not store the hook.
    static std::shared_ptr<ServerTrustHandshake> install(ssl_ctx_st *context, std::string host,
                                                         Handler handler);

    const std::string &host() const { return m_host; }
    // The last answer given on this context (PerformDefaultHandling already
    // resolved to UseCredential or Reject); nullopt before any handshake
    // reached the callback.
    std::optional<ServerTrustDisposition> lastDisposition() const;
    // How many times a server's chain reached the callback.
    int evaluationCount() const { return m_evaluations.load(); }

    ServerTrustHandshake(std::string host, Handler handler);

    // The verification step itself; public for the OpenSSL callback only.
    bool decide(const std::shared_ptr<ServerTrust> &trust);

private:
    const std::string m_host;
    const Handler m_handler;
    std::atomic<int> m_evaluations {0};
    std::atomic<int> m_lastDisposition {-1};
};

} // namespace pf
