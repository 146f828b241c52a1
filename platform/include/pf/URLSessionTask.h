#pragma once

#include "pf/Error.h"
#include "pf/PlatformExport.h"
#include "pf/URLRequest.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pf {

class URLResponse;

enum class URLSessionTaskState : long { Running = 0, Suspended = 1, Canceling = 2, Completed = 3 };

// A count of bytes that the session cannot tell in advance.
inline constexpr std::int64_t kURLSessionTransferSizeUnknown = -1;

enum class URLSessionTaskKind { Data, Upload, Download };

// One transfer of a URL session. A task is made suspended; resume() starts
// it. Its delegate callbacks arrive on the session's delegate queue; when
// the last one (task completed) has run, the task is done for good.
//
// resume(), suspend() and cancel() may be called from any thread. Suspending
// a transfer that is under way pauses it where it is (no bytes move, and it
// does not time out meanwhile); resume() lets it go on.
class PF_EXPORT URLSessionTask : public std::enable_shared_from_this<URLSessionTask>
{
public:
    // Called after every resume() or suspend(), outside any lock, with the
    // state the task was in before: the way a library learns of the state
    // changes of every task in the process. Set once, early.
    using TransitionHook = std::function<void(URLSessionTask &task, URLSessionTaskState before)>;
    static void setResumeHook(TransitionHook hook);
    static void setSuspendHook(TransitionHook hook);

    virtual ~URLSessionTask();
    URLSessionTask(const URLSessionTask &) = delete;
    URLSessionTask &operator=(const URLSessionTask &) = delete;

    // Unique within the task's session, from 1.
    std::uint64_t taskIdentifier() const;
    URLSessionTaskKind kind() const;
    // The request as given; none for a task made from resume data.
    const std::optional<URLRequest> &originalRequest() const;
    // The request being sent now (after redirects).
    std::optional<URLRequest> currentRequest() const;
    std::shared_ptr<const URLResponse> response() const;
    std::string taskDescription() const;
    void setTaskDescription(std::string description);
    URLSessionTaskState state() const;
    // Set once the task completed with an error.
    OptError error() const;

    std::int64_t countOfBytesSent() const;
    std::int64_t countOfBytesExpectedToSend() const;
    std::int64_t countOfBytesReceived() const;
    std::int64_t countOfBytesExpectedToReceive() const;

    void resume();
    void suspend();
    // Ends the task; it completes with URLErrorCancelled.
    void cancel();

    std::string description() const;

    struct Impl;
    Impl &impl() const { return *m_impl; }

protected:
    explicit URLSessionTask(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace pf
