#pragma once

#include "Faultline/FLTMachineContext.h"

#include <cstdint>
#include <sys/types.h>

struct FLTFile;
struct FLTContext;

// The crash-time view of the whole process, for the crash lines that
// FLTHandler appends: every thread's registers and stack, the runtime's
// crash messages, queue and thread names, and memory and CPU figures.
//
// Threads are listed from /proc/self/task (raw getdents64) into the
// context's preallocated table. Every thread but the recording and the
// crashed one is sent the reserved real-time signal; its handler stores the
// address of its ucontext_t in the thread's slot and waits until the
// recorder is done. A thread that blocks that signal (SigBlk in its status)
// is not signalled: its stack and instruction pointers come from its
// /proc syscall file. A thread that does not answer within
// FLTProcessAnswerWaitMilliseconds is read the same way; failing that its
// registers are zeros. No heap, no locks: the waits are futex words of the
// table, each bounded.

enum : uint32_t {
    FLTProcessAnswerWaitMilliseconds = 300,
    // How long a held thread waits for the recorder before going on by itself.
    FLTProcessHoldMilliseconds = 20000,
};

struct FLTProcess
{
    int32_t recordingTid;
    int32_t crashedTid;
    const FLTMachineContext *machineContext; // the crashed thread's, when known
    uint32_t threadCount;
};

// Calls `visit` with each thread id of the process (/proc/self/task),
// allocating nothing; false when the list cannot be read.
bool FLTProcessEnumerateThreadIds(void (*visit)(int32_t tid, void *context), void *context);
// Whether the thread's blocked-signal mask holds `signal` (false when it
// cannot be read).
bool FLTProcessThreadBlocksSignal(pid_t tid, int signal);
// Whether the signal has no handler installed.
bool FLTProcessSignalIsFree(int signal);
// Reserves the first real-time signal from SIGRTMIN + 4 that has no handler
// and installs the holding handler on it; 0 when none is free (threads are
// then read from /proc only).
int FLTProcessReserveThreadSignal();
// Reads the tracer of the process from /proc/self/status.
bool FLTProcessDebuggerAttached();

bool FLTProcessInit(FLTProcess *process, int32_t crashedTid,
                    const FLTMachineContext *machineContext);
void FLTProcessDestroy(FLTProcess *process);
bool FLTProcessSuspendAllOtherThreads(FLTProcess *process);
bool FLTProcessResumeAllOtherThreads(FLTProcess *process);
// The registers of the thread in slot `index`; false (and zeros) when
// nothing is known of them.
bool FLTProcessGetThreadState(const FLTProcess *process, uint32_t index, FLTMachineContext *out);

bool FLTProcessRecordAllThreads(FLTProcess *process, FLTFile *file);
void FLTProcessRecordRuntimeInfo(FLTProcess *process, FLTFile *file);
void FLTProcessRecordDispatchQueueNames(FLTProcess *process, FLTFile *file);
void FLTProcessRecordThreadNames(FLTProcess *process, FLTFile *file);
bool FLTProcessRecordStats(FLTProcess *process, FLTFile *file);

// Figures behind "process_stats", in bytes and microseconds.
bool FLTProcessGetMemoryUsage(uint64_t *active, uint64_t *inactive, uint64_t *wired,
                              uint64_t *freeBytes);
bool FLTProcessGetInfo(uint64_t *virtualBytes, uint64_t *residentBytes, uint64_t *userTime,
                       uint64_t *systemTime);
