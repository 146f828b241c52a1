/*
 * Default behaviour for a session's delegate, so that a subclass overrides only what it needs.
 * Notifications do nothing, and calls that expect an answer give one at once.
 */
#include "Trellis/FLTURLSessionDelegate.h"

FLTURLSessionDelegate::~FLTURLSessionDelegate() = default;

void FLTURLSessionDelegate::URLSession(FLTURLSession &, const pf::OptError &)
{ }

void FLTURLSessionDelegate::URLSession(FLTURLSession &,
                                       const std::shared_ptr<pf::URLAuthenticationChallenge> &,
                                       const ChallengeCompletion &completion)
{
    // The bridge blocks until this completion is called or the time-out passes, so an override has
    // to call it, or answer through the challenge's sender, on every path.
    completion(FLTURLSessionAuthChallengeDisposition::PerformDefaultHandling, nullptr);
}

void FLTURLSessionDelegate::URLSession(FLTURLSession &, FLTURLSessionTask &, const pf::OptError &)
{ }

void FLTURLSessionDelegate::URLSession(FLTURLSession &, FLTURLSessionDataTask &,
                                       const std::shared_ptr<const pf::URLResponse> &,
                                       const ResponseCompletion &completion)
{
    completion(FLTURLSessionResponseDisposition::Allow);
}

void FLTURLSessionDelegate::URLSession(FLTURLSession &, FLTURLSessionDataTask &, const pf::Data &)
{ }

void FLTURLSessionDelegate::URLSession(FLTURLSession &, FLTURLSessionDownloadTask &,
                                       const std::string &)
{ }
