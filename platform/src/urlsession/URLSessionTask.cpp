/*
 * Keeps the public side of a session's tasks: state, counters, request, response and the
 * process-wide transition hooks. Callers on other threads change the state under the task's mutex,
 * then post work to the session thread, where a SessionTaskLoader does the transfer. The loader is
 * made lazily, by the first start or by a cancel that comes before one. Its order matters: the
 * state is written before the work is posted, so the posted work sees it. Hooks run last, with no
 * lock held.
 */
#include "pf/URLSessionTask.h"

#include "../urlloading/CurlMultiEngine.h"
#include "SessionTaskLoader.h"
#include "URLSessionImpl.h"
#include "URLSessionTaskImpl.h"
#include "pf/Strings.h"
#include "pf/URLSessionDataTask.h"
#include "pf/URLSessionDownloadTask.h"
#include "pf/URLSessionUploadTask.h"

namespace pf {

namespace {

// One set of hooks for the whole process, not per task or per session. The mutex covers both,
// since they may be replaced while tasks are being resumed elsewhere.
struct Hooks
{
    std::mutex mutex;
    URLSessionTask::TransitionHook resume;
    URLSessionTask::TransitionHook suspend;
};

Hooks &hooks()
{
    static Hooks instance;
    return instance;
}

// Returns a copy, so the caller runs the hook after the lock is released. Calling it under the
// lock would deadlock a hook that itself sets a hook.
URLSessionTask::TransitionHook hook(URLSessionTask::TransitionHook Hooks::*which)
{
    std::lock_guard lock(hooks().mutex);
    return hooks().*which;
}

const char *kindName(URLSessionTaskKind kind)
{
    switch (kind) {
    case URLSessionTaskKind::Data:
        return "URLSessionDataTask";
    case URLSessionTaskKind::Upload:
        return "URLSessionUploadTask";
    case URLSessionTaskKind::Download:
        return "URLSessionDownloadTask";
    }
    // Reached only by a value outside the enumerators. With no default case, a compiler can still
    // warn when a new kind is not handled above.
    return "URLSessionTask";
}

// The task's loader, made when the task has none yet; on the session thread.
std::shared_ptr<SessionTaskLoader> loaderOf(const std::shared_ptr<URLSession> &session,
                                            const std::shared_ptr<URLSessionTask> &task)
{
    // Held across both the check and the creation, so two callers can't make two loaders for one
    // task. The loader's constructor therefore runs with this non-recursive mutex held and must
    // not call anything that locks it, such as state().
    std::lock_guard lock(task->impl().mutex);
    if (!task->impl().loader)
        task->impl().loader = std::make_shared<SessionTaskLoader>(session, task);
    return task->impl().loader;
}

// Runs `work` with the task's loader on the session thread, making the
// loader first when the task has none yet.
void withLoader(URLSessionTask &task,
                std::function<void(const std::shared_ptr<SessionTaskLoader> &)> work)
{
    // The task holds its session weakly. Once the session is gone nothing is posted, though the
    // caller has already changed the task's state.
    auto session = task.impl().session.lock();
    if (!session)
        return;
    // The captures keep both session and task alive until the work has run, even if the caller
    // drops its last reference at once.
    session->impl().perform([session, self = task.shared_from_this(), work = std::move(work)] {
        work(loaderOf(session, self));
    });
}

// Runs `work` on the session thread with the loader of a task under way;
// nothing once the task completed.
void withRunningLoader(URLSessionTask &task,
                       std::function<void(const std::shared_ptr<SessionTaskLoader> &)> work)
{
    auto session = task.impl().session.lock();
    if (!session)
        return;
    session->impl().perform([self = task.shared_from_this(), work = std::move(work)] {
        std::shared_ptr<SessionTaskLoader> loader;
        {
            // The pointer is copied out and the lock dropped before the work runs, because task
            // accessors such as state() and setResponse() take the same mutex.
            std::lock_guard lock(self->impl().mutex);
            loader = self->impl().loader;
        }
        if (loader)
            work(loader);
    });
}

// Carries no state along: by the time this runs on the session thread the task may have been
// suspended or resumed again.
void followState(const std::shared_ptr<SessionTaskLoader> &loader)
{
    loader->followTaskState();
}

// A streamed upload asks its delegate for its body before anything else:
// the question goes to the delegate queue from here, and the session thread
// hears of the task with the answer, once. False when there is nobody to
// ask.
bool startWithBodyStreamFromDelegate(URLSessionTask &task)
{
    // Takes two hops: delegate queue for the question, session thread for the answer. Returning
    // false has posted nothing, so resume() then starts the loader in the ordinary way; returning
    // true means it must not, or the task would start twice.
    auto session = task.impl().session.lock();
    if (!session || task.impl().body != SessionTaskBody::Stream)
        return false;
    auto delegate = session->impl().currentDelegate();
    if (!delegate || !delegate->implements(URLSessionDelegateCallback::TaskNeedNewBodyStream))
        return false;
    session->impl().post([delegate, session, self = task.shared_from_this()] {
        auto stream = delegate->taskNeedNewBodyStream(*session, *self);
        // The lambda is mutable so that the captured stream can be moved on to the loader; in a
        // const lambda std::move would not move it.
        session->impl().perform([session, self, stream = std::move(stream)]() mutable {
            // Cancelled meanwhile: the cancel made a loader of its own,
            // which completed the task. A cancel still on its way finds
            // this one.
            const auto state = self->state();
            if (state == URLSessionTaskState::Canceling || state == URLSessionTaskState::Completed)
                return;
            loaderOf(session, self)->startWithBodyStream(std::move(stream));
        });
    });
    return true;
}

} // namespace

void URLSessionTask::setResumeHook(TransitionHook hook)
{
    std::lock_guard lock(hooks().mutex);
    hooks().resume = std::move(hook);
}

void URLSessionTask::setSuspendHook(TransitionHook hook)
{
    std::lock_guard lock(hooks().mutex);
    hooks().suspend = std::move(hook);
}

URLSessionTask::URLSessionTask(std::unique_ptr<Impl> impl) : m_impl(std::move(impl))
{ }

// Defaulted here rather than in the class, since destroying the unique_ptr needs the complete Impl
// type.
URLSessionTask::~URLSessionTask() = default;

std::uint64_t URLSessionTask::taskIdentifier() const
{
    return m_impl->identifier;
}

URLSessionTaskKind URLSessionTask::kind() const
{
    return m_impl->kind;
}

// Hands out a reference without locking, unlike currentRequest(), which must copy because
// setCurrentRequest() can replace the current request at any time.
const std::optional<URLRequest> &URLSessionTask::originalRequest() const
{
    return m_impl->original;
}

std::optional<URLRequest> URLSessionTask::currentRequest() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->current;
}

std::shared_ptr<const URLResponse> URLSessionTask::response() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->response;
}

std::string URLSessionTask::taskDescription() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->description;
}

void URLSessionTask::setTaskDescription(std::string description)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->description = std::move(description);
}

URLSessionTaskState URLSessionTask::state() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->state;
}

OptError URLSessionTask::error() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->error;
}

// The four byte counters are separate atomics read without the mutex, so a sent count and its
// expected total may come from slightly different moments.
std::int64_t URLSessionTask::countOfBytesSent() const
{
    return m_impl->sent.load();
}

std::int64_t URLSessionTask::countOfBytesExpectedToSend() const
{
    return m_impl->expectedToSend.load();
}

std::int64_t URLSessionTask::countOfBytesReceived() const
{
    return m_impl->received.load();
}

std::int64_t URLSessionTask::countOfBytesExpectedToReceive() const
{
    return m_impl->expectedToReceive.load();
}

// Acts only on a suspended task, which is also the state a new task is in. The first resume finds
// started false and starts the loader; after a suspend, the next one finds it true and only tells
// the existing loader to follow the state. On a running, canceling or completed task nothing
// changes but the hook is still called.
void URLSessionTask::resume()
{
    URLSessionTaskState before;
    bool start = false;
    bool unpause = false;
    std::optional<URL> url;
    {
        std::lock_guard lock(m_impl->mutex);
        before = m_impl->state;
        if (before == URLSessionTaskState::Suspended) {
            m_impl->state = URLSessionTaskState::Running;
            start = !m_impl->started;
            unpause = !start;
            m_impl->started = true;
            // Copied under the lock because the current request is guarded by it, and used below
            // after the lock is released.
            if (start)
                url = m_impl->current.url();
        }
    }
    if (start) {
        CurlMultiEngine::loadLibraryFor(url);
        if (!startWithBodyStreamFromDelegate(*this))
            withLoader(*this,
                       [](const std::shared_ptr<SessionTaskLoader> &loader) { loader->start(); });
    } else if (unpause)
        withRunningLoader(*this, followState);
    // Called on the caller's thread for every resume, also one that changed nothing; the hook can
    // tell from the earlier state it is given.
    if (auto resumeHook = hook(&Hooks::resume))
        resumeHook(*this, before);
}

// Only a running task changes. A task never resumed is already suspended, so no work is posted,
// but the hook still runs with that state.
void URLSessionTask::suspend()
{
    URLSessionTaskState before;
    {
        std::lock_guard lock(m_impl->mutex);
        before = m_impl->state;
        if (before == URLSessionTaskState::Running)
            m_impl->state = URLSessionTaskState::Suspended;
    }
    if (before == URLSessionTaskState::Running)
        withRunningLoader(*this, followState);
    if (auto suspendHook = hook(&Hooks::suspend))
        suspendHook(*this, before);
}

void URLSessionTask::cancel()
{
    {
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->state == URLSessionTaskState::Canceling
            || m_impl->state == URLSessionTaskState::Completed)
            return;
        // Set before the work is posted, so a later resume() does nothing and a delegate's answer
        // about the body stream that arrives later is dropped.
        m_impl->state = URLSessionTaskState::Canceling;
        m_impl->started = true;
    }
    // Uses withLoader, not withRunningLoader: a task canceled before its first resume has no
    // loader yet and needs one to complete it.
    withLoader(*this,
               [](const std::shared_ptr<SessionTaskLoader> &loader) { loader->cancel(nullptr); });
}

// The text knows two conditions only: a suspended or canceling task also reads "running".
std::string URLSessionTask::description() const
{
    return str::format("<%s: %p>{ taskIdentifier: %llu } { %s }", kindName(kind()),
                       static_cast<const void *>(this),
                       static_cast<unsigned long long>(taskIdentifier()),
                       state() == URLSessionTaskState::Completed ? "completed" : "running");
}

URLSessionDataTask::URLSessionDataTask(std::unique_ptr<Impl> impl) : URLSessionTask(std::move(impl))
{ }

URLSessionUploadTask::URLSessionUploadTask(std::unique_ptr<Impl> impl)
    : URLSessionDataTask(std::move(impl))
{ }

URLSessionDownloadTask::URLSessionDownloadTask(std::unique_ptr<Impl> impl)
    : URLSessionTask(std::move(impl))
{ }

// Follows the same steps as cancel(), but gives the loader a function to receive the resume data.
// If the task is already canceling or completed, it returns without calling the handler.
void URLSessionDownloadTask::cancelByProducingResumeData(
    std::function<void(std::optional<Data>)> handler)
{
    {
        std::lock_guard lock(impl().mutex);
        if (impl().state == URLSessionTaskState::Canceling
            || impl().state == URLSessionTaskState::Completed)
            return;
        impl().state = URLSessionTaskState::Canceling;
        impl().started = true;
    }
    withLoader(*this,
               [handler = std::move(handler)](const std::shared_ptr<SessionTaskLoader> &loader) {
                   // An empty handler is replaced by one that does nothing, so the loader is given
                   // a callable here, in contrast to the nullptr that cancel() passes.
                   loader->cancel(handler ? handler : [](std::optional<Data>) {});
               });
}

} // namespace pf
