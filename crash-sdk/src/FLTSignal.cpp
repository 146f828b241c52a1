#include "Faultline/FLTSignal.h"

#include "Faultline/FLTContext.h"
#include "Faultline/FLTMachException.h"
#include "Faultline/FLTSDKLog.h"
#include "Faultline/FLTUnwind.h"
#include "Faultline/FLTUtilities.h"

#include "FLTCrashSafeIO.h"
#include "FLTThreadAltStack.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

const int FLTHandledSignals[7] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP};

namespace {

void (*g_recorderHook)() = nullptr;

uint32_t g_serverWait = FLTSignalServerWaitMilliseconds;
// Beyond the server's bound: the time a second faulting thread waits for
// the first one's record.
constexpr uint64_t kOtherThreadExtraWaitMilliseconds = 2000;

FLTCaptureState *captureState()
{
    FLTContext *context = __atomic_load_n(&fltContext, __ATOMIC_ACQUIRE);
    return context && context->writable ? &context->writable->capture : nullptr;
}

// A fault raised by the kernel runs its instruction again once the handler
// returns, and so meets the restored action; everything else has to be
// raised again.
bool mustRaiseAgain(int signal, const siginfo_t *info)
{
    return !info || info->si_code <= 0 || signal == SIGTRAP || signal == SIGSYS;
}

void finish(int signal, const siginfo_t *info, int savedErrno)
{
    if (mustRaiseAgain(signal, info))
        flt::rawTgkill(flt::rawGetpid(), flt::rawGettid(), signal);
    errno = savedErrno;
}

// A fault while a crash is being recorded on this thread: no second record,
// and the process ends as the first crash would have ended it.
[[noreturn]] void killByOriginalSignal(int signal)
{
    FLTSignalSafeRemoveHandlers();
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    const pid_t pid = flt::rawGetpid();
    flt::rawTgkill(pid, flt::rawGettid(), signal);
    // SIGABRT with a foreign disposition that returned, or a blocked
    // signal: nothing else may stand in for the first crash's death.
    signal = SIGKILL;
    flt::rawTgkill(pid, flt::rawGettid(), signal);
    for (;;)
        pause();
}

bool serverAlive(const FLTCaptureState &state)
{
    const int32_t server = __atomic_load_n(&state.serverTid, __ATOMIC_ACQUIRE);
    return server != 0 && flt::rawTgkill(state.pid, server, 0) == 0;
}

void fillMailbox(FLTCrashMailbox &mailbox, int signal, const siginfo_t *info, void *ucontext,
                 int savedErrno, pid_t tid)
{
    mailbox.signal = signal;
    mailbox.savedErrno = savedErrno;
    mailbox.tid = tid;
    if (reinterpret_cast<uintptr_t>(info) >= 4096)
        mailbox.info = *info;
    else
        memset(&mailbox.info, 0, sizeof mailbox.info);
    mailbox.hasMachineContext = reinterpret_cast<uintptr_t>(ucontext) >= 4096;
    if (mailbox.hasMachineContext)
        FLTMachineContextFromUContext(static_cast<const ucontext_t *>(ucontext),
                                      &mailbox.machineContext);
}

uint64_t otherThreadDeadline()
{
    return flt::monotonicMilliseconds() + g_serverWait + kOtherThreadExtraWaitMilliseconds;
}

// Takes the crash for this thread's signal. Another thread's exception
// record gives the claim back once written: waited for (bounded), and then
// tried again. False when the claim stays elsewhere (or is this thread's):
// `owner` receives the holder.
bool claimForSignal(FLTContext &context, int32_t tid, int32_t *owner)
{
    int32_t *crashed = &context.writable->crashed;
    const uint64_t deadline = otherThreadDeadline();
    for (;;) {
        *owner = 0;
        if (__atomic_compare_exchange_n(crashed, owner, tid, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE))
            return true;
        if (!(*owner & FLTCrashClaimException) || (*owner & ~FLTCrashClaimException) == tid)
            return false;
        FLTSDKLogWarn("Signal while another thread's exception is recorded: waiting");
        if (!flt::futexWaitUntilChanged(reinterpret_cast<uint32_t *>(crashed),
                                        static_cast<uint32_t>(*owner), deadline))
            return false;
    }
}

// The crash is claimed by another recorder, or by this thread's own: a
// fault inside a record ends the process as the recorded crash would have;
// otherwise the record is waited for (bounded) before the thread goes on
// into the restored action.
void leaveTheCrashToItsOwner(const FLTCaptureState &state, int32_t owner, int signal,
                             const siginfo_t *info, int savedErrno, pid_t tid)
{
    if (owner == tid || tid == __atomic_load_n(&state.recorderTid, __ATOMIC_ACQUIRE)) {
        FLTSDKLogError("Error: fault %d while recording a crash, ending the process", signal);
        const int original = __atomic_load_n(&state.mailbox.signal, __ATOMIC_ACQUIRE);
        killByOriginalSignal(original ? original : signal);
    }
    if (owner == (tid | FLTCrashClaimException)) {
        // An uncaught exception ends in an abort.
        FLTSDKLogError("Error: fault %d while recording an exception, ending the process", signal);
        killByOriginalSignal(SIGABRT);
    }
    if (owner & FLTCrashClaimException) {
        FLTSDKLogWarn("Error: another thread's exception record did not end in time");
        FLTSignalSafeInstallPreexistingHandlers();
    } else {
        FLTSDKLogWarn("Signal %d while another thread's crash is recorded: waiting", signal);
        if (!FLTSignalWaitForRecordedCrash())
            FLTSignalSafeInstallPreexistingHandlers();
    }
    finish(signal, info, savedErrno);
}

} // namespace

bool FLTSignalWaitForRecordedCrash()
{
    FLTCaptureState *state = captureState();
    return state && flt::futexWaitUntilChanged(&state->mailbox.done, 0, otherThreadDeadline());
}

const char *FLTSignalNameForSignal(int signal)
{
    switch (signal) {
    case SIGILL:
        return "SIGILL";
    case SIGTRAP:
        return "SIGTRAP";
    case SIGABRT:
        return "SIGABRT";
    case SIGFPE:
        return "SIGFPE";
    case SIGBUS:
        return "SIGBUS";
    case SIGSEGV:
        return "SIGSEGV";
    case SIGSYS:
        return "SIGSYS";
    default:
        return "UNKNOWN";
    }
}

void FLTSignalSetServerWaitForTesting(uint32_t milliseconds)
{
    g_serverWait = milliseconds;
}

void FLTSignalSetRecorderHookForTesting(void (*hook)())
{
    g_recorderHook = hook;
}

void FLTSignalRunRecorderHook()
{
    if (g_recorderHook)
        g_recorderHook();
}

bool FLTSignalInitialize(FLTContext *context)
{
    if (!context || !context->writable)
        return false;
    if (!FLTUnlinkIfExists(context->signalPath))
        FLTSDKLogWarn("Unable to reset the signal log file %s", strerror(errno));
    FLTCaptureState &state = context->writable->capture;
    state.pid = flt::rawGetpid();
    state.installingTid = flt::rawGettid();

    stack_t stack {};
    stack.ss_sp = context->signalStack;
    stack.ss_size = FLTCaptureStackSize;
    stack.ss_flags = 0;
    if (sigaltstack(&stack, &state.previousStack) == 0)
        state.hasPreviousStack = true;
    else
        FLTSDKLogWarn("Unable to setup stack %s", strerror(errno));
    FLTThreadAltStackEnable();
    FLTThreadAltStackCoverRunningThreads();
    FLTUnwindNoteCurrentThreadStack();

    struct sigaction action
    { };
    action.sa_sigaction = FLTSignalHandler;
    action.sa_flags = SA_ONSTACK | SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    state.originalPorts = 0;
    for (size_t i = 0; i < FLTCaptureSignalCount; ++i) {
        struct sigaction previous
        { };
        if (sigaction(FLTHandledSignals[i], &action, &previous) != 0) {
            FLTSDKLogWarn("Unable to install handler for %d (%s)", FLTHandledSignals[i],
                          strerror(errno));
            continue;
        }
        const bool isDefault = !(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_DFL;
        state.hasPrevious[i] = !isDefault;
        if (!isDefault) {
            state.previous[i] = previous;
            ++state.originalPorts;
        }
    }
    __atomic_store_n(&state.signalsInstalled, true, __ATOMIC_RELEASE);
    return true;
}

void FLTSignalSafeRemoveHandlers()
{
    struct sigaction defaults
    { };
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (size_t i = 0; i < FLTCaptureSignalCount; ++i) {
        if (sigaction(FLTHandledSignals[i], &defaults, nullptr) != 0)
            FLTSDKLogWarn("Unable to set default handler for %d (%s)", static_cast<int>(i),
                          strerror(errno));
    }
}

bool FLTSignalSafeInstallPreexistingHandlers()
{
    FLTCaptureState *state = captureState();
    FLTSignalSafeRemoveHandlers();
    if (!state)
        return false;
    // Alternate stacks belong to threads: only the installing thread can put
    // its own back, and not while it runs on it (EPERM). The actions are
    // restored in any case.
    if (state->hasPreviousStack && flt::rawGettid() == state->installingTid) {
        if (sigaltstack(&state->previousStack, nullptr) != 0 && errno != EPERM)
            FLTSDKLogWarn("Unable to setup stack %s", strerror(errno));
    }
    bool result = true;
    for (size_t i = 0; i < FLTCaptureSignalCount; ++i) {
        if (!state->hasPrevious[i])
            continue;
        if (sigaction(FLTHandledSignals[i], &state->previous[i], nullptr) != 0) {
            FLTSDKLogWarn("Unable to install handler for %d (%s)", FLTHandledSignals[i],
                          strerror(errno));
            result = false;
        }
    }
    return result;
}

void FLTSignalHandler(int signal, siginfo_t *info, void *ucontext)
{
    const int savedErrno = errno;
    FLTContext *context = __atomic_load_n(&fltContext, __ATOMIC_ACQUIRE);
    FLTCaptureState *state = captureState();
    if (!state) {
        FLTSignalSafeRemoveHandlers();
        finish(signal, info, savedErrno);
        return;
    }
    const pid_t tid = flt::rawGettid();
    if (flt::rawGetpid() != state->pid || !FLTContextIsInitialized()) {
        // A fork child's crash is not this process's report; nor is a
        // fault before set-up has completed.
        FLTSignalSafeInstallPreexistingHandlers();
        finish(signal, info, savedErrno);
        return;
    }

    int32_t owner = 0;
    if (!claimForSignal(*context, tid, &owner)) {
        leaveTheCrashToItsOwner(*state, owner, signal, info, savedErrno, tid);
        return;
    }

    FLTSDKLogWarn("Signal: %d", signal);
    FLTCrashMailbox &mailbox = state->mailbox;
    fillMailbox(mailbox, signal, info, ucontext, savedErrno, tid);
    // The server cannot record its own signal: it would wait for itself.
    const bool onServer = tid == __atomic_load_n(&state->serverTid, __ATOMIC_ACQUIRE);
    if (!onServer && serverAlive(*state)) {
        __atomic_store_n(&mailbox.posted, 1, __ATOMIC_RELEASE);
        flt::futexWakeAll(&mailbox.posted);
        if (!flt::futexWaitUntilChanged(&mailbox.replied, 0,
                                        flt::monotonicMilliseconds() + g_serverWait)) {
            FLTSDKLogWarn("Error: the exception server did not answer in time");
            FLTSignalSafeInstallPreexistingHandlers();
        }
    } else {
        FLTSDKLogWarn("%s: recording in the signal handler",
                      onServer ? "Signal on the exception server" : "The exception server is gone");
        __atomic_store_n(&state->recorderTid, tid, __ATOMIC_RELEASE);
        FLTCaptureRecordMailbox(context, &mailbox);
        FLTSignalSafeInstallPreexistingHandlers();
        FLTHandlerReleaseThreads();
    }
    __atomic_store_n(&mailbox.done, 1, __ATOMIC_RELEASE);
    flt::futexWakeAll(&mailbox.done);
    finish(signal, info, savedErrno);
}

void FLTSignalCheckHandlers()
{
    for (int signal : FLTHandledSignals) {
        struct sigaction current
        { };
        if (sigaction(signal, nullptr, &current) != 0) {
            fprintf(stderr, "Unable to read signal handler\n");
            continue;
        }
        const void *handler = (current.sa_flags & SA_SIGINFO)
            ? reinterpret_cast<const void *>(current.sa_sigaction)
            : reinterpret_cast<const void *>(current.sa_handler);
        if (handler == reinterpret_cast<const void *>(FLTSignalHandler))
            continue;
        Dl_info info {};
        const char *symbol = dladdr(handler, &info) ? info.dli_sname : nullptr;
        fprintf(stderr,
                "[Faultline] The signal %s has a non-Faultline handler (%s).  This will "
                "interfere with reporting.\n",
                FLTSignalNameForSignal(signal), symbol ? symbol : "(null)");
    }
}
