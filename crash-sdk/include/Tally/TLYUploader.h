#pragma once

#include "Tally/TLYUploaderDelegate.h"

#include "pf/Error.h"
#include "pf/URLRequest.h"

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
// package until it finishes, and a package locked elsewhere is skipped.
class TLYUploader : public std::enable_shared_from_this<TLYUploader>
{
public:
    static constexpr double kInitialDefaultUploadTimeout = 3600;
    static constexpr double kInitialLowPowerUploadTimeout = 21600;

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
                            const std::string &uniqueName);

    // Queue only.
    bool lowPowerMode();
    // The session in use, made when there is none.
    std::shared_ptr<FLTURLSession> session();
    double defaultUploadTimeout() const { return m_defaultUploadTimeout; }
    double lowPowerUploadTimeout() const { return m_lowPowerUploadTimeout; }
    bool isInFlight(const std::string &uniqueName) const { return m_inFlight.count(uniqueName); }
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
    bool lockPackage(const std::string &filePath, const std::string &uniqueName);
    void unlockPackage(const std::string &uniqueName);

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
    std::set<std::string> m_ended;
    // Running tasks and the session each belongs to, which stays alive for
    // them after it is dropped.
    std::map<const FLTURLSessionTask *,
             std::pair<std::shared_ptr<FLTURLSessionTask>, std::shared_ptr<FLTURLSession>>>
        m_running;
    // Descriptors holding the lock of each package in flight, by name.
    std::map<std::string, int> m_packageLocks;
};
