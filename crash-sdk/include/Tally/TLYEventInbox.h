#pragma once

#include "Tally/TLYEvent.h"

#include <cstddef>
#include <memory>

// Events waiting for the controller's drain, in the order they came, held
// in fixed-size chunks that are used again once drained: a steady stream
// of events allocates nothing, and a burst adds chunks (allocated by
// newChunk(), outside any lock) without moving what waits.
//
// Not synchronised: the controller guards the inbox with its lock and
// swaps it with the drain's batch, so that the events' destruction and
// every allocation happen outside that lock.
class TLYEventInbox
{
public:
    struct Entry
    {
        std::shared_ptr<const TLYEvent> event;
        bool crash = false;
    };
    struct Chunk;
    static constexpr std::size_t kChunkEntries = 256;
    // Drained chunks kept for reuse; more are freed by clear().
    static constexpr std::size_t kSpareChunks = 64;

    TLYEventInbox();
    ~TLYEventInbox();
    TLYEventInbox(const TLYEventInbox &) = delete;
    TLYEventInbox &operator=(const TLYEventInbox &) = delete;

    static std::unique_ptr<Chunk> newChunk();

    // False when push() needs a chunk first: a spare one, or one given.
    bool hasRoom();
    void addChunk(std::unique_ptr<Chunk> chunk);
    void push(Entry entry);

    bool empty() const { return m_size == 0; }
    std::size_t size() const { return m_size; }
    const Entry &back() const;
    void swap(TLYEventInbox &other) noexcept;

    // Visits the entries in order.
    template<typename Visitor>
    void forEach(Visitor &&visit) const;

    // Drops the entries; keeps up to kSpareChunks chunks for reuse.
    void clear();

private:
    bool takeSpare();

    // Chunks in use, from the oldest; the last one takes new entries.
    std::unique_ptr<Chunk> m_first;
    Chunk *m_last = nullptr;
    std::unique_ptr<Chunk> m_spares;
    std::size_t m_spareCount = 0;
    std::size_t m_size = 0;
};

struct TLYEventInbox::Chunk
{
    Entry entries[kChunkEntries];
    std::size_t count = 0;
    std::unique_ptr<Chunk> next;
};

template<typename Visitor>
void TLYEventInbox::forEach(Visitor &&visit) const
{
    for (const Chunk *chunk = m_first.get(); chunk; chunk = chunk->next.get())
        for (std::size_t i = 0; i < chunk->count; ++i)
            visit(chunk->entries[i]);
}
