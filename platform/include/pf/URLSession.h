#pragma once

#include "pf/Data.h"
#include "pf/Error.h"
#include "pf/PlatformExport.h"
#include "pf/URL.h"
#include "pf/URLRequest.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pf {

class OperationQueue;
class URLSessionConfiguration;
class URLSessionDataTask;
class URLSessionDelegate;
class URLSessionDownloadTask;
class URLSessionTask;
class URLSessionUploadTask;
class URLResponse;

// Makes and runs transfer tasks over HTTP and HTTPS.
//
// Each session has a thread of its own whose run loop drives one libcurl
// multi handle for all its tasks; what the delegate hears runs on the
// delegate queue (a serial queue of the session's when none is given).
// The session holds its delegate until it is invalidated. A task under way
// keeps its session alive, so a caller may drop the session while tasks
// run.
class PF_EXPORT URLSession : public std::enable_shared_from_this<URLSession>
{
public:
    static std::shared_ptr<URLSession>
    create(const std::shared_ptr<URLSessionConfiguration> &configuration,
           std::shared_ptr<URLSessionDelegate> delegate = nullptr,
           std::shared_ptr<OperationQueue> delegateQueue = nullptr);
    ~URLSession();
    URLSession(const URLSession &) = delete;
    URLSession &operator=(const URLSession &) = delete;

    // A copy of the configuration the session was made with.
    std::shared_ptr<URLSessionConfiguration> configuration() const;
    std::shared_ptr<URLSessionDelegate> delegate() const;
    const std::shared_ptr<OperationQueue> &delegateQueue() const;

    // New tasks, suspended; null once the session is invalidated (or, for
    // resume data, when the data cannot be read).
    std::shared_ptr<URLSessionDataTask> dataTask(const URLRequest &request);
    std::shared_ptr<URLSessionUploadTask> uploadTask(const URLRequest &request, const URL &fileURL);
    std::shared_ptr<URLSessionUploadTask> uploadTask(const URLRequest &request, const Data &body);
    std::shared_ptr<URLSessionUploadTask> uploadTaskWithStreamedRequest(const URLRequest &request);
    std::shared_ptr<URLSessionDownloadTask> downloadTask(const URLRequest &request);
    std::shared_ptr<URLSessionDownloadTask> downloadTaskWithResumeData(const Data &resumeData);

    // Tasks that report only through their handler, called once on the
    // session's thread as the load ends (keep it short: the session's other
    // transfers wait for it). Server-trust and other challenges still go to
    // the delegate. The body is handed over whole, not copied; a downloaded
    // file is removed once the handler returns.
    using DataCompletionHandler = std::function<void(
        std::optional<Data> data, const std::shared_ptr<const URLResponse> &response,
        const OptError &error)>;
    using DownloadCompletionHandler = std::function<void(
        const std::optional<URL> &location, const std::shared_ptr<const URLResponse> &response,
        const OptError &error)>;
    std::shared_ptr<URLSessionDataTask> dataTask(const URLRequest &request,
                                                 DataCompletionHandler handler);
    std::shared_ptr<URLSessionUploadTask> uploadTask(const URLRequest &request, const URL &fileURL,
                                                     DataCompletionHandler handler);
    std::shared_ptr<URLSessionDownloadTask> downloadTask(const URLRequest &request,
                                                         DownloadCompletionHandler handler);

    using TasksHandler = std::function<void(
        const std::vector<std::shared_ptr<URLSessionDataTask>> &dataTasks,
        const std::vector<std::shared_ptr<URLSessionUploadTask>> &uploadTasks,
        const std::vector<std::shared_ptr<URLSessionDownloadTask>> &downloads)>;
    // The tasks not yet completed when called, by kind, given on the
    // delegate queue.
    void getTasks(TasksHandler handler);

    // No new tasks; once the running ones are done the delegate hears that
    // the session became invalid, and is let go.
    void finishTasksAndInvalidate();
    // The same, cancelling every task first.
    void invalidateAndCancel();

    std::string description() const;

    struct Impl;
    Impl &impl() const { return *m_impl; }
    explicit URLSession(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace pf
