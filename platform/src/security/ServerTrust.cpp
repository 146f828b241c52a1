/*
 * Checks a presented certificate chain, leaf first, against a list of policies with OpenSSL's
 * verifier. evaluate() takes a store of the set anchors or of the system roots, runs a
 * verification per policy and keeps the resulting chain or the failure text for the accessors. New
 * policies or anchors drop the kept chain, so the accessors go back to the presented one until the
 * next evaluate(). One mutex guards the policies, anchors and results.
 */
#include "pf/ServerTrust.h"

#include "SystemTrustStore.h"
#include "pf/Certificate.h"
#include "pf/PublicKey.h"
#include "pf/TrustPolicy.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

namespace pf {

namespace {

using Chain = std::vector<std::shared_ptr<Certificate>>;

bool isAddressLiteral(const std::string &host)
{
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1
        || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// "[::1]" as URLs write it names the address ::1.
std::string withoutBrackets(const std::string &host)
{
    // For "[::1]", five characters, this takes three from index 1; "[]" stays as it is.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

X509_STORE *anchorStore(const Chain &anchors)
{
    X509_STORE *store = X509_STORE_new();
    if (!store)
        return nullptr;
    for (const auto &anchor : anchors) {
        // A duplicate anchor is refused by OpenSSL and harmless.
        X509_STORE_add_cert(store, anchor->x509());
    }
    return store;
}

// Must follow X509_STORE_CTX_init(), which resets the parameters set here. Only an SSL policy adds
// a purpose, a security level and a name check; other kinds leave just the chain check.
bool applyPolicy(X509_STORE_CTX *context, const TrustPolicy &policy, bool partialChain)
{
    X509_VERIFY_PARAM *parameters = X509_STORE_CTX_get0_param(context);
    // Lets a chain end at an anchor that is not self-signed, such as an intermediate; without the
    // flag OpenSSL would go on looking for its issuer.
    if (partialChain)
        X509_VERIFY_PARAM_set_flags(parameters, X509_V_FLAG_PARTIAL_CHAIN);
    if (policy.kind() != TrustPolicy::Kind::SSL)
        return true;
    if (X509_STORE_CTX_set_purpose(
            context, policy.isServer() ? X509_PURPOSE_SSL_SERVER : X509_PURPOSE_SSL_CLIENT)
        != 1)
        return false;
    // A TLS peer's keys and signatures must give 112 bits of security at
    // least (RSA of 2048 bits, no SHA-1): weaker ones can be forged.
    X509_VERIFY_PARAM_set_auth_level(parameters, 2);
    if (!policy.hostName() || policy.hostName()->empty())
        return true;
    const std::string host = withoutBrackets(*policy.hostName());
    // An address is compared with the certificate's IP entries, a name with its DNS names, so each
    // needs its own call.
    if (isAddressLiteral(host))
        return X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str()) == 1;
    return X509_VERIFY_PARAM_set1_host(parameters, host.c_str(), host.size()) == 1;
}

Chain chainOf(STACK_OF(X509) * certificates)
{
    Chain chain;
    for (int i = 0; i < sk_X509_num(certificates); ++i) {
        if (auto certificate = Certificate::createWithX509(sk_X509_value(certificates, i)))
            chain.push_back(std::move(certificate));
    }
    return chain;
}

} // namespace

ServerTrust::ServerTrust(Chain chain, std::vector<std::shared_ptr<TrustPolicy>> policies)
    : m_presented(std::move(chain)), m_policies(std::move(policies))
{ }

std::shared_ptr<ServerTrust> ServerTrust::create(Chain chain,
                                                 std::vector<std::shared_ptr<TrustPolicy>> policies)
{
    if (chain.empty())
        return nullptr;
    // evaluate() and copyPublicKey() dereference the entries unchecked, so a null one is turned
    // away here.
    for (const auto &certificate : chain) {
        if (!certificate)
            return nullptr;
    }
    return std::make_shared<ServerTrust>(std::move(chain), std::move(policies));
}

void ServerTrust::setPolicies(std::vector<std::shared_ptr<TrustPolicy>> policies)
{
    std::lock_guard lock(m_mutex);
    m_policies = std::move(policies);
    m_built.clear();
}

std::vector<std::shared_ptr<TrustPolicy>> ServerTrust::policies() const
{
    std::lock_guard lock(m_mutex);
    return m_policies;
}

void ServerTrust::setAnchorCertificates(Chain anchors)
{
    std::lock_guard lock(m_mutex);
    // anchorStore() dereferences each entry. An empty list still counts as set: the system roots
    // are then not used.
    std::erase(anchors, nullptr);
    m_anchors = std::move(anchors);
    m_built.clear();
}

std::optional<TrustResult> ServerTrust::evaluate()
{
    std::lock_guard lock(m_mutex);
    m_built.clear();
    m_failureReason.clear();

    X509_STORE *store = m_anchors ? anchorStore(*m_anchors) : security::acquireSystemRootStore();
    STACK_OF(X509) *untrusted = sk_X509_new_null();
    X509_STORE_CTX *context = X509_STORE_CTX_new();
    std::optional<TrustResult> result;
    if (store && untrusted && context) {
        // The leaf goes to X509_STORE_CTX_init() by itself. Pushing takes no reference:
        // m_presented keeps the certificates alive, and sk_X509_free() below frees just the list.
        for (std::size_t i = 1; i < m_presented.size(); ++i)
            sk_X509_push(untrusted, m_presented[i]->x509());
        // No policy still checks the chain itself.
        auto policies = m_policies;
        if (policies.empty())
            policies.push_back(TrustPolicy::createBasicX509());

        result = TrustResult::Unspecified;
        for (const auto &policy : policies) {
            if (!policy)
                continue;
            if (X509_STORE_CTX_init(context, store, m_presented.front()->x509(), untrusted) != 1
                || !applyPolicy(context, *policy, m_anchors.has_value())) {
                result.reset();
                break;
            }
            // 1 means verified, 0 that the chain was refused, and a negative value that the check
            // could not be carried out, which gives no result at all.
            const int verified = X509_verify_cert(context);
            if (verified < 0) {
                result.reset();
                break;
            }
            if (verified == 0) {
                m_failureReason = X509_verify_cert_error_string(X509_STORE_CTX_get_error(context));
                m_built.clear();
                result = TrustResult::RecoverableTrustFailure;
                break;
            }
            m_built = chainOf(X509_STORE_CTX_get0_chain(context));
            // Readies the context for the next policy's init; chainOf() has already taken its own
            // references to the chain freed here.
            X509_STORE_CTX_cleanup(context);
        }
    }
    X509_STORE_CTX_free(context);
    sk_X509_free(untrusted);
    X509_STORE_free(store);
    return result;
}

std::string ServerTrust::failureReason() const
{
    std::lock_guard lock(m_mutex);
    return m_failureReason;
}

std::size_t ServerTrust::certificateCount() const
{
    std::lock_guard lock(m_mutex);
    // With a leaf and an intermediate presented this gives 2; once evaluate() has built the chain
    // up to a root, 3.
    return m_built.empty() ? m_presented.size() : m_built.size();
}

std::shared_ptr<Certificate> ServerTrust::certificateAtIndex(std::size_t index) const
{
    std::lock_guard lock(m_mutex);
    const Chain &chain = m_built.empty() ? m_presented : m_built;
    return index < chain.size() ? chain[index] : nullptr;
}

std::shared_ptr<PublicKey> ServerTrust::copyPublicKey() const
{
    // Needs no lock, as m_presented is not changed after construction.
    return m_presented.front()->publicKey();
}

} // namespace pf
