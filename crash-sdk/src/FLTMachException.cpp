/*
 * Runs a crash server thread inside the process and gives Linux signals mach-style exception
 * kinds, codes and names. The server sleeps on a futex word in the mailbox; when a crash is posted
 * there, it writes one record, restores the earlier signal handlers, runs the program's callback
 * if there is one and then replies. The mailbox words set the order: posted wakes the server,
 * replied answers it, and done tells it that the held threads may go on. A crash ends up in the
 * mach exception file if its signal maps to a kind that is taken, otherwise in the signal file.
 */
#include "Faultline/FLTMachException.h"

#include "Faultline/FLTContext.h"
#include "Faultline/FLTFile.h"
#include "Faultline/FLTRecordNames.h"
#include "Faultline/FLTSDKLog.h"
#include "Faultline/FLTSignal.h"
#include "Faultline/FLTUtilities.h"

#include "FLTCrashSafeIO.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

namespace {

// The kinds that may go to the mach exception file. FLTCaptureRecordMailbox removes the bits of
// leaveOutMask from this set, and a crash of a kind no longer in it is written as a signal record.
constexpr uint32_t kTakenKinds = FLTExceptionMaskBadAccess | FLTExceptionMaskBadInstruction
    | FLTExceptionMaskArithmetic | FLTExceptionMaskBreakpoint;
// How long installation waits for the server to publish its tid.
constexpr uint64_t kServerStartWaitMilliseconds = 2000;

// The value of posted that asks the server to end. Other non-zero values are taken as a crash to
// record.
constexpr uint32_t kStopServer = 2;
// After its reply the server waits this long at most for the crashed thread
// to take it up before it lets the held threads go.
constexpr uint64_t kReleaseAfterReplyWaitMilliseconds = 2000;

// x86 trap numbers behind SIGFPE and SIGSEGV.
constexpr uint64_t kTrapGeneralProtection = 13;
// Traps 16 and 19 tell x87 from SSE faults when si_code names neither an integer division nor an
// integer overflow.
constexpr uint64_t kTrapX87 = 16;
constexpr uint64_t kTrapSimd = 19;

// Body of the server thread; the argument is the context, which has to outlive it. It first
// publishes its tid, which FLTMachExceptionInit waits for, then handles one post for each pass of
// the loop and returns only on kStopServer.
void *serverMain(void *argument)
{
    auto *context = static_cast<FLTContext *>(argument);
    FLTCaptureState &state = context->writable->capture;
    // Only the synchronous crash signals may reach this thread.
    sigset_t mask;
    // Everything is blocked first and the handled signals are then taken out, so signals meant for
    // the process as a whole go to other threads. A crash signal must stay open here: Linux ends
    // the process at once if a fault raises a blocked signal.
    sigfillset(&mask);
    for (int signal : FLTHandledSignals)
        sigdelset(&mask, signal);
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    // Linux allows 15 characters and a terminator in a thread name, and this one has exactly 15; a
    // longer name is refused and the thread would keep its old one.
    pthread_setname_np(pthread_self(), "com.trellis.fau");
    // Stored before the wake, so that a waiter which wakes finds the tid and not 0.
    __atomic_store_n(&state.serverTid, flt::rawGettid(), __ATOMIC_RELEASE);
    flt::futexWakeAll(reinterpret_cast<uint32_t *>(&state.serverTid));

    FLTCrashMailbox &mailbox = state.mailbox;
    for (;;) {
        // A futex wait can return without a post, so the word is read again each time before going
        // on.
        while (__atomic_load_n(&mailbox.posted, __ATOMIC_ACQUIRE) == 0)
            flt::futexWait(&mailbox.posted, 0, 0);
        if (__atomic_load_n(&mailbox.posted, __ATOMIC_ACQUIRE) == kStopServer) {
            // Put back to 0 so that a server started later on the same state doesn't take the old
            // stop request as its own.
            __atomic_store_n(&mailbox.posted, 0, __ATOMIC_RELEASE);
            return nullptr;
        }
        FLTSDKLogWarn("Accepted mach exception message");
        __atomic_store_n(&state.recorderTid, flt::rawGettid(), __ATOMIC_RELEASE);
        FLTCaptureRecordMailbox(context, &mailbox);
        FLTSDKLogWarn("Restoring original signal handlers");
        // Has to come before the reply, because the crashed thread runs into whatever action is
        // installed once it leaves the handler. A failure is only logged, and the reply still goes
        // out.
        if (!FLTSignalSafeInstallPreexistingHandlers())
            FLTSDKLogWarn("Failed to restore signal handlers");
        if (context->crashCallback) {
            // The program's callback may need its other threads (a lock
            // one of them holds, work sent to the main thread).
            FLTHandlerReleaseThreads();
            FLTSDKLogWarn("Performing syncrhonous crash callback - hold onto your butts");
            context->crashCallback(context->crashCallbackArgument);
        }
        FLTSDKLogWarn("Sending exception reply");
        // Cleared before the reply: the next pass then sleeps instead of recording the same crash
        // twice, and a post that follows the reply isn't wiped out.
        __atomic_store_n(&mailbox.posted, 0, __ATOMIC_RELEASE);
        __atomic_store_n(&mailbox.replied, 1, __ATOMIC_RELEASE);
        flt::futexWakeAll(&mailbox.replied);
        // The crashed thread is on its way out of the handler (to the
        // restored action, usually the end of the process) once it marks
        // the crash done; the held threads go on only then.
        flt::futexWaitUntilChanged(
            &mailbox.done, 0, flt::monotonicMilliseconds() + kReleaseAfterReplyWaitMilliseconds);
        // When a callback ran, the threads were already released above, so this call has to stand
        // being repeated.
        FLTHandlerReleaseThreads();
    }
    return nullptr;
}

// Writes one section with a single hash. The codes array holds two values, the kind's own code and
// then the fault address.
void writeMachExceptionLine(FLTFile *file, const FLTCaptureState &state, uint32_t exception,
                            uint64_t firstCode, uint64_t address)
{
    FLTFileWriteSectionStart(file, FLTSectionMachException);
    FLTFileWriteHashStart(file);
    FLTFileWriteHashEntryUint64(file, "exception", exception);
    FLTFileWriteHashKey(file, "codes");
    FLTFileWriteArrayStart(file);
    FLTFileWriteArrayEntryUint64(file, firstCode);
    FLTFileWriteArrayEntryUint64(file, address);
    FLTFileWriteArrayEnd(file);
    FLTFileWriteHashEntryString(file, "name", FLTMachExceptionName(exception));
    // The lookup gives null for a code without a name, such as 13 for a bad access, so the writer
    // must accept a null string.
    FLTFileWriteHashEntryString(file, "code_name", FLTMachExceptionCodeName(exception, firstCode));
    FLTFileWriteHashEntryUint64(file, "original_ports", state.originalPorts);
    FLTFileWriteHashEntryUint64(file, "time", static_cast<uint64_t>(time(nullptr)));
    FLTFileWriteHashEnd(file);
    FLTFileWriteSectionEnd(file);
}

// Writes the signal's details only if the siginfo was filled in (si_signo not 0); errno and time
// are written either way, so the record is never an empty hash.
void writeSignalLine(FLTFile *file, const FLTCrashMailbox &mailbox)
{
    FLTFileWriteSectionStart(file, FLTSectionSignal);
    FLTFileWriteHashStart(file);
    if (mailbox.info.si_signo != 0) {
        FLTFileWriteHashEntryUint64(file, "number", static_cast<uint64_t>(mailbox.signal));
        // A negative si_code appears as its 64-bit two's complement: SI_TKILL, which is -6, is
        // written as 18446744073709551610.
        FLTFileWriteHashEntryUint64(
            file, "code", static_cast<uint64_t>(static_cast<int64_t>(mailbox.info.si_code)));
        // A signal sent by a process (kill, abort, raise) has no fault
        // address: that field then holds the sender's pid and uid.
        const bool fault = mailbox.info.si_code > 0;
        FLTFileWriteHashEntryUint64(file, "address",
                                    fault ? reinterpret_cast<uint64_t>(mailbox.info.si_addr) : 0);
        FLTFileWriteHashEntryString(file, "name", FLTSignalNameForSignal(mailbox.signal));
        FLTFileWriteHashEntryString(file, "code_name",
                                    mailbox.signal == SIGABRT ? "ABORT" : nullptr);
    }
    FLTFileWriteHashEntryUint64(file, "errno", static_cast<uint64_t>(mailbox.savedErrno));
    FLTFileWriteHashEntryUint64(file, "time", static_cast<uint64_t>(time(nullptr)));
    FLTFileWriteHashEnd(file);
    FLTFileWriteSectionEnd(file);
}

} // namespace

// Gives the mask bit for a signal, or 0 for one with no counterpart. SIGABRT and SIGSYS map to the
// crash bit, but FLTMachExceptionKind has no case for them, so they are recorded as signals.
uint32_t FLTMachExceptionMaskForSignal(int signal)
{
    switch (signal) {
    case SIGILL:
        return FLTExceptionMaskBadInstruction;
    case SIGTRAP:
        return FLTExceptionMaskBreakpoint;
    case SIGABRT:
    case SIGSYS:
        return FLTExceptionMaskCrash;
    case SIGFPE:
        return FLTExceptionMaskArithmetic;
    case SIGBUS:
    case SIGSEGV:
        return FLTExceptionMaskBadAccess;
    default:
        return 0;
    }
}

// Picks the exception kind and its first code; 0 means that the crash belongs in the signal file.
// For example, SIGSEGV with SEGV_MAPERR gives FLTExceptionBadAccess and code 1, provided that the
// bad access bit is in installedMask. The code is set to 0 at the start and changed only on
// success, so callers never read a stale one.
uint32_t FLTMachExceptionKind(int signal, const siginfo_t *info, uint64_t trapNumber,
                              uint32_t installedMask, uint64_t *firstCode)
{
    *firstCode = 0;
    // Hardware faults carry a positive si_code. Zero or less marks a signal sent by a process, so
    // a SIGSEGV sent with kill doesn't pass as a bad access.
    if (!info || info->si_signo == 0 || info->si_code <= 0)
        return 0;
    uint32_t exception = 0;
    uint64_t code = 0;
    switch (signal) {
    case SIGSEGV:
        exception = FLTExceptionBadAccess;
        // Linux reports a general protection fault with SI_KERNEL (128), which is neither of the
        // two SEGV codes, so the trap number decides: trap 13 gives code 13, and anything else
        // keeps its si_code.
        code = info->si_code == SEGV_MAPERR        ? 1
            : info->si_code == SEGV_ACCERR         ? 2
            : trapNumber == kTrapGeneralProtection ? kTrapGeneralProtection
                                                   : static_cast<uint64_t>(info->si_code);
        break;
    case SIGBUS:
        exception = FLTExceptionBadAccess;
        code = 2;
        break;
    case SIGILL:
        exception = FLTExceptionBadInstruction;
        code = 1;
        break;
    case SIGFPE:
        exception = FLTExceptionArithmetic;
        // The results are indexes into kArithmetic below. A floating-point fault from SSE arrives
        // with trap 19, becomes 8 and is named EXC_I386_SSEEXTERR; one from the x87 unit has trap
        // 16 and becomes 5, EXC_I386_EXTERR.
        code = info->si_code == FPE_INTDIV ? 1
            : info->si_code == FPE_INTOVF  ? 2
            : trapNumber == kTrapX87       ? 5
            : trapNumber == kTrapSimd      ? 8
                                           : static_cast<uint64_t>(info->si_code);
        break;
    case SIGTRAP:
        exception = FLTExceptionBreakpoint;
        // The trap number is itself the index into kBreakpoint: an int3 instruction raises trap 3,
        // named EXC_I386_BPTFLT.
        code = trapNumber;
        break;
    default:
        return 0;
    }
    // A kind is a bit position in the mask, not a mask value, hence the shift. A kind that was
    // left out turns back into 0 here.
    if (!(installedMask & (1u << exception)))
        return 0;
    *firstCode = code;
    return exception;
}

const char *FLTMachExceptionName(uint32_t exception)
{
    switch (exception) {
    case FLTExceptionBadAccess:
        return "EXC_BAD_ACCESS";
    case FLTExceptionBadInstruction:
        return "EXC_BAD_INSTRUCTION";
    case FLTExceptionArithmetic:
        return "EXC_ARITHMETIC";
    case FLTExceptionBreakpoint:
        return "EXC_BREAKPOINT";
    case FLTExceptionGuard:
        return "EXC_GUARD";
    default:
        return nullptr;
    }
}

// Turns the code chosen by FLTMachExceptionKind into a name. Codes can be raw si_code values or
// trap numbers, so both table lookups are bounded, and null means no name.
const char *FLTMachExceptionCodeName(uint32_t exception, uint64_t firstCode)
{
    static const char *const kArithmetic[] = {
        nullptr,          "EXC_I386_DIV",    "EXC_I386_INTO",
        "EXC_I386_NOEXT", "EXC_I386_EXTOVR", "EXC_I386_EXTERR",
        "EXC_I386_EMERR", "EXC_I386_BOUND",  "EXC_I386_SSEEXTERR",
    };
    // Indexed by x86 trap number. The nulls at 8, 15 and 18 to 31 keep the later names in their
    // places, so an entry can't be removed without shifting the rest.
    static const char *const kBreakpoint[34] = {
        "EXC_I386_DIVERR",
        "EXC_I386_SGLSTP",
        "EXC_I386_NMIFLT",
        "EXC_I386_BPTFLT",
        "EXC_I386_INTOFLT",
        "EXC_I386_BOUNDFLT",
        "EXC_I386_INVOPFLT",
        "EXC_I386_NOEXTFLT",
        nullptr,
        "EXC_I386_EXTOVRFLT",
        "EXC_I386_INVTSSFLT",
        "EXC_I386_SEGNPFLT",
        "EXC_I386_STKFLT",
        "EXC_I386_GPFLT",
        "EXC_I386_PGFLT",
        nullptr,
        "EXC_I386_EXTERRFLT",
        "EXC_I386_ALIGNFLT",
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        "EXC_I386_ENOEXTFLT",
        "EXC_I386_ENDPERR",
    };
    switch (exception) {
    case FLTExceptionBadAccess:
        return firstCode == 1 ? "KERN_INVALID_ADDRESS"
            : firstCode == 2  ? "KERN_PROTECTION_FAILURE"
                              : nullptr;
    case FLTExceptionBadInstruction:
        return "EXC_I386_INVOP";
    case FLTExceptionArithmetic:
        return firstCode < sizeof kArithmetic / sizeof *kArithmetic ? kArithmetic[firstCode]
                                                                    : nullptr;
    case FLTExceptionBreakpoint:
        return firstCode < 34 ? kBreakpoint[firstCode] : nullptr;
    default:
        return nullptr;
    }
}

// Starts the server on the stack held by the context, which must stay in place as long as the
// thread runs. True means that the thread was created; the wait for its tid is bounded at 2000 ms
// and its outcome isn't reported.
bool FLTMachExceptionInit(FLTContext *context, uint32_t leaveOutMask)
{
    if (!context || !context->writable)
        return false;
    // Removes a record left by an earlier run, so that it isn't taken for a crash of this one.
    if (!FLTUnlinkIfExists(context->machExceptionPath))
        FLTSDKLogWarn("Unable to reset the mach exception file %s", strerror(errno));
    FLTCaptureState &state = context->writable->capture;
    state.leaveOutMask = leaveOutMask;

    pthread_attr_t attributes;
    int failure = pthread_attr_init(&attributes);
    if (failure) {
        FLTSDKLogWarn("pthread_attr_init %s", strerror(failure));
        FLTSDKLogWarn("Unable to start thread");
        return false;
    }
    pthread_t thread;
    // The chain stops at the first call that fails, and failure stays 0 only if all three succeed.
    // These functions return the error number instead of setting errno, so that number is what
    // gets logged.
    if ((failure = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED)))
        FLTSDKLogWarn("pthread_attr_setdetachstate %s", strerror(failure));
    else if ((failure
              = pthread_attr_setstack(&attributes, context->serverStack, FLTCaptureStackSize)))
        FLTSDKLogWarn("pthread_attr_setstack %s", strerror(failure));
    else if ((failure = pthread_create(&thread, &attributes, serverMain, context)))
        FLTSDKLogWarn("pthread_create %s", strerror(failure));
    pthread_attr_destroy(&attributes);
    if (failure) {
        FLTSDKLogWarn("Unable to start thread");
        return false;
    }
    const uint64_t deadline = flt::monotonicMilliseconds() + kServerStartWaitMilliseconds;
    flt::futexWaitUntilChanged(reinterpret_cast<uint32_t *>(&state.serverTid), 0, deadline);
    return true;
}

// Asks the server to stop and waits up to 2000 ms for its thread to be gone. False means that no
// server was ever published, or that it was still there at the deadline.
bool FLTMachExceptionStopServerForTesting()
{
    FLTContext *context = __atomic_load_n(&fltContext, __ATOMIC_ACQUIRE);
    if (!context || !context->writable)
        return false;
    FLTCaptureState &state = context->writable->capture;
    const int32_t server = __atomic_load_n(&state.serverTid, __ATOMIC_ACQUIRE);
    if (server == 0)
        return false;
    __atomic_store_n(&state.mailbox.posted, kStopServer, __ATOMIC_RELEASE);
    flt::futexWakeAll(&state.mailbox.posted);
    const uint64_t deadline = flt::monotonicMilliseconds() + kServerStartWaitMilliseconds;
    // The thread is detached and can't be joined, so its end is polled for. Signal 0 delivers
    // nothing and only checks that the tid exists; the loop ends when that check fails.
    while (flt::rawTgkill(state.pid, server, 0) == 0) {
        if (flt::monotonicMilliseconds() >= deadline)
            return false;
        usleep(1000);
    }
    return true;
}

// Writes the posted crash to exactly one of the two files. Both use the context's recordBuffer as
// line buffer, so only one of them may be open at a time. If the file can't be opened, the
// function returns early, without running the hook or holding the threads.
void FLTCaptureRecordMailbox(FLTContext *context, FLTCrashMailbox *mailbox)
{
    const FLTCaptureState &state = context->writable->capture;
    uint64_t firstCode = 0;
    const uint32_t exception
        = FLTMachExceptionKind(mailbox->signal, &mailbox->info,
                               mailbox->hasMachineContext ? mailbox->machineContext.es.trapno : 0,
                               kTakenKinds & ~state.leaveOutMask, &firstCode);
    FLTFile file;
    if (exception) {
        FLTSDKLogWarn("Recording mach exception");
        if (!FLTFileInitWithPathAndLineBuffer(&file, context->machExceptionPath,
                                              context->recordBuffer, FLTCaptureRecordBufferSize)) {
            FLTSDKLogWarn("Unable to open mach exception file");
            FLTSDKLogWarn("Failed to record mach exception");
            return;
        }
        writeMachExceptionLine(&file, state, exception, firstCode,
                               reinterpret_cast<uint64_t>(mailbox->info.si_addr));
    } else {
        if (!FLTFileInitWithPathAndLineBuffer(&file, context->signalPath, context->recordBuffer,
                                              FLTCaptureRecordBufferSize)) {
            FLTSDKLogWarn("Unable to open signal file");
            return;
        }
        writeSignalLine(&file, *mailbox);
    }
    // The crash line comes first, so it is already handed to the file when work on the other
    // threads begins. That step gets the same open file, so the close has to come last.
    FLTSignalRunRecorderHook();
    FLTHandlerHoldingThreads(&file, mailbox->tid,
                             mailbox->hasMachineContext ? &mailbox->machineContext : nullptr);
    FLTFileClose(&file);
}
