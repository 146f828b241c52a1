#pragma once

#include "Trellis/FLTURLSessionDataTask.h"
#include "Trellis/FLTURLSessionDelegate.h"
#include "Trellis/FLTURLSessionDownloadTask.h"
#include "Trellis/FLTURLSessionUploadTask.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pf {
class OperationQueue;
class URLSession;
class URLSessionTask;
} // namespace pf

class FLTURLSessionBridge;
class FLTURLSessionConfiguration;

// A URL session of the kits, on the platform's URL session: one thread and
// one libcurl multi handle per session (so one cache of live connections,
// never shared with another session). Other threads only hand work to that
// thread; they never wait for it.
//
// Per request: the request's time-out bounds every silence (connecting, or
// no byte for that long), the configuration's resource time-out the whole
// transfer; redirects are followed (at most 16, never from https to http);
// loopback never goes through a proxy; headers go out as the request holds
// them and libcurl adds none of its own ("Expect", "Accept", a default
// "Content-Type"); bodies are sent with their length, file bodies read as
// they go. Hosts under ".invalid" fail at once with -1003, unresolved.
//
// TLS servers are judged inside the handshake: the delegate's challenge call
// gets the server's chain and host, and a cancelled challenge fails the task
// with -999 before any request byte is sent. TLS sessions are not resumed.
//
// Delegate calls run on the delegate queue, completion handlers on the
// session's thread. The session holds its delegate until it is invalidated.
class FLTURLSession : public std::enable_shared_from_this<FLTURLSession>
{
public:
    using TasksHandler = std::function<void(
        const std::vector<std::shared_ptr<FLTURLSessionDataTask>> &dataTasks,
        const std::vector<std::shared_ptr<FLTURLSessionUploadTask>> &uploadTasks,
        const std::vector<std::shared_ptr<FLTURLSessionDownloadTask>> &downloadTasks)>;

    // The longest reply body a task takes; past it the task fails with
    // URLErrorDataLengthExceedsMaximum.
    static constexpr std::int64_t kMaximumResponseLength = 1024 * 1024;

    // Whether the platform's own session class should be used: never here.
    static bool NSURLSessionShouldBeUsed() { return false; }

    // nullptr without a configuration. A session with a delegate but no
    // queue gets newDefaultDelegateQueue().
    static std::shared_ptr<FLTURLSession>
    session(const std::shared_ptr<FLTURLSessionConfiguration> &configuration,
            std::shared_ptr<FLTURLSessionDelegate> delegate = nullptr,
            std::shared_ptr<pf::OperationQueue> delegateQueue = nullptr);
    // A serial operation queue named after the class.
    static std::shared_ptr<pf::OperationQueue> newDefaultDelegateQueue();

    ~FLTURLSession();

    std::shared_ptr<FLTURLSessionDelegate> delegate() const;
    const std::shared_ptr<pf::OperationQueue> &delegateQueue() const { return m_delegateQueue; }
    const std::shared_ptr<FLTURLSessionConfiguration> &configuration() const
    {
        return m_configuration;
    }
    std::string sessionDescription() const;
    void setSessionDescription(std::string description);

    // Tasks, not yet started. With a completion handler a task reports only
    // through it.
    std::shared_ptr<FLTURLSessionDataTask>
    dataTask(const pf::URLRequest &request,
             FLTURLSessionDataTask::CompletionHandler completionHandler = nullptr);
    // The body is read from the file as it is sent; it replaces any body of
    // the request.
    std::shared_ptr<FLTURLSessionUploadTask>
    uploadTask(const pf::URLRequest &request, const std::string &file,
               FLTURLSessionDataTask::CompletionHandler completionHandler = nullptr);
    std::shared_ptr<FLTURLSessionDownloadTask>
    downloadTask(const pf::URLRequest &request,
                 FLTURLSessionDownloadTask::CompletionHandler completionHandler = nullptr);
    std::shared_ptr<FLTURLSessionDownloadTask> downloadTask(const pf::URL &url);

    // Calls the handler on the delegate queue with the tasks that were made
    // and have not completed.
    void getTasks(TasksHandler handler);
    // Lets running tasks finish; then the delegate hears nothing more.
    void finishTasksAndInvalidate();
    // Cancels every task (each completes with -999) and drops the delegate.
    void invalidateAndCancel();
    bool isInvalidated() const;

private:
    friend class FLTURLSessionTask;
    friend class FLTURLSessionDataTask;
    friend class FLTURLSessionDownloadTask;
    friend class FLTURLSessionBridge;

    FLTURLSession(std::shared_ptr<FLTURLSessionConfiguration> configuration,
                  std::shared_ptr<FLTURLSessionDelegate> delegate,
                  std::shared_ptr<pf::OperationQueue> delegateQueue);

    pf::URLRequest prepareRequest(const pf::URLRequest &request) const;
    void track(const std::shared_ptr<FLTURLSessionTask> &task);
    void untrack(const FLTURLSessionTask &task);
    // The delegate that hears of the task: none for tasks with a handler
    // or once the session was invalidated.
    std::shared_ptr<FLTURLSessionDelegate> delegateOf(const FLTURLSessionTask &task) const;
    // The delegate that judges servers; it outlives finishTasksAndInvalidate()
    // for the tasks still running.
    std::shared_ptr<FLTURLSessionDelegate> trustDelegate() const;

    // Task events, from any thread.
    void start(const std::shared_ptr<FLTURLSessionTask> &task);
    void cancel(const std::shared_ptr<FLTURLSessionTask> &task);
    std::shared_ptr<pf::URLSessionTask>
    makePlatformTask(const std::shared_ptr<FLTURLSessionTask> &task);
    // On the delegate queue for tasks that report to the delegate, on the
    // session's thread for those with a handler.
    void taskDidComplete(const std::shared_ptr<FLTURLSessionTask> &task, const pf::OptError &error);

    const std::shared_ptr<FLTURLSessionConfiguration> m_configuration;
    const std::shared_ptr<pf::OperationQueue> m_delegateQueue;
    std::shared_ptr<FLTURLSessionBridge> m_bridge;
    std::shared_ptr<pf::URLSession> m_platformSession;
    mutable std::mutex m_mutex;
    std::shared_ptr<FLTURLSessionDelegate> m_delegate;
    // After finishTasksAndInvalidate(): the delegate, for the server-trust
    // challenges of the tasks still running.
    std::shared_ptr<FLTURLSessionDelegate> m_trustDelegate;
    bool m_invalidated = false;
    std::string m_description;
    std::vector<std::shared_ptr<FLTURLSessionTask>> m_tasks;
};
