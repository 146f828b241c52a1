/*
 * Queues entries in a chain of fixed-size chunks and keeps some emptied chunks as spares for
 * reuse. A caller makes sure of room with hasRoom(), or adds a chunk with addChunk(), before each
 * push(). There is no locking inside.
 */
#include "Tally/TLYEventInbox.h"

#include <utility>

TLYEventInbox::TLYEventInbox() = default;

TLYEventInbox::~TLYEventInbox()
{
    // Iteratively: a long chain of chunks must not recurse once per chunk.
    clear();
    while (m_spares)
        m_spares = std::move(m_spares->next);
}

std::unique_ptr<TLYEventInbox::Chunk> TLYEventInbox::newChunk()
{
    return std::make_unique<Chunk>();
}

bool TLYEventInbox::hasRoom()
{
    if (m_last && m_last->count < kChunkEntries)
        return true;
    return takeSpare();
}

bool TLYEventInbox::takeSpare()
{
    if (!m_spares)
        return false;
    std::unique_ptr<Chunk> chunk = std::move(m_spares);
    m_spares = std::move(chunk->next);
    --m_spareCount;
    addChunk(std::move(chunk));
    return true;
}

void TLYEventInbox::addChunk(std::unique_ptr<Chunk> chunk)
{
    // A reused chunk may carry an old count and link, so both are reset before it joins the end of
    // the chain.
    chunk->count = 0;
    chunk->next = nullptr;
    Chunk *added = chunk.get();
    if (m_last)
        m_last->next = std::move(chunk);
    else
        m_first = std::move(chunk);
    m_last = added;
}

void TLYEventInbox::push(Entry entry)
{
    // Needs a last chunk with a free slot; nothing is checked here.
    m_last->entries[m_last->count++] = std::move(entry);
    ++m_size;
}

const TLYEventInbox::Entry &TLYEventInbox::back() const
{
    return m_last->entries[m_last->count - 1];
}

void TLYEventInbox::swap(TLYEventInbox &other) noexcept
{
    std::swap(m_first, other.m_first);
    std::swap(m_last, other.m_last);
    std::swap(m_spares, other.m_spares);
    std::swap(m_spareCount, other.m_spareCount);
    std::swap(m_size, other.m_size);
}

void TLYEventInbox::clear()
{
    while (m_first) {
        std::unique_ptr<Chunk> chunk = std::move(m_first);
        // The rest of the chain is detached first, so a chunk destroyed at the end of the pass
        // takes no others with it.
        m_first = std::move(chunk->next);
        // Entries are overwritten so that a spare chunk does not keep old contents alive.
        for (std::size_t i = 0; i < chunk->count; ++i)
            chunk->entries[i] = Entry();
        chunk->count = 0;
        if (m_spareCount < kSpareChunks) {
            chunk->next = std::move(m_spares);
            m_spares = std::move(chunk);
            ++m_spareCount;
        }
    }
    m_last = nullptr;
    m_size = 0;
}
