// The inbox between the callers and the drain: order across chunks, what
// a swap hands over, and chunks reused rather than allocated again.

#include "Tally/TLYCustomEvent.h"
#include "Tally/TLYEventInbox.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Pushes `count` events named by their number, adding a fresh chunk only
// when the inbox has none to spare; returns how many it had to add.
int fill(TLYEventInbox &inbox, int first, int count)
{
    int added = 0;
    for (int i = first; i < first + count; ++i) {
        if (!inbox.hasRoom()) {
            inbox.addChunk(TLYEventInbox::newChunk());
            ++added;
        }
        inbox.push({std::make_shared<TLYCustomEvent>(std::to_string(i)), i % 7 == 0});
    }
    return added;
}

std::vector<int> names(const TLYEventInbox &inbox)
{
    std::vector<int> seen;
    inbox.forEach([&](const TLYEventInbox::Entry &entry) {
        const auto &event = static_cast<const TLYCustomEvent &>(*entry.event);
        EXPECT_EQ(entry.crash, std::stoi(event.customEventName()) % 7 == 0);
        seen.push_back(std::stoi(event.customEventName()));
    });
    return seen;
}

std::vector<int> range(int first, int count)
{
    std::vector<int> values;
    for (int i = first; i < first + count; ++i)
        values.push_back(i);
    return values;
}

} // namespace

TEST(TallyEventInbox, KeepsOrderAcrossChunksAndSwaps)
{
    constexpr int kCount = 3 * TLYEventInbox::kChunkEntries + 5;
    TLYEventInbox inbox;
    EXPECT_EQ(fill(inbox, 0, kCount), 4);
    EXPECT_EQ(inbox.size(), static_cast<std::size_t>(kCount));
    EXPECT_EQ(static_cast<const TLYCustomEvent &>(*inbox.back().event).customEventName(),
              std::to_string(kCount - 1));

    TLYEventInbox batch;
    batch.swap(inbox);
    EXPECT_TRUE(inbox.empty());
    EXPECT_EQ(names(batch), range(0, kCount));
    // What arrives after the swap is the inbox's alone.
    fill(inbox, kCount, 3);
    EXPECT_EQ(names(inbox), range(kCount, 3));
    EXPECT_EQ(names(batch), range(0, kCount));
}

TEST(TallyEventInbox, ClearReleasesEventsAndKeepsChunksForReuse)
{
    TLYEventInbox inbox;
    const int chunks = static_cast<int>(TLYEventInbox::kSpareChunks) + 6;
    fill(inbox, 0, chunks * static_cast<int>(TLYEventInbox::kChunkEntries));
    std::weak_ptr<const TLYEvent> first;
    inbox.forEach([&](const TLYEventInbox::Entry &entry) {
        if (first.expired())
            first = entry.event;
    });
    inbox.clear();
    EXPECT_TRUE(inbox.empty());
    EXPECT_TRUE(first.expired());
    // Refilled from spares as far as they go, then new chunks again.
    EXPECT_EQ(fill(inbox, 0, chunks * static_cast<int>(TLYEventInbox::kChunkEntries)), 6);
    EXPECT_EQ(names(inbox), range(0, chunks * static_cast<int>(TLYEventInbox::kChunkEntries)));
}
