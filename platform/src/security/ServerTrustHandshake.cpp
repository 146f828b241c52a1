/*
 * Hands the server-certificate decision of a TLS context to a hook. install() attaches the hook to
 * the context and registers verifyPeer(), which OpenSSL calls during a handshake in place of its
 * own chain verification. That wraps the peer's certificates in a ServerTrust and lets decide()
 * ask the handler or run the default evaluation; the answer lets the handshake go on or ends it.
 */
#include "pf/ServerTrustHandshake.h"

#include "pf/Certificate.h"
#include "pf/DispatchOnce.h"
#include "pf/Log.h"
#include "pf/ServerTrust.h"
#include "pf/TrustPolicy.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace pf {

namespace {

// The context owns a heap-held shared pointer to its hook; OpenSSL frees it
// with the context.
using HookHolder = std::shared_ptr<ServerTrustHandshake>;

// Contexts without a hook come through here with a null pointer, which delete ignores.
void freeHook(void *, void *pointer, CRYPTO_EX_DATA *, int, long, void *)
{
    delete static_cast<HookHolder *>(pointer);
}

// One slot number serves every context in the process; a fresh one per call would hide the hook
// installed before. It stays -1 if OpenSSL has none to give.
int hookIndex()
{
    static DispatchOnce once;
    static int index = -1;
    once([] { index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freeHook); });
    return index;
}

std::vector<std::shared_ptr<Certificate>> presentedChain(X509_STORE_CTX *context)
{
    std::vector<std::shared_ptr<Certificate>> chain;
    X509 *leaf = X509_STORE_CTX_get0_cert(context);
    if (auto certificate = Certificate::createWithX509(leaf))
        chain.push_back(std::move(certificate));
    // OpenSSL hands over the peer's whole list, leaf included.
    STACK_OF(X509) *peer = X509_STORE_CTX_get0_untrusted(context);
    for (int i = 0; i < sk_X509_num(peer); ++i) {
        X509 *certificate = sk_X509_value(peer, i);
        // The leaf is already at the front, where ServerTrust expects it.
        if (certificate == leaf)
            continue;
        if (auto wrapped = Certificate::createWithX509(certificate))
            chain.push_back(std::move(wrapped));
    }
    return chain;
}

int verifyPeer(X509_STORE_CTX *context, void *argument)
{
    auto *hook = static_cast<ServerTrustHandshake *>(argument);
    auto trust = ServerTrust::create(presentedChain(context),
                                     {TrustPolicy::createSSL(true, hook->host())});
    const bool accepted = trust && hook->decide(trust);
    X509_STORE_CTX_set_error(context, accepted ? X509_V_OK : X509_V_ERR_APPLICATION_VERIFICATION);
    return accepted ? 1 : 0;
}

} // namespace

ServerTrustHandshake::ServerTrustHandshake(std::string host, Handler handler)
    : m_host(std::move(host)), m_handler(std::move(handler))
{ }

std::shared_ptr<ServerTrustHandshake>
ServerTrustHandshake::install(ssl_ctx_st *context, std::string host, Handler handler)
{
    const int index = hookIndex();
    if (!context || index < 0)
        return nullptr;
    auto hook = std::make_shared<ServerTrustHandshake>(std::move(host), std::move(handler));
    auto *holder = new HookHolder(hook);
    // Read first, since setting the slot overwrites the old pointer without calling freeHook(); a
    // failed set leaves the previous hook attached.
    auto *previous = static_cast<HookHolder *>(SSL_CTX_get_ex_data(context, index));
    if (SSL_CTX_set_ex_data(context, index, holder) != 1) {
        delete holder;
        pf::log::error("Security", "Cannot attach the server-trust check to a TLS context");
        return nullptr;
    }
    delete previous;
    // Without SSL_VERIFY_PEER a client would carry on after verifyPeer() refuses.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // OpenSSL gets a bare pointer; the holder in the slot keeps the hook alive even if the caller
    // drops the returned one.
    SSL_CTX_set_cert_verify_callback(context, verifyPeer, hook.get());
    return hook;
}

std::optional<ServerTrustDisposition> ServerTrustHandshake::lastDisposition() const
{
    const int value = m_lastDisposition.load();
    if (value < 0)
        return std::nullopt;
    return static_cast<ServerTrustDisposition>(value);
}

bool ServerTrustHandshake::decide(const std::shared_ptr<ServerTrust> &trust)
{
    ++m_evaluations;
    ServerTrustDisposition disposition
        = m_handler ? m_handler(trust, m_host) : ServerTrustDisposition::PerformDefaultHandling;
    if (disposition == ServerTrustDisposition::PerformDefaultHandling) {
        // Replaces any policies the handler set on the trust, while anchors it set still count.
        trust->setPolicies({TrustPolicy::createSSL(true, m_host)});
        const auto result = trust->evaluate();
        // An evaluation that gave no result equals neither value and so ends as Reject.
        const bool trusted = result == TrustResult::Proceed || result == TrustResult::Unspecified;
        disposition
            = trusted ? ServerTrustDisposition::UseCredential : ServerTrustDisposition::Reject;
    }
    // Stores the settled outcome: default handling has become UseCredential or Reject by now.
    m_lastDisposition.store(static_cast<int>(disposition));
    if (disposition == ServerTrustDisposition::Reject)
        pf::log::info("Security", "Refused the TLS server for %s", m_host.c_str());
    return disposition == ServerTrustDisposition::UseCredential;
}

} // namespace pf
