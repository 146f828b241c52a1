#pragma once

#include <atomic>
#include <utility>

namespace pf {

// A value its copies share until one of them changes it. Each holder is used
// by one thread at a time; the copies may be on any threads.
//
// The count is the value's own rather than a shared_ptr's: a change finds
// out that its holder is the last one with an acquire load of the count,
// which orders the reads that copies let go of on other threads made before
// the writes that follow. A shared_ptr only offers a relaxed use_count().
template<typename T>
class CopyOnWrite
{
public:
    CopyOnWrite() = default;
    explicit CopyOnWrite(T value) : m_shared(new Shared {std::move(value)}) { }
    CopyOnWrite(const CopyOnWrite &other) noexcept : m_shared(other.m_shared)
    {
        if (m_shared)
            m_shared->count.fetch_add(1, std::memory_order_relaxed);
    }
    CopyOnWrite(CopyOnWrite &&other) noexcept : m_shared(std::exchange(other.m_shared, nullptr)) { }
    CopyOnWrite &operator=(CopyOnWrite other) noexcept
    {
        std::swap(m_shared, other.m_shared);
        return *this;
    }
    ~CopyOnWrite()
    {
        if (m_shared && m_shared->count.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete m_shared;
    }

    // Null for a holder made empty or moved from.
    const T *get() const { return m_shared ? &m_shared->value : nullptr; }
    bool sharesValueWith(const CopyOnWrite &other) const { return m_shared == other.m_shared; }

    // The value to change, made this holder's own first if others share it
    // (a default one if it has none).
    T &mutableValue()
    {
        if (!m_shared)
            m_shared = new Shared {};
        else if (m_shared->count.load(std::memory_order_acquire) > 1)
            *this = CopyOnWrite(T(m_shared->value));
        return m_shared->value;
    }

private:
    struct Shared
    {
        T value;
        std::atomic<long> count {1};
    };

    Shared *m_shared = nullptr;
};

} // namespace pf
