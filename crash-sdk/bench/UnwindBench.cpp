// Unwinds 10,000 stacks of depth 50, with and without frame pointers, with
// the crash kit's unwinder, libunwind's unw_backtrace and glibc's
// backtrace(), in alternating turns; prints ns per frame (median of the
// turns), our ratio to libunwind, the heap calls of our walks, whether all
// three saw the same frames, and the sdk.log bytes of one logged walk.
//
// The lower bounds beside them, each also timed in the turns: the walks
// here run on the thread's own stack, whose bounds the kit notes when it
// takes a thread on, so ours reads that stack in place; the least such a
// walk can do is to read the stack it covers once (the "in place" floor,
// one memcpy). A walk of another thread's stack, which may be unmapped
// under it, copies it with the safe read instead: its floor is that one
// process_vm_readv of the same bytes.

#include "FaultlineTestContext.h"
#include "GlibcBacktrace.h"
#include "HeapCallCounter.h"
#include "unwind/Chains.h"

#include "Faultline/FLTSDKLog.h"
#include "Faultline/FLTSafeMemory.h"
#include "Faultline/FLTUnwind.h"

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kDepth = 50;
constexpr int kStacks = 10000;
constexpr int kTurns = 11;
constexpr int kMaximumFrames = 128;

constexpr double kGoalRatio = 5.0;

enum Walker { Ours, Libunwind, Glibc, FloorInPlace, FloorSafeRead, WalkerCount };
constexpr int kComparedWalkers = FloorInPlace; // the floors walk no frames of their own
const char *const kWalkerNames[] = {"FLTUnwindNextFrame", "unw_backtrace", "backtrace()",
                                    "floor: in place", "floor: one safe read"};

struct Frames
{
    uint64_t pcs[kMaximumFrames];
    int count = 0;
};

// The bytes of stack one walk covers (its first to its last stack pointer)
// and the frames it found: what the floor copies and counts per walk.
uint64_t g_walkedStackBytes = 0;
int g_walkedFrames = 0;

__attribute__((noinline)) void walkOurs(Frames *out)
{
    FLTMachineContext state;
    FLTThreadStateCaptureCurrent(&state.ss);
    FLTUnwindContext context;
    FLTUnwindInit(&context, &state);
    out->count = 0;
    uint64_t callerSP = 0, lastSP = 0;
    while (out->count < kMaximumFrames && FLTUnwindNextFrame(&context)) {
        out->pcs[out->count++] = FLTUnwindGetPC(&context);
        lastSP = FLTUnwindGetStackPointer(&context);
        if (out->count == 2)
            callerSP = lastSP; // past this function's own frame (and the context in it)
    }
    g_walkedStackBytes = lastSP - callerSP;
}

uint8_t g_floorCopy[1 << 20];

__attribute__((noinline)) void walkFloor(Frames *out, bool inPlace)
{
    FLTMachineContext state;
    FLTThreadStateCaptureCurrent(&state.ss);
    const uint64_t bytes
        = g_walkedStackBytes < sizeof g_floorCopy ? g_walkedStackBytes : sizeof g_floorCopy;
    if (inPlace) {
        memcpy(g_floorCopy, reinterpret_cast<const void *>(state.ss.rsp), bytes);
        asm volatile("" : : "r"(g_floorCopy) : "memory");
    } else {
        FLTReadMemory(state.ss.rsp, g_floorCopy, bytes);
    }
    out->count = g_walkedFrames;
}

__attribute__((noinline)) void walkLibunwind(Frames *out)
{
    void *buffer[kMaximumFrames];
    out->count = unw_backtrace(buffer, kMaximumFrames);
    for (int i = 0; i < out->count; ++i)
        out->pcs[i] = reinterpret_cast<uint64_t>(buffer[i]);
}

__attribute__((noinline)) void walkGlibc(Frames *out)
{
    void *buffer[kMaximumFrames];
    out->count = glibcBacktrace()(buffer, kMaximumFrames);
    for (int i = 0; i < out->count; ++i)
        out->pcs[i] = reinterpret_cast<uint64_t>(buffer[i]);
}

void walkWith(Walker walker, Frames *out)
{
    switch (walker) {
    case Ours:
        walkOurs(out);
        break;
    case Libunwind:
        walkLibunwind(out);
        break;
    case FloorInPlace:
        walkFloor(out, true);
        break;
    case FloorSafeRead:
        walkFloor(out, false);
        break;
    default:
        walkGlibc(out);
        break;
    }
}

struct Run
{
    std::vector<double> nsPerFrame[WalkerCount];
    Frames first[WalkerCount];
    unsigned long ourHeapCalls = 0;
};

// Runs at the bottom of the deep stack.
int measure(void *argument)
{
    auto *run = static_cast<Run *>(argument);
    for (int w = 0; w < WalkerCount; ++w) {
        walkWith(static_cast<Walker>(w), &run->first[w]);
        if (w == Ours)
            g_walkedFrames = run->first[Ours].count;
    }
    Frames frames;
    for (int turn = 0; turn < kTurns; ++turn) {
        for (int k = 0; k < WalkerCount; ++k) {
            const auto walker = static_cast<Walker>((turn + k) % WalkerCount);
            long total = 0;
            const unsigned long heapBefore = heapCallsOfThisThread();
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kStacks; ++i) {
                walkWith(walker, &frames);
                total += frames.count;
            }
            const auto elapsed = std::chrono::steady_clock::now() - start;
            if (walker == Ours)
                run->ourHeapCalls += heapCallsOfThisThread() - heapBefore;
            run->nsPerFrame[walker].push_back(
                std::chrono::duration<double, std::nano>(elapsed).count()
                / static_cast<double>(total));
        }
    }
    return 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool sameFrames(const Run &run)
{
    // Frames 0 and 1 are each walker's own helper and its call site.
    for (int w = 1; w < kComparedWalkers; ++w) {
        if (run.first[w].count != run.first[Ours].count)
            return false;
        for (int i = 2; i < run.first[w].count; ++i) {
            if (run.first[w].pcs[i] != run.first[Ours].pcs[i])
                return false;
        }
    }
    return true;
}

int loggedWalkBytes(FaultlineTestContext &report, int (*recurse)(int, chain_callback, void *))
{
    const size_t before = report.sdkLog().size();
    report.setMinimumLogLevel(FLTSDKLogLevelDebug);
    Frames frames;
    recurse(
        kDepth,
        [](void *out) -> int {
            walkOurs(static_cast<Frames *>(out));
            return 0;
        },
        &frames);
    report.setMinimumLogLevel(FLTSDKLogLevelError + 1);
    return static_cast<int>(report.sdkLog().size() - before);
}

} // namespace

int main()
{
    FaultlineTestContext report(true);
    report.setMinimumLogLevel(FLTSDKLogLevelError + 1); // the timed walks log nothing
    void *warm[4];
    glibcBacktrace()(warm, 4); // loads libgcc_s before any turn
    FLTUnwindNoteCurrentThreadStack(); // as the kit does for each thread it takes on

    struct Variant
    {
        const char *name;
        int (*recurse)(int, chain_callback, void *);
    };
    const Variant variants[]
        = {{"frame pointers", chain_fp_recurse}, {"no frame pointers", chain_nofp_recurse}};
    bool allPass = true;
    for (const Variant &variant : variants) {
        Run run;
        variant.recurse(kDepth, measure, &run);
        printf("unwind %d stacks of depth %d, %s (median of %d turns, %d frames per walk):\n",
               kStacks, kDepth, variant.name, kTurns, run.first[Ours].count);
        double perFrame[WalkerCount];
        for (int w = 0; w < WalkerCount; ++w) {
            perFrame[w] = median(run.nsPerFrame[w]);
            printf("  %-20s %8.1f ns/frame\n", kWalkerNames[w], perFrame[w]);
        }
        const double ratio = perFrame[Ours] / perFrame[Libunwind];
        const bool fastEnough = ratio <= kGoalRatio;
        const bool noHeap = run.ourHeapCalls == 0;
        const bool same = sameFrames(run);
        const auto bytes = static_cast<unsigned long long>(g_walkedStackBytes);
        printf("  floor, own stack read in place (one memcpy of the %llu bytes a walk covers): "
               "ratio %.2f to libunwind\n",
               bytes, perFrame[FloorInPlace] / perFrame[Libunwind]);
        printf("  floor, another thread's stack (one safe read of the same bytes): ratio %.2f "
               "to libunwind\n",
               perFrame[FloorSafeRead] / perFrame[Libunwind]);
        printf("  goal: at most %.0f times libunwind per frame: ratio %.2f: %s\n", kGoalRatio,
               ratio, fastEnough ? "PASS" : "FAIL");
        printf("  goal: zero heap calls in our walks: %lu: %s\n", run.ourHeapCalls,
               noHeap ? "PASS" : "FAIL");
        printf("  goal: the same frames from all three: %s\n", same ? "PASS" : "FAIL");
        printf("  sdk.log bytes of one logged walk: %d\n",
               loggedWalkBytes(report, variant.recurse));
        allPass = allPass && fastEnough && noHeap && same;
    }
    return allPass ? 0 : 1;
}
