#include "ThreadPool.h"

#include "pf/Log.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

namespace pf::detail {

namespace {

constexpr int kMaximumThreads = 128;
constexpr auto kIdleLifetime = std::chrono::seconds(10);

} // namespace

ThreadPool &ThreadPool::instance()
{
    // Never destroyed: its detached workers may still be waiting at exit.
    static ThreadPool *const s_pool = new ThreadPool;
    return *s_pool;
}

void ThreadPool::submit(std::size_t jobClass, std::function<void()> job)
{
    std::shared_ptr<Waiter> waiter;
    {
        std::lock_guard lock(m_mutex);
        m_pending[std::min(jobClass, kClasses - 1)].push_back(std::move(job));
        ++m_pendingCount;
        waiter = callWorkerLocked();
    }
    // Woken after the lock is let go, so the worker does not wake only to
    // wait for it.
    if (waiter)
        waiter->wake.notify_one();
}

std::shared_ptr<ThreadPool::Waiter> ThreadPool::callWorkerLocked()
{
    // One worker on its way at a time: the one that gets there calls the
    // next if jobs are still waiting (workerMain). Waking a thread costs the
    // waker more than a short job takes to run, and a burst of short jobs
    // from one thread would otherwise pay for a wake-up each.
    if (m_pendingCount == 0 || m_waking > 0)
        return nullptr;
    if (!m_idle.empty()) {
        auto waiter = std::move(m_idle.back());
        m_idle.pop_back();
        waiter->woken = true;
        ++m_waking;
        return waiter;
    }
    if (m_threads < kMaximumThreads) {
        ++m_threads;
        ++m_waking;
        try {
            std::thread([this] { workerMain(); }).detach();
        } catch (const std::system_error &failure) {
            // The threads there are will get to the job.
            --m_threads;
            --m_waking;
            log::warning("Dispatch", "cannot start a worker thread: %s", failure.what());
        }
    }
    return nullptr;
}

bool ThreadPool::takeJob(std::function<void()> &job)
{
    for (auto &queue : m_pending) {
        if (!queue.empty()) {
            job = std::move(queue.front());
            queue.pop_front();
            --m_pendingCount;
            return true;
        }
    }
    return false;
}

ThreadPool::IdleEnd ThreadPool::waitIdle(std::unique_lock<std::mutex> &lock,
                                         const std::shared_ptr<Waiter> &self)
{
    self->woken = false;
    m_idle.push_back(self);
    self->wake.wait_for(lock, kIdleLifetime, [&] { return self->woken; });
    if (self->woken)
        return IdleEnd::Woken;
    // Its idle time is over and nobody woke it: off the idle list.
    m_idle.erase(std::find(m_idle.begin(), m_idle.end(), self));
    return m_pendingCount > 0 ? IdleEnd::Work : IdleEnd::Quit;
}

void ThreadPool::workerMain()
{
    pthread_setname_np(pthread_self(), "pf-dispatch");
    const auto self = std::make_shared<Waiter>();
    std::unique_lock lock(m_mutex);
    // Started, or woken, for a job: counted among those on their way to one
    // until it takes a job or finds none left.
    bool onItsWay = true;
    for (;;) {
        std::function<void()> job;
        const bool got = takeJob(job);
        if (std::exchange(onItsWay, false))
            --m_waking;
        if (!got) {
            const IdleEnd end = waitIdle(lock, self);
            if (end == IdleEnd::Quit) {
                --m_threads;
                return;
            }
            onItsWay = end == IdleEnd::Woken;
            continue;
        }
        const auto next = callWorkerLocked();
        lock.unlock();
        if (next)
            next->wake.notify_one();
        job();
        job = nullptr; // captures are released outside the lock, too
        lock.lock();
    }
}

} // namespace pf::detail
