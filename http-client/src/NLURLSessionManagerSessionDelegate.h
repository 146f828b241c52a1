/*
 * Declares the go-between that a session calls in place of its manager, which keeps the lifetimes
 * of the two apart. The overrides reach the manager through manager(), and detach() ends that for
 * good. The two may run on different threads, since both take the same mutex.
 */
#pragma once

#include <pf/URLSessionDelegate.h>

#include <memory>
#include <mutex>

class NLURLSessionManager;

// The session's delegate on behalf of a manager. The session holds it, not
// the manager, so that a manager nobody uses goes away with its session;
// the manager cuts it loose when it is destroyed, and every call holds the
// manager alive while it runs.
class NLURLSessionManagerSessionDelegate : public pf::URLSessionDelegate
{
public:
    // Takes no ownership. A null manager is accepted and behaves like one that has been detached.
    explicit NLURLSessionManagerSessionDelegate(NLURLSessionManager *manager);
    // Final, as nothing sets the pointer again; a second call changes nothing. Calls that already
    // hold a reference run to their end.
    void detach();
    // Null after detach(), and also while no shared_ptr owns the manager. Keep the result for as
    // long as the manager is used, and check it each time.
    std::shared_ptr<NLURLSessionManager> manager() const;

    // True is no promise for the callback that follows: the manager may go in between, so each
    // override checks for null itself.
    bool implements(pf::URLSessionDelegateCallback callback) const override;
    void didBecomeInvalid(pf::URLSession &session, const pf::OptError &error) override;
    std::string connectionReuseKey(pf::URLSession &session) override;
    pf::URLSessionChallengeAnswer
    didReceiveChallenge(pf::URLSession &session,
                        const std::shared_ptr<pf::URLAuthenticationChallenge> &challenge) override;
    void didFinishEventsForBackgroundSession(pf::URLSession &session) override;
    std::optional<pf::URLRequest>
    taskWillPerformHTTPRedirection(pf::URLSession &session, pf::URLSessionTask &task,
                                   const std::shared_ptr<const pf::URLResponse> &response,
                                   const pf::URLRequest &newRequest) override;
    pf::URLSessionChallengeAnswer taskDidReceiveChallenge(
        pf::URLSession &session, pf::URLSessionTask &task,
        const std::shared_ptr<pf::URLAuthenticationChallenge> &challenge) override;
    std::shared_ptr<pf::InputStream> taskNeedNewBodyStream(pf::URLSession &session,
                                                           pf::URLSessionTask &task) override;
    void taskDidSendBodyData(pf::URLSession &session, pf::URLSessionTask &task,
                             std::int64_t bytesSent, std::int64_t totalBytesSent,
                             std::int64_t totalBytesExpectedToSend) override;
    void taskDidComplete(pf::URLSession &session, pf::URLSessionTask &task,
                         const pf::OptError &error) override;
    pf::URLSessionResponseDisposition
    dataTaskDidReceiveResponse(pf::URLSession &session, pf::URLSessionDataTask &task,
                               const std::shared_ptr<const pf::URLResponse> &response) override;
    void dataTaskDidBecomeDownloadTask(pf::URLSession &session, pf::URLSessionDataTask &dataTask,
                                       pf::URLSessionDownloadTask &downloadTask) override;
    void dataTaskDidReceiveData(pf::URLSession &session, pf::URLSessionDataTask &task,
                                const pf::Data &data) override;
    std::shared_ptr<const pf::CachedURLResponse> dataTaskWillCacheResponse(
        pf::URLSession &session, pf::URLSessionDataTask &task,
        const std::shared_ptr<const pf::CachedURLResponse> &proposed) override;
    void downloadTaskDidFinishDownloading(pf::URLSession &session, pf::URLSessionDownloadTask &task,
                                          const pf::URL &location) override;
    void downloadTaskDidWriteData(pf::URLSession &session, pf::URLSessionDownloadTask &task,
                                  std::int64_t bytesWritten, std::int64_t totalBytesWritten,
                                  std::int64_t totalBytesExpectedToWrite) override;
    void downloadTaskDidResume(pf::URLSession &session, pf::URLSessionDownloadTask &task,
                               std::int64_t fileOffset, std::int64_t expectedTotalBytes) override;

private:
    // Mutable because manager() is const and still has to lock it. It is not recursive, so nothing
    // may call manager() or detach() while holding it.
    mutable std::mutex m_mutex;
    // Not owned, null once detached, and dereferenced only in manager() under m_mutex. It is a raw
    // pointer that can be taken before the manager has a shared owner; a weak_ptr taken from
    // weak_from_this() that early would stay empty.
    NLURLSessionManager *m_manager;
};
