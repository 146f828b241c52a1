#pragma once

#include "Kestrane/DigBaseRecord.h"

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

// Records built in place in one block of memory, slot after slot, instead
// of one allocation each; destroying the slab destroys them. Whoever hands
// a record out keeps the slab alive as long as the record is held.
class DigRecordSlab
{
public:
    DigRecordSlab(std::size_t capacity, std::size_t slotSize);
    DigRecordSlab(DigRecordSlab &&other) noexcept;
    DigRecordSlab &operator=(DigRecordSlab &&) = delete;
    ~DigRecordSlab();

    bool full() const { return m_count == m_capacity; }

    // Builds a record in the next slot; there must be one, big enough.
    template<typename Record, typename... Args>
    Record *emplace(Args &&...args)
    {
        static_assert(alignof(Record) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
        if (m_count == m_capacity || sizeof(Record) > m_slotSize)
            throw std::bad_alloc();
        Record *record
            = ::new (m_memory.get() + m_count * m_slotSize) Record(std::forward<Args>(args)...);
        ++m_count;
        return record;
    }

private:
    std::unique_ptr<std::byte[]> m_memory;
    std::size_t m_capacity;
    std::size_t m_slotSize;
    std::size_t m_count = 0;
};
