#pragma once

#include "Trellis/FLTURLSessionDelegate.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace pf {
class Certificate;
class ServerTrust;
class URLAuthenticationChallenge;
} // namespace pf

// Answers server-trust challenges by checking the server's chain against a
// fixed set of root certificates alone (the system's roots do not count) and
// the host name or address the connection is for. Its roots are fixed once
// read; any thread.
class TRLCertificatePinner
{
public:
    using CertificateList = std::vector<std::shared_ptr<pf::Certificate>>;
    using CertificateSource = std::function<CertificateList()>;

    // Trust results, numbered as stored verdicts expect.
    static constexpr std::uint32_t kTrustResultInvalid = 0;
    static constexpr std::uint32_t kTrustResultProceed = 1;
    static constexpr std::uint32_t kTrustResultUnspecified = 4;
    static constexpr std::uint32_t kTrustResultRecoverableTrustFailure = 5;
    static constexpr std::uint32_t kTrustResultFatalTrustFailure = 6;

    // The certificate of DER bytes; nullptr when they are not one.
    static std::shared_ptr<pf::Certificate> createCertification(const void *bytes,
                                                                std::size_t length);

    explicit TRLCertificatePinner(CertificateList certificates);
    // Roots that `source` gives on their first use (a challenge or
    // certificates()), called once: reading certificates sets up the TLS
    // library, which a client made at start-up need not pay before it
    // connects.
    explicit TRLCertificatePinner(CertificateSource source);

    const CertificateList &certificates() const;

    // Status 0 with the result set when the evaluation ran; an empty pinner
    // gives result 0 (invalid) without touching the trust.
    std::int16_t evaluateTrust(const std::shared_ptr<pf::ServerTrust> &trust,
                               std::uint32_t *result) const;
    // Accepts (UseCredential, with a credential for the trust) when the
    // chain leads to a pinned root and fits the host, else cancels the
    // challenge. True when it accepted.
    bool handleChallenge(const std::shared_ptr<pf::URLAuthenticationChallenge> &challenge,
                         FLTURLSession &session,
                         const FLTURLSessionDelegate::ChallengeCompletion &completion) const;

private:
    mutable std::once_flag m_read;
    mutable CertificateSource m_source;
    mutable CertificateList m_certificates;
};
