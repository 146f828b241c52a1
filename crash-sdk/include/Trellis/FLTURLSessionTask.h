#pragma once

#include "pf/Data.h"
#include "pf/Error.h"
#include "pf/URLRequest.h"
#include "pf/URLResponse.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pf {
class URLSessionTask;
}

class FLTURLSession;
class FLTURLSessionBridge;

// One load of a session. Sessions make tasks (FLTURLSession::dataTask() and
// its siblings); a task does nothing until resume(). A completion handler
// runs on its session's thread: it should be short and must never wait for
// another task of the same session. Delegate calls run on the session's
// delegate queue. (A task that never started completes on the delegate
// queue, or the global queue without one.)
//
// A task completes exactly once: with the response and body, with a
// transport error, or, after cancel(), with NSURLErrorDomain -999. Members
// may be called from any thread.
class FLTURLSessionTask : public std::enable_shared_from_this<FLTURLSessionTask>
{
public:
    enum class State { Created, Running, Completed };

    virtual ~FLTURLSessionTask();

    // The request as the session prepared it: the caller's, with the
    // configuration's headers added.
    const pf::URLRequest &originalRequest() const { return m_originalRequest; }
    // Settable by callers; the session never sets it.
    std::optional<pf::URLRequest> currentRequest() const;
    void setCurrentRequest(std::optional<pf::URLRequest> request);

    // The final response, once its headers arrived.
    std::shared_ptr<const pf::URLResponse> response() const;
    // The transport error, once failed.
    pf::OptError error() const;
    State state() const { return m_state.load(); }
    // False for tasks made with a completion handler: those report only
    // through it (challenges still reach the delegate).
    bool invokesDelegate() const { return m_invokesDelegate; }

    // Free text; callers use it as the task's key.
    std::string taskDescription() const;
    void setTaskDescription(std::string description);

    // Starts the load; a second call, or one after cancel(), does nothing.
    virtual void resume();
    // Stops the load; the task completes with -999 unless it has already
    // completed.
    virtual void cancel();

protected:
    enum class Kind { Data, Upload, Download };
    FLTURLSessionTask(Kind kind, pf::URLRequest request,
                      const std::shared_ptr<FLTURLSession> &session, bool invokesDelegate);

    friend class FLTURLSession;
    friend class FLTURLSessionBridge;

    // How a load ended: the body is only kept on success.
    struct Outcome
    {
        std::shared_ptr<const pf::URLResponse> response;
        pf::OptError error;
        std::optional<pf::Data> body;
        std::string location;
    };
    // Hands the outcome to complete(), once, on the calling thread (the
    // session's); later outcomes are dropped. False when the task had
    // already completed.
    bool finish(Outcome outcome);
    // finish() on the delegate queue (or the global one), for tasks that
    // no platform task runs.
    void finishElsewhere(Outcome outcome);
    // Called once.
    virtual void complete(Outcome outcome) = 0;
    // Response and body chunks on their way, on the delegate queue.
    void didReceiveResponse(const std::shared_ptr<const pf::URLResponse> &response);
    virtual void didReceiveData(const pf::Data &chunk);
    // Hands the task the platform task that carries its load; false when
    // the task was cancelled meanwhile (the caller then cancels that too).
    bool attach(std::shared_ptr<pf::URLSessionTask> platformTask);
    std::shared_ptr<pf::URLSessionTask> platformTask() const;
    std::shared_ptr<FLTURLSession> session() const { return m_session.lock(); }
    Kind kind() const { return m_kind; }

    mutable std::mutex m_mutex;
    std::atomic<bool> m_cancelled {false};

private:
    const Kind m_kind;
    const pf::URLRequest m_originalRequest;
    const std::weak_ptr<FLTURLSession> m_session;
    const bool m_invokesDelegate;
    std::atomic<State> m_state {State::Created};
    std::atomic<bool> m_completing {false};
    std::optional<pf::URLRequest> m_currentRequest;
    std::shared_ptr<pf::URLSessionTask> m_platformTask;
    std::shared_ptr<const pf::URLResponse> m_response;
    pf::OptError m_error;
    std::string m_taskDescription;
};
