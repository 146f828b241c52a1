#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace pf::detail {

// The worker threads behind every global, concurrent and serial queue. Jobs
// of a better class (a lower number) start first. A job never waits for a
// thread to be free: when none is idle a new one is started, up to a high
// cap, so that work which blocks (child processes, sync calls, semaphores)
// cannot starve the rest. Threads that stay idle for a while end.
//
// One worker at a time is on its way to the waiting jobs. Whichever worker
// takes a job while others still wait calls the next (an idle one, or a new
// thread), so a burst of jobs fans out over as many workers as it needs,
// one wake-up latency apart, and the thread that submits the burst pays for
// one wake-up, not one a job.
//
// The idle worker woken for a job is the one that went idle last. A thread
// that slept a moment ago wakes much sooner than one that slept long (its
// processor, on a virtual machine the host's thread behind it, is still
// awake), so hand-offs in a steady stream keep going to the same warm
// threads, and the others are left to their idle time-out.
class ThreadPool
{
public:
    static constexpr std::size_t kClasses = 5;

    static ThreadPool &instance();
    void submit(std::size_t jobClass, std::function<void()> job);

private:
    // An idle worker's wake-up call; shared, so that a waker may still hold
    // it when the worker has ended.
    struct Waiter
    {
        std::condition_variable wake;
        bool woken = false;
    };

    ThreadPool() = default;
    void workerMain();
    bool takeJob(std::function<void()> &job);
    // Call with m_mutex held, jobs pending. Unless a worker is already on
    // its way, starts one or takes the idle one to wake, which the caller
    // wakes once it has let go of the lock.
    std::shared_ptr<Waiter> callWorkerLocked();
    enum class IdleEnd { Woken, Work, Quit };
    // Call with m_mutex held. Woken: a submit or another worker counted it
    // among those on their way to a job. Work: its idle time ended with
    // jobs pending. Quit: it ended with none, and the thread ends.
    IdleEnd waitIdle(std::unique_lock<std::mutex> &lock, const std::shared_ptr<Waiter> &self);

    std::mutex m_mutex;
    std::array<std::deque<std::function<void()>>, kClasses> m_pending;
    std::size_t m_pendingCount = 0;
    int m_threads = 0;
    // Idle workers, the one that went idle last at the back.
    std::vector<std::shared_ptr<Waiter>> m_idle;
    // Workers woken for a job that have not taken one yet.
    std::size_t m_waking = 0;
};

} // namespace pf::detail
