#pragma once

#include "Tally/TLYBackoffTimer.h"

#include "Trellis/FLTURLSessionDelegate.h"

#include "pf/Error.h"
#include "pf/URLRequest.h"
#include "pf/URLResponse.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

class TRLCertificatePinner;

// Decides from each finished upload whether to send it again, and when:
// retryable outcomes (408, 5xx, 420, 429, retryable transport errors) wait
// on a back-off timer per unique name, whose base is the first answer's
// Retry-After (2 s without one). With the maximum 10 a name is retried 11
// times; the next retryable outcome is final. Also answers server-trust
// challenges with the pinned certificates (the system's rules in SDK debug
// mode). Used on the uploader's queue only.
class TLYNetworkRetryHandler
{
public:
    using Completion = std::function<void(bool retry, const pf::OptError &error)>;
    static constexpr unsigned kDefaultMaximumRetries = 10;

    explicit TLYNetworkRetryHandler(TLYBackoffTimer::Scheduler scheduler = {},
                                    TLYBackoffTimer::UniformSource uniform = {});

    void handleChallenge(const std::shared_ptr<pf::URLAuthenticationChallenge> &challenge,
                         FLTURLSession &session,
                         const FLTURLSessionDelegate::ChallengeCompletion &completion) const;
    static double retryValueForResponse(const pf::URLResponse *response);
    void handleCompletedRequest(const pf::URLRequest &request,
                                const std::shared_ptr<const pf::URLResponse> &response,
                                const std::string &identifier, const pf::OptError &error,
                                Completion completion,
                                unsigned maxRetries = kDefaultMaximumRetries);
    // Null for an empty identifier.
    TLYBackoffTimer *timerForIdentifier(const std::string &identifier, double initialRetryValue);
    static pf::Error errorWithCode(long code, const std::string &identifier,
                                   const pf::URLRequest &request, const pf::OptError &handlerError);

    const std::shared_ptr<TRLCertificatePinner> &certPinner() const { return m_certPinner; }

private:
    std::shared_ptr<TRLCertificatePinner> m_certPinner;
    std::map<std::string, std::unique_ptr<TLYBackoffTimer>> m_retryTimerMap;
    TLYBackoffTimer::Scheduler m_scheduler;
    TLYBackoffTimer::UniformSource m_uniform;
};
