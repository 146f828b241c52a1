#include "ThreadPool.h"

#include "pf/Log.h"

#include <pthread.h>

#include <chrono>
#include <system_error>
#include <thread>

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
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        m_pending[std::min(jobClass, kClasses - 1)].push_back(std::move(job));
        ++m_pendingCount;
        if (std::size_t(m_idle) < m_pendingCount && m_threads < kMaximumThreads) {
            ++m_threads;
            try {
                std::thread([this] { workerMain(); }).detach();
            } catch (const std::system_error &failure) {
                --m_threads; // the threads there are will get to the job
                log::warning("Dispatch", "cannot start a worker thread: %s", failure.what());
            }
        }
        wake = m_idle > 0;
    }
    // Woken after the lock is let go, so the worker does not wake only to
    // wait for it.
    if (wake)
        m_wake.notify_one();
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

void ThreadPool::workerMain()
{
    pthread_setname_np(pthread_self(), "pf-dispatch");
    std::unique_lock lock(m_mutex);
    for (;;) {
        std::function<void()> job;
        while (!takeJob(job)) {
            ++m_idle;
            const bool woken = m_wake.wait_for(lock, kIdleLifetime) == std::cv_status::no_timeout;
            --m_idle;
            if (!woken && m_pendingCount == 0) {
                --m_threads;
                return;
            }
        }
        lock.unlock();
        job();
        job = nullptr; // captures are released outside the lock, too
        lock.lock();
    }
}

} // namespace pf::detail
