/*
 * Creates data, upload and download tasks and runs them on a platform session made along with this
 * one. A new task gets the configuration's headers and is tracked in m_tasks; its platform task is
 * made when start() is called. Results return by one of two routes: through the bridge for tasks
 * that report to the delegate, or through a lambda given to the platform for tasks with a
 * completion handler. taskDidComplete() then informs the delegate and drops the task from m_tasks.
 * m_mutex guards the task list, the delegates, the description and the invalidated flag, and is
 * released before a delegate, a handler or the platform session is called.
 */
#include "Trellis/FLTURLSession.h"

#include "FLTURLSessionBridge.h"
#include "Trellis/FLTURLSessionConfiguration.h"

#include "pf/FileURL.h"
#include "pf/OperationQueue.h"
#include "pf/URLError.h"
#include "pf/URLSession.h"
#include "pf/URLSessionConfiguration.h"
#include "pf/URLSessionDataTask.h"
#include "pf/URLSessionDownloadTask.h"
#include "pf/URLSessionUploadTask.h"

#include <algorithm>
#include <cstdio>

// Builds the session in two steps, because the bridge needs a weak pointer to a session that
// already exists. The session owns the bridge and the bridge refers back weakly, so the two do not
// keep each other alive. The session holds its own copy of the configuration. Without a
// configuration the result is null.
std::shared_ptr<FLTURLSession>
FLTURLSession::session(const std::shared_ptr<FLTURLSessionConfiguration> &configuration,
                       std::shared_ptr<FLTURLSessionDelegate> delegate,
                       std::shared_ptr<pf::OperationQueue> delegateQueue)
{
    if (!configuration)
        return nullptr;
    // A queue is made only when there is a delegate to call on it. With neither, m_delegateQueue
    // stays null and getTasks() runs its handler on the calling thread.
    if (delegate && !delegateQueue)
        delegateQueue = newDefaultDelegateQueue();
    std::shared_ptr<FLTURLSession> session(
        new FLTURLSession(configuration->copy(), std::move(delegate), std::move(delegateQueue)));
    // The kit adds its headers itself (appending to the request's own), so
    // the platform session adds none.
    auto platformConfiguration = pf::URLSessionConfiguration::defaultSessionConfiguration();
    platformConfiguration->setTimeoutIntervalForRequest(configuration->timeoutIntervalForRequest());
    platformConfiguration->setTimeoutIntervalForResource(
        configuration->timeoutIntervalForResource());
    // The kit's servers answer with settings, a status or a short verdict:
    // a reply past this is no answer of theirs, and is not held or stored.
    platformConfiguration->setMaximumResponseLength(FLTURLSession::kMaximumResponseLength);
    session->m_bridge = std::make_shared<FLTURLSessionBridge>(session);
    session->m_platformSession = pf::URLSession::create(platformConfiguration, session->m_bridge,
                                                        session->m_delegateQueue);
    return session;
}

std::shared_ptr<pf::OperationQueue> FLTURLSession::newDefaultDelegateQueue()
{
    auto queue = std::make_shared<pf::OperationQueue>();
    // The tag is static, so its address, and with it the queue name, is the same for every default
    // queue in the process.
    static const int classTag = 0;
    char name[64];
    std::snprintf(name, sizeof name, "FLTURLSession %p", static_cast<const void *>(&classTag));
    queue->setName(name);
    // One operation at a time: delegate calls on this queue do not overlap and keep their order.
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

// Transfers still running keep the platform session until they end.
FLTURLSession::~FLTURLSession() = default;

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
    // The headers go onto a copy, so the caller's request stays as it was and can be used for
    // another task without collecting them twice.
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
    // Declared before the lock, so it is destroyed after the lock is released. If this was the
    // last reference, the delegate's destructor runs without m_mutex held and may call back into
    // the session.
    std::shared_ptr<FLTURLSessionDelegate> released;
    std::lock_guard lock(m_mutex);
    std::erase_if(m_tasks, [&](const auto &tracked) { return tracked.get() == &task; });
    // The last task is gone, so no server is left to judge. Before an invalidation m_trustDelegate
    // is null and this changes nothing.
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
    // The file is the body, so any body or stream the request carried is dropped. This is done on
    // the prepared copy, not on the caller's request.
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

// Takes a snapshot of the unfinished tasks, sorted by kind, and hands it over on the delegate
// queue, or directly when there is none. A task may finish between the snapshot and the handler's
// call, so the handler can still meet a completed one.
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
                // The static casts here rely on each kind being given to the matching class, as
                // dataTask(), uploadTask() and downloadTask() do.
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
    // The lists are captured by value because the operation may run after this function has
    // returned. The handler runs outside the lock, so it may use the session.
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
        // From here on delegate() returns null, so tasks that end later are not reported;
        // trustDelegate() still finds the kept pointer until untrack() removes the last task.
        m_delegate.reset();
    }
    m_platformSession->finishTasksAndInvalidate();
}

void FLTURLSession::invalidateAndCancel()
{
    // Cancels from a copy of the list, without the lock. A cancel may complete a task at once, and
    // that path ends in untrack(), which takes m_mutex and erases from m_tasks: under the lock it
    // would deadlock, and on the live list it would break the loop.
    std::vector<std::shared_ptr<FLTURLSessionTask>> tasks;
    {
        std::lock_guard lock(m_mutex);
        m_invalidated = true;
        tasks = m_tasks;
    }
    for (const auto &task : tasks)
        task->cancel();
    {
        // Unlike finishTasksAndInvalidate(), this keeps no delegate for trust decisions. Both
        // pointers go only after the cancels have been issued.
        std::lock_guard lock(m_mutex);
        m_delegate.reset();
        m_trustDelegate.reset();
    }
    m_platformSession->invalidateAndCancel();
}

bool FLTURLSession::isInvalidated() const
{
    std::lock_guard lock(m_mutex);
    return m_invalidated;
}

// Returns null for a task with a completion handler, which is how taskDidComplete() and the data
// and download callbacks skip the delegate for it. It is also null once the session has been
// invalidated.
std::shared_ptr<FLTURLSessionDelegate>
FLTURLSession::delegateOf(const FLTURLSessionTask &task) const
{
    if (!task.invokesDelegate())
        return nullptr;
    return delegate();
}

std::shared_ptr<FLTURLSessionDelegate> FLTURLSession::trustDelegate() const
{
    std::lock_guard lock(m_mutex);
    // m_trustDelegate is a fallback that counts only after finishTasksAndInvalidate() has cleared
    // m_delegate. Unlike delegateOf(), this does not look at the task, so challenges for handler
    // tasks reach the delegate too.
    return m_delegate ? m_delegate : m_trustDelegate;
}

// Makes the platform task without resuming it. Tasks that report to the delegate are made without
// a handler and registered with the bridge, which passes their events on. The others get a lambda
// that holds the task and finishes it with the platform's result. Null means that nothing could be
// made, and start() then ends the task.
std::shared_ptr<pf::URLSessionTask>
FLTURLSession::makePlatformTask(const std::shared_ptr<FLTURLSessionTask> &task)
{
    const pf::URLRequest &request = task->originalRequest();
    auto &platform = *m_platformSession;
    if (task->invokesDelegate()) {
        std::shared_ptr<pf::URLSessionTask> made;
        switch (task->kind()) {
        case FLTURLSessionTask::Kind::Data:
            made = platform.dataTask(request);
            break;
        case FLTURLSessionTask::Kind::Upload:
            made = platform.uploadTask(
                request,
                pf::fileURLWithPath(static_cast<FLTURLSessionUploadTask &>(*task).bodyFile()));
            break;
        case FLTURLSessionTask::Kind::Download:
            made = platform.downloadTask(request);
            break;
        }
        // Registered before start() resumes it: the bridge ignores a platform task it does not
        // know, so a later entry could miss the first data or even the end.
        if (made)
            m_bridge->add(*made, task);
        return made;
    }
    auto onData = [task](std::optional<pf::Data> data,
                         const std::shared_ptr<const pf::URLResponse> &response,
                         const pf::OptError &error) {
        task->finish({response, error, std::move(data), {}});
    };
    switch (task->kind()) {
    case FLTURLSessionTask::Kind::Data:
        return platform.dataTask(request, onData);
    case FLTURLSessionTask::Kind::Upload:
        return platform.uploadTask(
            request, pf::fileURLWithPath(static_cast<FLTURLSessionUploadTask &>(*task).bodyFile()),
            onData);
    case FLTURLSessionTask::Kind::Download:
        return platform.downloadTask(
            request,
            [task](const std::optional<pf::URL> &location,
                   const std::shared_ptr<const pf::URLResponse> &response,
                   const pf::OptError &error) {
                // A location that is missing or is no file path gives an empty outcome location,
                // which the task's handler receives as nullopt. A real path is also stored in the
                // task, because cleanup() deletes the file by that stored path.
                const auto path = location ? pf::filePathOfURL(*location) : std::nullopt;
                if (path)
                    static_cast<FLTURLSessionDownloadTask &>(*task).setTargetURL(*path);
                task->finish({response, error, std::nullopt, path.value_or("")});
            });
    }
    return nullptr;
}

void FLTURLSession::start(const std::shared_ptr<FLTURLSessionTask> &task)
{
    // A session that was let go starts nothing new.
    auto platformTask = isInvalidated() ? nullptr : makePlatformTask(task);
    // No platform task will report an end here, so the task is finished directly, with a cancelled
    // error. Without this its handler or delegate would wait forever and it would stay in m_tasks.
    if (!platformTask) {
        task->finishElsewhere(
            {nullptr,
             pf::makeURLError(pf::URLErrorCancelled, task->originalRequest().url()),
             {},
             {}});
        return;
    }
    if (!task->attach(platformTask))
        platformTask->cancel();
    platformTask->resume();
}

void FLTURLSession::cancel(const std::shared_ptr<FLTURLSessionTask> &task)
{
    // Once a platform task is attached, only that one is cancelled. The kit's task then ends when
    // the platform reports the completion, by the same route as any other result.
    if (auto platformTask = task->platformTask()) {
        platformTask->cancel();
        return;
    }
    // Not started (or starting: then the start cancels the platform task).
    task->finishElsewhere(
        {nullptr, pf::makeURLError(pf::URLErrorCancelled, task->originalRequest().url()), {}, {}});
}

void FLTURLSession::taskDidComplete(const std::shared_ptr<FLTURLSessionTask> &task,
                                    const pf::OptError &error)
{
    // The delegate is told before untrack(), which may drop the session's reference to the task
    // and the delegate kept for trust decisions. For a task with a handler delegateOf() is null,
    // and only the untracking remains.
    if (auto target = delegateOf(*task))
        target->URLSession(*this, *task, error);
    untrack(*task);
}
