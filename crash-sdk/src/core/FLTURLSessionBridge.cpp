/*
 * Passes the platform session's events on to the kit's tasks and their delegate. add() registers a
 * task under its platform task's address; data, download and completion callbacks look it up
 * there, and completion removes it. Challenges do not use that map: they go through the session to
 * its trust delegate, and the calling thread waits for the answer. ChallengeAnswer joins the two
 * ways of answering, completion or sender, into one result.
 */
#include "FLTURLSessionBridge.h"

#include "Trellis/FLTURLSession.h"

#include "pf/FileURL.h"
#include "pf/Log.h"
#include "pf/URLAuthenticationChallenge.h"
#include "pf/URLAuthenticationChallengeSender.h"
#include "pf/URLCredential.h"
#include "pf/URLProtectionSpace.h"
#include "pf/URLSessionDataTask.h"
#include "pf/URLSessionDownloadTask.h"

#include <chrono>
#include <condition_variable>

namespace {

// The first answer to a server-trust challenge, given through the delegate's
// completion or the challenge's sender, whichever comes first.
class ChallengeAnswer final : public pf::URLAuthenticationChallengeSender
{
public:
    // Records the first answer and wakes the waiting thread; later ones return without effect. A
    // delegate that calls both the completion and the sender is therefore judged by whichever call
    // came first.
    void answer(FLTURLSessionAuthChallengeDisposition disposition,
                std::shared_ptr<pf::URLCredential> credential = nullptr)
    {
        std::lock_guard lock(m_mutex);
        if (m_disposition)
            return;
        m_disposition = disposition;
        m_credential = std::move(credential);
        m_answered.notify_all();
    }

    // Blocks until an answer is there or the time is up, and returns nullopt in the latter case.
    // The predicate covers spurious wake-ups and an answer given before the wait began: a delegate
    // that answers inside its own call causes no wait at all.
    std::optional<pf::URLSessionChallengeAnswer> waitFor(double seconds)
    {
        std::unique_lock lock(m_mutex);
        m_answered.wait_for(lock, std::chrono::duration<double>(seconds),
                            [&] { return m_disposition.has_value(); });
        if (!m_disposition)
            return std::nullopt;
        // The cast needs the kit's and the platform's disposition enums to use the same values; a
        // change to one must be made in both.
        return pf::URLSessionChallengeAnswer {
            static_cast<pf::URLSessionAuthChallengeDisposition>(*m_disposition), m_credential};
    }

    void useCredential(const std::shared_ptr<pf::URLCredential> &credential,
                       const pf::URLAuthenticationChallenge &) override
    {
        answer(FLTURLSessionAuthChallengeDisposition::UseCredential, credential);
    }
    void continueWithoutCredential(const pf::URLAuthenticationChallenge &) override
    {
        answer(FLTURLSessionAuthChallengeDisposition::PerformDefaultHandling);
    }
    void cancel(const pf::URLAuthenticationChallenge &) override
    {
        answer(FLTURLSessionAuthChallengeDisposition::CancelAuthenticationChallenge);
    }
    void performDefaultHandling(const pf::URLAuthenticationChallenge &) override
    {
        answer(FLTURLSessionAuthChallengeDisposition::PerformDefaultHandling);
    }
    void rejectProtectionSpaceAndContinue(const pf::URLAuthenticationChallenge &) override
    {
        answer(FLTURLSessionAuthChallengeDisposition::RejectProtectionSpace);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_answered;
    // Empty until answered, so it serves both as the answer and as the sign that there is one.
    std::optional<FLTURLSessionAuthChallengeDisposition> m_disposition;
    std::shared_ptr<pf::URLCredential> m_credential;
};

// The time a challenge may stay unanswered: the request's own time-out, or the default when there
// is no current request or its value is zero or negative.
double timeoutOf(const pf::URLSessionTask &task)
{
    const auto request = task.currentRequest();
    const double timeout = request ? request->timeoutInterval() : 0;
    return timeout > 0 ? timeout : pf::URLRequest::kDefaultTimeoutInterval;
}

} // namespace

void FLTURLSessionBridge::add(const pf::URLSessionTask &platformTask,
                              std::shared_ptr<FLTURLSessionTask> task)
{
    std::lock_guard lock(m_mutex);
    // The key is the platform task's address, so the entry must go when that task ends;
    // taskDidComplete() sees to it. Adding the same address again replaces the entry and resets
    // responseAnnounced.
    m_tasks[&platformTask] = Entry {std::move(task), false};
}

// The lock covers the lookup only, not the use of the returned pointer. Adding or erasing other
// entries leaves a std::map element in place, so the pointer holds until taskDidComplete() erases
// this very entry.
FLTURLSessionBridge::Entry *FLTURLSessionBridge::find(const pf::URLSessionTask &platformTask)
{
    std::lock_guard lock(m_mutex);
    auto it = m_tasks.find(&platformTask);
    return it == m_tasks.end() ? nullptr : &it->second;
}

bool FLTURLSessionBridge::implements(pf::URLSessionDelegateCallback callback) const
{
    // Only challenges are asked; the response is announced without a
    // round trip that would hold the transfer.
    return callback == pf::URLSessionDelegateCallback::TaskDidReceiveChallenge;
}

pf::URLSessionChallengeAnswer FLTURLSessionBridge::taskDidReceiveChallenge(
    pf::URLSession &, pf::URLSessionTask &task,
    const std::shared_ptr<pf::URLAuthenticationChallenge> &challenge)
{
    // The delegate judges the server's trust only. A login the server asks
    // for (401 with a challenge) is handled as without a credential: the
    // task completes with the 401 as its response, which the kits classify
    // as a refusal; a pinning delegate would have cancelled it instead.
    if (challenge->protectionSpace().authenticationMethod()
        != pf::kURLAuthenticationMethodServerTrust)
        return {pf::URLSessionAuthChallengeDisposition::PerformDefaultHandling, nullptr};
    auto session = m_session.lock();
    // Nobody is left to judge the server: refuse it.
    if (!session)
        return {pf::URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge, nullptr};
    // This strong reference keeps the delegate alive through the call below, even if the session
    // is invalidated meanwhile.
    auto target = session->trustDelegate();
    if (!target)
        return {pf::URLSessionAuthChallengeDisposition::PerformDefaultHandling, nullptr};
    // Shared by this call, the completion lambda and, as sender, the new challenge. An answer that
    // comes after the time-out thus still reaches a live object, though nobody reads it any more.
    auto answer = std::make_shared<ChallengeAnswer>();
    // A copy of the platform's challenge with our own sender in place, so that a delegate
    // answering through the sender reaches the same ChallengeAnswer as one using the completion.
    auto asked = std::make_shared<pf::URLAuthenticationChallenge>(
        challenge->protectionSpace(), challenge->proposedCredential(),
        challenge->previousFailureCount(), challenge->failureResponse(), answer);
    target->URLSession(*session, asked,
                       [answer](FLTURLSessionAuthChallengeDisposition disposition,
                                const std::shared_ptr<pf::URLCredential> &credential) {
                           answer->answer(disposition, credential);
                       });
    const double timeout = timeoutOf(task);
    if (auto given = answer->waitFor(timeout))
        return *given;
    pf::log::warning("Faultline", "No answer to the server-trust challenge for %s within %.0f s",
                     challenge->protectionSpace().host().c_str(), timeout);
    // Silence is not consent: an unanswered challenge is rejected and not passed to default
    // handling, which could accept a server the delegate meant to refuse.
    return {pf::URLSessionAuthChallengeDisposition::RejectProtectionSpace, nullptr};
}

void FLTURLSessionBridge::announceResponse(Entry &entry, pf::URLSessionTask &platformTask)
{
    if (entry.responseAnnounced)
        return;
    // Set even when the platform has no response yet, so there is one attempt per task. The flag
    // belongs to the entry, which taskDidComplete() takes along when it moves the entry out.
    entry.responseAnnounced = true;
    auto response = platformTask.response();
    if (response)
        entry.task->didReceiveResponse(response);
}

void FLTURLSessionBridge::dataTaskDidReceiveData(pf::URLSession &, pf::URLSessionDataTask &task,
                                                 const pf::Data &data)
{
    Entry *entry = find(task);
    if (!entry)
        return;
    // The response goes first, so the task knows of it before any of its bytes. On later chunks
    // this does nothing.
    announceResponse(*entry, task);
    entry->task->didReceiveData(data);
}

void FLTURLSessionBridge::downloadTaskDidFinishDownloading(pf::URLSession &,
                                                           pf::URLSessionDownloadTask &task,
                                                           const pf::URL &location)
{
    Entry *entry = find(task);
    if (!entry)
        return;
    auto download = std::static_pointer_cast<FLTURLSessionDownloadTask>(entry->task);
    const std::string path = pf::filePathOfURL(location).value_or("");
    // Stored before the delegate is called, so targetURL() already gives the path during that
    // call. The file is deleted when the task completes, so the delegate has to move or read it
    // before then.
    download->setTargetURL(path);
    auto session = m_session.lock();
    auto target = session ? session->delegateOf(*download) : nullptr;
    if (target && !path.empty())
        target->URLSession(*session, *download, path);
}

void FLTURLSessionBridge::taskDidComplete(pf::URLSession &, pf::URLSessionTask &task,
                                          const pf::OptError &error)
{
    // The entry is moved out under the lock and used after it is released. Finishing the task can
    // run delegate code, and if that starts another task, add() takes the same mutex.
    Entry entry;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_tasks.find(&task);
        if (it == m_tasks.end())
            return;
        entry = std::move(it->second);
        m_tasks.erase(it);
    }
    // Covers a reply without body bytes, such as a 204, for which no data callback announced the
    // response. After an error nothing is announced here.
    if (!error)
        announceResponse(entry, task);
    // No body and no location are passed: the bytes were collected by didReceiveData(), and the
    // file's path was set when the download finished.
    entry.task->finish({task.response(), error, std::nullopt, {}});
}
