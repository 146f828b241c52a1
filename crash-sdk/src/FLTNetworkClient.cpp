/*
 * Uploads report packages that lie under the file manager's root and makes sure that each is sent
 * by one upload at a time. A package is known by its path relative to the root; that key sits in
 * m_inFlight together with the package's file lock from the claim until the upload is over. An
 * ordinary upload returns at once and ends in taskCompleted, which either schedules a restart or
 * finishes, while an immediate one blocks its caller until it has an answer or runs out of time.
 * m_mutex guards the session, the claims and the restart counts, and is not held while the
 * delegate is called.
 */
#include "Faultline/FLTNetworkClient.h"

#include "Faultline/FLTFileManager.h"
#include "Faultline/FLTSDKLog.h"
#include "Trellis/FLTURLSession.h"
#include "Trellis/FLTURLSessionConfiguration.h"
#include "Trellis/FLTURLSessionDelegate.h"
#include "Trellis/FLTURLSessionUploadTask.h"
#include "Trellis/TRLCertificatePinner.h"
#include "Trellis/TRLDebugMode.h"
#include "Trellis/TRLLog.h"
#include "Trellis/TRLNetworkResponseHandler.h"
#include "Trellis/TRLPinnedCertificates.h"

#include "pf/DispatchQueue.h"

#include <chrono>
#include <condition_variable>
#include <unistd.h>

namespace {

constexpr const char *kClient = "Faultline:Crash:Client";
// Beyond the request's own time-out, for the task to report it.
constexpr double kImmediateWaitSlack = 1.0;

// Holds the client weakly: the session keeps its delegate for its life.
class SessionDelegate : public FLTURLSessionDelegate
{
public:
    SessionDelegate(std::weak_ptr<FLTNetworkClient> client,
                    std::shared_ptr<TRLCertificatePinner> pinner)
        : m_client(std::move(client)), m_pinner(std::move(pinner))
    { }

    void URLSession(FLTURLSession &session,
                    const std::shared_ptr<pf::URLAuthenticationChallenge> &challenge,
                    const ChallengeCompletion &completion) override
    {
        // In debug mode the challenge gets the platform's default handling; otherwise the pinner
        // is given the completion and has to answer it.
        if (TRLSDKDebugModeEnabled()) {
            completion(FLTURLSessionAuthChallengeDisposition::PerformDefaultHandling, nullptr);
            return;
        }
        m_pinner->handleChallenge(challenge, session, completion);
    }

    void URLSession(FLTURLSession &, FLTURLSessionTask &task, const pf::OptError &error) override
    {
        // A task that completes after the client is gone is dropped here.
        if (auto client = m_client.lock())
            client->taskCompleted(task, error);
    }

private:
    std::weak_ptr<FLTNetworkClient> m_client;
    std::shared_ptr<TRLCertificatePinner> m_pinner;
};

// Tells only how things stand now: the file can still vanish before the task reads it.
bool readable(const std::string &path)
{
    return ::access(path.c_str(), R_OK) == 0;
}

} // namespace

std::shared_ptr<FLTNetworkClient>
FLTNetworkClient::create(std::shared_ptr<pf::OperationQueue> queue,
                         std::shared_ptr<FLTFileManager> fileManager,
                         std::weak_ptr<FLTNetworkClientDelegate> delegate, Scheduler scheduler)
{
    // The default scheduler only waits on the global dispatch queue; the work itself is then added
    // to the operation queue. The lambda copies queue, which is why it can be moved from below.
    if (!scheduler) {
        scheduler = [queue](double seconds, std::function<void()> work) {
            pf::DispatchQueue::global()->after(
                seconds, [queue, work = std::move(work)] { queue->addOperation(work); });
        };
    }
    return std::make_shared<FLTNetworkClient>(std::move(queue), std::move(fileManager),
                                              std::move(delegate), std::move(scheduler));
}

FLTNetworkClient::FLTNetworkClient(std::shared_ptr<pf::OperationQueue> queue,
                                   std::shared_ptr<FLTFileManager> fileManager,
                                   std::weak_ptr<FLTNetworkClientDelegate> delegate,
                                   Scheduler scheduler)
    : m_operationQueue(std::move(queue))
    , m_fileManager(std::move(fileManager))
    , m_delegate(std::move(delegate))
    , m_scheduler(std::move(scheduler))
    , m_pinner(TRLMakePinnedRootsPinner())
{ }

// Creates the session on first use. This can't happen in the constructor, where weak_from_this is
// still empty and the delegate would never reach the client. The lock makes concurrent first
// callers share one session.
std::shared_ptr<FLTURLSession> FLTNetworkClient::session()
{
    std::lock_guard lock(m_mutex);
    if (!m_session) {
        m_session = FLTURLSession::session(
            FLTURLSessionConfiguration::defaultSessionConfiguration(),
            std::make_shared<SessionDelegate>(weak_from_this(), m_pinner), m_operationQueue);
    }
    return m_session;
}

bool FLTNetworkClient::supportsBackgroundRequests() const
{
    return FLTURLSession::NSURLSessionShouldBeUsed();
}

// There is nothing to reconnect, so the completion runs at once on the calling thread. It must not
// be empty, as calling an empty std::function throws.
void FLTNetworkClient::attemptToReconnectBackgroundSession(const std::function<void()> &completion)
{
    completion();
}

// Cuts the root off the path: with root /data/r, the path /data/r/prepared/a gives the key
// prepared/a. The slash added to the root keeps a sibling such as /data/r2/a from matching.
std::optional<std::string> FLTNetworkClient::taskKeyForPath(const std::string &path) const
{
    const std::string root = m_fileManager->rootPath() + "/";
    if (path.compare(0, root.size(), root) != 0) {
        FLTSDKLogWarn("Error: path '%s' is not at the root '%s'", path.c_str(),
                      m_fileManager->rootPath().c_str());
        return std::nullopt;
    }
    return path.substr(root.size());
}

std::string FLTNetworkClient::absolutePath(const std::string &key) const
{
    return m_fileManager->rootPath() + "/" + key;
}

// Applies the same prefix rule as taskKeyForPath but without a log line, since a path outside the
// root is simply not in flight.
bool FLTNetworkClient::isInFlight(const std::string &path) const
{
    const std::string root = m_fileManager->rootPath() + "/";
    if (path.compare(0, root.size(), root) != 0)
        return false;
    std::lock_guard lock(m_mutex);
    return m_inFlight.count(path.substr(root.size())) != 0;
}

// Takes a package for this client. The map catches a second upload in this instance, and the file
// lock one in another instance. The lock moves into the map, so erasing the entry is what gives
// the package up; a failed claim leaves no entry behind.
bool FLTNetworkClient::claim(const std::string &key)
{
    std::lock_guard lock(m_mutex);
    if (m_inFlight.count(key) != 0)
        return false;
    TRLFileLock package;
    if (!FLTFileManager::lockPackage(absolutePath(key), package))
        return false;
    m_inFlight.emplace(key, std::move(package));
    return true;
}

// From a successful claim on, every way out has to erase the key again, or the package could not
// be uploaded by this client any more.
void FLTNetworkClient::startUploadRequest(const pf::URLRequest &request,
                                          const std::string &filePath, bool immediately)
{
    const auto key = taskKeyForPath(filePath);
    if (!key)
        return;
    if (!claim(*key)) {
        TRLLog(TRLLogLevel::Debug, kClient,
               "This upload is under way here or in another instance, skipping");
        return;
    }
    if (immediately)
        startImmediateUploadRequest(request, *key);
    else
        startNewUploadRequest(request, *key);
}

// Expects the key to be claimed already. Restarts enter here too, so the file is checked anew on
// each attempt.
void FLTNetworkClient::startNewUploadRequest(const pf::URLRequest &request, const std::string &key)
{
    const std::string path = absolutePath(key);
    if (!readable(path)) {
        const pf::Error error(kErrorDomain, kErrorFileUnreadable, pf::Dictionary {{"path", path}});
        // Reported through the queue, so the delegate isn't called from inside the caller's own
        // start request. The captured self keeps the client alive until then.
        m_operationQueue->addOperation(
            [self = shared_from_this(), key, error] { self->finish(key, error); });
        return;
    }
    auto task = session()->uploadTask(request, path);
    // The description is how taskCompleted gets back to the key, so it is set before the task can
    // run.
    task->setTaskDescription(key);
    task->resume();
}

// Blocks the calling thread for at most the request's time-out plus one second: 11 seconds for a
// time-out of 10. Only success goes through finish and reaches the delegate; on failure the key is
// just released and the package stays where it is.
void FLTNetworkClient::startImmediateUploadRequest(const pf::URLRequest &request,
                                                   const std::string &key)
{
    const std::string path = absolutePath(key);
    if (!readable(path)) {
        FLTSDKLogWarn("Error: file unreadable");
        std::lock_guard lock(m_mutex);
        m_inFlight.erase(key);
        return;
    }
    // Shared with the completion handler, which may still run after this function has given up and
    // returned.
    struct Outcome
    {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool success = false;
    };
    auto outcome = std::make_shared<Outcome>();
    auto task
        = session()->uploadTask(request, path,
                                [outcome](const std::optional<pf::Data> &,
                                          const std::shared_ptr<const pf::URLResponse> &response,
                                          const pf::OptError &error) {
                                    bool success = false;
                                    if (!error) {
                                        // The response is judged only if there was no transport
                                        // error; success otherwise stays false.
                                        TRLNetworkResponseHandler::clientResponseType(
                                            response.get(), [&](TRLNetworkResponseType type, int) {
                                                success = type == TRLNetworkResponseType::Success;
                                            });
                                    }
                                    std::lock_guard lock(outcome->mutex);
                                    outcome->finished = true;
                                    outcome->success = success;
                                    outcome->done.notify_all();
                                });
    task->setTaskDescription(key);
    task->resume();
    std::unique_lock lock(outcome->mutex);
    const auto bound
        = std::chrono::duration<double>(request.timeoutInterval() + kImmediateWaitSlack);
    // The predicate is tested before the first wait, so a completion that came before the lock was
    // taken isn't missed, and a spurious wake doesn't end the wait.
    if (!outcome->done.wait_for(lock, bound, [&] { return outcome->finished; }))
        task->cancel();
    // Read while the lock is still held. If time ran out, finished is false and the upload counts
    // as failed, whatever the cancelled task reports later.
    const bool success = outcome->finished && outcome->success;
    lock.unlock();
    if (success) {
        m_operationQueue->addOperation(
            [self = shared_from_this(), key] { self->finish(key, std::nullopt); });
        return;
    }
    // Left in "prepared" for the next start.
    std::lock_guard claimLock(m_mutex);
    m_inFlight.erase(key);
}

// Decides what follows a finished task. A retry uses the original request and not one changed by a
// redirect. The callback captures locals by reference, so it depends on being called before
// handleCompletedResponse returns.
void FLTNetworkClient::taskCompleted(FLTURLSessionTask &task, const pf::OptError &error)
{
    const std::string key = task.taskDescription();
    const auto response = task.response();
    const pf::URLRequest original = task.originalRequest();
    TRLNetworkResponseHandler::handleCompletedResponse(
        response.get(), original, error, [&](bool retry, const pf::OptError &result) {
            if (retry)
                restart(original, key,
                        TRLNetworkResponseHandler::retryValueForResponse(response.get()), result);
            else
                finish(key, result);
        });
}

// Counts the attempts for each key and schedules the next one after the delay. The count goes up
// before the test: if kMaximumRestarts were 3, three restarts would go out and the fourth call
// would finish with the given error, or with the retry limit error if there is none.
void FLTNetworkClient::restart(const pf::URLRequest &originalRequest, const std::string &key,
                               double delay, const pf::OptError &error)
{
    int restarts = 0;
    {
        std::lock_guard lock(m_mutex);
        restarts = ++m_restarts[key];
    }
    if (restarts > kMaximumRestarts) {
        finish(key,
               error ? error
                     : pf::OptError(TRLNetworkResponseHandler::errorForCode(
                         TRLNetworkErrorRetryLimitReached)));
        return;
    }
    // The key stays in flight through the wait.
    m_scheduler(delay, [self = shared_from_this(), originalRequest, key] {
        self->startNewUploadRequest(originalRequest, key);
    });
}

// Ends an upload for good, with or without an error. The restart count goes first, so a retry that
// the delegate schedules starts counting from 1. The delegate is called without the lock, as a
// call to isInFlight from there takes it; the key still counts as in flight at that point.
void FLTNetworkClient::finish(const std::string &key, const pf::OptError &error)
{
    {
        std::lock_guard lock(m_mutex);
        m_restarts.erase(key);
    }
    if (auto delegate = m_delegate.lock())
        delegate->networkClientDidFinishUpload(absolutePath(key), error);
    // Released only once the delegate has dealt with the package (removed
    // it, or scheduled its retry).
    std::lock_guard lock(m_mutex);
    m_inFlight.erase(key);
}
