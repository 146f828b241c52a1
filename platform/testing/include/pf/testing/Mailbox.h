#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace pf::testing {

// One thread's mailbox: work handed to it with a plain mutex and condition
// variable, run in order. Benchmarks build their lower bounds from it, the
// cheapest hand-off between two threads there is.
class Mailbox
{
public:
    void post(std::function<void()> work)
    {
        std::unique_lock lock(m_mutex);
        m_work.push_back(std::move(work));
        // One reader: work already waiting has woken it, or it is running.
        const bool wake = m_work.size() == 1;
        // The reader woken does not have to wait for the lock.
        lock.unlock();
        if (wake)
            m_changed.notify_one();
    }
    // Runs the next piece of work; false once closed and empty.
    bool runNext()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_closed || !m_work.empty(); });
        if (m_work.empty())
            return false;
        auto work = std::move(m_work.front());
        m_work.pop_front();
        lock.unlock();
        work();
        return true;
    }
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_work;
    bool m_closed = false;
};

} // namespace pf::testing
