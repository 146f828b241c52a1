#include "pf/DispatchQueue.h"

#include "pf/Log.h"

#include "pf/RunLoop.h"
#include "pf/ThreadLabels.h"

#include "../runloop/MainThread.h"
#include "../runloop/SignalledSource.h"
#include "DelayedWork.h"
#include "ThreadPool.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <vector>

namespace pf {

namespace {

// The queues whose work the current thread is running, innermost last. Work
// that a sync call hands to another thread carries the caller's chain along,
// so that a sync call back onto any queue of the chain is caught.
using QueueChain = std::vector<const DispatchQueue *>;
thread_local QueueChain t_chain;

// Also publishes the innermost queue's label for the crash reporter.
class ChainScope
{
public:
    explicit ChainScope(QueueChain chain)
        : m_label(chain.empty() ? nullptr : chain.back()->label().c_str())
        , m_saved(std::exchange(t_chain, std::move(chain)))
    { }
    ~ChainScope() { t_chain = std::move(m_saved); }
    ChainScope(const ChainScope &) = delete;
    ChainScope &operator=(const ChainScope &) = delete;

private:
    threadlabels::Scope m_label;
    QueueChain m_saved;
};

QueueChain extended(QueueChain chain, const DispatchQueue *queue)
{
    chain.push_back(queue);
    return chain;
}

[[noreturn]] void fatal(const char *message, const std::string &label)
{
    log::fatal("DispatchQueue", "%s (queue \"%s\")", message, label.c_str());
}

const char *globalLabel(DispatchQueue::QualityOfService qos)
{
    using QoS = DispatchQueue::QualityOfService;
    switch (qos) {
    case QoS::UserInteractive:
        return "pf.global.user-interactive";
    case QoS::UserInitiated:
        return "pf.global.user-initiated";
    case QoS::Default:
        break;
    case QoS::Utility:
        return "pf.global.utility";
    case QoS::Background:
        return "pf.global.background";
    }
    return "pf.global.default";
}

constexpr const char *kMainQueueLabel = "pf.main-thread";
// Longer waits are as good as forever, and their clock arithmetic would overflow.
constexpr double kLongestWait = 1e9;

} // namespace

struct DispatchQueue::Impl
{
    struct Item
    {
        Work work;
        QueueChain callers;
    };

    std::string label;
    Kind kind;
    QualityOfService qos;
    std::mutex mutex;
    std::deque<Item> items;
    bool draining = false;
    // Main queue only: wakes the main run loop to drain the items.
    std::shared_ptr<detail::SignalledSource> mainSource;
};

DispatchQueue::DispatchQueue(std::string label, Kind kind, QualityOfService qos)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->label = std::move(label);
    m_impl->kind = kind;
    m_impl->qos = qos;
}

DispatchQueue::~DispatchQueue() = default;

std::shared_ptr<DispatchQueue> DispatchQueue::main()
{
    // Never destroyed, like the main run loop that drains it.
    static auto *const s_main = [] {
        auto *queue = new std::shared_ptr<DispatchQueue>(
            new DispatchQueue(kMainQueueLabel, Kind::Main, QualityOfService::UserInteractive));
        DispatchQueue *raw = queue->get();
        raw->m_impl->mainSource
            = std::make_shared<detail::SignalledSource>([raw] { raw->drainMain(); });
        RunLoop::main()->addSource(raw->m_impl->mainSource, kRunLoopCommonModes);
        return queue;
    }();
    return *s_main;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global(QualityOfService qos)
{
    static auto *const s_globals = [] {
        auto *queues = new std::array<std::shared_ptr<DispatchQueue>, detail::ThreadPool::kClasses>;
        for (std::size_t i = 0; i < queues->size(); ++i) {
            const auto qos = QualityOfService(i);
            (*queues)[i].reset(new DispatchQueue(globalLabel(qos), Kind::Global, qos));
        }
        return queues;
    }();
    return (*s_globals)[std::size_t(qos)];
}

std::shared_ptr<DispatchQueue> DispatchQueue::create(std::string label, Kind kind,
                                                     QualityOfService qos)
{
    if (kind == Kind::Main || kind == Kind::Global)
        kind = Kind::Serial;
    return std::shared_ptr<DispatchQueue>(new DispatchQueue(std::move(label), kind, qos));
}

void DispatchQueue::async(Work work)
{
    Impl &d = *m_impl;
    if (d.kind == Kind::Main || d.kind == Kind::Serial) {
        enqueue(std::move(work), {});
        return;
    }
    detail::ThreadPool::instance().submit(std::size_t(d.qos),
                                          [self = shared_from_this(), work = std::move(work)] {
                                              ChainScope scope({self.get()});
                                              work();
                                          });
}

void DispatchQueue::sync(const Work &work)
{
    Impl &d = *m_impl;
    QueueChain chain = t_chain;
    // Everything on the main thread holds up the main queue.
    const DispatchQueue *mainQueue = main().get();
    if (isMainThread() && std::find(chain.begin(), chain.end(), mainQueue) == chain.end())
        chain.insert(chain.begin(), mainQueue);

    if (d.kind == Kind::Global || d.kind == Kind::Concurrent) {
        // Nothing to wait for: the work may as well run here.
        ChainScope scope(extended(std::move(chain), this));
        work();
        return;
    }
    if (std::find(chain.begin(), chain.end(), this) != chain.end())
        fatal("sync onto the serial queue the caller is running on would never return", d.label);

    // An idle serial queue runs the work here, holding the queue as its
    // drain would: no other thread to wake, no wait for it.
    bool idle = false;
    if (d.kind == Kind::Serial) {
        std::lock_guard lock(d.mutex);
        idle = !d.draining && d.items.empty();
        d.draining = d.draining || idle;
    }
    if (idle) {
        {
            ChainScope scope(extended(std::move(chain), this));
            work();
        }
        // Work queued meanwhile gets the drain it waited for.
        std::lock_guard lock(d.mutex);
        if (d.items.empty())
            d.draining = false;
        else
            detail::ThreadPool::instance().submit(
                std::size_t(d.qos), [self = shared_from_this()] { self->drainSerial(); });
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    enqueue(
        [&] {
            work();
            std::lock_guard lock(doneMutex);
            done = true;
            doneSignal.notify_one();
        },
        std::move(chain));
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

void DispatchQueue::after(double seconds, Work work)
{
    // Negative and NaN delays mean now.
    const double delay = seconds > 0 ? std::min(seconds, kLongestWait) : 0.0;
    const auto when
        = detail::DelayedWork::Clock::now() + std::chrono::microseconds(std::llround(delay * 1e6));
    detail::DelayedWork::instance().schedule(
        when, [self = shared_from_this(), work = std::move(work)]() mutable {
            self->async(std::move(work));
        });
}

// Queues work for the drain of a serial or the main queue, and starts the
// drain when none is under way.
void DispatchQueue::enqueue(Work work, std::vector<const DispatchQueue *> callers)
{
    Impl &d = *m_impl;
    {
        std::lock_guard lock(d.mutex);
        d.items.push_back({std::move(work), std::move(callers)});
        if (d.kind == Kind::Serial && !std::exchange(d.draining, true)) {
            detail::ThreadPool::instance().submit(
                std::size_t(d.qos), [self = shared_from_this()] { self->drainSerial(); });
        }
    }
    if (d.kind == Kind::Main)
        d.mainSource->signal();
}

void DispatchQueue::drainSerial()
{
    Impl &d = *m_impl;
    for (;;) {
        Impl::Item item;
        {
            std::lock_guard lock(d.mutex);
            if (d.items.empty()) {
                d.draining = false;
                return;
            }
            item = std::move(d.items.front());
            d.items.pop_front();
        }
        ChainScope scope(extended(std::move(item.callers), this));
        item.work();
    }
}

// Runs what was queued when the drain began; later work waits for the next
// pass, so that a steady stream of main-queue work cannot shut out the
// loop's other sources.
void DispatchQueue::drainMain()
{
    Impl &d = *m_impl;
    // Work that has run is let go of only while no other work waits: a
    // finished callback often holds the last reference to what it dealt with
    // (a task with its request and body), and freeing that should not hold up
    // the callbacks behind it. Declared before the locks below, so that what
    // is left is let go of outside them.
    std::deque<Work> spent;
    std::size_t count = 0;
    {
        std::lock_guard lock(d.mutex);
        count = d.items.size();
    }
    while (count > 0) {
        Impl::Item item;
        bool took = false;
        {
            std::lock_guard lock(d.mutex);
            if (!d.items.empty()) {
                item = std::move(d.items.front());
                d.items.pop_front();
                took = true;
            }
        }
        if (!took) {
            if (spent.empty())
                return;
            spent.pop_front();
            continue;
        }
        --count;
        {
            ChainScope scope(extended(std::move(item.callers), this));
            item.work();
        }
        spent.push_back(std::move(item.work));
    }
    std::lock_guard lock(d.mutex);
    if (!d.items.empty())
        d.mainSource->signal();
}

const std::string &DispatchQueue::label() const
{
    return m_impl->label;
}

DispatchQueue::Kind DispatchQueue::kind() const
{
    return m_impl->kind;
}

DispatchQueue::QualityOfService DispatchQueue::qualityOfService() const
{
    return m_impl->qos;
}

bool DispatchQueue::isMainThread()
{
    return detail::isMainThread();
}

std::string DispatchQueue::currentLabel()
{
    if (!t_chain.empty())
        return t_chain.back()->label();
    return isMainThread() ? kMainQueueLabel : std::string();
}

} // namespace pf
