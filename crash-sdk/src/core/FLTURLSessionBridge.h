#pragma once

#include "pf/URLSessionDelegate.h"

#include <map>
#include <memory>
#include <mutex>

class FLTURLSession;
class FLTURLSessionTask;

// The platform session's delegate for one FLTURLSession: it turns the
// platform's calls into the kit's, on the session's delegate queue (the
// platform session's delegate queue is the same queue).
//
// Tasks with a completion handler never pass through here except for
// challenges; the others are registered while they run. Holds its session
// weakly: a task whose session is gone still completes, unheard, and its
// servers are refused rather than judged by no one.
class FLTURLSessionBridge final : public pf::URLSessionDelegate
{
public:
    explicit FLTURLSessionBridge(std::weak_ptr<FLTURLSession> session)
        : m_session(std::move(session))
    { }

    void add(const pf::URLSessionTask &platformTask, std::shared_ptr<FLTURLSessionTask> task);

    bool implements(pf::URLSessionDelegateCallback callback) const override;
    pf::URLSessionChallengeAnswer taskDidReceiveChallenge(
        pf::URLSession &session, pf::URLSessionTask &task,
        const std::shared_ptr<pf::URLAuthenticationChallenge> &challenge) override;
    void taskDidComplete(pf::URLSession &session, pf::URLSessionTask &task,
                         const pf::OptError &error) override;
    void dataTaskDidReceiveData(pf::URLSession &session, pf::URLSessionDataTask &task,
                                const pf::Data &data) override;
    void downloadTaskDidFinishDownloading(pf::URLSession &session, pf::URLSessionDownloadTask &task,
                                          const pf::URL &location) override;

private:
    struct Entry
    {
        std::shared_ptr<FLTURLSessionTask> task;
        bool responseAnnounced = false;
    };
    // The entry of a running task; nullptr for one that is not ours.
    Entry *find(const pf::URLSessionTask &platformTask);
    // The delegate hears of the response once, before the first body bytes
    // or the end.
    void announceResponse(Entry &entry, pf::URLSessionTask &platformTask);

    const std::weak_ptr<FLTURLSession> m_session;
    // Touched on the delegate queue, and by add() from any thread.
    std::mutex m_mutex;
    std::map<const pf::URLSessionTask *, Entry> m_tasks;
};
