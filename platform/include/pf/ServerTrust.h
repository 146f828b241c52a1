#pragma once

#include "pf/PlatformExport.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pf {

class Certificate;
class PublicKey;
class TrustPolicy;

// The outcome of a trust evaluation, numbered as stored verdicts expect.
enum class TrustResult {
    Invalid = 0,
    Proceed = 1,
    Deny = 3,
    Unspecified = 4, // trusted through the roots, no explicit user setting
    RecoverableTrustFailure = 5,
    FatalTrustFailure = 6,
    OtherError = 7,
};

// A certificate chain as a peer presented it (leaf first), the policies to
// check it against and, optionally, anchor certificates, evaluated with
// OpenSSL.
//
// Without anchors the chain must lead to a root of the system store: the
// file and directory OpenSSL uses by default, which SSL_CERT_FILE and
// SSL_CERT_DIR replace (the store is read again whenever they change).
// Anchors replace the system roots, and any anchor ends a chain, so a pinned
// leaf or intermediate is trusted by itself.
//
// All members lock, so one trust may be used from several threads, though
// callers normally keep a trust on one.
class PF_EXPORT ServerTrust
{
public:
    // nullptr when the chain is empty or holds a null certificate.
    static std::shared_ptr<ServerTrust> create(std::vector<std::shared_ptr<Certificate>> chain,
                                               std::vector<std::shared_ptr<TrustPolicy>> policies);

    void setPolicies(std::vector<std::shared_ptr<TrustPolicy>> policies);
    std::vector<std::shared_ptr<TrustPolicy>> policies() const;
    // Replaces the system roots by these; an empty list trusts nothing.
    void setAnchorCertificates(std::vector<std::shared_ptr<Certificate>> anchors);

    // Checks the chain against every policy; nullopt when the evaluation
    // itself could not run (out of memory, an unreadable store). A chain
    // that fails a check gives RecoverableTrustFailure, with the reason in
    // failureReason().
    std::optional<TrustResult> evaluate();
    // Why the last evaluation did not trust the chain; empty otherwise.
    std::string failureReason() const;

    // The chain: after a successful evaluation the chain built up to its
    // anchor, otherwise the chain as presented.
    std::size_t certificateCount() const;
    std::shared_ptr<Certificate> certificateAtIndex(std::size_t index) const;
    // The leaf's public key; nullptr when it cannot be read.
    std::shared_ptr<PublicKey> copyPublicKey() const;

    explicit ServerTrust(std::vector<std::shared_ptr<Certificate>> chain,
                         std::vector<std::shared_ptr<TrustPolicy>> policies);

private:
    mutable std::mutex m_mutex;
    const std::vector<std::shared_ptr<Certificate>> m_presented;
    std::vector<std::shared_ptr<Certificate>> m_built;
    std::vector<std::shared_ptr<TrustPolicy>> m_policies;
    std::optional<std::vector<std::shared_ptr<Certificate>>> m_anchors;
    std::string m_failureReason;
};

} // namespace pf
