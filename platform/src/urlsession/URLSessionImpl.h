#pragma once

#include "pf/Data.h"
#include "pf/DataBufferStore.h"
#include "pf/OperationQueue.h"
#include "pf/RunLoop.h"
#include "pf/URLSession.h"
#include "pf/URLSessionConfiguration.h"
#include "pf/URLSessionDelegate.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pf {

struct URLSession::Impl
{
    using Callback = std::function<void(URLSessionDelegate &delegate, URLSession &session)>;

    URLSession *owner = nullptr;
    // What the session's connections claim a TLS connection to a host by:
    // those of other sessions, with other trust decisions, never reuse it.
    std::string trustKey;
    std::shared_ptr<URLSessionConfiguration> configuration;
    std::shared_ptr<OperationQueue> queue;
    std::shared_ptr<RunLoop> runLoop;
    std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);
    std::thread thread;

    mutable std::mutex mutex;
    std::shared_ptr<URLSessionDelegate> delegate;
    std::vector<std::shared_ptr<URLSessionTask>> tasks;
    std::uint64_t lastIdentifier = 0;
    bool invalidated = false;
    bool invalidationAnnounced = false;

    ~Impl();
    void startThread();

    // Body chunks on their way to the delegate queue, in buffers reused so
    // that a steady stream of bytes costs no fresh memory. A buffer grows
    // to the largest chunk it has held; none is taken afresh larger than
    // its chunk: kept 64 KiB buffers made on the network thread for small
    // responses had glibc trim that thread's heap on most transfers
    // (libcurl frees its buffers of each transfer there), and uploads ran
    // at half speed.
    static constexpr std::size_t kKeptChunkBuffers = 64;
    static constexpr std::size_t kLargestKeptChunkBuffer = 1024 * 1024;
    DataBufferStore buffers {{0, kLargestKeptChunkBuffer, SIZE_MAX, kKeptChunkBuffers}};

    std::shared_ptr<URLSessionDelegate> currentDelegate() const
    {
        std::lock_guard lock(mutex);
        return delegate;
    }
    bool delegateImplements(URLSessionDelegateCallback callback) const
    {
        auto d = currentDelegate();
        return d && d->implements(callback);
    }
    // Queues work for the delegate queue, run in the order posted. Work
    // posted while the queue runs or waits for earlier work goes with it in
    // the same operation: while transfers run, their callbacks cost the
    // queue one operation now and then, not one each.
    //
    // Work that is not `urgent` (progress, body bytes) does not wake that
    // operation: it goes with the next work that does, or when the wait
    // ends, a fraction of a millisecond later.
    void post(std::function<void()> work, bool urgent = true);
    // Queues a callback on the delegate queue; nothing once invalid.
    void deliver(Callback callback, bool urgent = true);
    // Runs a callback on the delegate queue and waits for its answer.
    template<typename T>
    T ask(const std::function<T(URLSessionDelegate &, URLSession &)> &callback, T fallback)
    {
        auto d = currentDelegate();
        if (!d)
            return fallback;
        auto session = owner->shared_from_this();
        std::promise<T> answer;
        auto future = answer.get_future();
        post([&answer, &callback, d, session] { answer.set_value(callback(*d, *session)); });
        return future.get();
    }
    // Runs a callback on the delegate queue and hands its answer to `then`
    // on the session thread, which goes on with other transfers meanwhile.
    // Without a delegate, `then` gets the fallback at once.
    template<typename T>
    void askThen(std::function<T(URLSessionDelegate &, URLSession &)> callback, T fallback,
                 std::function<void(T)> then)
    {
        auto d = currentDelegate();
        if (!d)
            return then(std::move(fallback));
        auto session = owner->shared_from_this();
        post([d, session, callback = std::move(callback), then = std::move(then)]() mutable {
            session->impl().perform(
                [then = std::move(then), answer = callback(*d, *session)]() mutable {
                    then(std::move(answer));
                });
        });
    }
    // Runs work on the session thread.
    void perform(std::function<void()> work);

    // A running download task that takes over the transfer of a data task,
    // which leaves the session's tasks without completing.
    std::shared_ptr<URLSessionDownloadTask>
    continueAsDownload(const std::shared_ptr<URLSessionTask> &dataTask);

    // The loader of a task calls this once the task completed; the
    // completion callback is queued already.
    void taskDidEnd(const std::shared_ptr<URLSessionTask> &task);
    void announceInvalidationIfDone();

private:
    void queueDrain();
    void drainPosted();

    std::mutex postedMutex;
    std::condition_variable postedReady;
    std::deque<std::function<void()>> posted;
    // An operation that runs the posted work is on the delegate queue.
    bool drainQueued = false;
    // That operation waits a moment for more work before it ends.
    bool drainWaiting = false;
};

} // namespace pf
