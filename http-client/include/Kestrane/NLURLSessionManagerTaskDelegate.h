#pragma once

#include "Kestrane/KestraneExport.h"
#include "Kestrane/NLURLResponseSerialization.h"

#include <pf/Data.h>
#include <pf/Error.h>
#include <pf/Progress.h>
#include <pf/URL.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace pf {
class URLResponse;
class URLSession;
class URLSessionDownloadTask;
class URLSessionTask;
} // namespace pf

class NLURLSessionManager;

// What an NLURLSessionManager keeps for one task: the bytes received, the
// progress, where a download went, and the completion handler that ends it.
// Called on the session's delegate queue, one call at a time.
class KESTRANE_EXPORT NLURLSessionManagerTaskDelegate
{
public:
    using CompletionHandler = std::function<void(const std::shared_ptr<const pf::URLResponse> &,
                                                 const NLResponseObject &, const pf::OptError &)>;
    using FinishDownloadingBlock = std::function<std::optional<pf::URL>(
        pf::URLSession &, pf::URLSessionDownloadTask &, const pf::URL &location)>;

    NLURLSessionManagerTaskDelegate();

    std::weak_ptr<NLURLSessionManager> manager;
    // Holds the manager until the task completed, so that a caller may drop
    // the manager right after starting a task.
    std::shared_ptr<NLURLSessionManager> managerUntilCompletion;
    FinishDownloadingBlock downloadTaskDidFinishDownloading;
    CompletionHandler completionHandler;

    const std::shared_ptr<pf::Progress> &progress() const { return m_progress; }
    std::optional<pf::URL> downloadFileURL() const;
    void setDownloadFileURL(std::optional<pf::URL> url);
    // A download that could not be moved to its destination fails with this.
    void setMoveError(pf::OptError error);

    void taskDidComplete(pf::URLSession &session, pf::URLSessionTask &task,
                         const pf::OptError &error);
    void taskDidSendBodyData(std::int64_t totalBytesSent, std::int64_t totalBytesExpected);
    void dataTaskDidReceiveData(const pf::Data &data, std::int64_t expectedLength = -1);
    void downloadTaskDidFinishDownloadingToURL(pf::URLSession &session,
                                               pf::URLSessionDownloadTask &task,
                                               const pf::URL &location);
    void downloadTaskDidWriteData(std::int64_t totalBytesWritten, std::int64_t totalBytesExpected);
    void downloadTaskDidResume(std::int64_t fileOffset, std::int64_t expectedTotalBytes);

    // Moves a finished download; a failure is announced with
    // NLURLSessionDownloadTaskDidFailToMoveFileNotification and remembered.
    void moveDownload(pf::URLSessionDownloadTask &task, const pf::URL &location,
                      const pf::URL &destination);

private:
    // Room for a body of announced length, in kept memory where there is
    // some. Called with m_mutex held.
    void reserveBody(std::size_t length);

    mutable std::mutex m_mutex;
    pf::Data m_mutableData;
    std::shared_ptr<pf::Progress> m_progress;
    std::optional<pf::URL> m_downloadFileURL;
    pf::OptError m_moveError;
};
