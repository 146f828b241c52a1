/*
 * Runs one HTTP request as an operation whose connection lives on a network thread shared by all
 * operations. start(), pause() and cancel() change the state under m_lock and queue the connection
 * work on that thread, where the delegate methods write received bytes to the output stream. A
 * load ends in failWith or connectionDidFinishLoading, which store the result before finish()
 * announces it. Nested calls take m_lock again, so it has to be recursive; the progress and
 * completion mutexes are taken inside it, not around it. Notifications and progress blocks go to
 * the main queue.
 */
#include "Kestrane/NLURLConnectionOperation.h"

#include "Kestrane/NLMultipartBodyStream.h"
#include "Kestrane/NLSecurityPolicy.h"
#include "NLURLLoadingCoding.h"

#include <pf/BlockOperation.h>
#include <pf/CachedURLResponse.h>
#include <pf/Coder.h>
#include <pf/HTTPURLResponse.h>
#include <pf/InputStream.h>
#include <pf/Log.h>
#include <pf/NotificationCenter.h>
#include <pf/OutputStream.h>
#include <pf/StringEncoding.h>
#include <pf/Strings.h>
#include <pf/Timer.h>
#include <pf/URLAuthenticationChallenge.h>
#include <pf/URLAuthenticationChallengeSender.h>
#include <pf/URLConnection.h>
#include <pf/URLCredential.h>
#include <pf/URLError.h>

#include <atomic>
#include <cerrno>
#include <pthread.h>
#include <thread>
#include <utility>

const char *const NLNetworkingOperationDidStartNotification
    = "org.netloom.networking.operation.start";
const char *const NLNetworkingOperationDidFinishNotification
    = "org.netloom.networking.operation.finish";

namespace {

constexpr const char *kNetworkThreadName = "NLNetworking";
constexpr const char *kCompletionCleanupQueueLabel = "org.netloom.networking.operation.queue";

// These are the key names setState announces to observers, so they have to match the names of the
// query methods; description() prints them too.
const char *keyPathForState(NLOperationState state)
{
    switch (state) {
    case NLOperationReadyState:
        return "isReady";
    case NLOperationExecutingState:
        return "isExecuting";
    case NLOperationFinishedState:
        return "isFinished";
    case NLOperationPausedState:
        return "isPaused";
    default:
        return "state";
    }
}

// The table that setState obeys. Finished is final, and Paused leads back only to Ready, which is
// why resume() passes through Ready before it starts. Ready may jump to Finished only when
// cancelled: that is how an operation cancelled before its start ends. Staying in the same state
// is refused too, so nothing is announced twice.
bool transitionAllowed(NLOperationState from, NLOperationState to, bool cancelled)
{
    switch (from) {
    case NLOperationReadyState:
        return to == NLOperationPausedState || to == NLOperationExecutingState
            || (to == NLOperationFinishedState && cancelled);
    case NLOperationExecutingState:
        return to == NLOperationPausedState || to == NLOperationFinishedState;
    case NLOperationFinishedState:
        return false;
    case NLOperationPausedState:
        return to == NLOperationReadyState;
    default:
        return to == NLOperationPausedState || to == NLOperationReadyState
            || to == NLOperationExecutingState || to == NLOperationFinishedState;
    }
}

// Stands in for operations that have no completion group of their own; their completion blocks are
// all counted in this one.
const std::shared_ptr<pf::DispatchGroup> &libraryCompletionGroup()
{
    // Never destroyed: network and queue threads may still use it while
    // the process exits.
    static const auto *group = new std::shared_ptr(std::make_shared<pf::DispatchGroup>());
    return *group;
}

const std::shared_ptr<pf::DispatchQueue> &completionCleanupQueue()
{
    // Never destroyed: network and queue threads may still use it while
    // the process exits.
    static const auto *queue = new std::shared_ptr(pf::DispatchQueue::create(
        kCompletionCleanupQueueLabel, pf::DispatchQueue::Kind::Concurrent));
    return *queue;
}

void postOnMainQueue(const char *name, std::shared_ptr<NLURLConnectionOperation> operation)
{
    // The job owns the operation, so it is still alive when observers get it. Only the pointer to
    // the name is captured, so the name has to be a constant that outlives the job.
    pf::DispatchQueue::main()->async([name, operation = std::move(operation)] {
        pf::NotificationCenter::defaultCenter().post(name, operation.get());
    });
}

// A run-loop source that is never due, so the network thread's loop always
// has something to wait for.
class KeepAliveSource final : public pf::RunLoopSource
{
protected:
    void perform(unsigned) override { }
};

} // namespace

std::shared_ptr<pf::RunLoop> NLURLConnectionOperation::networkRequestThread()
{
    // The loop is there before its thread runs: the first request never
    // waits for a new thread to be scheduled.
    static const std::shared_ptr<pf::RunLoop> runLoop = [] {
        // A local static is initialized once, even when several threads make the first call
        // together. The source is added before the thread exists, so the loop has something to
        // wait for from its first run.
        auto loop = pf::RunLoop::createForNewThread();
        loop->addSource(std::make_shared<KeepAliveSource>(), pf::kRunLoopDefaultMode);
        std::thread([loop] {
            pthread_setname_np(pthread_self(), kNetworkThreadName);
            // Makes RunLoop::current() return this loop for the work run here; operationDidStart
            // and failFullStreamAfterTimeout schedule on it that way.
            loop->makeCurrent();
            // run() may return, and the thread has to outlast that, so it is entered again for as
            // long as the process lives.
            for (;;)
                loop->run();
        }).detach();
        return loop;
    }();
    return runLoop;
}

NLURLConnectionOperation::NLURLConnectionOperation(pf::URLRequest request)
    : m_request(std::move(request))
{ }

std::shared_ptr<NLURLConnectionOperation> NLURLConnectionOperation::create(pf::URLRequest request)
{
    // The operation has to be owned by a shared_ptr from the beginning: start(), cancel() and the
    // delegate methods call shared_from_this().
    return std::make_shared<NLURLConnectionOperation>(std::move(request));
}

NLURLConnectionOperation::~NLURLConnectionOperation()
{
    // No lock is needed, as queued work holds a shared_ptr and so none can be pending here. This
    // runs on whichever thread drops the last reference, and so does the clean-up block at the
    // end.
    if (m_outputStream) {
        m_outputStream->close();
        m_outputStream.reset();
    }
    if (m_fullStreamTimer)
        m_fullStreamTimer->invalidate();
    if (m_backgroundTaskCleanup)
        m_backgroundTaskCleanup();
}

NLOperationState NLURLConnectionOperation::state() const
{
    // Read without the lock: other operations' observers (a batch's
    // readiness, a queue) ask while this one announces under its lock.
    return m_state.load();
}

void NLURLConnectionOperation::setState(NLOperationState state)
{
    const bool cancelled = isCancelled();
    std::lock_guard lock(m_lock);
    // A refused change is dropped without a word to the caller, so code that depends on the new
    // state has to ask for it afterwards.
    if (!transitionAllowed(m_state, state, cancelled))
        return;
    const std::string oldKey = keyPathForState(m_state.load());
    const std::string newKey = keyPathForState(state);
    // Going from Ready to Executing announces isExecuting and isReady, then closes them in reverse
    // order. The assignment sits between the two halves, so an observer sees the old value before
    // it and the new one after. Observers run while m_lock is held by this thread.
    willChangeValueForKey(newKey);
    willChangeValueForKey(oldKey);
    m_state = state;
    didChangeValueForKey(oldKey);
    didChangeValueForKey(newKey);
}

std::shared_ptr<pf::URLConnection> NLURLConnectionOperation::connection() const
{
    std::lock_guard lock(m_lock);
    return m_connection;
}

pf::URLRequest NLURLConnectionOperation::request() const
{
    std::lock_guard lock(m_lock);
    return m_request;
}

void NLURLConnectionOperation::setRequest(pf::URLRequest request)
{
    std::lock_guard lock(m_lock);
    // Takes effect at the next operationDidStart; a connection made earlier was created from the
    // request of that time.
    m_request = std::move(request);
}

std::shared_ptr<const pf::URLResponse> NLURLConnectionOperation::response() const
{
    std::lock_guard lock(m_lock);
    return m_response;
}

void NLURLConnectionOperation::setResponse(std::shared_ptr<const pf::URLResponse> response)
{
    std::lock_guard lock(m_lock);
    m_response = std::move(response);
}

pf::OptError NLURLConnectionOperation::error() const
{
    std::lock_guard lock(m_lock);
    return m_error;
}

void NLURLConnectionOperation::setError(pf::OptError error)
{
    std::lock_guard lock(m_lock);
    m_error = std::move(error);
}

std::optional<pf::Data> NLURLConnectionOperation::responseData() const
{
    std::lock_guard lock(m_lock);
    return m_responseData;
}

void NLURLConnectionOperation::setResponseData(std::optional<pf::Data> data)
{
    std::lock_guard lock(m_lock);
    m_responseData = std::move(data);
}

unsigned long NLURLConnectionOperation::responseStringEncoding() const
{
    std::lock_guard lock(m_lock);
    // Zero means not worked out yet. Without a response it stays zero and is not settled, so a
    // response arriving later can still decide. A missing or unknown charset name falls back to
    // UTF-8.
    if (m_responseStringEncoding == 0 && m_response) {
        unsigned long encoding = pf::UTF8StringEncoding;
        if (const auto &name = m_response->textEncodingName()) {
            if (auto converted = pf::encoding::encodingForIANACharsetName(*name))
                encoding = *converted;
        }
        m_responseStringEncoding = encoding;
    }
    return m_responseStringEncoding;
}

std::optional<std::string> NLURLConnectionOperation::responseString() const
{
    std::lock_guard lock(m_lock);
    // Empty until both the response and its data are there, which is after a finished load. Bytes
    // that do not decode are remembered as an empty string, so the decoding is not tried again on
    // each call.
    if (!m_responseString && m_response && m_responseData)
        m_responseString = pf::encoding::decode(*m_responseData, responseStringEncoding())
                               .value_or(std::string());
    return m_responseString;
}

std::int64_t NLURLConnectionOperation::totalBytesRead() const
{
    // The counter belongs to the progress mutex, so reading it does not wait for a delegate method
    // that holds m_lock while it writes a chunk.
    std::lock_guard lock(m_progressMutex);
    return m_totalBytesRead;
}

void NLURLConnectionOperation::setBackgroundTaskCleanup(std::function<void()> block)
{
    std::lock_guard lock(m_lock);
    // Called from the destructor, not when the load finishes. Setting another block drops the
    // earlier one without calling it.
    m_backgroundTaskCleanup = std::move(block);
}

void NLURLConnectionOperation::setUploadProgressBlock(ProgressBlock block)
{
    std::lock_guard lock(m_progressMutex);
    m_uploadProgress = std::move(block);
}

void NLURLConnectionOperation::setDownloadProgressBlock(ProgressBlock block)
{
    std::lock_guard lock(m_progressMutex);
    // While this is empty, connectionDidReceiveData only counts the bytes and queues nothing. The
    // block is looked up when progress is delivered, so replacing it also affects progress already
    // queued.
    m_downloadProgress = std::move(block);
}

void NLURLConnectionOperation::setWillSendRequestForAuthenticationChallengeBlock(
    ChallengeBlock block)
{
    std::lock_guard lock(m_lock);
    // Once set, the block answers every challenge, server trust included, and neither the security
    // policy nor the credential is consulted. It also changes the key that trustKey() returns.
    m_authenticationChallenge = std::move(block);
}

void NLURLConnectionOperation::setCacheResponseBlock(CacheResponseBlock block)
{
    std::lock_guard lock(m_lock);
    m_cacheResponse = std::move(block);
}

void NLURLConnectionOperation::setRedirectResponseBlock(RedirectResponseBlock block)
{
    std::lock_guard lock(m_lock);
    m_redirectResponse = std::move(block);
}

std::set<pf::RunLoopMode> NLURLConnectionOperation::runLoopModes() const
{
    std::lock_guard lock(m_lock);
    const auto &modes = runLoopModeListLocked();
    return {modes.begin(), modes.end()};
}

// Returns a reference to the stored list, so m_lock has to be held for as long as it is used:
// setRunLoopModes replaces the list.
const std::vector<pf::RunLoopMode> &NLURLConnectionOperation::runLoopModeListLocked() const
{
    return m_runLoopModes ? *m_runLoopModes : pf::RunLoop::commonModesOnly();
}

void NLURLConnectionOperation::setRunLoopModes(std::set<pf::RunLoopMode> modes)
{
    std::lock_guard lock(m_lock);
    // An empty set is stored as an empty list; it does not bring the common modes back.
    m_runLoopModes.emplace(modes.begin(), modes.end());
}

bool NLURLConnectionOperation::shouldUseCredentialStorage() const
{
    std::lock_guard lock(m_lock);
    return m_shouldUseCredentialStorage;
}

void NLURLConnectionOperation::setShouldUseCredentialStorage(bool use)
{
    std::lock_guard lock(m_lock);
    m_shouldUseCredentialStorage = use;
}

std::shared_ptr<pf::URLCredential> NLURLConnectionOperation::credential() const
{
    std::lock_guard lock(m_lock);
    return m_credential;
}

void NLURLConnectionOperation::setCredential(std::shared_ptr<pf::URLCredential> credential)
{
    std::lock_guard lock(m_lock);
    m_credential = std::move(credential);
}

std::shared_ptr<NLSecurityPolicy> NLURLConnectionOperation::securityPolicy() const
{
    std::lock_guard lock(m_lock);
    return securityPolicyLocked();
}

void NLURLConnectionOperation::setSecurityPolicy(std::shared_ptr<NLSecurityPolicy> policy)
{
    std::lock_guard lock(m_lock);
    m_securityPolicy = std::move(policy);
    // Records that a choice was made even if the policy is null. A null policy therefore stays
    // null instead of being replaced by the default, and server trust challenges are then
    // cancelled.
    m_securityPolicyChosen = true;
}

const std::shared_ptr<NLSecurityPolicy> &NLURLConnectionOperation::securityPolicyLocked() const
{
    // The exchange sets the flag and tells whether it was set before, so the default policy is
    // made at the first use and only if none was chosen. The result refers to the member, so the
    // caller keeps m_lock while using it.
    if (!std::exchange(m_securityPolicyChosen, true))
        m_securityPolicy = NLSecurityPolicy::defaultPolicy();
    return m_securityPolicy;
}

std::shared_ptr<pf::InputStream> NLURLConnectionOperation::inputStream() const
{
    std::lock_guard lock(m_lock);
    // The body stream is kept in the request alone, so setRequest replaces it as well.
    return m_request.httpBodyStream();
}

void NLURLConnectionOperation::setInputStream(std::shared_ptr<pf::InputStream> stream)
{
    std::lock_guard lock(m_lock);
    pf::URLRequest copy = m_request;
    copy.setHTTPBodyStream(std::move(stream));
    m_request = std::move(copy);
}

std::shared_ptr<pf::OutputStream> NLURLConnectionOperation::outputStream()
{
    std::lock_guard lock(m_lock);
    // Made on first demand, so a caller can set a file stream beforehand. After a load whose bytes
    // went to m_responseData the stream is gone, and asking again makes a new, empty one.
    if (!m_outputStream)
        m_outputStream = pf::OutputStream::toMemory();
    return m_outputStream;
}

void NLURLConnectionOperation::setOutputStream(std::shared_ptr<pf::OutputStream> stream)
{
    std::lock_guard lock(m_lock);
    // Setting the current stream again must not reach the close below, which would shut the stream
    // that stays in use. A new stream is not opened here: operationDidStart does that, and
    // restartIgnoredRange opens its own.
    if (stream == m_outputStream)
        return;
    if (m_outputStream)
        m_outputStream->close();
    m_outputStream = std::move(stream);
}

std::shared_ptr<pf::DispatchQueue> NLURLConnectionOperation::completionQueue() const
{
    std::lock_guard lock(m_completionMutex);
    return m_completionQueue;
}

void NLURLConnectionOperation::setCompletionQueue(std::shared_ptr<pf::DispatchQueue> queue)
{
    std::lock_guard lock(m_completionMutex);
    // Null means the main queue, chosen at the time the completion block is delivered.
    m_completionQueue = std::move(queue);
}

std::shared_ptr<pf::DispatchGroup> NLURLConnectionOperation::completionGroup() const
{
    std::lock_guard lock(m_completionMutex);
    return m_completionGroup;
}

void NLURLConnectionOperation::setCompletionGroup(std::shared_ptr<pf::DispatchGroup> group)
{
    std::lock_guard lock(m_completionMutex);
    // Null means the group shared by the library. batchOfRequestOperations sets its own group
    // here, replacing an earlier one.
    m_completionGroup = std::move(group);
}

pf::Dictionary NLURLConnectionOperation::userInfo() const
{
    std::lock_guard lock(m_lock);
    return m_userInfo;
}

void NLURLConnectionOperation::setUserInfo(pf::Dictionary userInfo)
{
    std::lock_guard lock(m_lock);
    m_userInfo = std::move(userInfo);
}

void NLURLConnectionOperation::performOnNetworkThread(std::function<void()> work,
                                                      pf::RunLoop::PendingWakeUp &wakeUp)
{
    // The lock keeps the mode list in place while it is passed on. The work itself runs later on
    // the network thread and takes the lock anew.
    std::lock_guard lock(m_lock);
    networkRequestThread()->perform(std::move(work), runLoopModeListLocked(), wakeUp);
}

bool NLURLConnectionOperation::isPaused() const
{
    return state() == NLOperationPausedState;
}

bool NLURLConnectionOperation::isReady() const
{
    // Both sides have to agree: the base class's own conditions, and a state of Ready, so a paused
    // operation does not count as ready.
    return state() == NLOperationReadyState && pf::Operation::isReady();
}

bool NLURLConnectionOperation::isExecuting() const
{
    return state() == NLOperationExecutingState;
}

bool NLURLConnectionOperation::isFinished() const
{
    return state() == NLOperationFinishedState;
}

void NLURLConnectionOperation::start()
{
    // Declared before the guard and so destroyed after it: the guard has let go of the lock by the
    // time the wake-up object goes away. cancel() and pause() keep the same order.
    pf::RunLoop::PendingWakeUp wakeUp;
    std::lock_guard lock(m_lock);
    auto self = std::static_pointer_cast<NLURLConnectionOperation>(shared_from_this());
    if (isCancelled()) {
        // Nothing was connected yet, so cancelConnection stores the cancelled error and finishes,
        // which the Ready state permits because the operation is cancelled.
        performOnNetworkThread([self] { self->cancelConnection(); }, wakeUp);
    } else if (isReady()) {
        // The state changes before the work is queued, and both happen under the lock
        // operationDidStart needs, so that method finds the operation already executing. An
        // operation that is neither cancelled nor ready is left alone.
        setState(NLOperationExecutingState);
        performOnNetworkThread([self] { self->operationDidStart(); }, wakeUp);
    }
}

std::string NLURLConnectionOperation::trustKey() const
{
    std::lock_guard lock(m_lock);
    // A connection accepted through a block's own decision is not shared.
    if (m_authenticationChallenge)
        return pf::str::format("challenge block of %p", static_cast<const void *>(this));
    // A null policy has a key of its own, so it is not mistaken for one that checks something.
    const auto &policy = securityPolicyLocked();
    return policy ? policy->connectionReuseKey() : "no policy";
}

// Runs on the network thread. If cancel() came after start(), no connection is made; the
// cancelConnection that cancel() queued ends the operation.
void NLURLConnectionOperation::operationDidStart()
{
    bool bodyExhausted = false;
    {
        std::lock_guard lock(m_lock);
        bodyExhausted = !isCancelled() && !renewReadBodyStreamLocked();
        if (!isCancelled() && !bodyExhausted) {
            auto self = std::static_pointer_cast<NLURLConnectionOperation>(shared_from_this());
            m_connection = pf::URLConnection::create(m_request, self);
            // The key and the run-loop modes have to be in place before the connection starts, and
            // the output stream has to be open before the first bytes can arrive.
            m_connection->setTrustKey(trustKey());
            for (const auto &mode : runLoopModeListLocked())
                m_connection->scheduleInRunLoop(pf::RunLoop::current(), mode);
            outputStream()->open();
            m_connection->start();
        }
    }
    // Nobody to tell: the main thread is not woken for it.
    if (pf::NotificationCenter::defaultCenter().hasObservers(
            NLNetworkingOperationDidStartNotification, this))
        postOnMainQueue(NLNetworkingOperationDidStartNotification,
                        std::static_pointer_cast<NLURLConnectionOperation>(shared_from_this()));
    // Sent without its bytes, the body would leave the server waiting for
    // them, or take what follows on the connection for them.
    if (bodyExhausted)
        failWith(pf::makeURLError(pf::URLErrorRequestBodyStreamExhausted, request().url()));
}

bool NLURLConnectionOperation::renewReadBodyStreamLocked()
{
    // True means the request can be sent. A body stream that was not opened yet is used as it is;
    // one that was, as after a pause, has been read at least in part and is replaced by a fresh
    // one. False means no fresh one could be had, and the caller fails the operation instead of
    // sending a truncated body.
    const auto sent = m_request.httpBodyStream();
    if (!sent || sent->streamStatus() == pf::StreamStatus::NotOpen)
        return true;
    auto fresh = NLMultipartBodyStream::streamToSendAgain(sent);
    if (!fresh)
        return false;
    pf::URLRequest copy = m_request;
    copy.setHTTPBodyStream(std::move(fresh));
    m_request = std::move(copy);
    return true;
}

void NLURLConnectionOperation::finish()
{
    {
        std::lock_guard lock(m_lock);
        // Whoever stores a result does so before calling finish(), because observers of isFinished
        // may read the response, data or error as soon as this announces it.
        setState(NLOperationFinishedState);
    }
    if (pf::NotificationCenter::defaultCenter().hasObservers(
            NLNetworkingOperationDidFinishNotification, this))
        postOnMainQueue(NLNetworkingOperationDidFinishNotification,
                        std::static_pointer_cast<NLURLConnectionOperation>(shared_from_this()));
}

void NLURLConnectionOperation::cancel()
{
    pf::RunLoop::PendingWakeUp wakeUp;
    std::lock_guard lock(m_lock);
    // A second cancel does nothing, so the cancellation work is not queued twice.
    if (isFinished() || isCancelled())
        return;
    // Marked first, so that an operationDidStart still waiting for the lock sees it and makes no
    // connection. When the operation is not executing this mark is all that happens here; start()
    // turns it into a finished operation.
    pf::Operation::cancel();
    if (isExecuting()) {
        auto self = std::static_pointer_cast<NLURLConnectionOperation>(shared_from_this());
        performOnNetworkThread([self] { self->cancelConnection(); }, wakeUp);
    }
}

void NLURLConnectionOperation::cancelConnection()
{
    const auto url = request().url();
    pf::Dictionary userInfo;
    if (url) {
        userInfo.set(pf::kURLErrorFailingURLErrorKey, url->absoluteString());
        userInfo.set(pf::kURLErrorFailingURLStringErrorKey, url->absoluteString());
    }
    const pf::Error error(pf::kURLErrorDomain, pf::URLErrorCancelled, userInfo);
    // The load may have finished between cancel() and this work; its result then stands and is not
    // overwritten with the cancelled error.
    if (isFinished())
        return;
    // The local pointer keeps the connection alive through the call below, in which failWith
    // clears the member.
    if (auto connection = this->connection()) {
        connection->cancel();
        connectionDidFailWithError(*connection, error);
    } else {
        setError(error);
        finish();
    }
}

void NLURLConnectionOperation::pause()
{
    if (isPaused() || isFinished() || isCancelled())
        return;
    pf::RunLoop::PendingWakeUp wakeUp;
    std::lock_guard lock(m_lock);
    if (isExecuting()) {
        auto self = std::static_pointer_cast<NLURLConnectionOperation>(shared_from_this());
        performOnNetworkThread([self] { self->operationDidPause(); }, wakeUp);
        // To observers a pause counts as a finish: a later resume posts a start again, so a count
        // of running operations stays balanced.
        postOnMainQueue(NLNetworkingOperationDidFinishNotification, self);
    }
    setState(NLOperationPausedState);
}

void NLURLConnectionOperation::operationDidPause()
{
    // Has to run before the operationDidStart of a later resume, or it would cancel the new
    // connection. The output stream and byte counter are left alone, so what has been received is
    // there when the load goes on.
    std::lock_guard lock(m_lock);
    if (m_connection)
        m_connection->cancel();
    m_connection.reset();
}

void NLURLConnectionOperation::resume()
{
    if (!isPaused())
        return;
    std::lock_guard lock(m_lock);
    // Paused cannot go to Executing directly. Holding the lock over both steps keeps another
    // thread from changing the state between them.
    setState(NLOperationReadyState);
    start();
}

void NLURLConnectionOperation::setCompletionBlock(std::function<void()> block)
{
    std::lock_guard lock(m_lock);
    if (!block) {
        pf::Operation::setCompletionBlock(nullptr);
        return;
    }
    // The base operation owns the wrapper, so a strong pointer in it would keep the operation
    // alive through itself.
    std::weak_ptr<NLURLConnectionOperation> weak
        = std::static_pointer_cast<NLURLConnectionOperation>(weak_from_this().lock());
    pf::Operation::setCompletionBlock([weak, block = std::move(block)] {
        // The operation may be gone by now; the block is still called, on the main queue and in
        // the library's group. Otherwise queue and group are read here, so changes made after the
        // block was set count.
        auto operation = weak.lock();
        auto group = operation ? operation->completionGroup() : nullptr;
        if (!group)
            group = libraryCompletionGroup();
        auto queue = operation ? operation->completionQueue() : nullptr;
        if (!queue)
            queue = pf::DispatchQueue::main();
        group->async(queue, block);
        // The base operation lets go of this wrapper before running it, which
        // already ends the cycle between the operation and the block: a
        // clean-up job would wake a worker per request to clear nothing. One
        // is arranged only for a block set again since.
        if (!operation || !operation->pf::Operation::completionBlock())
            return;
        group->notify(completionCleanupQueue(), [weak] {
            if (auto operation = weak.lock())
                operation->pf::Operation::setCompletionBlock(nullptr);
        });
    });
}

std::vector<std::shared_ptr<pf::Operation>> NLURLConnectionOperation::batchOfRequestOperations(
    const std::vector<std::shared_ptr<NLURLConnectionOperation>> &operations,
    BatchProgressBlock progress, BatchCompletionBlock completion)
{
    if (operations.empty()) {
        // An empty batch still gives one operation, so the completion is called, with an empty
        // list, once that operation has run.
        return {pf::BlockOperation::create([completion] {
            pf::DispatchQueue::main()->async([completion] {
                if (completion)
                    completion({});
            });
        })};
    }
    auto group = std::make_shared<pf::DispatchGroup>();
    auto batch = pf::BlockOperation::create([group, operations, completion] {
        // The batch operation depends on all the requests, so this is reached after they have
        // finished. It does not call the completion at once but waits for the group, which still
        // counts blocks that are queued or running.
        group->notify(pf::DispatchQueue::main(), [operations, completion] {
            if (completion)
                completion(operations);
        });
    });
    const std::size_t total = operations.size();
    for (const auto &operation : operations) {
        operation->setCompletionGroup(group);
        // This is the wrapper made by an earlier setCompletionBlock, not the caller's bare block.
        // Calling it queues the caller's block in the operation's group, by then the batch's, so
        // the batch completion waits for that one too.
        auto previous = operation->pf::Operation::completionBlock();
        std::weak_ptr<NLURLConnectionOperation> weak = operation;
        operation->setCompletionBlock([weak, previous, group, operations, progress, total] {
            auto self = weak.lock();
            auto queue = self ? self->completionQueue() : nullptr;
            if (!queue)
                queue = pf::DispatchQueue::main();
            group->async(queue, [previous, group, operations, progress, total] {
                if (previous)
                    previous();
                // Counted from the states, not from the calls: if two of three operations have
                // finished before the first of these blocks runs, both calls report 2 of 3.
                const auto finished = std::size_t(
                    std::count_if(operations.begin(), operations.end(),
                                  [](const auto &operation) { return operation->isFinished(); }));
                if (progress)
                    progress(finished, total);
                // Comes last, so the group cannot empty while the previous block or the progress
                // block still has to run. It pairs with the enter() made once per operation below:
                // three operations give three enters and three leaves.
                group->leave();
            });
        });
        group->enter();
        batch->addDependency(operation);
    }
    // Nothing is started here. The caller has to run the whole list, the requests in their given
    // order and the batch operation at its end.
    std::vector<std::shared_ptr<pf::Operation>> result(operations.begin(), operations.end());
    result.push_back(batch);
    return result;
}

std::string NLURLConnectionOperation::description() const
{
    std::lock_guard lock(m_lock);
    return pf::str::format("<%s: %p, state: %s, cancelled: %s request: %s, response: %s>",
                           archiveClassName().c_str(), static_cast<const void *>(this),
                           keyPathForState(m_state.load()), isCancelled() ? "YES" : "NO",
                           m_request.description().c_str(),
                           m_response ? m_response->description().c_str() : "(null)");
}

// Connection delegate

void NLURLConnectionOperation::connectionWillSendRequestForAuthenticationChallenge(
    pf::URLConnection &connection, const std::shared_ptr<pf::URLAuthenticationChallenge> &challenge)
{
    // Copied under the lock and used without it: the block may take its time or call back into the
    // operation, and evaluating trust does not hold up other threads.
    ChallengeBlock block;
    std::shared_ptr<NLSecurityPolicy> policy;
    std::shared_ptr<pf::URLCredential> credential;
    {
        std::lock_guard lock(m_lock);
        block = m_authenticationChallenge;
        policy = securityPolicyLocked();
        credential = m_credential;
    }
    if (block) {
        block(&connection, challenge);
        return;
    }
    const auto &space = challenge->protectionSpace();
    const auto &sender = challenge->sender();
    // Server trust is decided by the policy alone. Without a policy, or when it refuses the host,
    // the challenge is cancelled and the connection does not go on.
    if (space.authenticationMethod() == pf::kURLAuthenticationMethodServerTrust) {
        if (policy && policy->evaluateServerTrust(space.serverTrust(), space.host()))
            sender->useCredential(pf::URLCredential::forTrust(space.serverTrust()), *challenge);
        else
            sender->cancel(*challenge);
    } else if (challenge->previousFailureCount() != 0) {
        // A credential that was refused once is not offered again, as the same answer could repeat
        // without end.
        sender->continueWithoutCredential(*challenge);
    } else if (credential) {
        sender->useCredential(credential, *challenge);
    } else {
        sender->continueWithoutCredential(*challenge);
    }
}

bool NLURLConnectionOperation::connectionShouldUseCredentialStorage(pf::URLConnection &)
{
    return shouldUseCredentialStorage();
}

std::optional<pf::URLRequest> NLURLConnectionOperation::connectionWillSendRequest(
    pf::URLConnection &connection, const pf::URLRequest &request,
    const std::shared_ptr<const pf::URLResponse> &redirectResponse)
{
    RedirectResponseBlock block;
    {
        std::lock_guard lock(m_lock);
        block = m_redirectResponse;
    }
    // Without a block the proposed request is followed unchanged; with one, its answer counts,
    // even if that is an empty optional.
    return block ? block(&connection, request, redirectResponse) : request;
}

void NLURLConnectionOperation::connectionDidSendBodyData(pf::URLConnection &,
                                                         std::int64_t bytesWritten,
                                                         std::int64_t totalBytesWritten,
                                                         std::int64_t totalBytesExpectedToWrite)
{
    auto self = std::static_pointer_cast<NLURLConnectionOperation>(shared_from_this());
    pf::DispatchQueue::main()->async(
        [self, bytesWritten, totalBytesWritten, totalBytesExpectedToWrite] {
            // Looked up on the main queue at delivery and called outside the mutex, so the block
            // can set a new progress block without blocking itself.
            ProgressBlock block;
            {
                std::lock_guard lock(self->m_progressMutex);
                block = self->m_uploadProgress;
            }
            if (block)
                block(std::uint64_t(bytesWritten), totalBytesWritten, totalBytesExpectedToWrite);
        });
}

void NLURLConnectionOperation::connectionDidReceiveResponse(
    pf::URLConnection &, const std::shared_ptr<const pf::URLResponse> &response)
{
    // Stored first, because the range check may finish the operation, and observers should then
    // find the response that caused it.
    setResponse(response);
    restartIgnoredRange(response);
}

bool NLURLConnectionOperation::restartIgnoredRange(
    const std::shared_ptr<const pf::URLResponse> &response)
{
    // Status 200 to a request with a Range header means the range was ignored. Say 600 of 1000
    // bytes were received before a pause: appending the full answer would give 1600. Bytes in
    // memory are thrown away and the load goes on; a file already written to is left alone and the
    // operation fails. True means one of these two was done.
    auto http = std::dynamic_pointer_cast<const pf::HTTPURLResponse>(response);
    if (!http || http->statusCode() != 200)
        return false;
    {
        std::lock_guard lock(m_lock);
        if (!m_request.allHTTPHeaderFields().contains("Range"))
            return false;
    }
    auto stream = outputStream();
    // The server sent the whole resource, not the rest of it: what was
    // received before must not stay in front of it.
    if (auto written = stream->dataWrittenToMemory(); written && !written->empty()) {
        auto fresh = pf::OutputStream::toMemory();
        // Opened before it is set, since setOutputStream does not open a stream and the next chunk
        // is written to it straight away.
        fresh->open();
        setOutputStream(fresh);
        std::lock_guard progressLock(m_progressMutex);
        // The count starts over with the stream, or progress would run past the expected length.
        m_totalBytesRead = 0;
        return true;
    }
    if (auto offset = stream->fileCurrentOffset(); offset && *offset > 0) {
        if (auto connection = this->connection())
            connection->cancel();
        failWith(pf::makeURLError(pf::URLErrorBadServerResponse, request().url(), std::nullopt,
                                  "The server sent the whole resource instead of the rest of "
                                  "it; the partial download was left as it was."));
        return true;
    }
    return false;
}

void NLURLConnectionOperation::connectionDidReceiveData(pf::URLConnection &connection,
                                                        const std::uint8_t *bytes,
                                                        std::size_t length)
{
    // Under the lock, so that pause() sees every byte written before it and
    // none after: what arrives once paused is asked for again on resume.
    std::lock_guard lock(m_lock);
    if (isFinished() || isPaused())
        return;
    auto stream = outputStream();
    if (!stream->hasSpaceAvailable()) {
        connection.cancel();
        // A stream with an error of its own ends the load now, with that error; one that is merely
        // full gets the delayed failure.
        if (auto streamError = stream->streamError())
            connectionDidFailWithError(connection, *streamError);
        else
            failFullStreamAfterTimeout();
        return;
    }
    std::size_t written = 0;
    // A write may take less than offered: of 1000 bytes it may accept 600, and the next round
    // offers the other 400. Zero or a negative result ends the loop and leaves written below
    // length.
    while (written < length) {
        const long n = stream->write(bytes + written, length - written);
        if (n <= 0)
            break;
        written += std::size_t(n);
    }
    if (written < length) {
        // A stream that cannot take the chunk ends the load: losing part of
        // a body silently would hand a corrupt one to the caller.
        connection.cancel();
        if (auto streamError = stream->streamError())
            connectionDidFailWithError(connection, *streamError);
        else
            failFullStreamAfterTimeout();
        return;
    }
    // Counted here, so that the main thread is woken per chunk only when a
    // progress block waits for it.
    std::int64_t total;
    {
        std::lock_guard progressLock(m_progressMutex);
        // Reached only when the whole chunk was written, so the counter never includes bytes the
        // stream refused.
        m_totalBytesRead += std::int64_t(length);
        total = m_totalBytesRead;
        if (!m_downloadProgress)
            return;
    }
    auto self = std::static_pointer_cast<NLURLConnectionOperation>(shared_from_this());
    // Stays -1 when there is no response to ask, so the progress block has to cope with an unknown
    // total.
    const std::int64_t expected = response() ? response()->expectedContentLength() : -1;
    pf::DispatchQueue::main()->async([self, length, total, expected] {
        ProgressBlock block;
        {
            std::lock_guard lock(self->m_progressMutex);
            block = self->m_downloadProgress;
        }
        if (block)
            block(length, total, expected);
    });
}

void NLURLConnectionOperation::failFullStreamAfterTimeout()
{
    // A full stream with no error of its own would leave the operation
    // running for ever; it ends as a stream error once the request's
    // time-out has passed.
    const double timeout = request().timeoutInterval() > 0
        ? request().timeoutInterval()
        : pf::URLRequest::kDefaultTimeoutInterval;
    // The timer holds the operation weakly, so a caller that lets go of it does not have it kept
    // alive until the time-out.
    std::weak_ptr<NLURLConnectionOperation> weak
        = std::static_pointer_cast<NLURLConnectionOperation>(shared_from_this());
    auto timer = pf::Timer::create(timeout, false, [weak](pf::Timer &) {
        if (auto self = weak.lock())
            self->failWith(pf::Error(pf::kPOSIXErrorDomain, ENOSPC,
                                     {{pf::kLocalizedDescriptionKey,
                                       "The output stream has no space left for the response."}}));
    });
    {
        std::lock_guard lock(m_lock);
        // Kept so that the destructor can invalidate it.
        m_fullStreamTimer = timer;
    }
    // The current loop has to be that of the network thread, so this may be called only from work
    // or delegate calls running there.
    pf::RunLoop::current()->addSource(timer, pf::kRunLoopCommonModes);
}

void NLURLConnectionOperation::failWith(const pf::Error &error)
{
    // Several paths can fail the same load, and the first one wins: if the operation is cancelled
    // while the full-stream timer waits, the timer's error comes too late and is dropped.
    if (isFinished())
        return;
    std::lock_guard lock(m_lock);
    m_error = error;
    if (m_outputStream)
        m_outputStream->close();
    // Without response data the closed stream is kept, so a caller can still get at what was
    // received before the failure.
    if (m_responseData)
        m_outputStream.reset();
    m_connection.reset();
    finish();
}

void NLURLConnectionOperation::connectionDidFinishLoading(pf::URLConnection &)
{
    std::lock_guard lock(m_lock);
    auto stream = outputStream();
    // The stream is handed out only under the lock: held here and by the
    // operation alone, nobody can read it after, so its bytes move into the
    // response instead of being copied.
    m_responseData = m_outputStream.use_count() == 2 ? stream->takeDataWrittenToMemory()
                                                     : stream->dataWrittenToMemory();
    // Closed only after the bytes were taken from it, and then let go if they are now in
    // m_responseData. A stream that had no memory bytes to give, such as one to a file, stays
    // available to the caller.
    stream->close();
    if (m_responseData)
        m_outputStream.reset();
    m_connection.reset();
    // Called with the lock still held, so no other thread sees the finished state without the data
    // that goes with it.
    finish();
}

void NLURLConnectionOperation::connectionDidFailWithError(pf::URLConnection &,
                                                          const pf::Error &error)
{
    failWith(error);
}

std::shared_ptr<const pf::CachedURLResponse> NLURLConnectionOperation::connectionWillCacheResponse(
    pf::URLConnection &connection, const std::shared_ptr<const pf::CachedURLResponse> &cached)
{
    CacheResponseBlock block;
    {
        std::lock_guard lock(m_lock);
        block = m_cacheResponse;
    }
    // The block has the last word, even for a cancelled operation. Without one, a cancelled load
    // returns null and is not cached.
    if (block)
        return block(&connection, cached);
    return isCancelled() ? nullptr : cached;
}

std::shared_ptr<pf::InputStream>
NLURLConnectionOperation::connectionNeedNewBodyStream(pf::URLConnection &,
                                                      const pf::URLRequest &request)
{
    // Works from the request handed in, which after a redirect can differ from m_request, and
    // leaves m_request as it is.
    return NLMultipartBodyStream::streamToSendAgain(request.httpBodyStream());
}

// Archiving and copying

void NLURLConnectionOperation::encodeWithCoder(pf::Coder &coder) const
{
    // Stops the load so that data and counters hold still while they are written. The operation
    // stays paused afterwards, and the caller has to resume() it to go on.
    const_cast<NLURLConnectionOperation *>(this)->pause();
    std::lock_guard lock(m_lock);
    coder.encodeValue("request", nl::coding::valueFromRequest(m_request));
    const NLOperationState state = m_state.load();
    // A connection cannot be archived, so Executing and Paused are both stored as Ready, and the
    // decoded operation can be started from the beginning. Finished is stored as it is.
    const bool running = state == NLOperationExecutingState || state == NLOperationPausedState;
    coder.encodeValue("state", running ? NLOperationReadyState : state);
    coder.encodeValue("response", nl::coding::valueFromResponse(m_response));
    coder.encodeValue("error", m_error ? nl::coding::valueFromError(*m_error) : pf::Value());
    coder.encodeValue("responseData", m_responseData ? pf::Value(*m_responseData) : pf::Value());
    coder.encodeValue("totalBytesRead", totalBytesRead());
}

void NLURLConnectionOperation::decodeState(const pf::Coder &coder)
{
    // A value missing from the archive leaves the new operation's own one in place.
    if (const auto *state = coder.decodeValue("state"))
        setState(state->toInteger());
    if (const auto *response = coder.decodeValue("response"))
        setResponse(nl::coding::responseFromValue(*response));
    if (const auto *error = coder.decodeValue("error"))
        setError(nl::coding::errorFromValue(*error));
    // Absent data was archived as an empty value; the type check keeps that from turning into a
    // response body of zero bytes.
    if (const auto *data = coder.decodeValue("responseData"); data && data->isData())
        setResponseData(*data->dataIf());
    if (const auto *total = coder.decodeValue("totalBytesRead")) {
        std::lock_guard lock(m_progressMutex);
        m_totalBytesRead = total->toInteger();
    }
}

std::shared_ptr<NLURLConnectionOperation>
NLURLConnectionOperation::initWithCoder(const pf::Coder &coder)
{
    const auto *value = coder.decodeValue("request");
    auto request = value ? nl::coding::requestFromValue(*value) : std::nullopt;
    // The request is the one value that cannot be done without: if it is missing or unreadable
    // there is no operation, and the caller gets null.
    if (!request)
        return nullptr;
    auto operation = create(std::move(*request));
    operation->decodeState(coder);
    return operation;
}

void NLURLConnectionOperation::copyInto(NLURLConnectionOperation &other) const
{
    // The two locks are taken one after the other, so the target should be an operation that no
    // other thread uses yet, like the new one copy() passes.
    std::lock_guard lock(m_lock);
    std::lock_guard otherLock(other.m_lock);
    {
        std::scoped_lock progress(m_progressMutex, other.m_progressMutex);
        other.m_uploadProgress = m_uploadProgress;
        other.m_downloadProgress = m_downloadProgress;
    }
    // Only blocks and the completion queue and group are carried over. State, response, error,
    // data, credential, security policy and streams set apart from the request stay behind, so the
    // copy is a new, unstarted operation.
    other.m_authenticationChallenge = m_authenticationChallenge;
    other.m_cacheResponse = m_cacheResponse;
    other.m_redirectResponse = m_redirectResponse;
    other.setCompletionQueue(completionQueue());
    other.setCompletionGroup(completionGroup());
}

std::shared_ptr<NLURLConnectionOperation> NLURLConnectionOperation::copy() const
{
    auto operation = create(request());
    copyInto(*operation);
    return operation;
}
