#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace pf::detail {

// The worker threads behind every global, concurrent and serial queue. Jobs
// of a better class (a lower number) start first. A job never waits for a
// free thread: when none is idle a new one is started, up to a high cap, so
// that work which blocks (child processes, sync calls, semaphores) cannot
// starve the rest. Threads that stay idle for a while end.
class ThreadPool
{
public:
    static constexpr std::size_t kClasses = 5;

    static ThreadPool &instance();
    void submit(std::size_t jobClass, std::function<void()> job);

private:
    ThreadPool() = default;
    void workerMain();
    bool takeJob(std::function<void()> &job);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::array<std::deque<std::function<void()>>, kClasses> m_pending;
    std::size_t m_pendingCount = 0;
    int m_threads = 0;
    int m_idle = 0;
};

} // namespace pf::detail
