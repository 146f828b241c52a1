#pragma once

#include "Faultline/FLTMachineContext.h"

#include <csignal>
#include <cstdint>
#include <sys/types.h>

struct FLTAllocator;
struct FLTFile;

namespace pf {
class DispatchQueue;
}

// The process-wide crash context: everything crash-time code needs,
// prepared ahead of time so that nothing has to be allocated at a crash.
//
// FLTContext lives in the allocator's read-only region and is
// write-protected once set up; FLTWritableContext holds the state that
// still changes afterwards (log descriptor, image table). Crash-time code
// reaches both through `fltContext` without a lock: it checks the
// initialised flag (acquire) first and does nothing while it is clear.

enum : uint32_t { FLTBinaryImageSlotCount = 512 };

// One tracked image. `base` is claimed by compare-and-swap (0 = free); the
// other words are stored after the claim, so a reader may see size 0 for a
// moment (and then matches nothing). A slot given back (an unload, or the
// second of two stores of one image at once) keeps its base, with size 0.
struct FLTBinaryImageSlot
{
    uint64_t base;
    uint64_t size; // end of the last executable segment - base
    uint64_t ehFrameHeader; // address of .eh_frame_hdr, 0 when none
    uint64_t compactUnwind; // address of compact unwind tables, 0 when none
    uint64_t crashInfo; // crash-information section, 0 when none
};

enum : uint32_t {
    FLTCaptureSignalCount = 7,
    FLTThreadTableSize = 1024,
    FLTCaptureStackSize = 262144,
    // The crash record's line buffer: one write a line rather than one a
    // value (a thread's line is a few KiB; a longer one is written in parts).
    FLTCaptureRecordBufferSize = 32768,
    // Where the recorder copies each thread's stack to walk it.
    FLTCaptureStackCopySize = 262144,
};

// One thread of the process while a crash is recorded. `state` moves
// FLTThreadSlotPending -> Arrived (the thread's handler stored its context
// and now waits) or -> GivenUp (the recorder stopped waiting); whichever
// compare-and-swap wins decides.
enum : uint32_t {
    FLTThreadSlotIdle = 0,
    FLTThreadSlotPending = 1,
    FLTThreadSlotArrived = 2,
    FLTThreadSlotGivenUp = 3,
};

struct FLTThreadSlot
{
    int32_t tid;
    uint32_t state;
    uint64_t ucontext; // the thread's ucontext_t, valid while it waits
};

struct FLTThreadTable
{
    uint32_t count;
    uint32_t arrived; // futex: threads that stored their context
    uint32_t resume; // futex: 1 once the recorder is done with them
    FLTThreadSlot slots[FLTThreadTableSize];
};

// A crash handed from the faulting thread's signal handler to the
// exception server thread.
struct FLTCrashMailbox
{
    uint32_t posted; // futex: 1 while a crash waits for the server
    uint32_t replied; // futex: 1 once the server has recorded and restored
    uint32_t done; // futex: 1 once the crash is recorded, by any path
    int signal;
    int savedErrno;
    int32_t tid;
    bool hasMachineContext;
    siginfo_t info;
    FLTMachineContext machineContext;
};

// Everything the capture paths keep; written while they are installed,
// read (and the futex words changed) at crash time.
struct FLTCaptureState
{
    pid_t pid; // at installation; a fork child differs
    int32_t installingTid;
    int32_t serverTid; // 0 until the server runs
    int32_t recorderTid; // the thread recording a crash, 0 before
    int threadSignal; // reserved real-time signal, 0 when none was free
    uint32_t leaveOutMask; // exception kinds left to the plain signal record
    uint32_t originalPorts; // handled signals with a non-default previous action
    bool signalsInstalled;
    bool hasPreviousStack;
    bool hasPrevious[FLTCaptureSignalCount];
    struct sigaction previous[FLTCaptureSignalCount];
    stack_t previousStack;
    void (*previousTerminate)();
    uint64_t abortMessage; // address of the C library's abort-message pointer, 0 when unknown
    FLTCrashMailbox mailbox;
    FLTThreadTable threads;
};

// The crash-time claim. One recorder at a time uses the record buffer, the
// stack copy, the unwinder's state and the thread table: the first crashing
// thread stores its tid in `crashed`, by compare-and-swap. A fault keeps
// the claim until the process ends; an exception record (its tid with
// FLTCrashClaimException) gives it back once written, so that the abort
// that follows is recorded as well. Every other crashing thread waits,
// bounded, and never records over the owner.
enum : int32_t { FLTCrashClaimException = 0x40000000 };

struct FLTWritableContext
{
    int sdkLogFd; // -1 until the first line
    int minimumLogLevel; // FLTSDKLogLevel
    int frameTraceMuted; // 1 while a crash is recorded: no per-frame trace lines
    int32_t crashed; // futex: the crash-time claim (below), 0 before
    int binaryImagesFd; // -1 while closed
    FLTBinaryImageSlot images[FLTBinaryImageSlotCount];
    FLTCaptureState capture;
};

// Called once a crash is recorded and its file closed: on the exception
// server thread for signals, on the raising thread for terminations; never
// inside a signal handler.
using FLTCrashCallback = void (*)(void *argument);

struct FLTHostState
{
    const char *documentsPath; // "" when unknown
    uint64_t pageSize;
};

struct FLTContext
{
    uint8_t initialized; // set last, with a full barrier
    uint8_t debuggerAttached;
    const char *sdkLogPath;
    const char *binaryImagesPath;
    const char *signalPath;
    const char *machExceptionPath;
    const char *exceptionPath;
    FLTHostState host;
    uint8_t *signalStack; // FLTCaptureStackSize bytes, the starting thread's
    uint8_t *serverStack; // FLTCaptureStackSize bytes, the exception server's
    // Buffers of the one recorder of a crash: the record file's lines
    // (FLTCaptureRecordBufferSize bytes) and the stack copies of the
    // unwinder (FLTCaptureStackCopySize bytes).
    char *recordBuffer;
    uint8_t *stackCopy;
    FLTCrashCallback crashCallback;
    void *crashCallbackArgument;
    FLTWritableContext *writable;
    FLTAllocator *allocator;
    pf::DispatchQueue *binaryImagesQueue; // owned by the context, never freed
};

extern FLTContext *fltContext;

// The context, when it exists and is initialised; null otherwise.
inline FLTContext *FLTContextGetIfInitialized()
{
    FLTContext *context = __atomic_load_n(&fltContext, __ATOMIC_ACQUIRE);
    if (!context || !__atomic_load_n(&context->initialized, __ATOMIC_ACQUIRE))
        return nullptr;
    return context;
}

bool FLTContextIsInitialized();

// What the crash reporting controller hands to FLTContextInitialize. The
// strings must live as long as the process.
struct FLTContextInitData
{
    const char *reportPath = nullptr; // the active report directory
    const char *reportIdentifier = nullptr;
    const char *apiKey = nullptr;
    const char *installIdentifier = nullptr;
    const char *betaToken = nullptr;
    const char *bundleIdentifier = nullptr;
    const char *customBundleIdentifier = nullptr;
    const char *buildVersion = nullptr;
    const char *displayVersion = nullptr;
    const char *extensionIdentifier = nullptr;
    bool firstInstall = false;
    // Exception kinds left to the plain signal record (FLTMachException.h).
    uint32_t machExceptionMask = 0;
    FLTCrashCallback crashCallback = nullptr;
    void *crashCallbackArgument = nullptr;
    // From the crash settings.
    bool errorsEnabled = true;
    bool customExceptionsEnabled = true;
    uint32_t maxCustomExceptions = 16;
    uint32_t logBufferSize = 65536;
    uint32_t maxCustomKeys = 16;
};

// Builds the context for a report directory and installs the capture paths
// (signals, the exception server, the terminate handler; none while a
// debugger is attached, nor in a sanitizer build), tracks the images and writes metadata.clsrecord.
// Runs on the thread that starts the kit, which gets the first alternate
// stack. False for a missing record or an invalid report path.
bool FLTContextInitialize(const FLTContextInitData *record);
// Writes metadata.clsrecord in `reportPath`.
void FLTContextRecordMetadata(const char *reportPath, const FLTContextInitData *record);
bool FLTContextDebuggerAttached();
// Whether the start installed the crash handlers (no debugger, no
// sanitizer runtime): only then can another component replace them.
bool FLTContextHandlersInstalled();

// Builds the foundation of the context for a report directory: the
// allocator, the context with its paths, the writable block and the
// binary-images queue; removes a stale sdk.log; sets the host state.
// Leaves the initialised flag clear: the caller sets it with
// FLTContextMarkInitialized once its own set-up is done. Returns null for
// an invalid path.
FLTContext *FLTContextCreateFoundation(const char *reportPath);
void FLTContextMarkInitialized(FLTContext *context);

// Joins a directory and a file name into the read-only region.
const char *FLTContextCopyPath(FLTAllocator *allocator, const char *directory,
                               const char *fileName);

bool FLTContextHasCrashed();
void FLTContextMarkHasCrashed();
// Claims the crash for the calling thread: false for the first caller (which
// records), true for every later one, or when there is no context.
bool FLTContextMarkAndCheckIfCrashed();

// The common crash-time recorder: appends the crash lines (threads,
// runtime, queue and thread names, statistics, storage) for a crash of
// thread `crashedTid`, whose state is `machineContext` (null: the calling
// thread, described where it stands). Other threads are held while they are
// read. Crash-safe.
void FLTHandler(FLTFile *file, int32_t crashedTid, const FLTMachineContext *machineContext);
// The same record, returning with the other threads still held, so that
// they do not compete for processors with what the recorder still has to do
// before the crashed thread goes on; FLTHandlerReleaseThreads lets them go.
void FLTHandlerHoldingThreads(FLTFile *file, int32_t crashedTid,
                              const FLTMachineContext *machineContext);
void FLTHandlerReleaseThreads();
