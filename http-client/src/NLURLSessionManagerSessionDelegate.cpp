/*
 * Relays a session's callbacks to a manager that may disappear between two of them. Each override
 * takes the same path: it asks manager() for a shared reference, then calls the manager's method
 * of the same name with the arguments as they came. When there is no reference to be had,
 * notifications are dropped and questions get a fallback answer. m_mutex is held only while the
 * pointer is turned into a reference or cleared, so no forwarded call runs under the lock.
 */
#include "NLURLSessionManagerSessionDelegate.h"

#include "Kestrane/NLURLSessionManager.h"

// Stores the pointer without asking for a reference, so the manager need not have a shared owner
// yet. Until it has one, manager() gives null and callbacks are answered as if the manager were
// gone.
NLURLSessionManagerSessionDelegate::NLURLSessionManagerSessionDelegate(NLURLSessionManager *manager)
    : m_manager(manager)
{ }

void NLURLSessionManagerSessionDelegate::detach()
{
    // Waits for a manager() call that is still reading the pointer. Once this returns, no later
    // callback touches the manager through it, so it has to run while the manager can still be
    // read.
    std::lock_guard lock(m_mutex);
    m_manager = nullptr;
}

std::shared_ptr<NLURLSessionManager> NLURLSessionManagerSessionDelegate::manager() const
{
    std::lock_guard lock(m_mutex);
    // weak_from_this() reads the manager itself, which is why it happens under the lock. If the
    // last shared owner is already gone but detach() has not run yet, lock() gives null, so a
    // manager under destruction is not handed out.
    return m_manager ? m_manager->weak_from_this().lock() : nullptr;
}

bool NLURLSessionManagerSessionDelegate::implements(pf::URLSessionDelegateCallback callback) const
{
    // The this-> is needed: the local variable already hides the method's name inside its own
    // initializer.
    auto manager = this->manager();
    return manager ? manager->implements(callback) : false;
}

void NLURLSessionManagerSessionDelegate::didBecomeInvalid(pf::URLSession &session,
                                                          const pf::OptError &error)
{
    // The reference lasts to the end of the method. If it turns out to be the last one, the
    // manager is destroyed here, and a detach() from its destructor can lock m_mutex because
    // manager() has already released it.
    auto manager = this->manager();
    if (manager)
        manager->didBecomeInvalid(session, error);
}

std::string NLURLSessionManagerSessionDelegate::connectionReuseKey(pf::URLSession &session)
{
    auto manager = this->manager();
    // A manager that is gone judges nothing: its connections serve no one.
    return manager ? manager->connectionReuseKey(session) : "no manager";
}

pf::URLSessionChallengeAnswer NLURLSessionManagerSessionDelegate::didReceiveChallenge(
    pf::URLSession &session, const std::shared_ptr<pf::URLAuthenticationChallenge> &challenge)
{
    auto manager = this->manager();
    // The base class is named explicitly so that its default answer is used; an unqualified call
    // would come straight back to this override.
    return manager ? manager->didReceiveChallenge(session, challenge)
                   : URLSessionDelegate::didReceiveChallenge(session, challenge);
}

void NLURLSessionManagerSessionDelegate::didFinishEventsForBackgroundSession(
    pf::URLSession &session)
{
    auto manager = this->manager();
    if (manager)
        manager->didFinishEventsForBackgroundSession(session);
}

std::optional<pf::URLRequest> NLURLSessionManagerSessionDelegate::taskWillPerformHTTPRedirection(
    pf::URLSession &session, pf::URLSessionTask &task,
    const std::shared_ptr<const pf::URLResponse> &response, const pf::URLRequest &newRequest)
{
    auto manager = this->manager();
    // Without a manager the proposed request goes back unchanged, not as an empty optional.
    return manager ? manager->taskWillPerformHTTPRedirection(session, task, response, newRequest)
                   : newRequest;
}

pf::URLSessionChallengeAnswer NLURLSessionManagerSessionDelegate::taskDidReceiveChallenge(
    pf::URLSession &session, pf::URLSessionTask &task,
    const std::shared_ptr<pf::URLAuthenticationChallenge> &challenge)
{
    auto manager = this->manager();
    return manager ? manager->taskDidReceiveChallenge(session, task, challenge)
                   : URLSessionDelegate::taskDidReceiveChallenge(session, task, challenge);
}

std::shared_ptr<pf::InputStream>
NLURLSessionManagerSessionDelegate::taskNeedNewBodyStream(pf::URLSession &session,
                                                          pf::URLSessionTask &task)
{
    auto manager = this->manager();
    // Without a manager there is nobody to supply a stream, so the answer is null.
    return manager ? manager->taskNeedNewBodyStream(session, task) : nullptr;
}

void NLURLSessionManagerSessionDelegate::taskDidSendBodyData(pf::URLSession &session,
                                                             pf::URLSessionTask &task,
                                                             std::int64_t bytesSent,
                                                             std::int64_t totalBytesSent,
                                                             std::int64_t totalBytesExpectedToSend)
{
    auto manager = this->manager();
    if (manager)
        manager->taskDidSendBodyData(session, task, bytesSent, totalBytesSent,
                                     totalBytesExpectedToSend);
}

void NLURLSessionManagerSessionDelegate::taskDidComplete(pf::URLSession &session,
                                                         pf::URLSessionTask &task,
                                                         const pf::OptError &error)
{
    // Completion may make the task's delegate give up its managerUntilCompletion, so this local
    // reference is what surely keeps the manager alive until the call returns. Without a manager
    // the completion stops here and no handler is run from this class.
    auto manager = this->manager();
    if (manager)
        manager->taskDidComplete(session, task, error);
}

pf::URLSessionResponseDisposition NLURLSessionManagerSessionDelegate::dataTaskDidReceiveResponse(
    pf::URLSession &session, pf::URLSessionDataTask &task,
    const std::shared_ptr<const pf::URLResponse> &response)
{
    auto manager = this->manager();
    // Without a manager the task may go on, but the chunks that follow are dropped in
    // dataTaskDidReceiveData.
    return manager ? manager->dataTaskDidReceiveResponse(session, task, response)
                   : pf::URLSessionResponseDisposition::Allow;
}

void NLURLSessionManagerSessionDelegate::dataTaskDidBecomeDownloadTask(
    pf::URLSession &session, pf::URLSessionDataTask &dataTask,
    pf::URLSessionDownloadTask &downloadTask)
{
    auto manager = this->manager();
    if (manager)
        manager->dataTaskDidBecomeDownloadTask(session, dataTask, downloadTask);
}

void NLURLSessionManagerSessionDelegate::dataTaskDidReceiveData(pf::URLSession &session,
                                                                pf::URLSessionDataTask &task,
                                                                const pf::Data &data)
{
    auto manager = this->manager();
    if (manager)
        manager->dataTaskDidReceiveData(session, task, data);
}

std::shared_ptr<const pf::CachedURLResponse>
NLURLSessionManagerSessionDelegate::dataTaskWillCacheResponse(
    pf::URLSession &session, pf::URLSessionDataTask &task,
    const std::shared_ptr<const pf::CachedURLResponse> &proposed)
{
    auto manager = this->manager();
    // Without a manager the same proposed object is returned, not null, so the proposal stands as
    // it was made.
    return manager ? manager->dataTaskWillCacheResponse(session, task, proposed) : proposed;
}

void NLURLSessionManagerSessionDelegate::downloadTaskDidFinishDownloading(
    pf::URLSession &session, pf::URLSessionDownloadTask &task, const pf::URL &location)
{
    // The file at location is neither moved nor deleted by this class; without a manager it stays
    // where it is.
    auto manager = this->manager();
    if (manager)
        manager->downloadTaskDidFinishDownloading(session, task, location);
}

void NLURLSessionManagerSessionDelegate::downloadTaskDidWriteData(
    pf::URLSession &session, pf::URLSessionDownloadTask &task, std::int64_t bytesWritten,
    std::int64_t totalBytesWritten, std::int64_t totalBytesExpectedToWrite)
{
    auto manager = this->manager();
    if (manager)
        manager->downloadTaskDidWriteData(session, task, bytesWritten, totalBytesWritten,
                                          totalBytesExpectedToWrite);
}

void NLURLSessionManagerSessionDelegate::downloadTaskDidResume(pf::URLSession &session,
                                                               pf::URLSessionDownloadTask &task,
                                                               std::int64_t fileOffset,
                                                               std::int64_t expectedTotalBytes)
{
    auto manager = this->manager();
    // The offset comes before the expected total, the order the task delegate's
    // downloadTaskDidResume uses too: given 400 and 1000, that one sets its progress to 400
    // completed units of 1000.
    if (manager)
        manager->downloadTaskDidResume(session, task, fileOffset, expectedTotalBytes);
}
