#pragma once

#include "pf/Data.h"
#include "pf/InputStream.h"
#include "pf/URLConnectionDelegate.h"
#include "pf/URLSession.h"
#include "pf/URLSessionTask.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pf {

// Carries one session task through its URL connection, on the session
// thread. Body bytes and progress pile up here and go to the delegate queue
// in one callback per turn of that queue, so a slow delegate costs no
// backlog; they wake the queue for nothing, but go with its next callback.
// A download's body goes straight to its temporary file.
class SessionTaskLoader : public URLConnectionDelegate,
                          public std::enable_shared_from_this<SessionTaskLoader>
{
public:
    using ResumeDataHandler = std::function<void(std::optional<Data>)>;

    SessionTaskLoader(std::shared_ptr<URLSession> session, std::shared_ptr<URLSessionTask> task);
    ~SessionTaskLoader() override;

    void start();
    // Starts a streamed upload with the body stream its delegate gave (none:
    // the request's own).
    void startWithBodyStream(std::shared_ptr<InputStream> stream);
    void cancel(ResumeDataHandler resumeDataHandler);
    // Pauses or unpauses the transfer to match the task's state now.
    void followTaskState();

    std::optional<URLRequest>
    connectionWillSendRequest(URLConnection &connection, const URLRequest &request,
                              const std::shared_ptr<const URLResponse> &redirectResponse) override;
    void connectionWillSendRequestForAuthenticationChallenge(
        URLConnection &connection,
        const std::shared_ptr<URLAuthenticationChallenge> &challenge) override;
    void connectionDidReceiveResponse(URLConnection &connection,
                                      const std::shared_ptr<const URLResponse> &response) override;
    void connectionDidReceiveData(URLConnection &connection, const std::uint8_t *bytes,
                                  std::size_t length) override;
    void connectionDidSendBodyData(URLConnection &connection, std::int64_t bytesWritten,
                                   std::int64_t totalBytesWritten,
                                   std::int64_t totalBytesExpectedToWrite) override;
    std::shared_ptr<const CachedURLResponse>
    connectionWillCacheResponse(URLConnection &connection,
                                const std::shared_ptr<const CachedURLResponse> &cached) override;
    void connectionDidFinishLoading(URLConnection &connection) override;
    void connectionDidFailWithError(URLConnection &connection, const Error &error) override;
    std::shared_ptr<InputStream> connectionNeedNewBodyStream(URLConnection &connection,
                                                             const URLRequest &request) override;

private:
    struct Pending
    {
        std::mutex mutex;
        std::vector<Data> chunks;
        std::int64_t bytes = 0;
        std::int64_t total = 0;
        std::int64_t expected = 0;
        bool scheduled = false;
    };

    std::optional<URLRequest> requestToSend();
    // A streamed upload asks the delegate for its body first; the transfer
    // starts on the answer, without the session thread waiting for it.
    bool needsNewBodyStream() const;
    void askForBodyStream();
    void becomeDownload(const std::shared_ptr<const URLResponse> &response);
    // The error the task ends with when the body cannot be written.
    OptError openDownloadFile(const std::shared_ptr<const URLResponse> &response);
    void writeDownload(const std::uint8_t *bytes, std::size_t length);
    void queueData(const std::uint8_t *bytes, std::size_t length);
    void queueProgress(std::int64_t bytes, std::int64_t total, std::int64_t expected);
    std::optional<Data> makeResumeData() const;
    void stopWithError(const Error &error);
    void finish(OptError error);
    void finishThroughHandler(const OptError &error, bool download);

    std::shared_ptr<URLSession> m_session;
    std::shared_ptr<URLSessionTask> m_task;
    std::shared_ptr<URLConnection> m_connection;
    bool m_askingForBodyStream = false;
    bool m_bodyStreamAnswered = false;
    std::shared_ptr<InputStream> m_newBodyStream;
    bool m_done = false;
    bool m_keepFile = false;
    // The delegate cancelled a server-trust challenge.
    bool m_trustCancelled = false;
    int m_status = 0;
    int m_fd = -1;
    std::string m_path;
    std::int64_t m_written = 0;
    std::int64_t m_expected = -1;
    std::string m_validator;
    // The body of a task with a completion handler, handed over at the end.
    Data m_body;
    Pending m_pendingData;
    Pending m_pendingProgress;
};

} // namespace pf
