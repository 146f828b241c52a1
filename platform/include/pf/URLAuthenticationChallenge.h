#pragma once

#include "pf/PlatformExport.h"
#include "pf/URLProtectionSpace.h"

#include <memory>

namespace pf {

class URLAuthenticationChallengeSender;
class URLCredential;
class URLResponse;

// A request for credentials (HTTP authentication) or for a decision on a
// server's trust, handed to a connection's delegate. Answer it through
// sender().
class PF_EXPORT URLAuthenticationChallenge
{
public:
    URLAuthenticationChallenge(URLProtectionSpace protectionSpace,
                               std::shared_ptr<URLCredential> proposedCredential,
                               long previousFailureCount,
                               std::shared_ptr<const URLResponse> failureResponse,
                               std::shared_ptr<URLAuthenticationChallengeSender> sender);

    const URLProtectionSpace &protectionSpace() const { return m_protectionSpace; }
    const std::shared_ptr<URLCredential> &proposedCredential() const { return m_proposed; }
    long previousFailureCount() const { return m_previousFailureCount; }
    // The response that asked for credentials (HTTP authentication only).
    const std::shared_ptr<const URLResponse> &failureResponse() const { return m_failureResponse; }
    const std::shared_ptr<URLAuthenticationChallengeSender> &sender() const { return m_sender; }

private:
    URLProtectionSpace m_protectionSpace;
    std::shared_ptr<URLCredential> m_proposed;
    long m_previousFailureCount;
    std::shared_ptr<const URLResponse> m_failureResponse;
    std::shared_ptr<URLAuthenticationChallengeSender> m_sender;
};

} // namespace pf
