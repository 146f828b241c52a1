#pragma once

#include "Kestrane/KestraneExport.h"

#include <pf/Data.h>
#include <pf/Observable.h>
#include <pf/SecureCoding.h>
#include <pf/Value.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pf {
class Coder;
class PublicKey;
class ServerTrust;
} // namespace pf

// How a policy pins servers: not at all, to the public keys of its pinned
// certificates, or to the certificates themselves.
using NLSSLPinningMode = unsigned long;
inline constexpr NLSSLPinningMode NLSSLPinningModeNone = 0;
inline constexpr NLSSLPinningMode NLSSLPinningModePublicKey = 1;
inline constexpr NLSSLPinningMode NLSSLPinningModeCertificate = 2;

// Whether the platform trusts a server trust as it stands: it evaluates, and
// the result is "proceed" or "unspecified". A failed evaluation is no trust.
KESTRANE_EXPORT bool NLServerTrustIsValid(const std::shared_ptr<pf::ServerTrust> &serverTrust);
// A key's exported data (its PEM text); nullopt when it cannot be exported.
// Two keys are the same when these are equal.
KESTRANE_EXPORT std::optional<pf::Data> NLSecKeyGetData(const std::shared_ptr<pf::PublicKey> &key);

// Decides whether the server trust that a TLS connection presents is
// accepted: the platform's verdict on the chain, optionally bound to the
// host name, optionally pinned to certificates or their public keys.
//
// Properties are observable by key ("SSLPinningMode", "pinnedCertificates",
// "pinnedPublicKeys", which follows "pinnedCertificates",
// "allowInvalidCertificates", "validatesDomainName"). A policy takes no
// locks: evaluation only reads it (and changes the trust it is given), so
// callers must not change a policy while connections use it.
class KESTRANE_EXPORT NLSecurityPolicy : public pf::Observable, public pf::SecureCoding
{
public:
    using CertificateList = std::vector<pf::Data>; // DER-encoded certificates
    using PublicKeyList = std::vector<std::shared_ptr<pf::PublicKey>>;

    // No pinning; host names validated; invalid certificates refused.
    static std::shared_ptr<NLSecurityPolicy> defaultPolicy();
    // The mode, pinned to defaultPinnedCertificates().
    static std::shared_ptr<NLSecurityPolicy> policyWithPinningMode(NLSSLPinningMode pinningMode);
    // Every "cer" file in the library's resource folder, by name; read once
    // and kept for the life of the process.
    static const CertificateList &defaultPinnedCertificates();
    // The contents of every "<name>.cer" file of a folder, sorted by name;
    // empty when the folder is missing. Files that cannot be read are left
    // out and logged.
    static CertificateList certificatesInDirectory(const std::string &directory);

    // The plain initialization: no pinning, host names validated.
    NLSecurityPolicy();

    NLSSLPinningMode SSLPinningMode() const { return m_SSLPinningMode; }
    void setSSLPinningMode(NLSSLPinningMode pinningMode);

    const std::optional<CertificateList> &pinnedCertificates() const
    {
        return m_pinnedCertificates;
    }
    // Keeps the first of duplicate certificates and derives the pinned
    // public keys from them (nullopt with nullopt); a certificate whose key
    // cannot be read contributes none.
    void setPinnedCertificates(std::optional<CertificateList> pinnedCertificates);
    const std::optional<PublicKeyList> &pinnedPublicKeys() const { return m_pinnedPublicKeys; }

    // A text that differs between policies that may judge one server apart
    // (pinning mode, flags, pinned certificates): connections accepted under
    // one policy are reused only under one with the same text.
    std::string connectionReuseKey() const;

    bool allowInvalidCertificates() const { return m_allowInvalidCertificates; }
    void setAllowInvalidCertificates(bool allow);
    bool validatesDomainName() const { return m_validatesDomainName; }
    void setValidatesDomainName(bool validates);

    // Whether to accept the server; the trust's policies (and, when pinning
    // certificates, its anchors) are replaced on the way.
    bool evaluateServerTrust(const std::shared_ptr<pf::ServerTrust> &serverTrust,
                             const std::optional<std::string> &domain);
    bool evaluateServerTrust(const std::shared_ptr<pf::ServerTrust> &serverTrust);

    // Archiving, keyed by the property names, through a keyed archiver
    // (class name "NLSecurityPolicy") or into a dictionary of the same
    // keys. The pinned public keys are not archived; decoding derives them
    // again. A missing boolean reads as NO.
    static bool supportsSecureCoding() { return true; }
    std::string archiveClassName() const override { return "NLSecurityPolicy"; }
    void encodeWithCoder(pf::Coder &coder) const override;
    static std::shared_ptr<NLSecurityPolicy> initWithCoder(const pf::Coder &coder);
    void encodeWithCoder(pf::Dictionary &coder) const;
    static std::shared_ptr<NLSecurityPolicy> initWithCoder(const pf::Dictionary &coder);

    // A new policy with the same settings and pinned certificates (whose
    // keys it derives again).
    std::shared_ptr<NLSecurityPolicy> copy() const;

    // Same mode, flags and pinned certificates: two such policies decide
    // every trust alike, so a connection one accepted may serve the other.
    bool isEqualToPolicy(const NLSecurityPolicy &other) const;

private:
    bool evaluateCertificatePinning(const std::shared_ptr<pf::ServerTrust> &serverTrust,
                                    const CertificateList &serverCertificates) const;
    bool evaluatePublicKeyPinning(const CertificateList &serverCertificates) const;

    NLSSLPinningMode m_SSLPinningMode = NLSSLPinningModeNone;
    std::optional<PublicKeyList> m_pinnedPublicKeys;
    std::optional<CertificateList> m_pinnedCertificates;
    bool m_allowInvalidCertificates = false;
    bool m_validatesDomainName = true;
};
