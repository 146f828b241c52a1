// The unwinder on real stacks (with and without frame pointers, through
// libc, in a signal handler on an alternate stack) against libunwind and
// glibc's backtrace(), and on synthetic register states.

#include "FaultlineTestContext.h"
#include "GlibcBacktrace.h"
#include "unwind/Chains.h"

#include "Faultline/FLTBinaryImage.h"
#include "Faultline/FLTUnwind.h"

#include <gtest/gtest.h>

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <array>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>
#include <vector>

// A function with hand-written call-frame information: known rows at known
// offsets (push 1 byte, mov 3 bytes, nop, pop, ret).
asm(R"(
    .text
    .globl crashkit_framed
    .type crashkit_framed, @function
crashkit_framed:
    .cfi_startproc
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    nop
    popq %rbp
    .cfi_def_cfa %rsp, 8
    .cfi_restore %rbp
    ret
    .cfi_endproc
    .size crashkit_framed, .-crashkit_framed

    .globl crashkit_entered_late
    .type crashkit_entered_late, @function
crashkit_entered_late:
    .cfi_startproc
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    nop
    ret
    .cfi_endproc
    .size crashkit_entered_late, .-crashkit_entered_late
)");

extern "C" void crashkit_framed();
extern "C" void crashkit_entered_late();

namespace {

constexpr size_t kMaximumFrames = 128;

struct Frames
{
    std::array<uint64_t, kMaximumFrames> pcs {};
    size_t count = 0;

    std::vector<uint64_t> list(size_t from = 0) const
    {
        return from < count ? std::vector<uint64_t>(pcs.begin() + from, pcs.begin() + count)
                            : std::vector<uint64_t> {};
    }
};

// Allocation-free: used inside signal handlers too.
void walk(const FLTMachineContext &state, Frames *out)
{
    FLTUnwindContext context;
    FLTUnwindInit(&context, &state);
    out->count = 0;
    while (out->count < kMaximumFrames && FLTUnwindNextFrame(&context))
        out->pcs[out->count++] = FLTUnwindGetPC(&context);
}

void walkHere(Frames *out)
{
    FLTMachineContext state {};
    FLTThreadStateCaptureCurrent(&state.ss);
    walk(state, out);
}

// libunwind's cursor, not unw_backtrace(): unw_backtrace() keeps a cache per
// thread that a thread-exit destructor frees with a locked mutex, and under
// ThreadSanitizer that destructor runs after the runtime has dropped the
// exiting thread's state, so the noted-stack thread would crash as it ends.
// Frame 0 is this function, as with glibc's backtrace().
__attribute__((noinline)) void libunwindFrames(Frames *out)
{
    unw_context_t registers;
    unw_cursor_t cursor;
    out->count = 0;
    if (unw_getcontext(&registers) != 0 || unw_init_local(&cursor, &registers) != 0)
        return;
    do {
        unw_word_t ip = 0;
        unw_get_reg(&cursor, UNW_REG_IP, &ip);
        out->pcs[out->count++] = ip;
    } while (out->count < kMaximumFrames && unw_step(&cursor) > 0);
}

void glibcFrames(Frames *out)
{
    void *buffer[kMaximumFrames];
    const int count = glibcBacktrace()(buffer, kMaximumFrames);
    out->count = count > 0 ? static_cast<size_t>(count) : 0;
    for (size_t i = 0; i < out->count; ++i)
        out->pcs[i] = reinterpret_cast<uint64_t>(buffer[i]);
}

struct ThreeWalks
{
    Frames ours;
    Frames libunwind;
    Frames glibc;
};

int captureThreeWalks(void *argument)
{
    auto *walks = static_cast<ThreeWalks *>(argument);
    walkHere(&walks->ours);
    libunwindFrames(&walks->libunwind);
    glibcFrames(&walks->glibc);
    return 0;
}

// Frames 0 and 1 are each walker's own helper and its call site; from
// frame 2 on all three agree.
void expectSameFrames(const ThreeWalks &walks, const char *what)
{
    ASSERT_GT(walks.ours.count, 5u) << what;
    EXPECT_EQ(walks.ours.list(2), walks.libunwind.list(2)) << what;
    EXPECT_EQ(walks.ours.list(2), walks.glibc.list(2)) << what;
}

bool returnsInto(uint64_t pc, void (*function)())
{
    const auto start = reinterpret_cast<uint64_t>(function);
    return pc >= start && pc - start < 256;
}

template<typename F>
bool returnsInto(uint64_t pc, F *function)
{
    return returnsInto(pc, reinterpret_cast<void (*)()>(function));
}

class Unwind : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_NE(glibcBacktrace(), nullptr);
        void *warm[4];
        glibcBacktrace()(warm, 4); // loads libgcc_s once, outside the walks
    }
    FaultlineTestContext m_report {true};
};

void expectChainsMatchTheReferences()
{
    struct Case
    {
        const char *name;
        int (*f1)(chain_callback, void *);
        int (*f2)(chain_callback, void *);
        int (*f3)(chain_callback, void *);
    };
    const Case cases[] = {
        {"frame pointers", chain_fp_f1, chain_fp_f2, chain_fp_f3},
        {"no frame pointers", chain_nofp_f1, chain_nofp_f2, chain_nofp_f3},
    };
    for (const Case &c : cases) {
        ThreeWalks walks;
        c.f1(captureThreeWalks, &walks);
        expectSameFrames(walks, c.name);
        ASSERT_GT(walks.ours.count, 4u);
        EXPECT_TRUE(returnsInto(walks.ours.pcs[2], c.f3)) << c.name;
        EXPECT_TRUE(returnsInto(walks.ours.pcs[3], c.f2)) << c.name;
        EXPECT_TRUE(returnsInto(walks.ours.pcs[4], c.f1)) << c.name;
    }
}

TEST_F(Unwind, ChainsWithAndWithoutFramePointersMatchTheReferences)
{
    expectChainsMatchTheReferences();
}

TEST_F(Unwind, DeepRecursionCountsRepeats)
{
    ThreeWalks walks;
    chain_nofp_recurse(50, captureThreeWalks, &walks);
    expectSameFrames(walks, "recursion");
    // The recursion returns to one address 49 times in a row.
    FLTMachineContext state {};
    struct Repeats
    {
        uint32_t maximum = 0;
    } repeats;
    chain_fp_recurse(
        20,
        [](void *argument) -> int {
            FLTMachineContext here {};
            FLTThreadStateCaptureCurrent(&here.ss);
            FLTUnwindContext context;
            FLTUnwindInit(&context, &here);
            auto *r = static_cast<Repeats *>(argument);
            while (FLTUnwindNextFrame(&context)) {
                if (FLTUnwindGetRepeatCount(&context) > r->maximum)
                    r->maximum = FLTUnwindGetRepeatCount(&context);
            }
            return 0;
        },
        &repeats);
    EXPECT_EQ(repeats.maximum, 18u);
    (void)state;
}

// The stack is read from a copy that grows with the walk and moves up when
// the walk climbs past its buffer; frames bigger than the buffer are read
// with the safe read. Whatever the buffer, the frames are libunwind's, and a
// second walk (its steps from the cache) finds them again.
TEST_F(Unwind, AnyStackCopyBufferGivesTheSameFrames)
{
    struct Walks
    {
        Frames libunwind;
        Frames ours[6][2];
    } walks;
    static uint8_t buffer[262144];
    static const size_t sizes[] = {0, 16, 64, 1024, 8192, sizeof buffer};
    chain_nofp_recurse(
        50,
        [](void *argument) -> int {
            auto *w = static_cast<Walks *>(argument);
            FLTMachineContext here {};
            FLTThreadStateCaptureCurrent(&here.ss);
            for (size_t i = 0; i < std::size(sizes); ++i) {
                for (Frames &out : w->ours[i]) {
                    static FLTUnwindContext context;
                    FLTUnwindInit(&context, &here);
                    if (sizes[i] > 0)
                        FLTUnwindUseStackBuffer(&context, buffer, sizes[i]);
                    out.count = 0;
                    while (out.count < kMaximumFrames && FLTUnwindNextFrame(&context))
                        out.pcs[out.count++] = FLTUnwindGetPC(&context);
                }
            }
            libunwindFrames(&w->libunwind);
            return 0;
        },
        &walks);
    ASSERT_GT(walks.libunwind.count, 50u);
    for (size_t i = 0; i < std::size(sizes); ++i) {
        for (const Frames &ours : walks.ours[i]) {
            // The walks start in different helpers: from the third frame of
            // ours on, both lists end alike.
            ASSERT_GT(ours.count, 50u) << "buffer of " << sizes[i];
            const std::vector<uint64_t> tail = ours.list(2);
            EXPECT_EQ(tail, walks.libunwind.list(walks.libunwind.count - tail.size()))
                << "buffer of " << sizes[i];
        }
    }
}

struct SortCapture
{
    ThreeWalks walks;
    bool captured = false;
};
SortCapture *s_sort;

int compareAndCapture(const void *a, const void *b)
{
    if (!s_sort->captured) {
        s_sort->captured = true;
        captureThreeWalks(&s_sort->walks);
    }
    return *static_cast<const int *>(a) - *static_cast<const int *>(b);
}

TEST_F(Unwind, ThroughQsortInLibc)
{
    SortCapture capture;
    s_sort = &capture;
    int values[64];
    for (int i = 0; i < 64; ++i)
        values[i] = (i * 37) % 64;
    qsort(values, 64, sizeof values[0], compareAndCapture);
    ASSERT_TRUE(capture.captured);
    expectSameFrames(capture.walks, "qsort");
}

// Handler state: static, as the handler may not allocate.
struct HandlerWalks
{
    sigjmp_buf jump;
    uint64_t faultPC = 0;
    Frames fromContext;
    Frames acrossTrampoline;
    Frames libunwindFromContext;
    Frames libunwindAcross;
    uint64_t inPlaceEnd = 0; // of a walk started in the handler
};
HandlerWalks s_handler;

void onFault(int, siginfo_t *, void *raw)
{
    auto *ucontext = static_cast<ucontext_t *>(raw);
    FLTMachineContext state;
    FLTMachineContextFromUContext(ucontext, &state);
    s_handler.faultPC = state.ss.rip;
    static FLTUnwindContext started;
    FLTUnwindInit(&started, &state);
    s_handler.inPlaceEnd = started.inPlaceEnd;
    walk(state, &s_handler.fromContext);
    walkHere(&s_handler.acrossTrampoline);
    libunwindFrames(&s_handler.libunwindAcross);

    unw_cursor_t cursor;
    size_t count = 0;
    if (unw_init_local2(&cursor, ucontext, UNW_INIT_SIGNAL_FRAME) == 0) {
        do {
            unw_word_t ip = 0;
            unw_get_reg(&cursor, UNW_REG_IP, &ip);
            s_handler.libunwindFromContext.pcs[count++] = ip;
        } while (count < kMaximumFrames && unw_step(&cursor) > 0);
    }
    s_handler.libunwindFromContext.count = count;
    siglongjmp(s_handler.jump, 1);
}

// Writes into the null page (at 16, so that the undefined-behaviour
// sanitizer lets the fault happen).
volatile uintptr_t s_nullPage = 16;

int writeToNull(void *)
{
    *reinterpret_cast<volatile int *>(s_nullPage) = 1;
    return 0;
}

// Runs `f1(callback)` with a fault handler on a 64 KiB alternate stack.
void faultInHandler(int (*f1)(chain_callback, void *), chain_callback callback)
{
    static std::array<char, 64 * 1024> alternateStack;
    stack_t stack {};
    stack.ss_sp = alternateStack.data();
    stack.ss_size = alternateStack.size();
    stack_t oldStack;
    ASSERT_EQ(sigaltstack(&stack, &oldStack), 0);
    struct sigaction action
    { };
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    struct sigaction oldAction;
    ASSERT_EQ(sigaction(SIGSEGV, &action, &oldAction), 0);
    if (sigsetjmp(s_handler.jump, 1) == 0)
        f1(callback, nullptr);
    sigaction(SIGSEGV, &oldAction, nullptr);
    sigaltstack(&oldStack, nullptr);
}

// Finds `needle` as a contiguous run inside `frames`.
bool containsRun(const std::vector<uint64_t> &frames, const std::vector<uint64_t> &needle)
{
    return std::search(frames.begin(), frames.end(), needle.begin(), needle.end()) != frames.end();
}

void expectHandlerWalksMatchTheReferences()
{
    for (auto f1 : {chain_fp_f1, chain_nofp_f1}) {
        s_handler = HandlerWalks();
        faultInHandler(f1, writeToNull);
        const std::vector<uint64_t> fromContext = s_handler.fromContext.list();
        ASSERT_GE(fromContext.size(), 4u);
        EXPECT_EQ(fromContext[0], s_handler.faultPC);
        EXPECT_TRUE(returnsInto(fromContext[0], writeToNull));
        EXPECT_EQ(fromContext, s_handler.libunwindFromContext.list());
        // Across the trampoline the interrupted PC comes as it is, and the
        // rest of the stack follows.
        EXPECT_TRUE(containsRun(s_handler.acrossTrampoline.list(), fromContext));
        EXPECT_EQ(s_handler.acrossTrampoline.list(2), s_handler.libunwindAcross.list(2));
        // From the alternate stack the interrupted one is not known to be
        // mapped: it is copied with the safe read.
        EXPECT_EQ(s_handler.inPlaceEnd, 0u);
    }
}

TEST_F(Unwind, InASignalHandlerFromTheContextAndAcrossTheTrampoline)
{
    expectHandlerWalksMatchTheReferences();
}

// Runs `body` on a thread whose 1 MiB stack lies between two inaccessible
// pages, its bounds noted as the kit notes the threads it takes on; hands
// `body` the stack's end.
void onGuardedStack(void (*body)(uint64_t end))
{
    constexpr size_t kPage = 4096;
    constexpr size_t kSize = size_t(1) << 20;
    void *memory = mmap(nullptr, kSize + 2 * kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    char *stack = static_cast<char *>(memory) + kPage;
    ASSERT_EQ(mprotect(stack, kSize, PROT_READ | PROT_WRITE), 0);
    struct Run
    {
        void (*body)(uint64_t);
        uint64_t end;
    } run {body, reinterpret_cast<uint64_t>(stack + kSize)};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    ASSERT_EQ(pthread_attr_setstack(&attributes, stack, kSize), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void *argument) -> void * {
                      FLTUnwindNoteCurrentThreadStack();
                      const Run &r = *static_cast<Run *>(argument);
                      r.body(r.end);
                      return nullptr;
                  },
                  &run),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    munmap(memory, kSize + 2 * kPage);
}

// A walk on a noted stack reads it in place, from the walker up to the
// stack's end and not a byte past it; the frames stay the references'.
TEST_F(Unwind, ANotedStackIsReadInPlaceUpToItsEnd)
{
    onGuardedStack([](uint64_t end) {
        FLTMachineContext here {};
        FLTThreadStateCaptureCurrent(&here.ss);
        static FLTUnwindContext context;
        FLTUnwindInit(&context, &here);
        EXPECT_EQ(context.inPlaceEnd, end);
        EXPECT_LE(context.inPlaceStart, here.ss.rsp);
        uint64_t word = 0;
        EXPECT_TRUE(FLTUnwindReadMemory(&context, end - 8, &word, sizeof word));
        EXPECT_EQ(word, *reinterpret_cast<const uint64_t *>(end - 8));
        // Across the end, and past it: the page above is inaccessible.
        EXPECT_FALSE(FLTUnwindReadMemory(&context, end - 4, &word, sizeof word));
        EXPECT_FALSE(FLTUnwindReadMemory(&context, end, &word, sizeof word));

        expectChainsMatchTheReferences();
        ThreeWalks deep; // a recursion, whose later frames repeat one step
        chain_fp_recurse(50, captureThreeWalks, &deep);
        expectSameFrames(deep, "recursion");
        EXPECT_GT(deep.ours.count, 50u);
        expectHandlerWalksMatchTheReferences();
    });
}

// The main thread's stack is noted without reading the process's maps; a
// child process, so that the other tests keep walking the copied stack.
TEST_F(Unwind, TheMainThreadsStackIsReadInPlaceToo)
{
    EXPECT_EXIT(
        {
            FLTUnwindNoteCurrentThreadStack();
            FLTMachineContext here {};
            FLTThreadStateCaptureCurrent(&here.ss);
            static FLTUnwindContext context;
            FLTUnwindInit(&context, &here);
            const bool inPlace
                = context.inPlaceStart <= here.ss.rsp && here.ss.rsp < context.inPlaceEnd;
            ThreeWalks walks;
            chain_fp_f1(captureThreeWalks, &walks);
            ThreeWalks deep;
            chain_nofp_recurse(50, captureThreeWalks, &deep);
            const bool same = walks.ours.count > 5 && deep.ours.count > 50
                && walks.ours.list(2) == walks.libunwind.list(2)
                && deep.ours.list(2) == deep.libunwind.list(2);
            fprintf(stderr, "in place: %d, same frames: %d\n", inPlace, same);
            std::_Exit(inPlace && same ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "in place: 1, same frames: 1");
}

// A call through a null function pointer: frame 0 is the null PC, frame 1
// the return address the call left at rsp.
TEST_F(Unwind, CallThroughANullFunctionPointer)
{
    s_handler = HandlerWalks();
    faultInHandler(chain_nofp_f1, nullptr);
    const std::vector<uint64_t> frames = s_handler.fromContext.list();
    ASSERT_GE(frames.size(), 4u);
    EXPECT_EQ(frames[0], 0u);
    EXPECT_TRUE(returnsInto(frames[1], chain_nofp_f3));
    EXPECT_TRUE(returnsInto(frames[2], chain_nofp_f2));
    EXPECT_TRUE(returnsInto(frames[3], chain_nofp_f1));
}

TEST_F(Unwind, SyntheticStatesAtFunctionStartsAndRowBoundaries)
{
    const auto framed = reinterpret_cast<uint64_t>(&crashkit_framed);
    const auto late = reinterpret_cast<uint64_t>(&crashkit_entered_late);
    const uint64_t returnAddress = reinterpret_cast<uint64_t>(&chain_fp_f1) + 8;
    alignas(16) uint64_t stack[8] = {0x1111, returnAddress, 0, 0, 0, 0, 0, 0};
    const auto at = [&](int index) {
        return reinterpret_cast<uint64_t>(&stack[index]);
    };
    struct Case
    {
        const char *name;
        uint64_t pc;
        uint64_t sp;
        uint64_t fp;
        uint64_t wantSP;
        uint64_t wantFP;
    };
    const Case cases[] = {
        {"first byte", framed, at(1), 0x2222, at(2), 0x2222},
        {"after push", framed + 1, at(0), 0x2222, at(2), 0x1111},
        {"frame set up", framed + 4, at(0) - 16, at(0), at(2), 0x1111},
        {"after pop", framed + 6, at(1), 0x2222, at(2), 0x2222},
        {"rows at the first byte", late, at(0), 0x2222, at(2), 0x1111},
        {"null PC", 0, at(1), 0x2222, at(2), 0x2222},
    };
    // The second pass takes its steps from the cache the first filled.
    for (int pass = 0; pass < 2; ++pass)
        for (const Case &c : cases) {
            SCOPED_TRACE(pass);
            FLTMachineContext state {};
            state.ss.rip = c.pc;
            state.ss.rsp = c.sp;
            state.ss.rbp = c.fp;
            FLTUnwindContext context;
            FLTUnwindInit(&context, &state);
            ASSERT_TRUE(FLTUnwindNextFrame(&context)) << c.name;
            EXPECT_EQ(FLTUnwindGetPC(&context), c.pc) << c.name;
            EXPECT_EQ(FLTUnwindGetRepeatCount(&context), 0u) << c.name;
            ASSERT_TRUE(FLTUnwindNextFrame(&context)) << c.name;
            EXPECT_EQ(FLTUnwindGetPC(&context), returnAddress) << c.name;
            EXPECT_EQ(FLTUnwindGetStackPointer(&context), c.wantSP) << c.name;
            EXPECT_EQ(context.registers.ss.rbp, c.wantFP) << c.name;
        }
}

// Steps are kept across walks, but a kept step is used only while the
// loader maps the same image at its PC: once the library is unloaded, a
// state at one of its old return addresses finds no image and no step.
TEST_F(Unwind, KeptStepsLeaveWithTheirLibrary)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the library's frames keep their locals apart under AddressSanitizer: a "
                    "stack of return addresses does not model them";
#endif
    void *handle = dlopen(CRASHKIT_TEST_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    FLTBinaryImageRescan();
    using Call = int (*)(int (*)(int), int);
    const auto call = reinterpret_cast<Call>(dlsym(handle, "crashkit_plugin_call"));
    ASSERT_NE(call, nullptr);
    static Frames frames;
    call(
        [](int x) {
            walkHere(&frames);
            return x;
        },
        1);
    uint64_t inLibrary = 0;
    for (size_t i = 0; i < frames.count; ++i) {
        if (returnsInto(frames.pcs[i], call))
            inLibrary = frames.pcs[i];
    }
    ASSERT_NE(inLibrary, 0u);

    // The same step again, from a stack whose every word is a known return
    // address: taken while the library is loaded, refused once it is gone.
    const uint64_t returnAddress = reinterpret_cast<uint64_t>(&chain_fp_f1) + 8;
    alignas(16) uint64_t stack[64];
    for (uint64_t &word : stack)
        word = returnAddress;
    const auto stepFromLibrary = [&]() {
        FLTMachineContext state {};
        state.ss.rip = inLibrary - 1; // the call the walk looked up
        state.ss.rsp = reinterpret_cast<uint64_t>(&stack[0]);
        state.ss.rbp = 0;
        FLTUnwindContext context;
        FLTUnwindInit(&context, &state);
        EXPECT_TRUE(FLTUnwindNextFrame(&context));
        return FLTUnwindNextFrame(&context) ? FLTUnwindGetPC(&context) : 0;
    };
    EXPECT_EQ(stepFromLibrary(), returnAddress);
    ASSERT_EQ(dlclose(handle), 0);
    // Some runtimes (a sanitizer's among them) keep a closed library mapped.
    if (void *still = dlopen(CRASHKIT_TEST_PLUGIN, RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(still);
        GTEST_SKIP() << "the library stays loaded after dlclose here";
    }
    FLTBinaryImageRescan();
    EXPECT_EQ(stepFromLibrary(), 0u);
}

TEST_F(Unwind, InvalidStatesAndLimits)
{
    FLTMachineContext state {};
    state.ss.rip = 0x5000;
    state.ss.rsp = 16;
    FLTUnwindContext context;
    FLTUnwindInit(&context, &state);
    EXPECT_FALSE(FLTUnwindNextFrame(&context));
    EXPECT_FALSE(FLTUnwindNextFrame(nullptr));
    EXPECT_EQ(FLTUnwindGetPC(nullptr), 0u);
    EXPECT_NE(m_report.sdkLog().find("Cancelling unwind for thread with invalid PC/SP"),
              std::string::npos);

    // Outside every image with no frame pointer: the walk ends quietly.
    alignas(16) uint64_t stack[4] = {};
    state.ss.rip = 0x5000;
    state.ss.rsp = reinterpret_cast<uint64_t>(stack);
    state.ss.rbp = 0;
    FLTUnwindInit(&context, &state);
    EXPECT_TRUE(FLTUnwindNextFrame(&context));
    EXPECT_FALSE(FLTUnwindNextFrame(&context));
    EXPECT_NE(m_report.sdkLog().find("FP is zero, aborting unwind"), std::string::npos);

    // A walk stops at the frame limit.
    FLTUnwindInit(&context, &state);
    context.frameCount = FLTUnwindMaximumFrames;
    EXPECT_FALSE(FLTUnwindNextFrame(&context));
    EXPECT_NE(m_report.sdkLog().find("Exceeded maximum number of frames"), std::string::npos);
}

} // namespace
