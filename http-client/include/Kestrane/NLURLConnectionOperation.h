#pragma once

#include "Kestrane/KestraneExport.h"

#include <pf/Data.h>
#include <pf/DispatchGroup.h>
#include <pf/DispatchQueue.h>
#include <pf/Error.h>
#include <pf/Operation.h>
#include <pf/RunLoop.h>
#include <pf/SecureCoding.h>
#include <pf/URLConnectionDelegate.h>
#include <pf/URLRequest.h>
#include <pf/Value.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pf {
class CachedURLResponse;
class Coder;
class InputStream;
class OutputStream;
class Timer;
class URLAuthenticationChallenge;
class URLConnection;
class URLCredential;
class URLResponse;
} // namespace pf

class NLSecurityPolicy;

using NLOperationState = std::int64_t;
inline constexpr NLOperationState NLOperationPausedState = -1;
inline constexpr NLOperationState NLOperationReadyState = 1;
inline constexpr NLOperationState NLOperationExecutingState = 2;
inline constexpr NLOperationState NLOperationFinishedState = 3;

KESTRANE_EXPORT extern const char *const NLNetworkingOperationDidStartNotification;
KESTRANE_EXPORT extern const char *const NLNetworkingOperationDidFinishNotification;

// Runs one URL request as an asynchronous operation: the connection lives
// on the library's one network thread ("NLNetworking"), the body goes into
// an output stream (memory unless one is set), server trust is decided by
// the security policy inside the TLS handshake, and the state is announced
// through key-value observation ("isReady", "isExecuting", "isFinished",
// "isPaused") and the start and finish notifications (posted on the main
// queue).
//
// Locking: one recursive lock guards the state with its announcements,
// start, cancel, pause, resume, the completion block, the output stream,
// the response data and the lazily computed text. Connection callbacks run
// on the network thread; notifications and progress blocks on the main
// queue; the completion block on completionQueue (or the main queue).
class KESTRANE_EXPORT NLURLConnectionOperation : public pf::Operation,
                                                 public pf::URLConnectionDelegate,
                                                 public pf::SecureCoding
{
public:
    using ProgressBlock = std::function<void(std::uint64_t, std::int64_t, std::int64_t)>;
    using ChallengeBlock = std::function<void(
        pf::URLConnection *, const std::shared_ptr<pf::URLAuthenticationChallenge> &)>;
    using CacheResponseBlock = std::function<std::shared_ptr<const pf::CachedURLResponse>(
        pf::URLConnection *, const std::shared_ptr<const pf::CachedURLResponse> &)>;
    using RedirectResponseBlock = std::function<std::optional<pf::URLRequest>(
        pf::URLConnection *, const pf::URLRequest &,
        const std::shared_ptr<const pf::URLResponse> &)>;
    using BatchProgressBlock = std::function<void(std::size_t finished, std::size_t total)>;
    using BatchCompletionBlock
        = std::function<void(const std::vector<std::shared_ptr<NLURLConnectionOperation>> &)>;

    static constexpr const char *kLockName = "org.netloom.networking.operation.lock";

    // initWithRequest:
    explicit NLURLConnectionOperation(pf::URLRequest request);
    static std::shared_ptr<NLURLConnectionOperation> create(pf::URLRequest request);
    ~NLURLConnectionOperation() override;

    // The shared network thread's run loop, started on first call.
    static std::shared_ptr<pf::RunLoop> networkRequestThread();

    NLOperationState state() const;
    // Applies the transition rule; a change it does not allow is ignored.
    void setState(NLOperationState state);
    std::recursive_mutex &lock() const { return m_lock; }

    std::shared_ptr<pf::URLConnection> connection() const;
    pf::URLRequest request() const;
    std::shared_ptr<const pf::URLResponse> response() const;
    // The transport or cancellation error.
    virtual pf::OptError error() const;
    std::optional<pf::Data> responseData() const;
    void setResponseData(std::optional<pf::Data> data);
    // The body as text in responseStringEncoding(); empty when it cannot be
    // decoded; nullopt before there are a response and data.
    std::optional<std::string> responseString() const;
    unsigned long responseStringEncoding() const;
    std::int64_t totalBytesRead() const;

    void setBackgroundTaskCleanup(std::function<void()> block);
    void setUploadProgressBlock(ProgressBlock block);
    void setDownloadProgressBlock(ProgressBlock block);
    void setWillSendRequestForAuthenticationChallengeBlock(ChallengeBlock block);
    void setCacheResponseBlock(CacheResponseBlock block);
    void setRedirectResponseBlock(RedirectResponseBlock block);

    std::set<pf::RunLoopMode> runLoopModes() const;
    void setRunLoopModes(std::set<pf::RunLoopMode> modes);
    bool shouldUseCredentialStorage() const;
    void setShouldUseCredentialStorage(bool use);
    std::shared_ptr<pf::URLCredential> credential() const;
    void setCredential(std::shared_ptr<pf::URLCredential> credential);
    std::shared_ptr<NLSecurityPolicy> securityPolicy() const;
    void setSecurityPolicy(std::shared_ptr<NLSecurityPolicy> policy);

    std::shared_ptr<pf::InputStream> inputStream() const;
    void setInputStream(std::shared_ptr<pf::InputStream> stream);
    std::shared_ptr<pf::OutputStream> outputStream();
    void setOutputStream(std::shared_ptr<pf::OutputStream> stream);

    std::shared_ptr<pf::DispatchQueue> completionQueue() const;
    void setCompletionQueue(std::shared_ptr<pf::DispatchQueue> queue);
    std::shared_ptr<pf::DispatchGroup> completionGroup() const;
    void setCompletionGroup(std::shared_ptr<pf::DispatchGroup> group);
    pf::Dictionary userInfo() const;
    void setUserInfo(pf::Dictionary userInfo);

    void start() override;
    void cancel() override;
    virtual void pause();
    void resume();
    bool isPaused() const;
    bool isReady() const override;
    bool isExecuting() const override;
    bool isFinished() const override;
    bool isAsynchronous() const override { return true; }

    // Wraps the block: it runs on completionQueue (or the main queue) within
    // completionGroup (or the library's group); then the operation lets go
    // of it. An empty block clears it.
    void setCompletionBlock(std::function<void()> block);

    // The operations followed by one operation that depends on all of them
    // and calls `completion` on the main queue after their completions.
    static std::vector<std::shared_ptr<pf::Operation>> batchOfRequestOperations(
        const std::vector<std::shared_ptr<NLURLConnectionOperation>> &operations,
        BatchProgressBlock progress, BatchCompletionBlock completion);

    std::string description() const;

    // Archiving keyed by property names; copying as the class documents.
    std::string archiveClassName() const override { return "NLURLConnectionOperation"; }
    void encodeWithCoder(pf::Coder &coder) const override;
    static std::shared_ptr<NLURLConnectionOperation> initWithCoder(const pf::Coder &coder);
    static bool supportsSecureCoding() { return true; }
    virtual std::shared_ptr<NLURLConnectionOperation> copy() const;

    // Connection delegate, on the network thread.
    void connectionWillSendRequestForAuthenticationChallenge(
        pf::URLConnection &connection,
        const std::shared_ptr<pf::URLAuthenticationChallenge> &challenge) override;
    bool connectionShouldUseCredentialStorage(pf::URLConnection &connection) override;
    std::optional<pf::URLRequest> connectionWillSendRequest(
        pf::URLConnection &connection, const pf::URLRequest &request,
        const std::shared_ptr<const pf::URLResponse> &redirectResponse) override;
    void connectionDidSendBodyData(pf::URLConnection &connection, std::int64_t bytesWritten,
                                   std::int64_t totalBytesWritten,
                                   std::int64_t totalBytesExpectedToWrite) override;
    void
    connectionDidReceiveResponse(pf::URLConnection &connection,
                                 const std::shared_ptr<const pf::URLResponse> &response) override;
    void connectionDidReceiveData(pf::URLConnection &connection, const std::uint8_t *bytes,
                                  std::size_t length) override;
    void connectionDidFinishLoading(pf::URLConnection &connection) override;
    void connectionDidFailWithError(pf::URLConnection &connection, const pf::Error &error) override;
    std::shared_ptr<const pf::CachedURLResponse> connectionWillCacheResponse(
        pf::URLConnection &connection,
        const std::shared_ptr<const pf::CachedURLResponse> &cached) override;
    // A multipart form is sent again from its parts; any other stream that
    // was read cannot be, and the load fails.
    std::shared_ptr<pf::InputStream>
    connectionNeedNewBodyStream(pf::URLConnection &connection,
                                const pf::URLRequest &request) override;

protected:
    // Internal steps, run on the network thread.
    void operationDidStart();
    void operationDidPause();
    void cancelConnection();
    void finish();

    void setRequest(pf::URLRequest request);
    void setResponse(std::shared_ptr<const pf::URLResponse> response);
    void setError(pf::OptError error);
    // Runs on the network thread in the operation's run-loop modes.
    // Queues `work` for the network thread, which `wakeUp` wakes: callers
    // queue under the operation's lock and wake the thread once they let go
    // of it, as the work starts by taking that lock.
    void performOnNetworkThread(std::function<void()> work, pf::RunLoop::PendingWakeUp &wakeUp);
    // The run-loop modes as a list; needs the lock.
    const std::vector<pf::RunLoopMode> &runLoopModeListLocked() const;
    // Copies the request, blocks, queue and group into a new operation.
    void copyInto(NLURLConnectionOperation &other) const;
    // Reads what initWithCoder() reads, after the request.
    void decodeState(const pf::Coder &coder);

private:
    void failWith(const pf::Error &error);
    void failFullStreamAfterTimeout();
    std::string trustKey() const;
    bool restartIgnoredRange(const std::shared_ptr<const pf::URLResponse> &response);
    // Before a load starts again after a pause: a body stream the paused
    // load read is replaced by the same bytes once more. False when that
    // cannot be; needs the lock.
    bool renewReadBodyStreamLocked();

    mutable std::recursive_mutex m_lock;
    std::atomic<NLOperationState> m_state {NLOperationReadyState};
    std::shared_ptr<pf::URLConnection> m_connection;
    pf::URLRequest m_request;
    std::shared_ptr<const pf::URLResponse> m_response;
    pf::OptError m_error;
    std::optional<pf::Data> m_responseData;
    mutable std::optional<std::string> m_responseString;
    mutable unsigned long m_responseStringEncoding = 0;
    std::function<void()> m_backgroundTaskCleanup;
    // The main thread counts and reports progress while the network thread
    // may hold m_lock: a lock of their own. Taken after m_lock, never before.
    mutable std::mutex m_progressMutex;
    std::int64_t m_totalBytesRead = 0;
    ProgressBlock m_uploadProgress;
    ProgressBlock m_downloadProgress;
    ChallengeBlock m_authenticationChallenge;
    CacheResponseBlock m_cacheResponse;
    RedirectResponseBlock m_redirectResponse;
    // Unset: the common modes, as every operation starts (made once for all).
    std::optional<std::vector<pf::RunLoopMode>> m_runLoopModes;
    bool m_shouldUseCredentialStorage = true;
    std::shared_ptr<pf::URLCredential> m_credential;
    // The default policy is made on first use: the request-operation
    // manager hands every operation its own policy at once. Needs m_lock.
    const std::shared_ptr<NLSecurityPolicy> &securityPolicyLocked() const;
    mutable std::shared_ptr<NLSecurityPolicy> m_securityPolicy;
    mutable bool m_securityPolicyChosen = false;
    std::shared_ptr<pf::OutputStream> m_outputStream;
    // Read by the completion as the operation finishes, while the thread
    // that finishes it may still hold m_lock: a lock of their own.
    mutable std::mutex m_completionMutex;
    std::shared_ptr<pf::DispatchQueue> m_completionQueue;
    std::shared_ptr<pf::DispatchGroup> m_completionGroup;
    pf::Dictionary m_userInfo;
    std::shared_ptr<pf::Timer> m_fullStreamTimer;
};
