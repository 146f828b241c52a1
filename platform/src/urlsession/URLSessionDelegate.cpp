/*
 * Supplies a default for each delegate callback, so that a subclass overrides only those it cares
 * about. Callbacks that want an answer get one that accepts what was proposed or leaves the
 * decision to default handling; those that merely report something do nothing. The session calls
 * them on its delegate queue.
 */
#include "pf/URLSessionDelegate.h"

namespace pf {

URLSessionDelegate::~URLSessionDelegate() = default;

// Claims every callback, whether or not a subclass overrides it. Impl::delegateImplements passes
// this answer on, so a delegate that wants to be known as lacking a callback must override this
// too.
bool URLSessionDelegate::implements(URLSessionDelegateCallback) const
{
    return true;
}

std::string URLSessionDelegate::connectionReuseKey(URLSession &)
{
    return {};
}

void URLSessionDelegate::didBecomeInvalid(URLSession &, const OptError &)
{ }

URLSessionChallengeAnswer
URLSessionDelegate::didReceiveChallenge(URLSession &,
                                        const std::shared_ptr<URLAuthenticationChallenge> &)
{
    // No credential goes with this answer, as the delegate leaves the choice to the default
    // handling.
    return {URLSessionAuthChallengeDisposition::PerformDefaultHandling, nullptr};
}

void URLSessionDelegate::didFinishEventsForBackgroundSession(URLSession &)
{ }

std::optional<URLRequest>
URLSessionDelegate::taskWillPerformHTTPRedirection(URLSession &, URLSessionTask &,
                                                   const std::shared_ptr<const URLResponse> &,
                                                   const URLRequest &newRequest)
{
    // Handing back the proposed request unchanged accepts the redirect as it stands; an override
    // can return another request or none.
    return newRequest;
}

URLSessionChallengeAnswer
URLSessionDelegate::taskDidReceiveChallenge(URLSession &, URLSessionTask &,
                                            const std::shared_ptr<URLAuthenticationChallenge> &)
{
    return {URLSessionAuthChallengeDisposition::PerformDefaultHandling, nullptr};
}

// Null means that the delegate has no stream to offer, in which case a streamed upload starts with
// the request's own.
std::shared_ptr<InputStream> URLSessionDelegate::taskNeedNewBodyStream(URLSession &,
                                                                       URLSessionTask &)
{
    return nullptr;
}

void URLSessionDelegate::taskDidSendBodyData(URLSession &, URLSessionTask &, std::int64_t,
                                             std::int64_t, std::int64_t)
{ }

void URLSessionDelegate::taskDidComplete(URLSession &, URLSessionTask &, const OptError &)
{ }

URLSessionResponseDisposition
URLSessionDelegate::dataTaskDidReceiveResponse(URLSession &, URLSessionDataTask &,
                                               const std::shared_ptr<const URLResponse> &)
{
    // Lets the body follow as ordinary data, so the task stays a data task.
    return URLSessionResponseDisposition::Allow;
}

void URLSessionDelegate::dataTaskDidBecomeDownloadTask(URLSession &, URLSessionDataTask &,
                                                       URLSessionDownloadTask &)
{ }

void URLSessionDelegate::dataTaskDidReceiveData(URLSession &, URLSessionDataTask &, const Data &)
{ }

std::shared_ptr<const CachedURLResponse> URLSessionDelegate::dataTaskWillCacheResponse(
    URLSession &, URLSessionDataTask &, const std::shared_ptr<const CachedURLResponse> &proposed)
{
    // Returns the same object, not a copy, so the response is proposed for the cache unaltered.
    return proposed;
}

void URLSessionDelegate::downloadTaskDidFinishDownloading(URLSession &, URLSessionDownloadTask &,
                                                          const URL &)
{ }

void URLSessionDelegate::downloadTaskDidWriteData(URLSession &, URLSessionDownloadTask &,
                                                  std::int64_t, std::int64_t, std::int64_t)
{ }

void URLSessionDelegate::downloadTaskDidResume(URLSession &, URLSessionDownloadTask &, std::int64_t,
                                               std::int64_t)
{ }

} // namespace pf
