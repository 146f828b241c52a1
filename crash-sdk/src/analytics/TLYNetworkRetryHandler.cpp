/*
 * Decides what happens after a network request: finish, give up or try again after a delay. The
 * shared response handler judges the response, and a backoff timer kept per identifier provides
 * the waiting time and the retry count. The completion receives true when the caller should send
 * the request again, and false when the matter is closed. Server trust challenges go to a
 * certificate pinner.
 */
#include "Tally/TLYNetworkRetryHandler.h"

#include "Trellis/TRLCertificatePinner.h"
#include "Trellis/TRLDebugMode.h"
#include "Trellis/TRLNetworkResponseHandler.h"
#include "Trellis/TRLPinnedCertificates.h"

namespace {

constexpr long kNoIdentifierCode = -7;

} // namespace

TLYNetworkRetryHandler::TLYNetworkRetryHandler(TLYBackoffTimer::Scheduler scheduler,
                                               TLYBackoffTimer::UniformSource uniform)
    : m_certPinner(TRLMakePinnedRootsPinner())
    , m_scheduler(std::move(scheduler))
    , m_uniform(std::move(uniform))
{ }

void TLYNetworkRetryHandler::handleChallenge(
    const std::shared_ptr<pf::URLAuthenticationChallenge> &challenge, FLTURLSession &session,
    const FLTURLSessionDelegate::ChallengeCompletion &completion) const
{
    // In debug mode, or when no pinner could be made, the platform's normal certificate check
    // applies instead of pinning.
    if (TRLSDKDebugModeEnabled() || !m_certPinner) {
        completion(FLTURLSessionAuthChallengeDisposition::PerformDefaultHandling, nullptr);
        return;
    }
    m_certPinner->handleChallenge(challenge, session, completion);
}

double TLYNetworkRetryHandler::retryValueForResponse(const pf::URLResponse *response)
{
    return TRLNetworkResponseHandler::retryValueForResponse(response);
}

void TLYNetworkRetryHandler::handleCompletedRequest(
    const pf::URLRequest &request, const std::shared_ptr<const pf::URLResponse> &response,
    const std::string &identifier, const pf::OptError &error, Completion completion,
    unsigned maxRetries)
{
    TRLNetworkResponseHandler::handleCompletedResponse(
        response.get(), request, error, [&](bool retry, const pf::OptError &handlerError) {
            if (!retry) {
                // Covers success as well as final failure; the error tells them apart.
                completion(false, handlerError);
                return;
            }
            // The retry value from the response matters only when the timer is first made. Later
            // failures under the same identifier use the existing timer.
            TLYBackoffTimer *timer
                = timerForIdentifier(identifier, retryValueForResponse(response.get()));
            if (!timer) {
                completion(false,
                           errorWithCode(kNoIdentifierCode, identifier, request, handlerError));
                return;
            }
            // A count equal to maxRetries still gets another try; the request ends once the count
            // is above it.
            if (timer->retryCount() > maxRetries) {
                completion(false,
                           errorWithCode(TRLNetworkErrorRetryLimitReached, identifier, request,
                                         handlerError));
                return;
            }
            // The block runs after this function has returned, so it holds copies of the
            // completion and the error, not references.
            timer->executeBlockAfterNextInterval(
                [completion, handlerError] { completion(true, handlerError); });
        });
}

TLYBackoffTimer *TLYNetworkRetryHandler::timerForIdentifier(const std::string &identifier,
                                                            double initialRetryValue)
{
    if (identifier.empty())
        return nullptr;
    // The lookup creates an empty slot for a new identifier, and the reference lets it be filled
    // in place. The map owns the timer; callers get a plain pointer and must not delete it.
    std::unique_ptr<TLYBackoffTimer> &timer = m_retryTimerMap[identifier];
    if (!timer)
        timer = std::make_unique<TLYBackoffTimer>(
            initialRetryValue, TLYBackoffTimer::kDefaultJitterCoefficient, m_scheduler, m_uniform);
    return timer.get();
}

pf::Error TLYNetworkRetryHandler::errorWithCode(long code, const std::string &identifier,
                                                const pf::URLRequest &request,
                                                const pf::OptError &handlerError)
{
    // An error from the response handler wins, and the given code is used only without one.
    // Callers therefore can't count on seeing the retry-limit code whenever the limit is reached.
    if (handlerError)
        return *handlerError;
    pf::Dictionary userInfo {
        {"TLYNetworkRetryHandlerIdentifier", identifier.empty() ? "(null)" : identifier}};
    if (request.url())
        userInfo.set(pf::kURLErrorFailingURLErrorKey, request.url()->absoluteString());
    return pf::Error(kTRLNetworkErrorDomain, code, std::move(userInfo));
}
