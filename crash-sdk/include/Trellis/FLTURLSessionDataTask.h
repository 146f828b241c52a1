#pragma once

#include "Trellis/FLTURLSessionTask.h"

// A task that collects the response body in memory.
class FLTURLSessionDataTask : public FLTURLSessionTask
{
public:
    // Data (nullopt on failure), response, error: called once, on the task's
    // queue.
    using CompletionHandler
        = std::function<void(const std::optional<pf::Data> &data,
                             const std::shared_ptr<const pf::URLResponse> &, const pf::OptError &)>;

    // The body received so far.
    pf::Data data() const;

protected:
    FLTURLSessionDataTask(Kind kind, pf::URLRequest request,
                          const std::shared_ptr<FLTURLSession> &session, CompletionHandler handler);

private:
    friend class FLTURLSession;
    void complete(Outcome outcome) override;
    void didReceiveData(const pf::Data &chunk) override;

    CompletionHandler m_completionHandler;
    pf::Data m_data;
};
