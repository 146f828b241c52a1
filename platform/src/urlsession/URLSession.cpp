/*
 * Runs a session from two sides: a thread of its own whose run loop takes the work given to
 * perform, and an operation queue on which the delegate is called. The task factories fill in a
 * task record and list it under the session mutex, where it stays until taskDidEnd removes it.
 * Callbacks go through post into one list, which a single drain operation at a time empties in the
 * order posted. An invalidated session refuses new tasks from its factories, and once its list is
 * empty it lets go of its delegate with one last callback.
 */
#include "pf/URLSession.h"

#include "../urlloading/CurlMultiEngine.h"
#include "SessionTaskLoader.h"
#include "URLSessionImpl.h"
#include "URLSessionTaskImpl.h"
#include "pf/BlockOperation.h"
#include "pf/FileURL.h"
#include "pf/Files.h"
#include "pf/InputStream.h"
#include "pf/Json.h"
#include "pf/Strings.h"
#include "pf/Timer.h"
#include "pf/URLSessionDataTask.h"
#include "pf/URLSessionDownloadTask.h"
#include "pf/URLSessionUploadTask.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iterator>
#include <sys/stat.h>

namespace pf {

namespace {

// Keeps the session thread's run loop from running out of sources.
constexpr double kKeepAliveInterval = 86400.0;
// While transfers run, their callbacks come a few dozen microseconds apart:
// the operation that runs them waits this long for the next before it ends,
// which spares the delegate queue an operation for nearly every one.
constexpr auto kDrainLinger = std::chrono::microseconds(500);
// Then it makes way for the queue's other operations.
constexpr auto kLongestDrain = std::chrono::milliseconds(5);

// Returns null once the session is invalidated, so callers must check. The test and the listing
// happen under one lock: no task can slip into the list after announceInvalidationIfDone found it
// empty. The configure callback runs before that lock, so reading a file's size or copying a body
// holds up nobody. The session must already be owned by a shared_ptr, or the task's weak reference
// to it stays empty.
template<typename T>
std::shared_ptr<T> makeTask(URLSession &session, URLSessionTaskKind kind,
                            std::optional<URLRequest> request,
                            const std::function<void(URLSessionTask::Impl &)> &configure)
{
    auto &d = session.impl();
    auto impl = std::make_unique<URLSessionTask::Impl>();
    impl->kind = kind;
    impl->session = session.weak_from_this();
    // Copied before the next statement moves the request away. A resumed download passes no
    // request and sets the current one in its configure callback instead.
    if (request)
        impl->current = *request;
    impl->original = std::move(request);
    if (configure)
        configure(*impl);
    std::lock_guard lock(d.mutex);
    if (d.invalidated)
        return nullptr;
    // Counts from 1 and shares its counter with continueAsDownload, so no two tasks of a session
    // have the same number; a refused task uses none up.
    impl->identifier = ++d.lastIdentifier;
    auto task = std::make_shared<T>(std::move(impl));
    d.tasks.push_back(task);
    return task;
}

// The static cast is sound only because each factory pairs a kind with its own class; a new kind
// must keep to that. Kinds are compared exactly, so an upload task is not listed among the data
// tasks.
template<typename T>
std::vector<std::shared_ptr<T>> tasksOfKind(const std::vector<std::shared_ptr<URLSessionTask>> &all,
                                            URLSessionTaskKind kind)
{
    std::vector<std::shared_ptr<T>> result;
    for (const auto &task : all) {
        if (task->kind() == kind)
            result.push_back(std::static_pointer_cast<T>(task));
    }
    return result;
}

} // namespace

// The flag is set before the loop is stopped, because the thread tests it whenever runMode returns
// and would otherwise start another turn. The last reference to a session can be dropped on the
// session thread itself; a thread cannot join itself, so it is detached there and ends on its own.
URLSession::Impl::~Impl()
{
    stopping->store(true);
    if (runLoop) {
        runLoop->stop();
        runLoop->wakeUp();
    }
    if (!thread.joinable())
        return;
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

void URLSession::Impl::startThread()
{
    // The loop is the session's before its thread runs: making a session
    // never waits for a new thread to be scheduled.
    runLoop = RunLoop::createForNewThread();
    auto keepAlive = Timer::create(kKeepAliveInterval, true, [](Timer &) {});
    runLoop->addSource(keepAlive, kRunLoopDefaultMode);
    // Captures shared pointers and not the Impl, so that a detached thread can finish its loop
    // after the Impl is gone.
    thread = std::thread([loop = runLoop, keepAlive, stop = stopping] {
        loop->makeCurrent();
        while (!stop->load())
            loop->runMode(kRunLoopDefaultMode, HUGE_VAL);
        keepAlive->invalidate();
    });
}

// The first post finds drainQueued false, sets it and queues an operation; later ones only append.
// Three posts made before the delegate queue gets going thus cost one operation that runs all
// three. The flag changes under the same lock as the list, so work cannot be added unseen just as
// a drain decides to end.
void URLSession::Impl::post(std::function<void()> work, bool urgent)
{
    bool wake = false;
    bool queued = false;
    {
        std::lock_guard lock(postedMutex);
        posted.push_back(std::move(work));
        // Only a drain sitting in its wait needs a wake-up; one busy with a batch looks at the
        // list again afterwards.
        wake = drainWaiting && urgent;
        queued = std::exchange(drainQueued, true);
    }
    if (!queued)
        queueDrain();
    else if (wake)
        postedReady.notify_one();
}

// To be called only with drainQueued set, which keeps post from queueing a second operation beside
// this one. The operation holds the session strongly, so posted work still finds it alive; the
// completion block holds it weakly and so does not prolong its life.
void URLSession::Impl::queueDrain()
{
    auto ran = std::make_shared<std::atomic<bool>>(false);
    auto operation = BlockOperation::create([session = owner->shared_from_this(), ran] {
        ran->store(true);
        session->impl().drainPosted();
    });
    // A cancelled operation runs nothing: its work goes to the next one
    // rather than be lost, or leave a caller waiting for an answer.
    operation->setCompletionBlock([weak = owner->weak_from_this(), ran] {
        if (ran->load())
            return;
        if (auto session = weak.lock())
            session->impl().queueDrain();
    });
    queue->addOperation(operation);
}

// Runs on the delegate queue, without the lock while callbacks run, so that they can post more
// work themselves. The deadline is looked at only between batches: callbacks arriving every 300
// microseconds keep the drain going for about 5 milliseconds, but a single batch that takes 20 is
// run to its end.
void URLSession::Impl::drainPosted()
{
    const auto deadline = std::chrono::steady_clock::now() + kLongestDrain;
    // Work that has run is let go of only while no other work waits: what it
    // holds (a finished task, its connection, request and body) takes longer
    // to free than most callbacks take to run, and the next task's request
    // for its body should not wait behind that. Declared before the lock, so
    // that what is left is let go of after the lock.
    std::deque<std::function<void()>> spent;
    std::unique_lock lock(postedMutex);
    for (;;) {
        // Frees one piece at a time and looks for new work after each. The lock is released
        // because a destructor run here can take long or post work, which needs the same mutex.
        if (posted.empty() && !spent.empty()) {
            lock.unlock();
            spent.pop_front();
            lock.lock();
            continue;
        }
        if (posted.empty()) {
            drainWaiting = true;
            // Work that is not urgent sends no notification, so the predicate finds it only when
            // the 500 microseconds are over, unless urgent work ends the wait sooner.
            postedReady.wait_for(lock, kDrainLinger, [this] { return !posted.empty(); });
            drainWaiting = false;
            if (posted.empty()) {
                // Cleared in the same locked stretch that saw the list empty, so the next post
                // knows that it has to queue a new operation.
                drainQueued = false;
                return;
            }
        }
        // Taking the whole list keeps the order: what these callbacks post lands in the emptied
        // list and runs after them.
        std::deque<std::function<void()>> batch;
        batch.swap(posted);
        lock.unlock();
        for (auto &work : batch)
            work();
        std::move(batch.begin(), batch.end(), std::back_inserter(spent));
        batch.clear();
        lock.lock();
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    // The queue's other work gets its turn; ours follows it.
    drainQueued = !posted.empty();
    const bool more = drainQueued;
    lock.unlock();
    if (more)
        queueDrain();
}

// The delegate is picked now, not when the callback runs, so a callback queued before the session
// lets go of its delegate still reaches it.
void URLSession::Impl::deliver(Callback callback, bool urgent)
{
    auto d = currentDelegate();
    if (!d)
        return;
    post([d, session = owner->shared_from_this(),
          callback = std::move(callback)] { callback(*d, *session); },
         urgent);
}

void URLSession::Impl::perform(std::function<void()> work)
{
    // In the common modes, like the connections' and the engine's own work:
    // one queue, so that what a piece of work sets going runs in the same
    // turn of the loop rather than the next.
    runLoop->perform(std::move(work), RunLoop::commonModesOnly());
}

// Needs a data task that has a current request. The download takes the data task's place in the
// list in one locked step, so the list is never empty in between and an invalidated session does
// not announce its end too early.
std::shared_ptr<URLSessionDownloadTask>
URLSession::Impl::continueAsDownload(const std::shared_ptr<URLSessionTask> &dataTask)
{
    auto impl = std::make_unique<URLSessionTask::Impl>();
    impl->kind = URLSessionTaskKind::Download;
    impl->session = dataTask->impl().session;
    impl->original = dataTask->originalRequest();
    impl->current = *dataTask->currentRequest();
    impl->response = dataTask->response();
    impl->description = dataTask->taskDescription();
    // A data task suspended while its response was asked about stays so.
    impl->state = dataTask->state() == URLSessionTaskState::Suspended
        ? URLSessionTaskState::Suspended
        : URLSessionTaskState::Running;
    impl->started = true;
    impl->sent = dataTask->countOfBytesSent();
    impl->expectedToSend = dataTask->countOfBytesExpectedToSend();
    std::lock_guard lock(mutex);
    // Made even in an invalidated session: the transfer is one it let finish.
    impl->identifier = ++lastIdentifier;
    auto download = std::make_shared<URLSessionDownloadTask>(std::move(impl));
    std::replace(tasks.begin(), tasks.end(), dataTask,
                 std::static_pointer_cast<URLSessionTask>(download));
    return download;
}

void URLSession::Impl::taskDidEnd(const std::shared_ptr<URLSessionTask> &task)
{
    {
        // Released before the announcement, which locks the same mutex again and would otherwise
        // deadlock.
        std::lock_guard lock(mutex);
        std::erase(tasks, task);
    }
    announceInvalidationIfDone();
}

// Called after each change that could complete an invalidation, on whichever thread made it; the
// announced flag lets just one call through.
void URLSession::Impl::announceInvalidationIfDone()
{
    std::shared_ptr<URLSessionDelegate> d;
    {
        std::lock_guard lock(mutex);
        if (!invalidated || invalidationAnnounced || !tasks.empty())
            return;
        invalidationAnnounced = true;
        // Moving the delegate out ends the session's hold on it and makes deliver do nothing from
        // here on. That is why the last callback below goes to post directly.
        d = std::move(delegate);
    }
    if (!d)
        return;
    post([d, session = owner->shared_from_this()] { d->didBecomeInvalid(*session, std::nullopt); });
}

// The configuration is copied, so later changes to the caller's object do not reach the session.
// Without a queue from the caller, one that runs a single operation at a time keeps callbacks from
// overlapping.
std::shared_ptr<URLSession>
URLSession::create(const std::shared_ptr<URLSessionConfiguration> &configuration,
                   std::shared_ptr<URLSessionDelegate> delegate,
                   std::shared_ptr<OperationQueue> delegateQueue)
{
    auto impl = std::make_unique<Impl>();
    impl->configuration = configuration ? configuration->copy()
                                        : URLSessionConfiguration::defaultSessionConfiguration();
    impl->delegate = std::move(delegate);
    if (!delegateQueue) {
        delegateQueue = std::make_shared<OperationQueue>();
        delegateQueue->setMaxConcurrentOperationCount(1);
    }
    impl->queue = std::move(delegateQueue);
    // The thread can start before the session object exists, as it uses only the loop, the timer
    // and the flag; the owner pointer must be set before anything is posted.
    impl->startThread();
    auto session = std::make_shared<URLSession>(std::move(impl));
    session->m_impl->owner = session.get();
    // Never the same for two sessions, even one made where another was.
    static std::atomic<std::uint64_t> s_sessions {0};
    session->m_impl->trustKey = "session " + std::to_string(++s_sessions);
    return session;
}

URLSession::URLSession(std::unique_ptr<Impl> impl) : m_impl(std::move(impl))
{ }

URLSession::~URLSession() = default;

std::shared_ptr<URLSessionConfiguration> URLSession::configuration() const
{
    return m_impl->configuration->copy();
}

std::shared_ptr<URLSessionDelegate> URLSession::delegate() const
{
    return m_impl->currentDelegate();
}

const std::shared_ptr<OperationQueue> &URLSession::delegateQueue() const
{
    return m_impl->queue;
}

std::shared_ptr<URLSessionDataTask> URLSession::dataTask(const URLRequest &request)
{
    return makeTask<URLSessionDataTask>(*this, URLSessionTaskKind::Data, request, nullptr);
}

// The file is only measured here. If the URL gives no path or stat fails, the task is still made
// and its expected size keeps its default.
std::shared_ptr<URLSessionUploadTask> URLSession::uploadTask(const URLRequest &request,
                                                             const URL &fileURL)
{
    return makeTask<URLSessionUploadTask>(
        *this, URLSessionTaskKind::Upload, request, [&](URLSessionTask::Impl &impl) {
            impl.body = SessionTaskBody::File;
            impl.bodyFile = filePathOfURL(fileURL).value_or("");
            struct stat info
            { };
            if (!impl.bodyFile.empty() && ::stat(impl.bodyFile.c_str(), &info) == 0)
                impl.expectedToSend = std::int64_t(info.st_size);
        });
}

std::shared_ptr<URLSessionUploadTask> URLSession::uploadTask(const URLRequest &request,
                                                             const Data &body)
{
    return makeTask<URLSessionUploadTask>(*this, URLSessionTaskKind::Upload, request,
                                          [&](URLSessionTask::Impl &impl) {
                                              impl.body = SessionTaskBody::Data;
                                              impl.bodyData = body;
                                              impl.expectedToSend = std::int64_t(body.size());
                                          });
}

std::shared_ptr<URLSessionUploadTask>
URLSession::uploadTaskWithStreamedRequest(const URLRequest &request)
{
    return makeTask<URLSessionUploadTask>(
        *this, URLSessionTaskKind::Upload, request, [&](URLSessionTask::Impl &impl) {
            impl.body = SessionTaskBody::Stream;
            const auto &stream = request.httpBodyStream();
            // A missing stream and a stream that cannot tell its length both give an unknown size.
            const auto length = stream ? stream->length() : std::nullopt;
            impl.expectedToSend = length ? std::int64_t(*length) : kURLSessionTransferSizeUnknown;
        });
}

std::shared_ptr<URLSessionDownloadTask> URLSession::downloadTask(const URLRequest &request)
{
    return makeTask<URLSessionDownloadTask>(*this, URLSessionTaskKind::Download, request, nullptr);
}

std::shared_ptr<URLSessionDataTask> URLSession::dataTask(const URLRequest &request,
                                                         DataCompletionHandler handler)
{
    return makeTask<URLSessionDataTask>(
        *this, URLSessionTaskKind::Data, request,
        [&](URLSessionTask::Impl &impl) { impl.dataHandler = std::move(handler); });
}

std::shared_ptr<URLSessionUploadTask>
URLSession::uploadTask(const URLRequest &request, const URL &fileURL, DataCompletionHandler handler)
{
    auto task = uploadTask(request, fileURL);
    // Null after invalidation; the handler is then dropped without being called.
    if (task)
        task->impl().dataHandler = std::move(handler);
    return task;
}

std::shared_ptr<URLSessionDownloadTask> URLSession::downloadTask(const URLRequest &request,
                                                                 DownloadCompletionHandler handler)
{
    return makeTask<URLSessionDownloadTask>(
        *this, URLSessionTaskKind::Download, request,
        [&](URLSessionTask::Impl &impl) { impl.downloadHandler = std::move(handler); });
}

// Reads a JSON dictionary and returns null if it does not parse or lacks a usable URL, path or
// offset. An offset that is not there reads as -1 and is refused, while 0 is accepted. The task
// has no original request, and its current one is built from the URL alone.
std::shared_ptr<URLSessionDownloadTask>
URLSession::downloadTaskWithResumeData(const Data &resumeData)
{
    const auto value = json::parse(resumeData);
    if (!value || !value->isDictionary())
        return nullptr;
    const auto url = URL::fromString((*value)["URL"].toString());
    const std::string path = (*value)["path"].toString();
    const std::int64_t offset = (*value)["offset"].toInteger(-1);
    if (!url || path.empty() || offset < 0)
        return nullptr;
    return makeTask<URLSessionDownloadTask>(
        *this, URLSessionTaskKind::Download, std::nullopt, [&](URLSessionTask::Impl &impl) {
            impl.current = URLRequest(url);
            impl.resumePath = path;
            impl.resumeOffset = offset;
            impl.resumeValidator = (*value)["validator"].toString();
        });
}

// Hands over a snapshot, so a task in it may have ended by the time the handler runs. The handler
// is called without the lock and can make new tasks. It has its own operation and does not go
// through post.
void URLSession::getTasks(TasksHandler handler)
{
    std::vector<std::shared_ptr<URLSessionTask>> all;
    {
        std::lock_guard lock(m_impl->mutex);
        all = m_impl->tasks;
    }
    m_impl->queue->addOperation([all = std::move(all), handler] {
        handler(tasksOfKind<URLSessionDataTask>(all, URLSessionTaskKind::Data),
                tasksOfKind<URLSessionUploadTask>(all, URLSessionTaskKind::Upload),
                tasksOfKind<URLSessionDownloadTask>(all, URLSessionTaskKind::Download));
    });
}

// Returns without waiting for the tasks. With none listed the end is announced at once, otherwise
// by the taskDidEnd that removes the last one.
void URLSession::finishTasksAndInvalidate()
{
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->invalidated = true;
    }
    m_impl->announceInvalidationIfDone();
}

void URLSession::invalidateAndCancel()
{
    std::vector<std::shared_ptr<URLSessionTask>> all;
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->invalidated = true;
        all = m_impl->tasks;
    }
    // Goes through a copy without the lock, since a task's end leads to taskDidEnd, which locks
    // the mutex and changes the list.
    for (const auto &task : all)
        task->cancel();
    m_impl->announceInvalidationIfDone();
}

std::string URLSession::description() const
{
    return str::format("<URLSession: %p>", static_cast<const void *>(this));
}

} // namespace pf
