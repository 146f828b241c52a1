/*
 * Collects a data task's body and delivers the result. Without a handler, chunks are appended to
 * m_data and passed to the delegate; with one, the whole body arrives in complete(). Either way
 * complete() ends by reporting to the session.
 */
#include "Trellis/FLTURLSessionDataTask.h"

#include "Trellis/FLTURLSession.h"

FLTURLSessionDataTask::FLTURLSessionDataTask(Kind kind, pf::URLRequest request,
                                             const std::shared_ptr<FLTURLSession> &session,
                                             CompletionHandler handler)
    : FLTURLSessionTask(kind, std::move(request), session, !handler)
    , m_completionHandler(std::move(handler))
{ }

pf::Data FLTURLSessionDataTask::data() const
{
    std::lock_guard lock(m_mutex);
    return m_data;
}

void FLTURLSessionDataTask::didReceiveData(const pf::Data &chunk)
{
    if (m_cancelled.load())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_data.insert(m_data.end(), chunk.begin(), chunk.end());
    }
    auto owner = session();
    // Called after the lock is released, so the delegate may call data() here.
    if (auto target = owner ? owner->delegateOf(*this) : nullptr)
        target->URLSession(*owner, *this, chunk);
}

void FLTURLSessionDataTask::complete(Outcome outcome)
{
    // A body comes along only for tasks with a handler; the delegate's
    // tasks collected theirs through didReceiveData().
    std::optional<pf::Data> body;
    if (!outcome.error)
        body = outcome.body ? std::move(outcome.body) : std::optional<pf::Data>(data());
    // The exchange empties the member, so the handler runs at most once and its captures are freed
    // after the call.
    if (auto handler = std::exchange(m_completionHandler, nullptr))
        handler(body, outcome.response, outcome.error);
    // A moved-from optional still counts as set, so outcome.body tells here whether the body came
    // with the outcome.
    if (body && outcome.body) {
        std::lock_guard lock(m_mutex);
        m_data = std::move(*body);
    }
    auto owner = session();
    if (owner)
        owner->taskDidComplete(shared_from_this(), outcome.error);
}
