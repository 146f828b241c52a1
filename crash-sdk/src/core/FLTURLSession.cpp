#include "Trellis/FLTURLSession.h"

#include "FLTURLSessionEngine.h"
#include "Trellis/FLTURLSessionConfiguration.h"

#include "pf/Log.h"
#include "pf/OperationQueue.h"
#include "pf/URLAuthenticationChallenge.h"
#include "pf/URLAuthenticationChallengeSender.h"
#include "pf/URLError.h"
#include "pf/URLProtectionSpace.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>

namespace {

// The first answer to a server-trust challenge, given through the delegate's
// completion or the challenge's sender, whichever comes first.
class ChallengeAnswer final : public pf::URLAuthenticationChallengeSender
{
public:
    void answer(FLTURLSessionAuthChallengeDisposition disposition)
    {
        std::lock_guard lock(m_mutex);
        if (m_disposition)
            return;
        m_disposition = disposition;
        m_answered.notify_all();
    }

    std::optional<FLTURLSessionAuthChallengeDisposition> waitFor(double seconds)
    {
        std::unique_lock lock(m_mutex);
        m_answered.wait_for(lock, std::chrono::duration<double>(seconds),
                            [&] { return m_disposition.has_value(); });
        return m_disposition;
    }

    void useCredential(const std::shared_ptr<pf::URLCredential> &,
                       const pf::URLAuthenticationChallenge &) override
    {
        answer(FLTURLSessionAuthChallengeDisposition::UseCredential);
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
    std::optional<FLTURLSessionAuthChallengeDisposition> m_disposition;
};

} // namespace

std::shared_ptr<FLTURLSession>
FLTURLSession::session(const std::shared_ptr<FLTURLSessionConfiguration> &configuration,
                       std::shared_ptr<FLTURLSessionDelegate> delegate,
                       std::shared_ptr<pf::OperationQueue> delegateQueue)
{
    if (!configuration)
        return nullptr;
    if (delegate && !delegateQueue)
        delegateQueue = newDefaultDelegateQueue();
    auto engine = FLTURLSessionEngine::create();
    if (!engine)
        return nullptr;
    std::shared_ptr<FLTURLSession> session(
        new FLTURLSession(configuration->copy(), std::move(delegate), std::move(delegateQueue)));
    session->m_engine = std::move(engine);
    return session;
}

std::shared_ptr<pf::OperationQueue> FLTURLSession::newDefaultDelegateQueue()
{
    auto queue = std::make_shared<pf::OperationQueue>();
    static const int classTag = 0;
    char name[64];
    std::snprintf(name, sizeof name, "FLTURLSession %p", static_cast<const void *>(&classTag));
    queue->setName(name);
    queue->setMaxConcurrentOperationCount(1);
    return queue;
}

FLTURLSession::FLTURLSession(std::shared_ptr<FLTURLSessionConfiguration> configuration,
                             std::shared_ptr<FLTURLSessionDelegate> delegate,
                             std::shared_ptr<pf::OperationQueue> delegateQueue)
    : m_configuration(std::move(configuration))
    , m_delegateQueue(std::move(delegateQueue))
    , m_delegate(std::move(delegate))
{ }

FLTURLSession::~FLTURLSession()
{
    // Transfers still running end on the engine's thread; it stops after.
    if (m_engine)
        m_engine->shutdownWhenIdle();
}

std::shared_ptr<FLTURLSessionDelegate> FLTURLSession::delegate() const
{
    std::lock_guard lock(m_mutex);
    return m_delegate;
}

std::string FLTURLSession::sessionDescription() const
{
    std::lock_guard lock(m_mutex);
    return m_description;
}

void FLTURLSession::setSessionDescription(std::string description)
{
    std::lock_guard lock(m_mutex);
    m_description = std::move(description);
}

pf::URLRequest FLTURLSession::prepareRequest(const pf::URLRequest &request) const
{
    pf::URLRequest prepared = request;
    for (const auto &[name, value] : m_configuration->HTTPAdditionalHeaders())
        prepared.addValue(value, name);
    return prepared;
}

void FLTURLSession::track(const std::shared_ptr<FLTURLSessionTask> &task)
{
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(task);
}

void FLTURLSession::untrack(const FLTURLSessionTask &task)
{
    std::shared_ptr<FLTURLSessionDelegate> released;
    std::lock_guard lock(m_mutex);
    std::erase_if(m_tasks, [&](const auto &tracked) { return tracked.get() == &task; });
    if (m_tasks.empty())
        released = std::move(m_trustDelegate);
}

std::shared_ptr<FLTURLSessionDataTask>
FLTURLSession::dataTask(const pf::URLRequest &request,
                        FLTURLSessionDataTask::CompletionHandler completionHandler)
{
    std::shared_ptr<FLTURLSessionDataTask> task(
        new FLTURLSessionDataTask(FLTURLSessionTask::Kind::Data, prepareRequest(request),
                                  shared_from_this(), std::move(completionHandler)));
    track(task);
    return task;
}

std::shared_ptr<FLTURLSessionUploadTask>
FLTURLSession::uploadTask(const pf::URLRequest &request, const std::string &file,
                          FLTURLSessionDataTask::CompletionHandler completionHandler)
{
    pf::URLRequest prepared = prepareRequest(request);
    prepared.setHTTPBody(std::nullopt);
    prepared.setHTTPBodyStream(nullptr);
    std::shared_ptr<FLTURLSessionUploadTask> task(new FLTURLSessionUploadTask(
        std::move(prepared), shared_from_this(), file, std::move(completionHandler)));
    track(task);
    return task;
}

std::shared_ptr<FLTURLSessionDownloadTask>
FLTURLSession::downloadTask(const pf::URLRequest &request,
                            FLTURLSessionDownloadTask::CompletionHandler completionHandler)
{
    std::shared_ptr<FLTURLSessionDownloadTask> task(new FLTURLSessionDownloadTask(
        prepareRequest(request), shared_from_this(), std::move(completionHandler)));
    track(task);
    return task;
}

std::shared_ptr<FLTURLSessionDownloadTask> FLTURLSession::downloadTask(const pf::URL &url)
{
    return downloadTask(pf::URLRequest(url));
}

void FLTURLSession::getTasks(TasksHandler handler)
{
    std::vector<std::shared_ptr<FLTURLSessionDataTask>> dataTasks;
    std::vector<std::shared_ptr<FLTURLSessionUploadTask>> uploadTasks;
    std::vector<std::shared_ptr<FLTURLSessionDownloadTask>> downloadTasks;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &task : m_tasks) {
            if (task->state() == FLTURLSessionTask::State::Completed)
                continue;
            switch (task->kind()) {
            case FLTURLSessionTask::Kind::Data:
                dataTasks.push_back(std::static_pointer_cast<FLTURLSessionDataTask>(task));
                break;
            case FLTURLSessionTask::Kind::Upload:
                uploadTasks.push_back(std::static_pointer_cast<FLTURLSessionUploadTask>(task));
                break;
            case FLTURLSessionTask::Kind::Download:
                downloadTasks.push_back(std::static_pointer_cast<FLTURLSessionDownloadTask>(task));
                break;
            }
        }
    }
    auto work = [handler = std::move(handler), dataTasks, uploadTasks, downloadTasks] {
        if (handler)
            handler(dataTasks, uploadTasks, downloadTasks);
    };
    if (m_delegateQueue)
        m_delegateQueue->addOperation(std::move(work));
    else
        work();
}

void FLTURLSession::finishTasksAndInvalidate()
{
    {
        std::lock_guard lock(m_mutex);
        m_invalidated = true;
        // Tasks still running keep asking the delegate about servers: a
        // session that pins its roots must not fall back to the system's.
        if (!m_tasks.empty())
            m_trustDelegate = m_delegate;
        m_delegate.reset();
    }
    m_engine->shutdownWhenIdle();
}

void FLTURLSession::invalidateAndCancel()
{
    std::vector<std::shared_ptr<FLTURLSessionTask>> tasks;
    {
        std::lock_guard lock(m_mutex);
        m_invalidated = true;
        tasks = m_tasks;
    }
    for (const auto &task : tasks)
        task->cancel();
    {
        std::lock_guard lock(m_mutex);
        m_delegate.reset();
        m_trustDelegate.reset();
    }
    m_engine->shutdownWhenIdle();
}

bool FLTURLSession::isInvalidated() const
{
    std::lock_guard lock(m_mutex);
    return m_invalidated;
}

bool FLTURLSession::shouldInvokeDelegate(const FLTURLSessionTask &task) const
{
    return task.invokesDelegate() && delegate() != nullptr;
}

void FLTURLSession::runOnDelegateQueue(std::function<void(FLTURLSessionDelegate &)> work)
{
    auto target = delegate();
    if (!target || !m_delegateQueue)
        return;
    m_delegateQueue->addOperation(
        [self = shared_from_this(), target, work = std::move(work)] { work(*target); });
}

void FLTURLSession::start(const std::shared_ptr<FLTURLSessionTask> &task)
{
    if (isInvalidated()) {
        // A session that was let go starts nothing new.
        task->finishElsewhere(
            {nullptr,
             pf::makeURLError(pf::URLErrorCancelled, task->originalRequest().url()),
             {},
             {}});
        return;
    }
    m_engine->start(task, shared_from_this());
}

void FLTURLSession::cancel(const std::shared_ptr<FLTURLSessionTask> &task)
{
    m_engine->cancel(task);
}

void FLTURLSession::taskDidReceiveResponse(const std::shared_ptr<FLTURLSessionTask> &task,
                                           const std::shared_ptr<const pf::URLResponse> &response)
{
    if (!shouldInvokeDelegate(*task) || task->kind() == FLTURLSessionTask::Kind::Download)
        return;
    runOnDelegateQueue([task, response](FLTURLSessionDelegate &target) {
        auto &dataTask = static_cast<FLTURLSessionDataTask &>(*task);
        if (auto owner = task->session())
            target.URLSession(*owner, dataTask, response, [](FLTURLSessionResponseDisposition) {});
    });
}

void FLTURLSession::taskDidReceiveData(const std::shared_ptr<FLTURLSessionTask> &task,
                                       const pf::Data &data)
{
    if (!shouldInvokeDelegate(*task))
        return;
    runOnDelegateQueue([task, data](FLTURLSessionDelegate &target) {
        if (auto owner = task->session())
            target.URLSession(*owner, static_cast<FLTURLSessionDataTask &>(*task), data);
    });
}

void FLTURLSession::downloadTaskDidFinishDownloading(
    const std::shared_ptr<FLTURLSessionDownloadTask> &task, const std::string &location)
{
    if (!shouldInvokeDelegate(*task)) {
        task->cleanup();
        return;
    }
    runOnDelegateQueue([task, location](FLTURLSessionDelegate &target) {
        if (auto owner = task->session())
            target.URLSession(*owner, *task, location);
        task->cleanup();
    });
}

void FLTURLSession::taskDidComplete(const std::shared_ptr<FLTURLSessionTask> &task,
                                    const pf::OptError &error)
{
    if (!shouldInvokeDelegate(*task)) {
        untrack(*task);
        return;
    }
    runOnDelegateQueue([task, error](FLTURLSessionDelegate &target) {
        if (auto owner = task->session()) {
            target.URLSession(*owner, *task, error);
            owner->untrack(*task);
        }
    });
}

FLTURLSessionAuthChallengeDisposition
FLTURLSession::decideServerTrust(const std::shared_ptr<pf::ServerTrust> &trust,
                                 const std::string &host, int port, double timeout)
{
    std::shared_ptr<FLTURLSessionDelegate> target;
    {
        std::lock_guard lock(m_mutex);
        target = m_delegate ? m_delegate : m_trustDelegate;
    }
    if (!target || !m_delegateQueue)
        return FLTURLSessionAuthChallengeDisposition::PerformDefaultHandling;
    auto answer = std::make_shared<ChallengeAnswer>();
    auto challenge = std::make_shared<pf::URLAuthenticationChallenge>(
        pf::URLProtectionSpace(host, port, "https", std::nullopt,
                               pf::kURLAuthenticationMethodServerTrust, trust),
        nullptr, 0, nullptr, answer);
    m_delegateQueue->addOperation([self = shared_from_this(), target, challenge, answer] {
        target->URLSession(
            *self, challenge,
            [answer](FLTURLSessionAuthChallengeDisposition disposition,
                     const std::shared_ptr<pf::URLCredential> &) { answer->answer(disposition); });
    });
    if (auto disposition = answer->waitFor(timeout))
        return *disposition;
    pf::log::warning("Faultline", "No answer to the server-trust challenge for %s within %.0f s",
                     host.c_str(), timeout);
    return FLTURLSessionAuthChallengeDisposition::RejectProtectionSpace;
}
