#pragma once

#include <csignal>
#include <cstdint>

struct FLTContext;
struct FLTCrashMailbox;
struct FLTFile;

// The exception server: a thread ("com.trellis.faultline.mac.MachExceptionServer",
// named "com.trellis.fau" within the kernel's 15 bytes) on the context's
// second 256 KiB buffer, with asynchronous signals blocked, waiting on the
// mailbox futex for a crash that the signal handler hands over.
//
// Kernel-generated faults (si_code > 0) of the kinds in the installed mask
// are recorded as "mach_exception" lines in mach_exception.clsrecord; the
// rest as "signal" lines in signal.clsrecord.

enum : uint32_t {
    FLTExceptionBadAccess = 1,
    FLTExceptionBadInstruction = 2,
    FLTExceptionArithmetic = 3,
    FLTExceptionBreakpoint = 6,
    FLTExceptionCrash = 10,
    FLTExceptionGuard = 12,
};

enum : uint32_t {
    FLTExceptionMaskBadAccess = 1u << FLTExceptionBadAccess,
    FLTExceptionMaskBadInstruction = 1u << FLTExceptionBadInstruction,
    FLTExceptionMaskArithmetic = 1u << FLTExceptionArithmetic,
    FLTExceptionMaskBreakpoint = 1u << FLTExceptionBreakpoint,
    FLTExceptionMaskCrash = 1u << FLTExceptionCrash,
    FLTExceptionMaskGuard = 1u << FLTExceptionGuard,
};

// Starts the server; `leaveOutMask` names kinds that stay plain signals.
bool FLTMachExceptionInit(FLTContext *context, uint32_t leaveOutMask);
uint32_t FLTMachExceptionMaskForSignal(int signal);

// The exception kind of a signal as the server records it: 0 when it is
// recorded as a plain signal. `firstCode` receives the first code.
uint32_t FLTMachExceptionKind(int signal, const siginfo_t *info, uint64_t trapNumber,
                              uint32_t installedMask, uint64_t *firstCode);
const char *FLTMachExceptionName(uint32_t exception);
const char *FLTMachExceptionCodeName(uint32_t exception, uint64_t firstCode);

// Seam for tests: ends the server thread and waits (bounded) until it is
// gone, as if it had died.
bool FLTMachExceptionStopServerForTesting();

// Records the crash in the mailbox into its file (either kind), with the
// crash lines. Used by the server and, when the server is gone, by the
// signal handler itself. The other threads stay held when it returns: the
// caller lets them go (FLTHandlerReleaseThreads) once it is done.
void FLTCaptureRecordMailbox(FLTContext *context, FLTCrashMailbox *mailbox);
