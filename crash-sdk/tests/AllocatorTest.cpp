// The guarded allocator and the safe memory reads.

#include "FaultlineTestContext.h"

#include "Faultline/FLTAllocator.h"
#include "Faultline/FLTSafeMemory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <set>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Runs `body` in a child process and returns its termination signal (0 when
// it exits normally).
template<typename Body>
int signalOfChild(Body body)
{
    const pid_t child = fork();
    if (child == 0) {
        // The child inherits the parent's signal handlers. With the default action restored, a
        // fault kills the child and shows up in its wait status.
        signal(SIGSEGV, SIG_DFL);
        signal(SIGBUS, SIG_DFL);
        body();
        // Leaves without running the exit handlers or flushing the stdio buffers copied from the
        // parent.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// One past the end of the whole mapping: the extra page is the guard behind the read-only region.
// Addresses from base up to here belong to the allocator, others come from the heap.
uint64_t mappingEnd(const FLTAllocator *allocator)
{
    return allocator->readonly.start + allocator->readonly.size
        + static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

TEST(Allocator, RegionSizesAndLayout)
{
    FaultlineTestContext report;
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    struct Case
    {
        size_t writable;
        size_t readonly;
        uint64_t writablePages;
        uint64_t readonlyPages;
    };
    // A region takes size / page + 1 pages, so an exact multiple gets one page more, and an empty
    // writable region gets none. The read-only size includes 64 bytes for the allocator's own
    // header. With 4096-byte pages, 544872 gives 133 + 1 = 134 pages and 17064 + 64 = 17128 gives
    // 4 + 1 = 5.
    const Case cases[] = {
        {544872, 17064, 544872 / page + 1, (17064 + 64) / page + 1},
        {0, 0, 0, 1},
        {page, page - 64, 2, 2},
        {page - 1, page - 65, 1, 1},
    };
    for (const Case &c : cases) {
        FLTAllocator *allocator = FLTAllocatorCreate(c.writable, c.readonly);
        ASSERT_NE(allocator, nullptr);
        EXPECT_EQ(allocator->writable.size, c.writablePages * page) << c.writable;
        EXPECT_EQ(allocator->readonly.size, c.readonlyPages * page) << c.readonly;
        // The layout is guard page, writable region, guard page, read-only region, so each start
        // lies one page past what comes before it.
        EXPECT_EQ(allocator->writable.start, allocator->base + page);
        EXPECT_EQ(allocator->readonly.start,
                  allocator->writable.start + allocator->writable.size + page);
        // The allocator's own record sits at the start of the read-only region, and allocations
        // there begin behind its 64 bytes.
        EXPECT_EQ(reinterpret_cast<uint64_t>(allocator), allocator->readonly.start);
        EXPECT_EQ(allocator->readonly.cursor, allocator->readonly.start + 64);
    }
}

TEST(Allocator, AllocationsAreAlignedAndFallBackWhenFull)
{
    FaultlineTestContext report;
    FLTAllocator *allocator = FLTAllocatorCreate(100, 100);
    ASSERT_NE(allocator, nullptr);
    const uint64_t end = allocator->writable.start + allocator->writable.size;
    // Sizes that are not multiples of 16 show that each result is rounded up to the alignment. A
    // size of zero still has to give an address inside the region.
    std::vector<uint64_t> sizes = {1, 3, 17, 64, 0, 5};
    for (uint64_t size : sizes) {
        auto address = reinterpret_cast<uint64_t>(
            FLTAllocatorSafeAllocate(allocator, size, FLTAllocationRegionWritable));
        EXPECT_EQ(address % 16, 0u) << size;
        EXPECT_GE(address, allocator->writable.start);
        EXPECT_LT(address, end);
    }
    // Far more than the room left: from the heap, and the cursor cannot wrap.
    const uint64_t cursor = allocator->writable.cursor;
    void *huge = FLTAllocatorSafeAllocate(allocator, SIZE_MAX - 8, FLTAllocationRegionWritable);
    EXPECT_EQ(huge, nullptr); // the heap has no such memory either
    // The region's full size cannot fit, since the allocations above have used part of it, but the
    // heap can supply it.
    void *big = FLTAllocatorSafeAllocate(allocator, allocator->writable.size,
                                         FLTAllocationRegionWritable);
    ASSERT_NE(big, nullptr);
    EXPECT_TRUE(reinterpret_cast<uint64_t>(big) < allocator->base
                || reinterpret_cast<uint64_t>(big) >= mappingEnd(allocator));
    // Requests that went to the heap must not use up room in the region.
    EXPECT_EQ(allocator->writable.cursor, cursor);
    free(big);
    // A region value that is neither of the two gets null, not heap memory.
    EXPECT_EQ(FLTAllocatorSafeAllocate(allocator, 8, 2), nullptr);
    EXPECT_NE(report.sdkLog().find("Unable to allocate sufficient memory, falling back to malloc"),
              std::string::npos);
}

TEST(Allocator, ConcurrentAllocationsNeverOverlap)
{
    FaultlineTestContext report;
    // Each request for 40 bytes takes 48 after rounding to 16, so 4 * 200 * 48 = 38400 bytes fit
    // in the 65536 and no thread falls back to the heap.
    FLTAllocator *allocator = FLTAllocatorCreate(64 * 1024, 0);
    ASSERT_NE(allocator, nullptr);
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::vector<std::vector<uint64_t>> got(kThreads);
    // Holds the threads back until all have been created, so that their allocations really
    // compete.
    std::atomic<bool> go {false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t]() {
            while (!go)
                std::this_thread::yield();
            // Each thread appends to its own list, so the lists need no lock.
            for (int i = 0; i < kEach; ++i)
                got[t].push_back(reinterpret_cast<uint64_t>(
                    FLTAllocatorSafeAllocate(allocator, 40, FLTAllocationRegionWritable)));
        });
    }
    go = true;
    for (std::thread &thread : threads)
        thread.join();
    std::set<uint64_t> all;
    for (const auto &list : got)
        all.insert(list.begin(), list.end());
    // The set drops duplicates, so 800 distinct addresses mean that none was handed out twice.
    ASSERT_EQ(all.size(), size_t {kThreads * kEach});
    uint64_t previous = 0;
    // The set is sorted, so comparing neighbours is enough to show that no two blocks overlap.
    for (uint64_t address : all) {
        EXPECT_TRUE(previous == 0 || address - previous >= 48) << std::hex << address;
        previous = address;
    }
    // The cursor has moved by exactly 38400 bytes, which rules out lost updates and wasted room.
    EXPECT_EQ(allocator->writable.cursor - allocator->writable.start, 48u * kThreads * kEach);
}

TEST(Allocator, GuardPagesAndProtectedRegionFault)
{
    FaultlineTestContext report;
    FLTAllocator *allocator = FLTAllocatorCreate(8192, 1024);
    ASSERT_NE(allocator, nullptr);
    auto *readonly
        = static_cast<char *>(FLTAllocatorSafeAllocate(allocator, 64, FLTAllocationRegionReadonly));
    auto *writable
        = static_cast<char *>(FLTAllocatorSafeAllocate(allocator, 64, FLTAllocationRegionWritable));
    // Has to happen before the protection, after which a write here faults.
    memset(readonly, 1, 64);
    ASSERT_TRUE(FLTAllocatorProtect(allocator));
    EXPECT_TRUE(FLTAllocatorProtect(allocator)); // already protected
    writable[0] = 2; // the writable region stays writable

    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    // The guards before, between and after the two regions, in address order.
    const uint64_t guards[] = {
        allocator->base,
        allocator->writable.start + allocator->writable.size,
        allocator->readonly.start + allocator->readonly.size,
    };
    for (uint64_t guard : guards) {
        // The write runs in a child, so the expected fault does not end the test. The volatile
        // access keeps the compiler from dropping a store whose value nobody reads.
        EXPECT_EQ(signalOfChild([guard]() { *reinterpret_cast<volatile char *>(guard) = 1; }),
                  SIGSEGV)
            << std::hex << guard;
    }
    EXPECT_EQ(signalOfChild([readonly]() { *reinterpret_cast<volatile char *>(readonly) = 3; }),
              SIGSEGV);
    EXPECT_EQ(signalOfChild([writable]() { *reinterpret_cast<volatile char *>(writable) = 3; }), 0);
    (void)page;
    // After protection every allocation comes from the heap.
    void *late = FLTAllocatorSafeAllocate(allocator, 16, FLTAllocationRegionWritable);
    EXPECT_TRUE(reinterpret_cast<uint64_t>(late) < allocator->base
                || reinterpret_cast<uint64_t>(late) >= mappingEnd(allocator));
    free(late);
    EXPECT_NE(report.sdkLog().find("Allocator already protected, falling back to malloc"),
              std::string::npos);
}

class SafeRead : public ::testing::TestWithParam<FLTReadMemoryMode>
{
protected:
    // The mode outlives a single test, so TearDown() puts back the automatic choice for the tests
    // that follow.
    void SetUp() override { FLTReadMemorySetMode(GetParam()); }
    void TearDown() override { FLTReadMemorySetMode(FLTReadMemoryMode::Automatic); }
};

TEST_P(SafeRead, ValidUnmappedGuardedAndStraddlingRanges)
{
    // Makes sure that the requested mode is in use; otherwise both parameter values might exercise
    // the same path.
    EXPECT_EQ(FLTReadMemoryActiveMode(), GetParam());
    const long page = sysconf(_SC_PAGESIZE);
    auto *mapping = static_cast<char *>(
        mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(mapping, MAP_FAILED);
    // Filled while all three pages are still writable. Afterwards the first page is readable, the
    // second is mapped without access and the third is gone.
    for (long i = 0; i < 3 * page; ++i)
        mapping[i] = static_cast<char>(i * 7);
    ASSERT_EQ(mprotect(mapping + page, page, PROT_NONE), 0);
    ASSERT_EQ(munmap(mapping + 2 * page, page), 0);
    const auto base = reinterpret_cast<uint64_t>(mapping);

    struct Case
    {
        const char *name;
        uint64_t source;
        size_t length;
        bool ok;
    };
    // The straddling range has 4 readable bytes and 4 in the guard page, and has to fail as a
    // whole. The wrapping range starts 4 bytes below the top of the address space, so 8 bytes run
    // past it.
    const Case cases[] = {
        {"valid word", base + 8, 8, true},
        {"whole page", base, static_cast<size_t>(page), true},
        {"empty", base, 0, true},
        {"guard page", base + page, 8, false},
        {"unmapped", base + 2 * page, 8, false},
        {"straddling into the guard", base + page - 4, 8, false},
        {"null page", 16, 8, false},
        {"wrapping", ~0ULL - 3, 8, false},
    };
    for (const Case &c : cases) {
        // The extra byte gives the empty read a real buffer to point to.
        std::vector<char> out(c.length + 1, 0);
        EXPECT_EQ(FLTReadMemory(c.source, out.data(), c.length), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(memcmp(out.data(), reinterpret_cast<const void *>(c.source), c.length), 0)
                << c.name;
        }
    }
    // A failed read leaves the path usable.
    uint64_t word = 0;
    EXPECT_TRUE(FLTReadMemory(base + 16, &word, sizeof word));

    // Strings: checked up to the terminator or the maximum.
    const char *out = nullptr;
    char *text = mapping + page - 300;
    memset(text, 'x', 300); // runs into the guard page without a terminator
    // 256 of the 300 readable bytes are checked, so a missing terminator does not matter. With 301
    // the check reaches the guard page and fails.
    EXPECT_TRUE(FLTReadString(reinterpret_cast<uint64_t>(text), &out, 256));
    EXPECT_EQ(out, text);
    EXPECT_FALSE(FLTReadString(reinterpret_cast<uint64_t>(text), &out, 301));
    // The terminator is now the last readable byte. The check stops there, although the maximum of
    // 4096 reaches well into the guard page.
    text[299] = '\0';
    EXPECT_TRUE(FLTReadString(reinterpret_cast<uint64_t>(text), &out, 4096));
    EXPECT_FALSE(FLTReadString(100, &out, 10));
    // Two pages remain to be released, as the third was unmapped above.
    munmap(mapping, 2 * page);
}

// Runs the test once for each read path, with the path's name as the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(BothPaths, SafeRead,
                         ::testing::Values(FLTReadMemoryMode::ProcessVmReadv,
                                           FLTReadMemoryMode::Pipe),
                         [](const auto &info) {
                             return info.param == FLTReadMemoryMode::Pipe ? "Pipe"
                                                                          : "ProcessVmReadv";
                         });

// A child made by a raw fork reads its own memory, not its parent's.
TEST(SafeReadFork, ChildReadsItsOwnMemory)
{
    // Set up in the parent, so the child starts with state prepared for another process.
    FLTReadMemoryInit();
    // Parent and child see this variable at the same address but with different contents after the
    // fork, which shows whose memory was read.
    static volatile uint64_t value = 1;
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // The direct system call bypasses the C library's fork(), so handlers registered with
    // pthread_atfork() do not run in the child.
    const pid_t child = static_cast<pid_t>(syscall(SYS_fork));
    if (child == 0) {
        value = 2;
        uint64_t read = 0;
        const bool ok = FLTReadMemory(reinterpret_cast<uint64_t>(&value), &read, sizeof read);
        // A read that went to the parent would return 1 and give 'n', even though it succeeded.
        const char answer = ok && read == 2 ? 'y' : 'n';
        ssize_t ignored = write(pipeFds[1], &answer, 1);
        (void)ignored;
        _exit(0);
    }
    char answer = 0;
    ASSERT_EQ(read(pipeFds[0], &answer, 1), 1);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(answer, 'y');
    close(pipeFds[0]);
    close(pipeFds[1]);
}

} // namespace
