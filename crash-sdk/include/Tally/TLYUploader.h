#pragma once

#include "Tally/TLYUploaderDelegate.h"

#include "pf/Error.h"
#include "pf/URLRequest.h"

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace pf {
class OperationQueue;
}
class FLTURLSession;
class FLTURLSessionTask;
class TLYPowerMonitor;
class TRLFileLock;

// Sends package files, one upload task per unique name, on a session of
// its own whose delegate queue is the owner's serial queue; every member
// runs there (callers hand work over with addOperation, never wait).
//
// A name is in flight from its start until the delegate hears it finished;
// a second start of a name in flight, or of one that finished in this run,
// is skipped with a line, while a retry restarts its own name. The session
// is made on first use and dropped when a time-out or the power-saver state
// changes; a dropped session's running tasks still complete here (the
// session is kept until its last task ends). In power-saver mode a new
// session uses the low-power time-out and no cellular access.
//
// Another instance of the program shares the events directory and offers
// the same packages at its start: a name in flight holds an flock(2) on its
// package until it finishes (taken over from the packaging when it comes
// with the request), and a package locked elsewhere is skipped.
class TLYUploader : public std::enable_shared_from_this<TLYUploader>
{
public:
    static constexpr double kInitialDefaultUploadTimeout = 3600;
    static constexpr double kInitialLowPowerUploadTimeout = 21600;
    // Ended names remembered whatever became of their packages.
    static constexpr std::size_t kRecentEnds = 64;

    static std::shared_ptr<TLYUploader>
    create(std::shared_ptr<pf::OperationQueue> queue, std::weak_ptr<TLYUploaderDelegate> delegate,
           std::shared_ptr<TLYPowerMonitor> powerMonitor = nullptr);
    // Without a monitor the system's is taken when the first session is made.
    ~TLYUploader();

    // On the queue: store, and drop the session.
    void setDefaultUploadTimeout(double seconds);
    void setLowPowerUploadTimeout(double seconds);
    void powerStageChanged();
    // On the queue: runs the block there (no background sessions here).
    void attemptToReconnectBackgroundSessionWithCompletionBlock(std::function<void()> block);
    // On the queue: starts the upload unless the name is in flight or ended.
    void startUploadRequest(const pf::URLRequest &request, const std::string &filePath,
                            const std::string &uniqueName,
                            std::shared_ptr<TRLFileLock> packageLock = nullptr);

    // Queue only.
    bool lowPowerMode();
    // The session in use, made when there is none.
    std::shared_ptr<FLTURLSession> session();
    double defaultUploadTimeout() const { return m_defaultUploadTimeout; }
    double lowPowerUploadTimeout() const { return m_lowPowerUploadTimeout; }
    bool isInFlight(const std::string &uniqueName) const { return m_inFlight.count(uniqueName); }
    std::size_t rememberedEndCount() const { return m_ended.size(); }
    const std::shared_ptr<pf::OperationQueue> &operationQueue() const { return m_operationQueue; }

    static pf::Error errorWithCode(long code, pf::Dictionary userInfo);
    static pf::Dictionary errorUserInfoWithFilePath(const std::string &path,
                                                    const std::string &uniqueName);

    // Session events, on the queue.
    void taskDidComplete(FLTURLSessionTask &task, const pf::OptError &error);
    void didReceiveChallenge(FLTURLSession &session,
                             const std::shared_ptr<pf::URLAuthenticationChallenge> &challenge,
                             const FLTURLSessionDelegate::ChallengeCompletion &completion);

    // Use create().
    TLYUploader(std::shared_ptr<pf::OperationQueue> queue,
                std::weak_ptr<TLYUploaderDelegate> delegate,
                std::shared_ptr<TLYPowerMonitor> powerMonitor);

private:
    void onQueue(std::function<void(TLYUploader &)> work);
    void watchPowerMonitor();
    void startNewUploadRequest(const pf::URLRequest &request, const std::string &filePath,
                               const std::string &uniqueName);
    void restartTask(const pf::URLRequest &request, const std::string &uniqueName);
    void handleTaskDescriptionCompleted(const std::string &uniqueName, const pf::OptError &error);
    // False when another open file holds the package's lock; a missing
    // package is left to the start to report.
    bool lockPackage(const std::string &filePath, const std::string &uniqueName,
                     std::shared_ptr<TRLFileLock> lock);
    void unlockPackage(const std::string &uniqueName);
    void rememberEnd(const std::string &uniqueName);
    void forgetEndsWithoutPackage();

    std::shared_ptr<pf::OperationQueue> m_operationQueue;
    std::weak_ptr<TLYUploaderDelegate> m_delegate;
    std::shared_ptr<TLYPowerMonitor> m_powerMonitor;
    double m_defaultUploadTimeout = kInitialDefaultUploadTimeout;
    double m_lowPowerUploadTimeout = kInitialLowPowerUploadTimeout;
    std::shared_ptr<FLTURLSession> m_session;
    std::set<std::string> m_inFlight;
    // Names whose upload ended in this run: at start a package is offered
    // twice, and the second offer may come after the first upload ended;
    // whether its package went or was kept, it is not sent again now.
    // Beyond the newest kRecentEnds, a name is kept only while its package
    // is (a package that went cannot be sent again, and its names are never
    // reused), so the names follow the kept packages instead of the run's
    // length. Oldest first, with the package's path.
    std::set<std::string> m_ended;
    std::deque<std::pair<std::string, std::string>> m_endOrder;
    std::size_t m_nextEndPruning = 2 * kRecentEnds;
    // Running tasks and the session each belongs to, which stays alive for
    // them after it is dropped.
    std::map<const FLTURLSessionTask *,
             std::pair<std::shared_ptr<FLTURLSessionTask>, std::shared_ptr<FLTURLSession>>>
        m_running;
    // The lock of each package in flight, by name.
    std::map<std::string, std::shared_ptr<TRLFileLock>> m_packageLocks;
};
