#include "FLTThreadAltStack.h"

#include "Faultline/FLTProcess.h"
#include "Faultline/FLTSDKLog.h"
#include "Faultline/FLTUnwind.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using CreateFunction = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

bool g_enabled = false;

struct Start
{
    void *(*routine)(void *);
    void *argument;
};

CreateFunction realCreate()
{
    static const auto function
        = reinterpret_cast<CreateFunction>(dlsym(RTLD_NEXT, "pthread_create"));
    return function;
}

void releaseStack(void *stack)
{
    stack_t disable {};
    disable.ss_flags = SS_DISABLE;
    sigaltstack(&disable, nullptr);
    munmap(stack, FLTThreadAltStackSize);
}

// A thread made with these blocked (GLib makes its worker threads with every
// signal blocked) would die at a fault without the crash handler running:
// the kernel forces the default action on a blocked fault signal. Blocking
// them holds back no signal that a program can usefully defer, so every
// thread made through the wrapper below starts with them unblocked.
void unblockFaultSignals()
{
    sigset_t faults;
    sigemptyset(&faults);
    for (const int signal : {SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP})
        sigaddset(&faults, signal);
    pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
}

void *startWithAltStack(void *argument)
{
    const Start start = *static_cast<Start *>(argument);
    free(argument);
    unblockFaultSignals();
    FLTUnwindNoteCurrentThreadStack();
    void *stack = mmap(nullptr, FLTThreadAltStackSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED)
        return start.routine(start.argument);
    stack_t altStack {};
    altStack.ss_sp = stack;
    altStack.ss_size = FLTThreadAltStackSize;
    sigaltstack(&altStack, nullptr);
    void *result = nullptr;
    // Also on pthread_exit and cancellation.
    pthread_cleanup_push(releaseStack, stack);
    result = start.routine(start.argument);
    pthread_cleanup_pop(1);
    return result;
}

// Threads that ran before the kit started get their alternate stacks from
// a signal sent to each: only a thread can set its own.
std::atomic<int> g_covered {0};
std::atomic<size_t> g_nextStack {0};
char *g_stacks = nullptr;
size_t g_stackCount = 0;
// How long a start waits for the threads to take their stacks.
constexpr auto kCoverWait = std::chrono::milliseconds(200);

void coverThisThread(int, siginfo_t *, void *ucontext)
{
    const int saved = errno;
    // The kernel puts back, on return from a handler, the alternate stack
    // the thread had when the signal came: the new one goes into the
    // context it restores from.
    auto *interrupted = static_cast<ucontext_t *>(ucontext);
    if (interrupted && (interrupted->uc_stack.ss_flags & SS_DISABLE)) {
        const size_t index = g_nextStack.fetch_add(1);
        if (index < g_stackCount) {
            interrupted->uc_stack.ss_sp = g_stacks + index * FLTThreadAltStackSize;
            interrupted->uc_stack.ss_size = FLTThreadAltStackSize;
            interrupted->uc_stack.ss_flags = 0;
        }
    }
    g_covered.fetch_add(1);
    errno = saved;
}

// The last real-time signal without a handler (the thread-holding signal
// is taken from the first ones); 0 when there is none.
int freeRealTimeSignal()
{
    for (int signal = SIGRTMAX; signal >= SIGRTMIN + 4; --signal) {
        if (FLTProcessSignalIsFree(signal))
            return signal;
    }
    return 0;
}

} // namespace

void FLTThreadAltStackCoverRunningThreads()
{
    std::vector<pid_t> tids;
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    FLTProcessEnumerateThreadIds(
        [](int32_t tid, void *context) {
            static_cast<std::vector<pid_t> *>(context)->push_back(tid);
        },
        &tids);
    tids.erase(std::remove(tids.begin(), tids.end(), self), tids.end());
    if (tids.empty() || g_stacks)
        return;
    const int signal = freeRealTimeSignal();
    if (signal == 0) {
        FLTSDKLogWarn("No real-time signal is free: threads started before the kit have no "
                      "stack of their own for the crash handler");
        return;
    }
    void *stacks = mmap(nullptr, tids.size() * FLTThreadAltStackSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stacks == MAP_FAILED)
        return;
    g_stacks = static_cast<char *>(stacks);
    g_stackCount = tids.size();
    // Left in place: a signal still pending for a thread that blocked it
    // meanwhile finds the handler when it arrives.
    struct sigaction action
    { };
    action.sa_sigaction = coverThisThread;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(signal, &action, nullptr) != 0)
        return;
    int sent = 0;
    const pid_t pid = getpid();
    for (const pid_t tid : tids) {
        // One that blocks the signal now (a thread still being made has
        // every signal blocked) takes it when it unblocks it, if ever: it
        // is sent, not waited for.
        const bool waitable = !FLTProcessThreadBlocksSignal(tid, signal);
        if (syscall(SYS_tgkill, pid, tid, signal) == 0 && waitable)
            ++sent;
    }
    const auto deadline = std::chrono::steady_clock::now() + kCoverWait;
    while (g_covered.load() < sent && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void FLTThreadAltStackEnable()
{
    realCreate();
    __atomic_store_n(&g_enabled, true, __ATOMIC_RELEASE);
}

bool FLTThreadAltStackIsEnabled()
{
    return __atomic_load_n(&g_enabled, __ATOMIC_ACQUIRE);
}

extern "C" __attribute__((visibility("default"))) int
pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*routine)(void *),
               void *argument)
{
    const CreateFunction create = realCreate();
    if (!create)
        return EAGAIN;
    if (!FLTThreadAltStackIsEnabled())
        return create(thread, attributes, routine, argument);
    auto *start = static_cast<Start *>(malloc(sizeof(Start)));
    if (!start)
        return create(thread, attributes, routine, argument);
    start->routine = routine;
    start->argument = argument;
    const int result = create(thread, attributes, startWithAltStack, start);
    if (result != 0)
        free(start);
    return result;
}
