#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace pf::testing {

// Items for one reader thread, handed over with a plain mutex and condition
// variable: the cheapest hand-off between two threads there is. Benchmarks
// build their lower bounds from it.
template<typename T>
class HandOffQueue
{
public:
    void put(T item)
    {
        std::unique_lock lock(m_mutex);
        m_items.push_back(std::move(item));
        // One reader: an item already waiting has woken it, or it is running.
        const bool wake = m_items.size() == 1;
        // The reader woken does not have to wait for the lock.
        lock.unlock();
        if (wake)
            m_changed.notify_one();
    }
    // Waits for the next item; none once closed and empty.
    std::optional<T> take()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_closed || !m_items.empty(); });
        if (m_items.empty())
            return std::nullopt;
        T item = std::move(m_items.front());
        m_items.pop_front();
        return item;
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
    std::deque<T> m_items;
    bool m_closed = false;
};

// One thread's mailbox: work handed to it, run in order.
class Mailbox
{
public:
    void post(std::function<void()> work) { m_work.put(std::move(work)); }
    // Runs the next piece of work; false once closed and empty.
    bool runNext()
    {
        auto work = m_work.take();
        if (!work)
            return false;
        (*work)();
        return true;
    }
    void close() { m_work.close(); }

private:
    HandOffQueue<std::function<void()>> m_work;
};

} // namespace pf::testing
