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
    if (auto owner = session())
        owner->taskDidReceiveData(shared_from_this(), chunk);
}

void FLTURLSessionDataTask::complete(Outcome outcome)
{
    if (outcome.body) {
        std::lock_guard lock(m_mutex);
        // Chunks already went through didReceiveData() when the delegate
        // hears of them; the collected body is the same bytes.
        if (m_data.empty())
            m_data = *outcome.body;
    }
    if (auto handler = std::exchange(m_completionHandler, nullptr))
        handler(outcome.error ? std::nullopt : std::optional<pf::Data>(data()), outcome.response,
                outcome.error);
    auto owner = session();
    if (owner)
        owner->taskDidComplete(shared_from_this(), outcome.error);
}
