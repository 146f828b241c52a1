/*
 * Creates transfer tasks on one pf::URLSession and routes the session's callbacks to per-task
 * delegates and to optional blocks set by the user. A factory method makes the task, registers a
 * delegate under the task's identifier and returns the task; later callbacks find the delegate by
 * that identifier, and completion removes it. m_lock guards the delegate map, while
 * m_settingsMutex guards the replaceable settings and the blocks. Resume and suspend notifications
 * arrive through the default notification center and are posted again on the main queue for tasks
 * tagged by this manager.
 */
#include "Kestrane/NLURLSessionManager.h"

#include "Kestrane/NLJSONResponseSerializer.h"
#include "Kestrane/NLMultipartBodyStream.h"
#include "Kestrane/NLNetworkReachabilityManager.h"
#include "Kestrane/NLSecurityPolicy.h"
#include "NLURLSessionManagerQueues.h"
#include "NLURLSessionManagerSessionDelegate.h"
#include "NLURLSessionTaskSwizzling.h"

#include <pf/Coder.h>
#include <pf/DispatchSemaphore.h>
#include <pf/NotificationCenter.h>
#include <pf/OperationQueue.h>
#include <pf/Strings.h>
#include <pf/URLAuthenticationChallenge.h>
#include <pf/URLCredential.h>
#include <pf/URLProtectionSpace.h>
#include <pf/URLSession.h>
#include <pf/URLSessionConfiguration.h>
#include <pf/URLSessionDataTask.h>
#include <pf/URLSessionDownloadTask.h>
#include <pf/URLSessionUploadTask.h>

#include <mutex>

namespace {

// How often a file upload task is asked for again in a background session.
constexpr int kMaximumNumberOfAttemptsToRecreateBackgroundSessionUploadTask = 3;

// Reads the body length a request announces, or -1 when there is no request or no Content-Length
// header. Callers take a negative result as "no better figure" and keep the one the session gave.
std::int64_t contentLengthOf(const std::optional<pf::URLRequest> &request)
{
    if (!request)
        return -1;
    const auto value = request->valueForHTTPHeaderField("Content-Length");
    if (!value)
        return -1;
    // strtoll reads the leading number, so "2048" gives 2048. Text that does not begin with a
    // number gives 0, which the callers accept as a length.
    return std::int64_t(std::strtoll(value->c_str(), nullptr, 10));
}

} // namespace

// Override blocks, guarded by m_settingsMutex. An empty member means the callback falls back to
// the manager's own handling. The type is complete only from here on, so code that needs its
// members or destroys it, the manager's destructor included, has to stay below this point.
struct NLURLSessionManager::Blocks
{
    SessionDidBecomeInvalidBlock sessionDidBecomeInvalid;
    SessionDidReceiveAuthenticationChallengeBlock sessionDidReceiveAuthenticationChallenge;
    DidFinishEventsForBackgroundURLSessionBlock didFinishEventsForBackgroundURLSession;
    TaskWillPerformHTTPRedirectionBlock taskWillPerformHTTPRedirection;
    TaskDidReceiveAuthenticationChallengeBlock taskDidReceiveAuthenticationChallenge;
    TaskNeedNewBodyStreamBlock taskNeedNewBodyStream;
    TaskDidSendBodyDataBlock taskDidSendBodyData;
    TaskDidCompleteBlock taskDidComplete;
    DataTaskDidReceiveResponseBlock dataTaskDidReceiveResponse;
    DataTaskDidBecomeDownloadTaskBlock dataTaskDidBecomeDownloadTask;
    DataTaskDidReceiveDataBlock dataTaskDidReceiveData;
    DataTaskWillCacheResponseBlock dataTaskWillCacheResponse;
    DownloadTaskDidFinishDownloadingBlock downloadTaskDidFinishDownloading;
    DownloadTaskDidWriteDataBlock downloadTaskDidWriteData;
    DownloadTaskDidResumeBlock downloadTaskDidResume;
};

// The session is created in the body and not in the initializer list, because it needs the
// operation queue already configured as well as the session delegate.
NLURLSessionManager::NLURLSessionManager(
    const std::shared_ptr<pf::URLSessionConfiguration> &configuration)
    : m_operationQueue(std::make_shared<pf::OperationQueue>())
    , m_sessionDelegate(std::make_shared<NLURLSessionManagerSessionDelegate>(this))
    , m_responseSerializer(NLJSONResponseSerializer::serializer())
    , m_securityPolicy(NLSecurityPolicy::defaultPolicy())
    , m_reachabilityManager(NLNetworkReachabilityManager::sharedManager())
    , m_blocks(std::make_unique<Blocks>())
{
    // Runs load() once per process, however many managers are made, and before this manager
    // creates its session. call_once also makes a second thread constructing its first manager
    // wait until load() has finished.
    static std::once_flag swizzled;
    std::call_once(swizzled, [] { _NLURLSessionTaskSwizzling::load(); });
    // One operation at a time keeps the delegate callbacks in sequence, so a task's data callbacks
    // do not overlap its completion.
    m_operationQueue->setMaxConcurrentOperationCount(1);
    // A null configuration selects the default one; initWithCoder relies on this when it finds no
    // usable configuration.
    m_session = pf::URLSession::create(
        configuration ? configuration : pf::URLSessionConfiguration::defaultSessionConfiguration(),
        m_sessionDelegate, m_operationQueue);

    // Tasks the session has already (those of a background session) get a
    // delegate too.
    std::weak_ptr<NLURLSessionManagerSessionDelegate> sessionDelegate = m_sessionDelegate;
    // The callback holds the session delegate weakly and does not capture this, since it may run
    // after the manager is gone. It then finds nothing to lock and ends.
    m_session->getTasks([sessionDelegate](const auto &dataTasks, const auto &uploadTasks,
                                          const auto &downloadTasks) {
        // This runs on the delegate queue, perhaps before the constructor
        // has returned and the manager's own weak reference is set: look
        // the manager up only when there is a task to adopt.
        if (dataTasks.empty() && uploadTasks.empty() && downloadTasks.empty())
            return;
        auto d = sessionDelegate.lock();
        auto manager = d ? d->manager() : nullptr;
        if (!manager)
            return;
        // A task that already has a delegate is skipped, because a second registration would
        // replace the first in the map and lose its completion handler. Adopted tasks get a null
        // handler: no caller of this manager is waiting for them. Adoption also tags them with
        // this manager's address, so their state changes are announced.
        for (const auto &task : dataTasks) {
            if (!manager->delegateForTask(*task))
                manager->addDelegateForDataTask(*task, nullptr);
        }
        for (const auto &task : uploadTasks) {
            if (!manager->delegateForTask(*task))
                manager->addDelegateForUploadTask(*task, nullptr, nullptr);
        }
        for (const auto &task : downloadTasks) {
            if (!manager->delegateForTask(*task))
                manager->addDelegateForDownloadTask(*task, nullptr, nullptr, nullptr);
        }
    });

    // The handlers capture this, so the destructor must remove them. They are registered with no
    // particular object and therefore hear of other managers' tasks too; taskDidChangeState does
    // the filtering.
    auto &center = pf::NotificationCenter::defaultCenter();
    center.observe(this, NLURLSessionTaskDidResumeNotification, nullptr,
                   [this](const pf::Notification &notification) {
                       taskDidChangeState(notification, NLNetworkingTaskDidResumeNotification);
                   });
    center.observe(this, NLURLSessionTaskDidSuspendNotification, nullptr,
                   [this](const pf::Notification &notification) {
                       taskDidChangeState(notification, NLNetworkingTaskDidSuspendNotification);
                   });
}

// Removes the notification handlers first and then detaches the session delegate, since both were
// given a raw pointer to this manager and the session shares ownership of the delegate. The
// session is not invalidated here; that takes a call to invalidateSessionCancelingTasks.
NLURLSessionManager::~NLURLSessionManager()
{
    pf::NotificationCenter::defaultCenter().removeObserver(this);
    m_sessionDelegate->detach();
}

// Takes no lock, unlike the settings below: m_session is assigned once, in the constructor.
std::shared_ptr<pf::URLSessionConfiguration> NLURLSessionManager::sessionConfiguration() const
{
    return m_session->configuration();
}

// Returns an owning copy made under the lock, so the serializer a caller is using stays alive when
// another thread replaces it. The other shared settings below follow the same pattern.
std::shared_ptr<NLURLResponseSerialization> NLURLSessionManager::responseSerializer() const
{
    std::lock_guard lock(m_settingsMutex);
    return m_responseSerializer;
}

void NLURLSessionManager::setResponseSerializer(
    std::shared_ptr<NLURLResponseSerialization> serializer)
{
    std::lock_guard lock(m_settingsMutex);
    m_responseSerializer = std::move(serializer);
}

std::shared_ptr<NLSecurityPolicy> NLURLSessionManager::securityPolicy() const
{
    std::lock_guard lock(m_settingsMutex);
    return m_securityPolicy;
}

// Null is accepted, but answerServerTrust then cancels server trust challenges. Use a policy
// object to express any other choice.
void NLURLSessionManager::setSecurityPolicy(std::shared_ptr<NLSecurityPolicy> policy)
{
    std::lock_guard lock(m_settingsMutex);
    m_securityPolicy = std::move(policy);
}

std::shared_ptr<NLNetworkReachabilityManager> NLURLSessionManager::reachabilityManager() const
{
    std::lock_guard lock(m_settingsMutex);
    return m_reachabilityManager;
}

void NLURLSessionManager::setReachabilityManager(
    std::shared_ptr<NLNetworkReachabilityManager> manager)
{
    std::lock_guard lock(m_settingsMutex);
    m_reachabilityManager = std::move(manager);
}

std::shared_ptr<pf::DispatchQueue> NLURLSessionManager::completionQueue() const
{
    std::lock_guard lock(m_settingsMutex);
    return m_completionQueue;
}

void NLURLSessionManager::setCompletionQueue(std::shared_ptr<pf::DispatchQueue> queue)
{
    std::lock_guard lock(m_settingsMutex);
    m_completionQueue = std::move(queue);
}

std::shared_ptr<pf::DispatchGroup> NLURLSessionManager::completionGroup() const
{
    std::lock_guard lock(m_settingsMutex);
    return m_completionGroup;
}

void NLURLSessionManager::setCompletionGroup(std::shared_ptr<pf::DispatchGroup> group)
{
    std::lock_guard lock(m_settingsMutex);
    m_completionGroup = std::move(group);
}

// Read by the file variant of uploadTask when its first try yields no task.
bool NLURLSessionManager::attemptsToRecreateUploadTasksForBackgroundSessions() const
{
    std::lock_guard lock(m_settingsMutex);
    return m_attemptsToRecreateUploadTasksForBackgroundSessions;
}

void NLURLSessionManager::setAttemptsToRecreateUploadTasksForBackgroundSessions(bool attempts)
{
    std::lock_guard lock(m_settingsMutex);
    m_attemptsToRecreateUploadTasksForBackgroundSessions = attempts;
}

// Formats this manager's address as the tag by which taskDidChangeState knows its own tasks. Two
// live managers never share a tag. An address means nothing in a later process, which is why tasks
// adopted from a background session are tagged afresh.
std::string NLURLSessionManager::taskDescriptionForSessionTasks() const
{
    return pf::str::format("%p", static_cast<const void *>(this));
}

// Task delegates

std::shared_ptr<NLURLSessionManagerTaskDelegate>
NLURLSessionManager::delegateForTask(const Task &task) const
{
    // The returned shared_ptr keeps the delegate alive through a callback even if its map entry is
    // removed meanwhile. Null means that the task was not registered or that its delegate has been
    // removed, as happens on completion.
    std::lock_guard lock(m_lock);
    auto it = m_mutableTaskDelegatesKeyedByTaskIdentifier.find(task.taskIdentifier());
    return it == m_mutableTaskDelegatesKeyedByTaskIdentifier.end() ? nullptr : it->second;
}

void NLURLSessionManager::setDelegate(std::shared_ptr<NLURLSessionManagerTaskDelegate> delegate,
                                      const Task &task)
{
    std::lock_guard lock(m_lock);
    // Assignment through operator[] replaces a delegate already held for this identifier, so
    // callers that must not lose one check delegateForTask first.
    m_mutableTaskDelegatesKeyedByTaskIdentifier[task.taskIdentifier()] = std::move(delegate);
}

void NLURLSessionManager::removeDelegateForTask(const Task &task)
{
    // Declared ahead of the lock so that it is destroyed after the unlock. Dropping the last
    // reference to a delegate also drops its hold on the manager and whatever the completion
    // handler has captured, and those destructors must not run while m_lock is held.
    std::shared_ptr<NLURLSessionManagerTaskDelegate> removed;
    std::lock_guard lock(m_lock);
    auto it = m_mutableTaskDelegatesKeyedByTaskIdentifier.find(task.taskIdentifier());
    if (it == m_mutableTaskDelegatesKeyedByTaskIdentifier.end())
        return;
    removed = std::move(it->second);
    m_mutableTaskDelegatesKeyedByTaskIdentifier.erase(it);
}

void NLURLSessionManager::removeAllDelegates()
{
    // The same order as in removeDelegateForTask: the swap empties the map under the lock, and the
    // delegates are released once the lock is gone.
    std::map<std::uint64_t, std::shared_ptr<NLURLSessionManagerTaskDelegate>> removed;
    std::lock_guard lock(m_lock);
    removed.swap(m_mutableTaskDelegatesKeyedByTaskIdentifier);
}

// Common first step of the three addDelegate methods. The links and the handler are set before
// setDelegate, because from then on a session callback can find the delegate.
std::shared_ptr<NLURLSessionManagerTaskDelegate>
NLURLSessionManager::makeTaskDelegate(Task &task, CompletionHandler completionHandler)
{
    auto delegate = std::make_shared<NLURLSessionManagerTaskDelegate>();
    delegate->manager = weak_from_this();
    // A deliberate ownership cycle: the map holds the delegate and the delegate holds the manager,
    // so a manager with running tasks stays alive even if its user lets go. Removing the delegate
    // on completion breaks the cycle. It works only for a manager owned by a shared_ptr; otherwise
    // weak_from_this() is empty and both links stay null.
    delegate->managerUntilCompletion = weak_from_this().lock();
    delegate->completionHandler = std::move(completionHandler);
    task.setTaskDescription(taskDescriptionForSessionTasks());
    setDelegate(delegate, task);
    return delegate;
}

void NLURLSessionManager::addDelegateForDataTask(pf::URLSessionDataTask &task,
                                                 CompletionHandler completionHandler)
{
    makeTaskDelegate(task, std::move(completionHandler));
}

void NLURLSessionManager::addDelegateForUploadTask(pf::URLSessionUploadTask &task,
                                                   std::shared_ptr<pf::Progress> *progress,
                                                   CompletionHandler completionHandler)
{
    auto delegate = makeTaskDelegate(task, std::move(completionHandler));
    std::int64_t total = task.countOfBytesExpectedToSend();
    // Content-Length stands in only when the session does not know the size. With a header of
    // "5000" the total becomes 5000; without the header it stays at the unknown marker.
    if (total == pf::kURLSessionTransferSizeUnknown) {
        if (const std::int64_t length = contentLengthOf(task.originalRequest()); length >= 0)
            total = length;
    }
    delegate->progress()->setTotalUnitCount(total);
    // The handlers hold the task weakly because a caller may keep the progress object long after
    // the transfer. Once the task is gone, pausing or cancelling through the progress does
    // nothing.
    std::weak_ptr<Task> weakTask = task.shared_from_this();
    delegate->progress()->setPausingHandler([weakTask] {
        if (auto t = weakTask.lock())
            t->suspend();
    });
    delegate->progress()->setCancellationHandler([weakTask] {
        if (auto t = weakTask.lock())
            t->cancel();
    });
    if (progress)
        *progress = delegate->progress();
}

// Sets no total, unlike the upload variant: sizes reach the delegate later, through
// downloadTaskDidWriteData and downloadTaskDidResume.
void NLURLSessionManager::addDelegateForDownloadTask(pf::URLSessionDownloadTask &task,
                                                     std::shared_ptr<pf::Progress> *progress,
                                                     DestinationBlock destination,
                                                     CompletionHandler completionHandler)
{
    auto delegate = makeTaskDelegate(task, std::move(completionHandler));
    // Adapts the caller's block, which wants the file location and the response, to the hook's
    // three arguments. The block is copied into the closure and so lives as long as the delegate's
    // hook. Without a destination the hook stays empty.
    if (destination) {
        delegate->downloadTaskDidFinishDownloading
            = [destination](pf::URLSession &, pf::URLSessionDownloadTask &t,
                            const pf::URL &location) {
                  return destination(location, t.response());
              };
    }
    // The out parameter is optional. Callers who pass null can still ask downloadProgressForTask
    // while the delegate is registered.
    if (progress)
        *progress = delegate->progress();
}

// Task factories

std::shared_ptr<pf::URLSessionDataTask>
NLURLSessionManager::dataTask(const pf::URLRequest &request, CompletionHandler completionHandler)
{
    std::shared_ptr<pf::URLSessionDataTask> task;
    // The calling thread waits in sync(), so the lambda may capture locals by reference. If the
    // session returns no task, the completion handler is dropped without being called and the
    // caller gets null; the factories below behave the same way.
    nl::session::creationQueue()->sync([&] { task = m_session->dataTask(request); });
    if (task)
        addDelegateForDataTask(*task, std::move(completionHandler));
    return task;
}

std::shared_ptr<pf::URLSessionUploadTask>
NLURLSessionManager::uploadTask(const pf::URLRequest &request, const pf::URL &fromFile,
                                std::shared_ptr<pf::Progress> *progress,
                                CompletionHandler completionHandler)
{
    std::shared_ptr<pf::URLSessionUploadTask> task;
    nl::session::creationQueue()->sync([&] { task = m_session->uploadTask(request, fromFile); });
    // An identifier in the configuration marks a background session. If the setting is on and the
    // first try gave nothing, up to three more follow, four calls at most, ending at the first
    // task obtained.
    if (!task && attemptsToRecreateUploadTasksForBackgroundSessions()
        && m_session->configuration()->identifier()) {
        for (int attempt = 0;
             !task && attempt < kMaximumNumberOfAttemptsToRecreateBackgroundSessionUploadTask;
             ++attempt)
            task = m_session->uploadTask(request, fromFile);
    }
    if (task)
        addDelegateForUploadTask(*task, progress, std::move(completionHandler));
    return task;
}

// Uploads from memory get a single try; the retry setting applies to the file variant.
std::shared_ptr<pf::URLSessionUploadTask>
NLURLSessionManager::uploadTask(const pf::URLRequest &request, const pf::Data &fromData,
                                std::shared_ptr<pf::Progress> *progress,
                                CompletionHandler completionHandler)
{
    std::shared_ptr<pf::URLSessionUploadTask> task;
    nl::session::creationQueue()->sync([&] { task = m_session->uploadTask(request, fromData); });
    if (task)
        addDelegateForUploadTask(*task, progress, std::move(completionHandler));
    return task;
}

// The session may not know the length of a streamed body, in which case addDelegateForUploadTask
// and taskDidSendBodyData turn to the request's Content-Length. If the body has to be sent again,
// taskNeedNewBodyStream supplies the stream.
std::shared_ptr<pf::URLSessionUploadTask>
NLURLSessionManager::uploadTaskWithStreamedRequest(const pf::URLRequest &request,
                                                   std::shared_ptr<pf::Progress> *progress,
                                                   CompletionHandler completionHandler)
{
    std::shared_ptr<pf::URLSessionUploadTask> task;
    nl::session::creationQueue()->sync(
        [&] { task = m_session->uploadTaskWithStreamedRequest(request); });
    if (task)
        addDelegateForUploadTask(*task, progress, std::move(completionHandler));
    return task;
}

std::shared_ptr<pf::URLSessionDownloadTask>
NLURLSessionManager::downloadTask(const pf::URLRequest &request,
                                  std::shared_ptr<pf::Progress> *progress,
                                  DestinationBlock destination, CompletionHandler completionHandler)
{
    std::shared_ptr<pf::URLSessionDownloadTask> task;
    nl::session::creationQueue()->sync([&] { task = m_session->downloadTask(request); });
    if (task)
        addDelegateForDownloadTask(*task, progress, std::move(destination),
                                   std::move(completionHandler));
    return task;
}

std::shared_ptr<pf::URLSessionDownloadTask> NLURLSessionManager::downloadTaskWithResumeData(
    const pf::Data &resumeData, std::shared_ptr<pf::Progress> *progress,
    DestinationBlock destination, CompletionHandler completionHandler)
{
    std::shared_ptr<pf::URLSessionDownloadTask> task;
    nl::session::creationQueue()->sync(
        [&] { task = m_session->downloadTaskWithResumeData(resumeData); });
    if (task)
        addDelegateForDownloadTask(*task, progress, std::move(destination),
                                   std::move(completionHandler));
    return task;
}

// A delegate has one progress object for either direction, so this and downloadProgressForTask
// return the same one for a given task. Both return null after completion has removed the
// delegate.
std::shared_ptr<pf::Progress> NLURLSessionManager::uploadProgressForTask(const Task &task) const
{
    auto delegate = delegateForTask(task);
    return delegate ? delegate->progress() : nullptr;
}

std::shared_ptr<pf::Progress> NLURLSessionManager::downloadProgressForTask(const Task &task) const
{
    auto delegate = delegateForTask(task);
    return delegate ? delegate->progress() : nullptr;
}

// Task lists

std::vector<std::shared_ptr<pf::URLSessionTask>>
NLURLSessionManager::tasksForKeyPath(const std::string &keyPath) const
{
    // Turns the session's asynchronous listing into a blocking call. "tasks" joins the lists in
    // the order data, upload, download; a key path that matches none of the names gives an empty
    // vector.
    std::vector<std::shared_ptr<Task>> result;
    pf::DispatchSemaphore semaphore(0);
    m_session->getTasks(
        [&](const auto &dataTasks, const auto &uploadTasks, const auto &downloadTasks) {
            if (keyPath == "dataTasks" || keyPath == "tasks")
                result.insert(result.end(), dataTasks.begin(), dataTasks.end());
            if (keyPath == "uploadTasks" || keyPath == "tasks")
                result.insert(result.end(), uploadTasks.begin(), uploadTasks.end());
            if (keyPath == "downloadTasks" || keyPath == "tasks")
                result.insert(result.end(), downloadTasks.begin(), downloadTasks.end());
            semaphore.signal();
        });
    // Keeps result and semaphore, captured by reference, alive until the callback has signalled.
    // The callback runs on the delegate queue, which takes one operation at a time, so the caller
    // must not be on that queue: it would block the very callback it is waiting for.
    semaphore.wait();
    return result;
}

std::vector<std::shared_ptr<pf::URLSessionTask>> NLURLSessionManager::tasks() const
{
    return tasksForKeyPath("tasks");
}

std::vector<std::shared_ptr<pf::URLSessionTask>> NLURLSessionManager::dataTasks() const
{
    return tasksForKeyPath("dataTasks");
}

std::vector<std::shared_ptr<pf::URLSessionTask>> NLURLSessionManager::uploadTasks() const
{
    return tasksForKeyPath("uploadTasks");
}

std::vector<std::shared_ptr<pf::URLSessionTask>> NLURLSessionManager::downloadTasks() const
{
    return tasksForKeyPath("downloadTasks");
}

void NLURLSessionManager::invalidateSessionCancelingTasks(bool cancelPendingTasks)
{
    // Captures the session and not this, so the manager may be destroyed before the main queue
    // gets here. The call itself returns without waiting for the invalidation.
    pf::DispatchQueue::main()->async([session = m_session, cancelPendingTasks] {
        if (cancelPendingTasks)
            session->invalidateAndCancel();
        else
            session->finishTasksAndInvalidate();
    });
}

// Turns the low-level resume and suspend notifications into the ones meant for users of the
// manager, named by announcement.
void NLURLSessionManager::taskDidChangeState(const pf::Notification &notification,
                                             const char *announcement)
{
    const auto *task = notification.userInfoObjectIf<std::shared_ptr<pf::URLSessionTask>>(
        NLNetworkingNotificationObjectKey);
    // Each live manager receives the notification, so the tag comparison lets just the one that
    // registered the task go on. A notification without a task is dropped.
    if (!task || !*task || (*task)->taskDescription() != taskDescriptionForSessionTasks())
        return;
    // Nobody to tell: the main thread is not woken for it.
    if (!pf::NotificationCenter::defaultCenter().hasObservers(announcement, task->get()))
        return;
    // The closure owns a copy of the name and a shared_ptr to the task. The notification carries
    // the task as a raw pointer, which has to stay valid until the main queue has run this.
    pf::DispatchQueue::main()->async([name = std::string(announcement), task = *task] {
        pf::Notification repost(name, task.get());
        repost.setUserInfoObject(NLNetworkingNotificationObjectKey, task);
        pf::NotificationCenter::defaultCenter().post(repost);
    });
}

// Override blocks

template<typename T>
T NLURLSessionManager::block(T Blocks::*which) const
{
    // Copies the block out so that it runs with the mutex released. A block may therefore call the
    // manager's setters, even to replace itself, and a change made on another thread does not
    // destroy the copy in use.
    std::lock_guard lock(m_settingsMutex);
    return (*m_blocks).*which;
}

// Writes under the mutex that block() reads under. Name is pasted into both the method and its
// parameter type: SessionDidBecomeInvalid yields setSessionDidBecomeInvalidBlock taking a
// SessionDidBecomeInvalidBlock. Passing an empty block restores the default handling.
#define NL_BLOCK_SETTER(Name, member)                                                              \
    void NLURLSessionManager::set##Name##Block(Name##Block block)                                  \
    {                                                                                              \
        std::lock_guard lock(m_settingsMutex);                                                     \
        m_blocks->member = std::move(block);                                                       \
    }

// A new member of Blocks needs a line here to get its setter, and a case in implements() if the
// session should see the callback only while the block is set.
NL_BLOCK_SETTER(SessionDidBecomeInvalid, sessionDidBecomeInvalid)
NL_BLOCK_SETTER(SessionDidReceiveAuthenticationChallenge, sessionDidReceiveAuthenticationChallenge)
NL_BLOCK_SETTER(DidFinishEventsForBackgroundURLSession, didFinishEventsForBackgroundURLSession)
NL_BLOCK_SETTER(TaskWillPerformHTTPRedirection, taskWillPerformHTTPRedirection)
NL_BLOCK_SETTER(TaskDidReceiveAuthenticationChallenge, taskDidReceiveAuthenticationChallenge)
NL_BLOCK_SETTER(TaskNeedNewBodyStream, taskNeedNewBodyStream)
NL_BLOCK_SETTER(TaskDidSendBodyData, taskDidSendBodyData)
NL_BLOCK_SETTER(TaskDidComplete, taskDidComplete)
NL_BLOCK_SETTER(DataTaskDidReceiveResponse, dataTaskDidReceiveResponse)
NL_BLOCK_SETTER(DataTaskDidBecomeDownloadTask, dataTaskDidBecomeDownloadTask)
NL_BLOCK_SETTER(DataTaskDidReceiveData, dataTaskDidReceiveData)
NL_BLOCK_SETTER(DataTaskWillCacheResponse, dataTaskWillCacheResponse)
NL_BLOCK_SETTER(DownloadTaskDidFinishDownloading, downloadTaskDidFinishDownloading)
NL_BLOCK_SETTER(DownloadTaskDidWriteData, downloadTaskDidWriteData)
NL_BLOCK_SETTER(DownloadTaskDidResume, downloadTaskDidResume)

#undef NL_BLOCK_SETTER

// Session callbacks

bool NLURLSessionManager::implements(pf::URLSessionDelegateCallback callback) const
{
    // These four callbacks count as implemented only while their block is set, because the manager
    // has nothing of its own to add to them. The others report true, since delegate upkeep, trust
    // checks or body streams depend on them even with no block.
    switch (callback) {
    case pf::URLSessionDelegateCallback::TaskWillPerformHTTPRedirection:
        return bool(block(&Blocks::taskWillPerformHTTPRedirection));
    case pf::URLSessionDelegateCallback::DataTaskDidReceiveResponse:
        return bool(block(&Blocks::dataTaskDidReceiveResponse));
    case pf::URLSessionDelegateCallback::DataTaskWillCacheResponse:
        return bool(block(&Blocks::dataTaskWillCacheResponse));
    case pf::URLSessionDelegateCallback::DidFinishEventsForBackgroundSession:
        return bool(block(&Blocks::didFinishEventsForBackgroundURLSession));
    default:
        return true;
    }
}

void NLURLSessionManager::didBecomeInvalid(pf::URLSession &session, const pf::OptError &error)
{
    // The block runs while the delegates are still registered, so it can look up the progress of
    // the session's tasks. The notification goes out last, when the map has been emptied.
    if (auto b = block(&Blocks::sessionDidBecomeInvalid))
        b(session, error);
    removeAllDelegates();
    pf::Notification notification(NLURLSessionDidInvalidateNotification, &session);
    notification.setUserInfoObject(NLNetworkingNotificationObjectKey, session.shared_from_this());
    pf::NotificationCenter::defaultCenter().post(notification);
}

// Answers challenges that no block has taken. Methods other than server trust get default
// handling; server trust is put to the security policy, and both a refusal and a missing policy
// cancel the challenge.
pf::URLSessionChallengeAnswer NLURLSessionManager::answerServerTrust(
    const std::shared_ptr<pf::URLAuthenticationChallenge> &challenge, bool sessionLevel)
{
    const auto &space = challenge->protectionSpace();
    if (space.authenticationMethod() != pf::kURLAuthenticationMethodServerTrust)
        return {pf::URLSessionAuthChallengeDisposition::PerformDefaultHandling, nullptr};
    auto policy = securityPolicy();
    if (!policy || !policy->evaluateServerTrust(space.serverTrust(), space.host()))
        return {pf::URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge, nullptr};
    auto credential = pf::URLCredential::forTrust(space.serverTrust());
    // sessionLevel matters only when no credential could be made: a session challenge then goes to
    // default handling, while a task challenge is answered with UseCredential and a null
    // credential.
    if (sessionLevel && !credential)
        return {pf::URLSessionAuthChallengeDisposition::PerformDefaultHandling, nullptr};
    return {pf::URLSessionAuthChallengeDisposition::UseCredential, credential};
}

// Connections are told apart by this key. While either challenge block is set, the key contains
// this manager's address and so matches no other live manager's. Otherwise it is the policy's own
// key, equal for managers whose policies return equal keys.
std::string NLURLSessionManager::connectionReuseKey(pf::URLSession &)
{
    // A connection accepted through a block's own decision is not shared
    // with tasks the policy judges.
    if (block(&Blocks::sessionDidReceiveAuthenticationChallenge)
        || block(&Blocks::taskDidReceiveAuthenticationChallenge))
        return pf::str::format("challenge blocks of %p", static_cast<const void *>(this));
    const auto policy = securityPolicy();
    return policy ? policy->connectionReuseKey() : "no policy";
}

pf::URLSessionChallengeAnswer NLURLSessionManager::didReceiveChallenge(
    pf::URLSession &session, const std::shared_ptr<pf::URLAuthenticationChallenge> &challenge)
{
    // The block's answer is final and the security policy is not consulted, so a block that
    // accepts server trust has to judge it itself. The credential stays null unless the block
    // fills it in.
    if (auto b = block(&Blocks::sessionDidReceiveAuthenticationChallenge)) {
        std::shared_ptr<pf::URLCredential> credential;
        const auto disposition = b(session, challenge, &credential);
        return {disposition, credential};
    }
    return answerServerTrust(challenge, true);
}

void NLURLSessionManager::didFinishEventsForBackgroundSession(pf::URLSession &session)
{
    // Runs on the main queue, later than this callback, so the session is kept alive by the
    // captured pointer and the block gets a valid reference.
    if (auto b = block(&Blocks::didFinishEventsForBackgroundURLSession))
        pf::DispatchQueue::main()->async([b, keep = session.shared_from_this()] { b(*keep); });
}

std::optional<pf::URLRequest> NLURLSessionManager::taskWillPerformHTTPRedirection(
    pf::URLSession &session, Task &task, const std::shared_ptr<const pf::URLResponse> &response,
    const pf::URLRequest &newRequest)
{
    if (auto b = block(&Blocks::taskWillPerformHTTPRedirection))
        return b(session, task, response, newRequest);
    // Follows the redirect unchanged. implements() hides this callback while no block is set, so
    // this line serves the case where the block is cleared between the two calls.
    return newRequest;
}

pf::URLSessionChallengeAnswer NLURLSessionManager::taskDidReceiveChallenge(
    pf::URLSession &session, Task &task,
    const std::shared_ptr<pf::URLAuthenticationChallenge> &challenge)
{
    // Task challenges have their own block; the session-level block is not tried here when this
    // one is empty.
    if (auto b = block(&Blocks::taskDidReceiveAuthenticationChallenge)) {
        std::shared_ptr<pf::URLCredential> credential;
        const auto disposition = b(session, task, challenge, &credential);
        return {disposition, credential};
    }
    return answerServerTrust(challenge, false);
}

std::shared_ptr<pf::InputStream> NLURLSessionManager::taskNeedNewBodyStream(pf::URLSession &session,
                                                                            Task &task)
{
    // A block that is set decides alone, even when it returns null. Without one, the new stream is
    // derived from the body stream of the original request, and a task without an original request
    // gets none.
    if (auto b = block(&Blocks::taskNeedNewBodyStream))
        return b(session, task);
    const auto &original = task.originalRequest();
    if (!original)
        return nullptr;
    return NLMultipartBodyStream::streamToSendAgain(original->httpBodyStream());
}

void NLURLSessionManager::taskDidSendBodyData(pf::URLSession &session, Task &task,
                                              std::int64_t bytesSent, std::int64_t totalBytesSent,
                                              std::int64_t totalBytesExpectedToSend)
{
    std::int64_t expected = totalBytesExpectedToSend;
    // Same fallback as at registration, so the delegate and the block see one consistent total. If
    // the session reports the size as unknown and the header says 1000, then 250 bytes sent are
    // passed on as 250 of 1000.
    if (expected == pf::kURLSessionTransferSizeUnknown) {
        if (const std::int64_t length = contentLengthOf(task.originalRequest()); length >= 0)
            expected = length;
    }
    if (auto delegate = delegateForTask(task))
        delegate->taskDidSendBodyData(totalBytesSent, expected);
    if (auto b = block(&Blocks::taskDidSendBodyData))
        b(session, task, bytesSent, totalBytesSent, expected);
}

void NLURLSessionManager::taskDidComplete(pf::URLSession &session, Task &task,
                                          const pf::OptError &error)
{
    if (auto delegate = delegateForTask(task)) {
        // The delegate is told first and removed afterwards; the local pointer keeps it alive
        // across the removal. The manager's block comes last, when the progress lookups for this
        // task already return null.
        delegate->taskDidComplete(session, task, error);
        removeDelegateForTask(task);
    }
    if (auto b = block(&Blocks::taskDidComplete))
        b(session, task, error);
}

pf::URLSessionResponseDisposition NLURLSessionManager::dataTaskDidReceiveResponse(
    pf::URLSession &session, pf::URLSessionDataTask &task,
    const std::shared_ptr<const pf::URLResponse> &response)
{
    if (auto b = block(&Blocks::dataTaskDidReceiveResponse))
        return b(session, task, response);
    return pf::URLSessionResponseDisposition::Allow;
}

void NLURLSessionManager::dataTaskDidBecomeDownloadTask(pf::URLSession &session,
                                                        pf::URLSessionDataTask &dataTask,
                                                        pf::URLSessionDownloadTask &downloadTask)
{
    if (auto delegate = delegateForTask(dataTask)) {
        // The same delegate, with its handler and progress, moves to the download task's
        // identifier. Removing before setting matters if both tasks have the same identifier: the
        // other order would erase the entry just made. The local pointer keeps the delegate alive
        // in between.
        removeDelegateForTask(dataTask);
        setDelegate(delegate, downloadTask);
    }
    if (auto b = block(&Blocks::dataTaskDidBecomeDownloadTask))
        b(session, dataTask, downloadTask);
}

void NLURLSessionManager::dataTaskDidReceiveData(pf::URLSession &session,
                                                 pf::URLSessionDataTask &task, const pf::Data &data)
{
    // The delegate gets the data before the block does, with the expected size read from the task
    // at that moment.
    if (auto delegate = delegateForTask(task))
        delegate->dataTaskDidReceiveData(data, task.countOfBytesExpectedToReceive());
    if (auto b = block(&Blocks::dataTaskDidReceiveData))
        b(session, task, data);
}

std::shared_ptr<const pf::CachedURLResponse> NLURLSessionManager::dataTaskWillCacheResponse(
    pf::URLSession &session, pf::URLSessionDataTask &task,
    const std::shared_ptr<const pf::CachedURLResponse> &proposed)
{
    if (auto b = block(&Blocks::dataTaskWillCacheResponse))
        return b(session, task, proposed);
    return proposed;
}

void NLURLSessionManager::downloadTaskDidFinishDownloading(pf::URLSession &session,
                                                           pf::URLSessionDownloadTask &task,
                                                           const pf::URL &location)
{
    auto delegate = delegateForTask(task);
    // The manager-wide block takes precedence over the destination given for a single task. If it
    // returns no destination, control falls through to the delegate at the end.
    if (auto b = block(&Blocks::downloadTaskDidFinishDownloading)) {
        if (auto destination = b(session, task, location)) {
            if (delegate) {
                // The delegate must learn the final location as well, because its completion
                // handling follows later in taskDidComplete.
                delegate->setDownloadFileURL(destination);
                delegate->moveDownload(task, location, *destination);
            } else {
                // No delegate is registered for this task, but the file still has to be moved, so
                // a temporary delegate does it.
                NLURLSessionManagerTaskDelegate().moveDownload(task, location, *destination);
            }
            // Leaves before the delegate's own destination hook could act on a file that has
            // already been moved.
            return;
        }
    }
    if (delegate)
        delegate->downloadTaskDidFinishDownloadingToURL(session, task, location);
}

void NLURLSessionManager::downloadTaskDidWriteData(pf::URLSession &session,
                                                   pf::URLSessionDownloadTask &task,
                                                   std::int64_t bytesWritten,
                                                   std::int64_t totalBytesWritten,
                                                   std::int64_t totalBytesExpectedToWrite)
{
    // The delegate works with running totals; the size of the single write, bytesWritten, goes to
    // the block alone.
    if (auto delegate = delegateForTask(task))
        delegate->downloadTaskDidWriteData(totalBytesWritten, totalBytesExpectedToWrite);
    if (auto b = block(&Blocks::downloadTaskDidWriteData))
        b(session, task, bytesWritten, totalBytesWritten, totalBytesExpectedToWrite);
}

void NLURLSessionManager::downloadTaskDidResume(pf::URLSession &session,
                                                pf::URLSessionDownloadTask &task,
                                                std::int64_t fileOffset,
                                                std::int64_t expectedTotalBytes)
{
    // A resumed download does not start from zero: with 300 of 1000 bytes already there, the
    // delegate is given 300 and 1000 before the block hears of it.
    if (auto delegate = delegateForTask(task))
        delegate->downloadTaskDidResume(fileOffset, expectedTotalBytes);
    if (auto b = block(&Blocks::downloadTaskDidResume))
        b(session, task, fileOffset, expectedTotalBytes);
}

// Description, archiving, copying

std::string NLURLSessionManager::description() const
{
    return pf::str::format("<%s: %p, session: %s, operationQueue: <OperationQueue: %p>>",
                           archiveClassName().c_str(), static_cast<const void *>(this),
                           m_session->description().c_str(),
                           static_cast<const void *>(m_operationQueue.get()));
}

// Stores the configuration and nothing else. Blocks, serializer, security policy, completion queue
// and task delegates are not archived, so whoever restores a manager has to set them again.
void NLURLSessionManager::encodeWithCoder(pf::Coder &coder) const
{
    coder.encodeObject("sessionConfiguration", *m_session->configuration());
}

std::shared_ptr<NLURLSessionManager> NLURLSessionManager::initWithCoder(const pf::Coder &coder)
{
    // The cast gives null when the decoded object is not a configuration, and the constructor then
    // uses the default one. Decoding therefore still returns a manager.
    auto configuration = std::dynamic_pointer_cast<pf::URLSessionConfiguration>(
        coder.decodeObject("sessionConfiguration", {"URLSessionConfiguration"}));
    return std::make_shared<NLURLSessionManager>(configuration);
}

// The copy gets its own session, operation queue and delegate map from the same configuration.
// Settings and blocks changed on this manager are not carried over; the copy starts with the
// constructor's defaults.
std::shared_ptr<NLURLSessionManager> NLURLSessionManager::copy() const
{
    return std::make_shared<NLURLSessionManager>(m_session->configuration());
}

// Registers the class during static initialization, so archives can be decoded without any manager
// having been made. The constant exists only to have an initializer that runs, hence the returned
// true and maybe_unused.
[[maybe_unused]] static const bool g_registeredForArchiving = [] {
    pf::Coder::registerClass("NLURLSessionManager", [](const pf::Coder &coder) {
        return std::shared_ptr<pf::SecureCoding>(NLURLSessionManager::initWithCoder(coder));
    });
    return true;
}();
