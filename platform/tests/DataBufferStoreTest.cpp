/*
 * Checks a store that keeps returned byte buffers for reuse: which one a request gets, which ones
 * are kept, and that threads can share it. Capacity, not size, is what counts: a result of
 * capacity 0 means that nothing fitted, and keptBytes() must equal the sum of the capacities still
 * inside.
 */
#include <pf/DataBufferStore.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

constexpr std::size_t KiB = 1024;

pf::Data bufferOf(std::size_t capacity)
{
    // Half filled, so that size and capacity differ. The tests compare capacities exactly and
    // count on reserve() giving an empty buffer just what was asked.
    pf::Data buffer;
    buffer.reserve(capacity);
    buffer.assign(capacity / 2, 'x');
    return buffer;
}

} // namespace

TEST(DataBufferStore, HandsOutTheKeptBufferThatFitsBest)
{
    struct Case
    {
        const char *what;
        std::size_t asked;
        std::size_t expected; // capacity handed out; 0: none fits
    };
    // An ask of 40 KiB admits up to 80 KiB and gets the 64 KiB buffer; an ask of 20 KiB admits
    // only 40 KiB and gets none.
    const Case cases[] = {
        {"an exact fit", 64 * KiB, 64 * KiB},
        {"the least room to spare", 40 * KiB, 64 * KiB},
        {"the smallest that holds it", 100 * KiB, 128 * KiB},
        {"none larger than twice the ask", 20 * KiB, 0},
        {"a tiny ask, none above the smallest kept size", 1, 0},
        {"none too small", 600 * KiB, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new store per case, so that an earlier take() cannot change the choice.
        pf::DataBufferStore store({16 * KiB, 1024 * KiB, 4096 * KiB});
        for (std::size_t capacity : {512 * KiB, 64 * KiB, 128 * KiB})
            store.giveBack(bufferOf(capacity));
        const pf::Data taken = store.take(c.asked);
        EXPECT_TRUE(taken.empty()) << "a kept buffer comes back empty";
        EXPECT_EQ(taken.capacity(), c.expected);
        EXPECT_EQ(store.keptBytes(), (512 + 64 + 128) * KiB - c.expected);
    }

    // Twice 100 bytes is far below 64 KiB; the buffer is handed out because 64 KiB is this store's
    // smallest kept size.
    pf::DataBufferStore small({64 * KiB, 1024 * KiB, 4096 * KiB});
    small.giveBack(bufferOf(64 * KiB));
    EXPECT_EQ(small.take(100).capacity(), 64 * KiB)
        << "a small ask may take a buffer of the smallest kept size";
}

TEST(DataBufferStore, KeepsOnlyWithinItsBounds)
{
    // The limits are the smallest and the largest capacity kept, then the total.
    pf::DataBufferStore store({16 * KiB, 256 * KiB, 512 * KiB});
    store.giveBack(bufferOf(8 * KiB));
    store.giveBack(bufferOf(300 * KiB));
    store.giveBack(pf::Data());
    EXPECT_EQ(store.keptBytes(), 0u) << "too small, too large or no memory at all";

    // Two make 400 KiB; a third would make 600 KiB, above the 512 KiB total.
    for (int i = 0; i < 3; ++i)
        store.giveBack(bufferOf(200 * KiB));
    EXPECT_EQ(store.keptBytes(), 400 * KiB) << "a third would pass the total";
    EXPECT_EQ(store.take(200 * KiB).capacity(), 200 * KiB);
    EXPECT_EQ(store.take(200 * KiB).capacity(), 200 * KiB);
    EXPECT_EQ(store.take(200 * KiB).capacity(), 0u);
    EXPECT_EQ(store.keptBytes(), 0u);
}

TEST(DataBufferStore, AnyBufferGoesToACallerThatFillsItWhateverItsSize)
{
    // The fourth limit is the number of buffers, so the 128 KiB one below is turned away and
    // displaces nothing.
    pf::DataBufferStore store({0, 256 * KiB, SIZE_MAX, 2});
    EXPECT_EQ(store.takeAny().capacity(), 0u);
    store.giveBack(bufferOf(8));
    store.giveBack(bufferOf(64 * KiB));
    store.giveBack(bufferOf(128 * KiB));
    EXPECT_EQ(store.keptBytes(), 8 + 64 * KiB) << "two buffers at most";
    EXPECT_EQ(store.takeAny().capacity(), 64 * KiB) << "the last given back first";
    EXPECT_EQ(store.takeAny().capacity(), 8u);
    EXPECT_EQ(store.takeAny().capacity(), 0u);
}

TEST(DataBufferStore, BuffersComeBackFromAnyThread)
{
    pf::DataBufferStore store({16 * KiB, 256 * KiB, 64 * 64 * KiB});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&store] {
            for (int i = 0; i < 2000; ++i) {
                pf::Data buffer = store.take(64 * KiB);
                if (buffer.capacity() == 0)
                    buffer.reserve(64 * KiB);
                // Fits the reserved capacity, so nothing is reallocated and the sums below stay
                // multiples of 64 KiB.
                buffer.assign(64 * KiB, std::uint8_t(i));
                store.giveBack(std::move(buffer));
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    // Each thread holds at most one buffer at a time: four were ever needed.
    EXPECT_LE(store.keptBytes(), 4 * 64 * KiB);
    // Nobody takes the buffer that is given back last, so at least one remains.
    EXPECT_GE(store.keptBytes(), 64 * KiB);
}
