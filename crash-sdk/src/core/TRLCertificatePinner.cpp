/*
 * Decides server trust challenges against a fixed list of root certificates. The list is given
 * directly or read from a source on first use. evaluateTrust() anchors the trust object to those
 * roots and reports a status and a result, and handleChallenge() turns the pair into a credential
 * or a cancellation.
 */
#include "Trellis/TRLCertificatePinner.h"

#include "pf/Certificate.h"
#include "pf/ServerTrust.h"
#include "pf/URLAuthenticationChallenge.h"
#include "pf/URLCredential.h"

namespace {

// Status of an evaluation that could not run at all.
constexpr std::int16_t kEvaluationFailed = -1;

} // namespace

std::shared_ptr<pf::Certificate> TRLCertificatePinner::createCertification(const void *bytes,
                                                                           std::size_t length)
{
    if (!bytes || length == 0)
        return nullptr;
    const auto *begin = static_cast<const std::uint8_t *>(bytes);
    return pf::Certificate::createWithData(pf::Data(begin, begin + length));
}

TRLCertificatePinner::TRLCertificatePinner(CertificateList certificates)
    : m_certificates(std::move(certificates))
{ }

TRLCertificatePinner::TRLCertificatePinner(CertificateSource source) : m_source(std::move(source))
{ }

const TRLCertificatePinner::CertificateList &TRLCertificatePinner::certificates() const
{
    // Runs once even with several threads asking. A pinner built from a list has no source and
    // keeps that list; otherwise the source is dropped after use, which frees what it captured.
    std::call_once(m_read, [this] {
        if (!m_source)
            return;
        m_certificates = m_source();
        m_source = nullptr;
    });
    return m_certificates;
}

// Status 0 says that the call ran, not that the server passed: with no roots it returns 0 and an
// Invalid result. Callers must check both.
std::int16_t TRLCertificatePinner::evaluateTrust(const std::shared_ptr<pf::ServerTrust> &trust,
                                                 std::uint32_t *result) const
{
    std::uint32_t ignored = 0;
    std::uint32_t &out = result ? *result : ignored;
    const CertificateList &roots = certificates();
    if (roots.empty()) {
        out = kTrustResultInvalid;
        return 0;
    }
    if (!trust) {
        out = kTrustResultFatalTrustFailure;
        return kEvaluationFailed;
    }
    // The pinned roots alone: the system's roots no longer count.
    trust->setAnchorCertificates(roots);
    const auto evaluated = trust->evaluate();
    if (!evaluated) {
        out = kTrustResultInvalid;
        return kEvaluationFailed;
    }
    out = static_cast<std::uint32_t>(*evaluated);
    return 0;
}

// Calls completion exactly once, before returning; a challenge without a server trust is
// cancelled.
bool TRLCertificatePinner::handleChallenge(
    const std::shared_ptr<pf::URLAuthenticationChallenge> &challenge, FLTURLSession &,
    const FLTURLSessionDelegate::ChallengeCompletion &completion) const
{
    std::shared_ptr<pf::ServerTrust> trust
        = challenge ? challenge->protectionSpace().serverTrust() : nullptr;
    if (trust) {
        std::uint32_t result = kTrustResultInvalid;
        const std::int16_t status = evaluateTrust(trust, &result);
        // Unspecified is the usual success, a chain that is valid without an explicit user
        // decision.
        if (status == 0 && (result == kTrustResultProceed || result == kTrustResultUnspecified)) {
            completion(FLTURLSessionAuthChallengeDisposition::UseCredential,
                       pf::URLCredential::forTrust(trust));
            return true;
        }
    }
    completion(FLTURLSessionAuthChallengeDisposition::CancelAuthenticationChallenge, nullptr);
    return false;
}
