// Crash-time entry points allocate nothing, and walks from a signal handler
// that interrupts malloc, free, dlopen and dlclose finish.

#include "FaultlineTestContext.h"
#include "HeapCallCounter.h"
#include "unwind/Chains.h"

#include "Faultline/FLTBinaryImage.h"
#include "Faultline/FLTFile.h"
#include "Faultline/FLTHost.h"
#include "Faultline/FLTRecordNames.h"
#include "Faultline/FLTSDKLog.h"
#include "Faultline/FLTSafeMemory.h"
#include "Faultline/FLTUnwind.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <dlfcn.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

// Counts the heap calls of each thread; everything goes on to glibc's own
// allocator.

namespace {

// Steps the unwinder from the given registers and returns how many steps succeeded. The loop ends
// when the unwinder has no further frame or after 256 steps, so a stack that never ends cannot
// hold a caller, which may be a signal handler. The context lives on the stack.
size_t walkFrom(const FLTMachineContext &state)
{
    FLTUnwindContext context;
    FLTUnwindInit(&context, &state);
    size_t frames = 0;
    while (frames < 256 && FLTUnwindNextFrame(&context))
        ++frames;
    return frames;
}

// Runs at the bottom of a known call chain, with the record's path as its argument. Results are
// kept in locals and checked only after the last heap count is taken, because gtest's own
// assertions may allocate.
int allocationFreeEntryPoints(void *argument)
{
    const char *cpath = static_cast<const char *>(argument);
    const unsigned long before = heapCallsOfThisThread();

    FLTMachineContext state {};
    FLTThreadStateCaptureCurrent(&state.ss);
    const size_t frames = walkFrom(state);
    uint64_t word = 0;
    const char *text = nullptr;
    // Each forced mode reads the same local, so both ways of reading are exercised whichever one
    // Automatic would choose. Automatic is set again before the string read and for whatever runs
    // later.
    FLTReadMemorySetMode(FLTReadMemoryMode::Pipe);
    const bool pipeRead = FLTReadMemory(reinterpret_cast<uint64_t>(&frames), &word, sizeof word);
    FLTReadMemorySetMode(FLTReadMemoryMode::ProcessVmReadv);
    const bool kernelRead = FLTReadMemory(reinterpret_cast<uint64_t>(&frames), &word, sizeof word);
    FLTReadMemorySetMode(FLTReadMemoryMode::Automatic);
    const bool stringRead = FLTReadString(reinterpret_cast<uint64_t>("text"), &text, 16);
    FLTBinaryImageSlot slot;
    const bool found = FLTBinaryImageSafeFindImageForAddress(state.ss.rip, &slot);
    FLTSDKLogWarn("crash-time line %d %s %p", 1, "text", static_cast<void *>(&slot));

    FLTFile file;
    // A second starting count. If only the wider difference below is nonzero, the heap call came
    // before the file was written.
    const unsigned long beforeFile = heapCallsOfThisThread();
    FLTFileInitWithPath(&file, cpath, false);
    FLTFileWriteSectionStart(&file, "signal");
    FLTFileWriteHashStart(&file);
    FLTFileWriteHashEntryUint64(&file, "number", 11);
    // Quotes need escaping in the record, and the lone byte 0xff is not valid UTF-8. The test
    // reads the string back to see what became of both.
    FLTFileWriteHashEntryString(&file, "name", "SIGSEGV \"quoted\" \xff");
    FLTFileWriteHashEntryHexEncodedString(&file, "reason", "user text");
    FLTFileWriteHashEnd(&file);
    FLTFileWriteSectionEnd(&file);
    FLTHostRecordStorage(&file);
    FLTFileClose(&file);
    const unsigned long after = heapCallsOfThisThread();

    // Guards the heap counts against passing for nothing: a walk that stopped at once would
    // allocate nothing either.
    EXPECT_GT(frames, 5u);
    EXPECT_TRUE(pipeRead && kernelRead && stringRead && found);
    EXPECT_EQ(after - before, 0u);
    EXPECT_EQ(after - beforeFile, 0u);
    return 0;
}

TEST(CrashSafety, EntryPointsAllocateNothing)
{
    FaultlineTestContext report(true);
    // The first log line opens sdk.log; that is allowed to happen here too,
    // but open(2) allocates nothing either.
    const std::string path = report.path("signal.clsrecord");
    // The path string was built beforehand, outside the counted stretch. The cast only fits the
    // callback's argument type, as the callback reads the text and does not change it.
    chain_nofp_f1(allocationFreeEntryPoints, const_cast<char *>(path.c_str()));
    const auto lines = FLTFileReadSections(report.path("signal.clsrecord").c_str(), false);
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 2u);
    // The byte 0xff comes back as the two-byte UTF-8 form of U+00FF.
    EXPECT_EQ((*lines)[0]["signal"]["name"], "SIGSEGV \"quoted\" \xc3\xbf");
    EXPECT_TRUE((*lines)[1]["storage"].contains("free"));
}

// A library loaded since the last rescan, met by a crash record: its image
// is added without a heap call, with the very line a rescan writes for it,
// and the rescan that follows takes no second slot.
TEST(CrashSafety, AFreshImageIsAddedAtCrashTimeAsARescanWouldRecordIt)
{
    FaultlineTestContext report(true);
    // With tracking stopped, the dlopen below must not register the library by itself. The failed
    // lookup after it confirms that precondition.
    FLTBinaryImageStopTracking();
    // The start's lines first: the crash-time line is written directly.
    FLTBinaryImageWaitForRecords();
    void *handle = dlopen(CRASHKIT_TEST_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    const auto function = reinterpret_cast<uint64_t>(dlsym(handle, "crashkit_plugin_value"));
    FLTBinaryImageSlot slot;
    ASSERT_FALSE(FLTBinaryImageSafeFindImageForAddress(function, &slot));

    const unsigned long before = heapCallsOfThisThread();
    const bool added = FLTBinaryImageSafeAddImageForAddress(function);
    EXPECT_EQ(heapCallsOfThisThread() - before, 0u);
    EXPECT_TRUE(added);
    ASSERT_TRUE(FLTBinaryImageSafeFindImageForAddress(function, &slot));
    EXPECT_NE(slot.ehFrameHeader, 0u);

    FLTBinaryImageWaitForRecords();
    const auto atCrash = FLTFileReadSections(report.path(FLTBinaryImagesFile).c_str(), false);
    ASSERT_TRUE(atCrash && !atCrash->empty());
    FLTBinaryImageRescan();
    FLTBinaryImageWaitForRecords();
    const auto rescanned = FLTFileReadSections(report.path(FLTBinaryImagesFile).c_str(), false);
    ASSERT_TRUE(rescanned);
    // The rescan writes its own line for the image although a crash-time line exists: with n lines
    // before, line n + 1 must equal line n.
    ASSERT_EQ(rescanned->size(), atCrash->size() + 1);
    EXPECT_EQ(atCrash->back(), rescanned->back());
    EXPECT_EQ(atCrash->back()["load"]["path"], CRASHKIT_TEST_PLUGIN);
    EXPECT_EQ(atCrash->back()["load"]["uuid"].get<std::string>().size(), 40u);
    // Counts slots with this base, passing over those of size zero. A result of 2 would mean that
    // the rescan took another slot for an image already present.
    size_t live = 0;
    for (const FLTBinaryImageSlot &image : report.context()->writable->images)
        live += image.base == slot.base && image.size != 0 ? 1 : 0;
    EXPECT_EQ(live, 1u);
    ASSERT_EQ(dlclose(handle), 0);
}

// Written by the handler on the worker thread and read by the test's thread. Relaxed order is
// enough for plain counts, and the final checks run after the join.
std::atomic<unsigned long> s_walks {0};
std::atomic<unsigned long> s_handlerHeapCalls {0};
std::atomic<unsigned long> s_shortWalks {0};

// Interrupts the worker, so the per-thread heap count is the worker's own. Only the difference
// across the handler is added, which leaves out the malloc or free it interrupted. Findings go
// into counters because gtest assertions are not fit for a signal handler.
void onTimer(int, siginfo_t *, void *raw)
{
    const unsigned long before = heapCallsOfThisThread();
    FLTMachineContext state;
    // Starts the walk at the interrupted code, not in the handler's own frame.
    FLTMachineContextFromUContext(static_cast<ucontext_t *>(raw), &state);
    if (walkFrom(state) < 2)
        s_shortWalks.fetch_add(1, std::memory_order_relaxed);
    s_handlerHeapCalls.fetch_add(heapCallsOfThisThread() - before, std::memory_order_relaxed);
    s_walks.fetch_add(1, std::memory_order_relaxed);
}

TEST(CrashSafety, WalksFromATimerSignalDuringHeapAndLoaderWork)
{
    FaultlineTestContext report(true);
    report.setMinimumLogLevel(FLTSDKLogLevelError + 1);
    constexpr unsigned long kWantedWalks = 2000;
    constexpr auto kBound = std::chrono::seconds(20);

    struct sigaction action
    { };
    action.sa_sigaction = onTimer;
    // SA_SIGINFO supplies the register context the handler walks from. SA_RESTART lets system
    // calls interrupted in the worker resume, such as file reads made by dlopen.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    struct sigaction old;
    ASSERT_EQ(sigaction(SIGRTMIN + 1, &action, &old), 0);

    std::atomic<bool> stop {false};
    std::atomic<pid_t> workerId {0};
    std::thread worker([&]() {
        workerId = static_cast<pid_t>(syscall(SYS_gettid));
        unsigned round = 0;
        while (!stop) {
            void *blocks[16];
            for (void *&block : blocks)
                block = malloc(16 + (round++ % 512));
            for (void *block : blocks)
                free(block);
            // Each pass adds 16 to round, so this holds on every fourth pass.
            if (round % 64 == 0) {
                void *handle = dlopen(CRASHKIT_TEST_PLUGIN, RTLD_NOW | RTLD_LOCAL);
                if (handle)
                    dlclose(handle);
            }
        }
    });
    // The timer is aimed at a kernel thread id, so it cannot be created until the worker has
    // published its own.
    while (workerId == 0)
        std::this_thread::yield();

    sigevent event {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGRTMIN + 1;
    event._sigev_un._tid = workerId;
    timer_t timer;
    ASSERT_EQ(timer_create(CLOCK_MONOTONIC, &event, &timer), 0);
    itimerspec interval {{0, 200000}, {0, 200000}}; // every 0.2 ms
    ASSERT_EQ(timer_settime(timer, 0, &interval, nullptr), 0);

    const auto deadline = std::chrono::steady_clock::now() + kBound;
    // At 0.2 ms a tick, 2000 walks take at least 0.4 s. Ticks that arrive while one is pending are
    // merged, so it may take longer, up to the bound.
    while (s_walks < kWantedWalks && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The order matters: the timer goes first, then the worker ends, and the old action returns
    // last. A late signal meeting the default action would end the process.
    timer_delete(timer);
    stop = true;
    worker.join();
    sigaction(SIGRTMIN + 1, &old, nullptr);

    EXPECT_GE(s_walks.load(), kWantedWalks);
    EXPECT_EQ(s_handlerHeapCalls.load(), 0u);
    // A PC inside the library while it is being loaded, before a rescan has
    // seen it, has no unwind tables and may end the walk at once; that must
    // stay rare.
    EXPECT_LE(s_shortWalks.load(), s_walks.load() / 100) << s_shortWalks.load();
}

} // namespace
