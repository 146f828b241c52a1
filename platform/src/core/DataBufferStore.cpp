/*
 * Keeps emptied byte buffers so that later work can reuse their capacity. Buffers enter through
 * giveBack and leave through take or takeAny; m_bytes tracks the summed capacity of those held,
 * and m_mutex guards both the list and that sum.
 */
#include "pf/DataBufferStore.h"

#include <algorithm>

namespace pf {

DataBufferStore::DataBufferStore(Limits limits) : m_limits(limits)
{ }

Data DataBufferStore::take(std::size_t size)
{
    // Limits the waste: with a smallest of 4096, a request for 1000 bytes accepts capacities from
    // 1000 to 4096, and one for 3000 accepts up to 6000.
    const std::size_t roomiest = std::max(size * 2, m_limits.smallest);
    std::lock_guard lock(m_mutex);
    auto best = m_buffers.end();
    for (auto it = m_buffers.begin(); it != m_buffers.end(); ++it) {
        const std::size_t capacity = it->capacity();
        if (capacity >= size && capacity <= roomiest
            && (best == m_buffers.end() || capacity < best->capacity())) {
            best = it;
            // Buffers of the same size come and go most: no better fit.
            if (capacity == size)
                break;
        }
    }
    if (best == m_buffers.end())
        return {};
    Data buffer = std::move(*best);
    // Order does not matter here, so the last buffer fills the gap, unless it is the one just
    // taken.
    if (best != m_buffers.end() - 1)
        *best = std::move(m_buffers.back());
    m_buffers.pop_back();
    m_bytes -= buffer.capacity();
    return buffer;
}

Data DataBufferStore::takeAny()
{
    std::lock_guard lock(m_mutex);
    if (m_buffers.empty())
        return {};
    Data buffer = std::move(m_buffers.back());
    m_buffers.pop_back();
    m_bytes -= buffer.capacity();
    return buffer;
}

void DataBufferStore::giveBack(Data &&buffer)
{
    // Declared before the lock, so a refused buffer is freed after the mutex is released.
    Data owned = std::move(buffer);
    owned.clear();
    const std::size_t capacity = owned.capacity();
    if (capacity == 0 || capacity < m_limits.smallest || capacity > m_limits.largest)
        return;
    std::lock_guard lock(m_mutex);
    if (m_bytes + capacity > m_limits.mostBytes || m_buffers.size() >= m_limits.mostBuffers)
        return;
    m_bytes += capacity;
    m_buffers.push_back(std::move(owned));
}

std::size_t DataBufferStore::keptBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

} // namespace pf
