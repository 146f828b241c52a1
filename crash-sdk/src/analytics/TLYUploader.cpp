/*
 * Uploads package files through a URL session, with at most one running upload per unique name.
 * Starts, retries, setting changes and final reports are posted to the operation queue, which the
 * session receives too, and the bookkeeping of names, locks and tasks is changed there. An upload
 * goes from the start checks through the package lock to a session task; when the task completes,
 * the delegate decides between a retry and the end. A name stays in flight, with its lock held,
 * across retries. Ended names are remembered so that a package still on disk isn't sent again.
 */
#include "Tally/TLYUploader.h"

#include "Tally/TLYLogger.h"
#include "Tally/TLYPowerMonitor.h"

#include "Trellis/FLTURLSession.h"
#include "Trellis/FLTURLSessionConfiguration.h"
#include "Trellis/FLTURLSessionTask.h"
#include "Trellis/FLTURLSessionUploadTask.h"
#include "Trellis/TRLFileLock.h"
#include "Trellis/TRLNetworkResponseHandler.h"

#include "pf/Files.h"
#include "pf/OperationQueue.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char *kLabel = "TLYUploader";
// Covers an absent URL, path or name, and also the case where no session or upload task could be
// made.
constexpr long kMissingArgumentCode = -2;
constexpr long kUnreadableFileCode = -8;

// The session's delegate: hands every event to the uploader, which it
// holds weakly (a late event of a gone uploader is dropped).
class SessionDelegate : public FLTURLSessionDelegate
{
public:
    explicit SessionDelegate(std::weak_ptr<TLYUploader> uploader) : m_uploader(std::move(uploader))
    { }
    using FLTURLSessionDelegate::URLSession;

    void URLSession(FLTURLSession &, const pf::OptError &error) override
    {
        TLYLogger::sharedLogger().logWithLabel(kLabel, "Error: session has become invalid %s",
                                               error ? error->localizedDescription().c_str()
                                                     : "(null)");
    }
    void URLSession(FLTURLSession &session,
                    const std::shared_ptr<pf::URLAuthenticationChallenge> &challenge,
                    const ChallengeCompletion &completion) override
    {
        // The challenge is answered even when the uploader is gone, because the session waits for
        // the completion before it goes on.
        if (const auto uploader = m_uploader.lock())
            uploader->didReceiveChallenge(session, challenge, completion);
        else
            completion(FLTURLSessionAuthChallengeDisposition::CancelAuthenticationChallenge,
                       nullptr);
    }
    void URLSession(FLTURLSession &, FLTURLSessionTask &task, const pf::OptError &error) override
    {
        if (const auto uploader = m_uploader.lock())
            uploader->taskDidComplete(task, error);
    }

private:
    std::weak_ptr<TLYUploader> m_uploader;
};

bool isReadableFile(const std::string &path)
{
    // Opening the file asks the system directly whether this process may read it. O_CLOEXEC keeps
    // the descriptor from leaking into a child process started at the same moment.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

void TLYUploaderDelegate::uploaderDidReceiveChallenge(
    TLYUploader &, FLTURLSession &, const std::shared_ptr<pf::URLAuthenticationChallenge> &,
    const FLTURLSessionDelegate::ChallengeCompletion &completion)
{
    completion(FLTURLSessionAuthChallengeDisposition::PerformDefaultHandling, nullptr);
}

std::shared_ptr<TLYUploader> TLYUploader::create(std::shared_ptr<pf::OperationQueue> queue,
                                                 std::weak_ptr<TLYUploaderDelegate> delegate,
                                                 std::shared_ptr<TLYPowerMonitor> powerMonitor)
{
    auto uploader = std::make_shared<TLYUploader>(std::move(queue), std::move(delegate),
                                                  std::move(powerMonitor));
    // The handler needs weak_from_this(), which works only once make_shared has returned. Without
    // a monitor this step is left to lowPowerMode().
    if (uploader->m_powerMonitor)
        uploader->watchPowerMonitor();
    return uploader;
}

void TLYUploader::watchPowerMonitor()
{
    std::weak_ptr<TLYUploader> weakUploader = weak_from_this();
    m_powerMonitor->setChangeHandler([weakUploader] {
        if (const auto strong = weakUploader.lock())
            strong->powerStageChanged();
    });
}

TLYUploader::TLYUploader(std::shared_ptr<pf::OperationQueue> queue,
                         std::weak_ptr<TLYUploaderDelegate> delegate,
                         std::shared_ptr<TLYPowerMonitor> powerMonitor)
    : m_operationQueue(std::move(queue))
    , m_delegate(std::move(delegate))
    , m_powerMonitor(std::move(powerMonitor))
{ }

TLYUploader::~TLYUploader()
{
    // The monitor is shared and may outlive the uploader, so the handler is taken out of it.
    if (m_powerMonitor)
        m_powerMonitor->setChangeHandler({});
}

// Runs the work later on the queue, and drops it if the uploader is gone by then. The locked
// pointer keeps the uploader alive while the work runs, so the work should use the reference it is
// given and not capture `this`. The queue must not be null.
void TLYUploader::onQueue(std::function<void(TLYUploader &)> work)
{
    std::weak_ptr<TLYUploader> weakSelf = weak_from_this();
    m_operationQueue->addOperation([weakSelf, work = std::move(work)] {
        if (const auto self = weakSelf.lock())
            work(*self);
    });
}

void TLYUploader::setDefaultUploadTimeout(double seconds)
{
    onQueue([seconds](TLYUploader &self) {
        self.m_defaultUploadTimeout = seconds;
        // The timeout is read only when a session is built, so the cached one is dropped and the
        // next upload makes a new one. Running tasks keep their old session through m_running.
        self.m_session = nullptr;
    });
}

void TLYUploader::setLowPowerUploadTimeout(double seconds)
{
    onQueue([seconds](TLYUploader &self) {
        self.m_lowPowerUploadTimeout = seconds;
        self.m_session = nullptr;
    });
}

void TLYUploader::powerStageChanged()
{
    // Cellular access and timeout depend on the power state, so the next upload has to build its
    // session afresh.
    onQueue([](TLYUploader &self) { self.m_session = nullptr; });
}

bool TLYUploader::lowPowerMode()
{
    // The system's monitor talks to the desktop over D-Bus: asked for only
    // when the first upload needs a session, not at start.
    if (!m_powerMonitor) {
        m_powerMonitor = TLYPowerMonitor::systemMonitor();
        watchPowerMonitor();
    }
    return m_powerMonitor->powerSaverEnabled();
}

// Nothing is reconnected here: the block is simply run as an operation on the queue, provided the
// uploader still exists then.
void TLYUploader::attemptToReconnectBackgroundSessionWithCompletionBlock(
    std::function<void()> block)
{
    onQueue([block = std::move(block)](TLYUploader &) {
        if (block)
            block();
    });
}

// Builds the session on first use and caches it until a timeout or the power state changes. In low
// power mode it forbids cellular access and takes the low power timeout. The session's delegate
// holds the uploader weakly, so uploader and session don't keep each other alive.
std::shared_ptr<FLTURLSession> TLYUploader::session()
{
    if (m_session)
        return m_session;
    const auto configuration = FLTURLSessionConfiguration::defaultSessionConfiguration();
    const bool lowPower = lowPowerMode();
    configuration->setAllowsCellularAccess(!lowPower);
    configuration->setTimeoutIntervalForResource(lowPower ? m_lowPowerUploadTimeout
                                                          : m_defaultUploadTimeout);
    m_session = FLTURLSession::session(
        configuration, std::make_shared<SessionDelegate>(weak_from_this()), m_operationQueue);
    return m_session;
}

void TLYUploader::startUploadRequest(const pf::URLRequest &request, const std::string &filePath,
                                     const std::string &uniqueName,
                                     std::shared_ptr<TRLFileLock> packageLock)
{
    // Everything is captured by value because the caller's arguments may be gone when this runs.
    // Both name checks come before lockPackage(), which would otherwise replace the lock stored
    // for an upload already running under that name.
    onQueue([request, filePath, uniqueName, packageLock](TLYUploader &self) {
        if (self.m_inFlight.count(uniqueName)) {
            TLYLogger::sharedLogger().logWithLabel(
                kLabel, "A task currently exists for '%s', skipping", uniqueName.c_str());
            return;
        }
        // Only a retry starts an ended name again: a package kept after its
        // end waits for the next start, whose offers find it again.
        if (self.m_ended.count(uniqueName)) {
            TLYLogger::sharedLogger().logWithLabel(kLabel, "The task for '%s' has ended, skipping",
                                                   uniqueName.c_str());
            return;
        }
        if (!self.lockPackage(filePath, uniqueName, packageLock)) {
            TLYLogger::sharedLogger().logWithLabel(
                kLabel, "Another process is sending '%s', skipping", uniqueName.c_str());
            return;
        }
        self.startNewUploadRequest(request, filePath, uniqueName);
    });
}

bool TLYUploader::lockPackage(const std::string &filePath, const std::string &uniqueName,
                              std::shared_ptr<TRLFileLock> lock)
{
    // Reports success without a lock, so that startNewUploadRequest() goes on to tell the delegate
    // about the missing argument.
    if (filePath.empty() || uniqueName.empty())
        return true;
    if (!lock) {
        TRLFileLock::Outcome outcome = TRLFileLock::Outcome::Taken;
        lock = TRLFileLock::tryLock(filePath, &outcome);
        // Only a lock held elsewhere stops the upload. If locking fails for another reason, the
        // upload goes ahead without a lock.
        if (outcome == TRLFileLock::Outcome::Busy)
            return false;
        if (!lock)
            return true;
    }
    m_packageLocks[uniqueName] = std::move(lock);
    return true;
}

void TLYUploader::unlockPackage(const std::string &uniqueName)
{
    m_packageLocks.erase(uniqueName);
}

// Makes one attempt, for a first start as well as a retry. Each failure before the task runs ends
// the upload through handleTaskDescriptionCompleted(), so the delegate hears of it and the name
// and lock are released.
void TLYUploader::startNewUploadRequest(const pf::URLRequest &request, const std::string &filePath,
                                        const std::string &uniqueName)
{
    // On a retry the name is already in the set and this changes nothing.
    m_inFlight.insert(uniqueName);
    if (!request.url() || filePath.empty() || uniqueName.empty()) {
        handleTaskDescriptionCompleted(
            uniqueName,
            errorWithCode(kMissingArgumentCode, errorUserInfoWithFilePath(filePath, uniqueName)));
        return;
    }
    if (!isReadableFile(filePath)) {
        handleTaskDescriptionCompleted(
            uniqueName,
            errorWithCode(kUnreadableFileCode, errorUserInfoWithFilePath(filePath, uniqueName)));
        return;
    }
    const std::shared_ptr<FLTURLSession> current = session();
    std::shared_ptr<FLTURLSessionUploadTask> task
        = current ? current->uploadTask(request, filePath) : nullptr;
    if (!task) {
        handleTaskDescriptionCompleted(
            uniqueName,
            errorWithCode(kMissingArgumentCode, errorUserInfoWithFilePath(filePath, uniqueName)));
        return;
    }
    // taskDidComplete() gets only the task and reads the name back from this description.
    task->setTaskDescription(uniqueName);
    // Stored before resume() so that the completion finds the entry. It holds the session too,
    // since m_session may be reset while the task runs.
    m_running[task.get()] = {task, current};
    task->resume();
}

void TLYUploader::taskDidComplete(FLTURLSessionTask &task, const pf::OptError &error)
{
    // Keeps the task (and its session) alive for this call.
    auto running = m_running.extract(&task);
    const std::string name = task.taskDescription();
    const std::shared_ptr<TLYUploaderDelegate> delegate = m_delegate.lock();
    // With nobody to decide or to inform, the name and lock are freed at once. The name isn't
    // recorded as ended, so a later start may try it again.
    if (!delegate) {
        m_inFlight.erase(name);
        unlockPackage(name);
        return;
    }
    const pf::URLRequest request = task.originalRequest();
    std::weak_ptr<TLYUploader> weakSelf = weak_from_this();
    // The delegate may answer later, and the handler holds the uploader weakly for that time.
    // Until it is called, the name stays in flight and the package locked, so the delegate has to
    // call it for the upload to end.
    delegate->uploaderCompletedRequest(
        *this, request, task.response(), name, error,
        [weakSelf, request, name](bool retry, const pf::OptError &finalError) {
            const auto self = weakSelf.lock();
            if (!self)
                return;
            if (retry) {
                TLYLogger::sharedLogger().log("Retrying task with name %s", name.c_str());
                self->restartTask(request, name);
            } else {
                self->onQueue([name, finalError](TLYUploader &uploader) {
                    uploader.handleTaskDescriptionCompleted(name, finalError);
                });
            }
        });
}

// Goes past the checks in startUploadRequest(), which would refuse the name because it is still in
// flight. The path is asked for anew; an empty one ends the upload with kMissingArgumentCode.
void TLYUploader::restartTask(const pf::URLRequest &request, const std::string &uniqueName)
{
    onQueue([request, uniqueName](TLYUploader &self) {
        const std::shared_ptr<TLYUploaderDelegate> delegate = self.m_delegate.lock();
        if (!delegate)
            return;
        self.startNewUploadRequest(
            request, delegate->uploaderFilePathForUniqueName(self, uniqueName), uniqueName);
    });
}

void TLYUploader::handleTaskDescriptionCompleted(const std::string &uniqueName,
                                                 const pf::OptError &error)
{
    m_inFlight.erase(uniqueName);
    // Recorded before the delegate is told, so a new start made from its callback already finds
    // the name ended. The package path is also looked up while the delegate hasn't yet acted on
    // the end.
    rememberEnd(uniqueName);
    if (const std::shared_ptr<TLYUploaderDelegate> delegate = m_delegate.lock())
        delegate->uploaderDidFinishUpload(*this, uniqueName, error);
    // Only once the delegate removed a sent package: before, another
    // process could still take it up and send it again.
    unlockPackage(uniqueName);
}

void TLYUploader::rememberEnd(const std::string &uniqueName)
{
    // A name already present gets no second entry, which keeps m_ended and m_endOrder in step.
    if (!m_ended.insert(uniqueName).second)
        return;
    const std::shared_ptr<TLYUploaderDelegate> delegate = m_delegate.lock();
    m_endOrder.emplace_back(uniqueName,
                            delegate && !uniqueName.empty()
                                ? delegate->uploaderFilePathForUniqueName(*this, uniqueName)
                                : std::string());
    if (m_endOrder.size() >= m_nextEndPruning)
        forgetEndsWithoutPackage();
}

// Keeps the newest kRecentEnds names, plus older ones whose package file still exists, since those
// could be offered again and must still be skipped. If kRecentEnds were 10 and 20 ends were held,
// the first 10 would be checked; with 4 files left, 14 names stay and the next pruning comes at
// max(28, 20) = 28.
void TLYUploader::forgetEndsWithoutPackage()
{
    // Taking the minimum first keeps the unsigned subtraction from wrapping when fewer than
    // kRecentEnds names are held.
    const std::size_t older = m_endOrder.size() - std::min(m_endOrder.size(), kRecentEnds);
    std::deque<std::pair<std::string, std::string>> kept;
    for (std::size_t i = 0; i < m_endOrder.size(); ++i) {
        auto &entry = m_endOrder[i];
        if (i >= older || (!entry.second.empty() && pf::files::exists(entry.second)))
            kept.push_back(std::move(entry));
        else
            m_ended.erase(entry.first);
    }
    m_endOrder.swap(kept);
    // Pruned again once as many ends came: a few checks per end at most.
    m_nextEndPruning = std::max(2 * m_endOrder.size(), 2 * kRecentEnds);
}

void TLYUploader::didReceiveChallenge(
    FLTURLSession &session, const std::shared_ptr<pf::URLAuthenticationChallenge> &challenge,
    const FLTURLSessionDelegate::ChallengeCompletion &completion)
{
    const std::shared_ptr<TLYUploaderDelegate> delegate = m_delegate.lock();
    // A delegate that takes challenges must call the completion itself; otherwise the default
    // handling answers here.
    if (delegate && delegate->implementsChallenge())
        delegate->uploaderDidReceiveChallenge(*this, session, challenge, completion);
    else
        completion(FLTURLSessionAuthChallengeDisposition::PerformDefaultHandling, nullptr);
}

pf::Error TLYUploader::errorWithCode(long code, pf::Dictionary userInfo)
{
    return pf::Error(kTRLNetworkErrorDomain, code, std::move(userInfo));
}

pf::Dictionary TLYUploader::errorUserInfoWithFilePath(const std::string &path,
                                                      const std::string &uniqueName)
{
    // Empty strings become "(null)", so both entries have visible text in the error.
    return pf::Dictionary {{pf::kFilePathErrorKey, path.empty() ? "(null)" : path},
                           {"TLYUploaderUniqueName", uniqueName.empty() ? "(null)" : uniqueName}};
}
