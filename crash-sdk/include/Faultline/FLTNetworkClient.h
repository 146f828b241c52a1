#pragma once

#include "Faultline/FLTFileManager.h"

#include "pf/Error.h"
#include "pf/OperationQueue.h"
#include "pf/URLRequest.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class FLTURLSession;
class FLTURLSessionTask;
class TRLCertificatePinner;

// What the upload client tells the crash reporting controller.
class FLTNetworkClientDelegate
{
public:
    virtual ~FLTNetworkClientDelegate() = default;
    virtual bool networkClientCanUseBackgroundSessions() { return true; }
    // `path` is the package's absolute path; no error means it was accepted.
    virtual void networkClientDidFinishUpload(const std::string &path, const pf::OptError &error)
        = 0;
};

// Sends packaged reports (files in the store's "prepared" directory) to the
// reports service. Each upload is keyed by the package's path under the
// store root; a key stays in flight from the start of its upload, through
// any wait before a restart, until the delegate has been told the outcome,
// and a package whose key is in flight is never started a second time.
// Retryable answers restart the same request after "Retry-After" seconds
// (2 when absent), at most kMaximumRestarts times per package and process;
// then the last error goes to the delegate.
//
// There are no background sessions here: an urgent upload is one task the
// caller waits for, at most for its request's time-out, then cancels.
//
// Threads: the work queue (given at creation, also the session's delegate
// queue) runs completions and restarts; the in-flight set and restart counts
// are locked, as urgent uploads start on the thread that starts the kit.
class FLTNetworkClient : public std::enable_shared_from_this<FLTNetworkClient>
{
public:
    static constexpr int kMaximumRestarts = 10;
    static inline const char *const kErrorDomain = "FLTNetworkError";
    static constexpr long kErrorFileUnreadable = -2;

    // Runs `work` on the work queue after `seconds`; tests replace it.
    using Scheduler = std::function<void(double seconds, std::function<void()> work)>;

    static std::shared_ptr<FLTNetworkClient>
    create(std::shared_ptr<pf::OperationQueue> queue, std::shared_ptr<FLTFileManager> fileManager,
           std::weak_ptr<FLTNetworkClientDelegate> delegate, Scheduler scheduler = {});

    bool supportsBackgroundRequests() const;
    // Calls the completion at once: no session survives a process here.
    void attemptToReconnectBackgroundSession(const std::function<void()> &completion);
    void startUploadRequest(const pf::URLRequest &request, const std::string &filePath,
                            bool immediately);
    // nullopt (and an SDK-log warning) for a path outside the store root.
    std::optional<std::string> taskKeyForPath(const std::string &path) const;
    bool isInFlight(const std::string &path) const;

    // From the session, on the work queue.
    void taskCompleted(FLTURLSessionTask &task, const pf::OptError &error);

    FLTNetworkClient(std::shared_ptr<pf::OperationQueue> queue,
                     std::shared_ptr<FLTFileManager> fileManager,
                     std::weak_ptr<FLTNetworkClientDelegate> delegate, Scheduler scheduler);

private:
    bool claim(const std::string &key);
    void startNewUploadRequest(const pf::URLRequest &request, const std::string &key);
    void startImmediateUploadRequest(const pf::URLRequest &request, const std::string &key);
    void restart(const pf::URLRequest &originalRequest, const std::string &key, double delay,
                 const pf::OptError &error);
    void finish(const std::string &key, const pf::OptError &error);
    std::string absolutePath(const std::string &key) const;
    std::shared_ptr<FLTURLSession> session();

    std::shared_ptr<pf::OperationQueue> m_operationQueue;
    std::shared_ptr<FLTFileManager> m_fileManager;
    std::weak_ptr<FLTNetworkClientDelegate> m_delegate;
    Scheduler m_scheduler;
    std::shared_ptr<TRLCertificatePinner> m_pinner;
    mutable std::mutex m_mutex;
    std::shared_ptr<FLTURLSession> m_session;
    // Each package in flight, with the lock that keeps other instances from
    // sending it too.
    std::map<std::string, TRLFileLock> m_inFlight;
    std::map<std::string, int> m_restarts;
};
