#pragma once

#include "pf/Data.h"
#include "pf/Error.h"
#include "pf/PlatformExport.h"
#include "pf/URL.h"
#include "pf/URLRequest.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace pf {

class CachedURLResponse;
class InputStream;
class URLAuthenticationChallenge;
class URLCredential;
class URLResponse;
class URLSession;
class URLSessionDataTask;
class URLSessionDownloadTask;
class URLSessionTask;

enum class URLSessionAuthChallengeDisposition : long {
    UseCredential = 0,
    PerformDefaultHandling = 1,
    CancelAuthenticationChallenge = 2,
    RejectProtectionSpace = 3,
};

enum class URLSessionResponseDisposition : long { Cancel = 0, Allow = 1, BecomeDownload = 2 };

using URLSessionChallengeAnswer
    = std::pair<URLSessionAuthChallengeDisposition, std::shared_ptr<URLCredential>>;

// The callbacks a session may skip when its delegate does not take them:
// the session then acts by default without a trip to the delegate queue.
enum class URLSessionDelegateCallback {
    SessionDidReceiveChallenge,
    DidFinishEventsForBackgroundSession,
    TaskWillPerformHTTPRedirection,
    TaskDidReceiveChallenge,
    TaskNeedNewBodyStream,
    DataTaskDidReceiveResponse,
    DataTaskWillCacheResponse,
};

// What a URL session tells its delegate, one call at a time on the
// session's delegate queue. Calls that answer something block the transfer
// until they return. Every call has a default; a delegate overrides what it
// needs.
class PF_EXPORT URLSessionDelegate
{
public:
    virtual ~URLSessionDelegate();

    // Whether the delegate takes an optional callback; true by default.
    virtual bool implements(URLSessionDelegateCallback callback) const;

    virtual void didBecomeInvalid(URLSession &session, const OptError &error);
    // Asked, on any thread, as each task starts: tasks reuse only kept-alive
    // connections that were accepted under the same key. A delegate whose
    // way of judging servers can change (a policy set or altered later)
    // answers with a text describing the current way. By default empty.
    virtual std::string connectionReuseKey(URLSession &session);
    // By default: default handling.
    virtual URLSessionChallengeAnswer
    didReceiveChallenge(URLSession &session,
                        const std::shared_ptr<URLAuthenticationChallenge> &challenge);
    virtual void didFinishEventsForBackgroundSession(URLSession &session);

    // The request to follow, or nullopt to stop with the redirect response.
    virtual std::optional<URLRequest>
    taskWillPerformHTTPRedirection(URLSession &session, URLSessionTask &task,
                                   const std::shared_ptr<const URLResponse> &response,
                                   const URLRequest &newRequest);
    virtual URLSessionChallengeAnswer
    taskDidReceiveChallenge(URLSession &session, URLSessionTask &task,
                            const std::shared_ptr<URLAuthenticationChallenge> &challenge);
    // The body stream of a streamed upload; null keeps the request's own.
    virtual std::shared_ptr<InputStream> taskNeedNewBodyStream(URLSession &session,
                                                               URLSessionTask &task);
    virtual void taskDidSendBodyData(URLSession &session, URLSessionTask &task,
                                     std::int64_t bytesSent, std::int64_t totalBytesSent,
                                     std::int64_t totalBytesExpectedToSend);
    virtual void taskDidComplete(URLSession &session, URLSessionTask &task, const OptError &error);

    virtual URLSessionResponseDisposition
    dataTaskDidReceiveResponse(URLSession &session, URLSessionDataTask &task,
                               const std::shared_ptr<const URLResponse> &response);
    virtual void dataTaskDidBecomeDownloadTask(URLSession &session, URLSessionDataTask &dataTask,
                                               URLSessionDownloadTask &downloadTask);
    virtual void dataTaskDidReceiveData(URLSession &session, URLSessionDataTask &task,
                                        const Data &data);
    virtual std::shared_ptr<const CachedURLResponse>
    dataTaskWillCacheResponse(URLSession &session, URLSessionDataTask &task,
                              const std::shared_ptr<const CachedURLResponse> &proposed);

    virtual void downloadTaskDidFinishDownloading(URLSession &session, URLSessionDownloadTask &task,
                                                  const URL &location);
    virtual void downloadTaskDidWriteData(URLSession &session, URLSessionDownloadTask &task,
                                          std::int64_t bytesWritten, std::int64_t totalBytesWritten,
                                          std::int64_t totalBytesExpectedToWrite);
    virtual void downloadTaskDidResume(URLSession &session, URLSessionDownloadTask &task,
                                       std::int64_t fileOffset, std::int64_t expectedTotalBytes);
};

} // namespace pf
