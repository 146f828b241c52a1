/*
 * Guards one task's shared state with a mutex and atomics, and passes starting and cancelling on
 * to the session that owns it. A resumed task goes from Created to Running once and is handed to
 * the session; a cancel raises a flag that the transfer's callbacks test, then asks the session to
 * stop the work. With the session gone, both complete the task with a cancelled error on another
 * queue. Whichever path arrives first, finish() lets a single outcome through to complete().
 */
#include "Trellis/FLTURLSessionTask.h"

#include "Trellis/FLTURLSession.h"

#include "pf/DispatchQueue.h"
#include "pf/OperationQueue.h"
#include "pf/URLError.h"
#include "pf/URLSessionTask.h"

FLTURLSessionTask::FLTURLSessionTask(Kind kind, pf::URLRequest request,
                                     const std::shared_ptr<FLTURLSession> &session,
                                     bool invokesDelegate)
    : m_kind(kind)
    , m_originalRequest(std::move(request))
    , m_session(session)
    , m_invokesDelegate(invokesDelegate)
{ }

FLTURLSessionTask::~FLTURLSessionTask() = default;

std::optional<pf::URLRequest> FLTURLSessionTask::currentRequest() const
{
    // Returns a copy made under the lock, so a setter on another thread cannot change it while the
    // caller reads it.
    std::lock_guard lock(m_mutex);
    return m_currentRequest;
}

void FLTURLSessionTask::setCurrentRequest(std::optional<pf::URLRequest> request)
{
    std::lock_guard lock(m_mutex);
    m_currentRequest = std::move(request);
}

std::shared_ptr<const pf::URLResponse> FLTURLSessionTask::response() const
{
    std::lock_guard lock(m_mutex);
    return m_response;
}

pf::OptError FLTURLSessionTask::error() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

std::string FLTURLSessionTask::taskDescription() const
{
    std::lock_guard lock(m_mutex);
    return m_taskDescription;
}

void FLTURLSessionTask::setTaskDescription(std::string description)
{
    std::lock_guard lock(m_mutex);
    m_taskDescription = std::move(description);
}

void FLTURLSessionTask::resume()
{
    State expected = State::Created;
    // Of several resume() calls one wins the exchange; the others find Running or Completed and
    // return. A task already cancelled is not started.
    if (m_cancelled.load() || !m_state.compare_exchange_strong(expected, State::Running))
        return;
    if (auto owner = session())
        owner->start(shared_from_this());
    else
        finishElsewhere(
            {nullptr, pf::makeURLError(pf::URLErrorCancelled, m_originalRequest.url()), {}, {}});
}

void FLTURLSessionTask::cancel()
{
    {
        // Paired with attach(): a start under way sees the cancel.
        std::lock_guard lock(m_mutex);
        if (m_cancelled.exchange(true))
            return;
    }
    // The session's thread ends the transfer and completes the task.
    if (auto owner = session())
        owner->cancel(shared_from_this());
    else
        finishElsewhere(
            {nullptr, pf::makeURLError(pf::URLErrorCancelled, m_originalRequest.url()), {}, {}});
}

bool FLTURLSessionTask::finish(Outcome outcome)
{
    // A cancel and a normal end can race: the later caller gets false and its outcome is dropped.
    if (m_completing.exchange(true))
        return false;
    {
        std::lock_guard lock(m_mutex);
        m_error = outcome.error;
        // An outcome without a response keeps the one didReceiveResponse() stored earlier.
        if (outcome.response)
            m_response = outcome.response;
    }
    // Set after the error and response are stored, and with the mutex released, so code run by
    // complete() can use the locking accessors.
    m_state = State::Completed;
    complete(std::move(outcome));
    return true;
}

void FLTURLSessionTask::finishElsewhere(Outcome outcome)
{
    // The captured shared pointer keeps the task alive until the queue runs the work.
    auto work = [self = shared_from_this(), outcome = std::move(outcome)]() mutable {
        self->finish(std::move(outcome));
    };
    // The delegate hears of the end on its own queue, like of any other.
    auto owner = session();
    if (m_invokesDelegate && owner && owner->delegateQueue())
        owner->delegateQueue()->addOperation(std::move(work));
    else
        pf::DispatchQueue::global()->async(std::move(work));
}

bool FLTURLSessionTask::attach(std::shared_ptr<pf::URLSessionTask> platformTask)
{
    // The flag is read under the mutex that cancel() holds to set it: either this returns false,
    // or the later cancel() finds the platform task already stored.
    std::lock_guard lock(m_mutex);
    m_platformTask = std::move(platformTask);
    return !m_cancelled.load();
}

std::shared_ptr<pf::URLSessionTask> FLTURLSessionTask::platformTask() const
{
    std::lock_guard lock(m_mutex);
    return m_platformTask;
}

void FLTURLSessionTask::didReceiveResponse(const std::shared_ptr<const pf::URLResponse> &response)
{
    if (m_cancelled.load())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_response = response;
    }
    auto owner = session();
    auto target = owner ? owner->delegateOf(*this) : nullptr;
    // The response of a download is stored but not announced here; the cast relies on the other
    // kinds being data tasks.
    if (target && m_kind != Kind::Download)
        target->URLSession(*owner, static_cast<FLTURLSessionDataTask &>(*this), response,
                           [](FLTURLSessionResponseDisposition) {});
}

void FLTURLSessionTask::didReceiveData(const pf::Data &)
{ }
