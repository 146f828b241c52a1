/*
 * Allocates the block uninitialised and counts the slots filled so far, so that moving and
 * destruction know which bytes hold live records.
 */
#include "DigRecordSlab.h"

#include "DigMemory.h"

DigRecordSlab::DigRecordSlab(std::size_t capacity, std::size_t slotSize)
    : m_memory(std::make_unique_for_overwrite<std::byte[]>(capacity * slotSize))
    , m_capacity(capacity)
    , m_slotSize(slotSize)
{
    dig::adviseHugePages(m_memory.get(), capacity * slotSize);
}

// Zeroing the source's count keeps its destructor from walking slots whose block now belongs to
// this slab.
DigRecordSlab::DigRecordSlab(DigRecordSlab &&other) noexcept
    : m_memory(std::move(other.m_memory))
    , m_capacity(other.m_capacity)
    , m_slotSize(other.m_slotSize)
    , m_count(std::exchange(other.m_count, 0))
{ }

DigRecordSlab::~DigRecordSlab()
{
    for (std::size_t i = 0; i < m_count; ++i)
        std::launder(reinterpret_cast<DigBaseRecord *>(m_memory.get() + i * m_slotSize))
            ->~DigBaseRecord();
}
