#pragma once

#include <csignal>
#include <cstdint>

struct FLTContext;

// Capture of fatal signals. One SA_SIGINFO | SA_ONSTACK handler serves the
// seven handled signals (SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS,
// SIGTRAP). The first faulting thread claims the crash (an atomic exchange
// of its tid), hands the signal information and its registers to the
// exception server thread (FLTMachException.h) through the context's
// mailbox, and waits for it at most FLTSignalServerWaitMilliseconds. The
// server records while the kit's actions are still installed (so a fault
// of the recorder reaches the handler and kills the process by the
// original signal), restores the previous actions, then answers.
//
// The handler then returns: a fault raised by the kernel runs again into
// the restored action; a sent signal (si_code <= 0), SIGTRAP and SIGSYS do
// not, so they are raised again at the thread first.
//
// Other cases: a fork child (its pid differs from the installer's) puts the
// previous actions back and records nothing; when the server is gone the
// handler records by itself on its alternate stack; another thread that
// faults meanwhile waits (bounded) for the record, then goes on into the
// restored action; a fault on the recording thread itself sets the default
// actions and kills the process by the first signal (SIGABRT when it was
// recording an uncaught exception). A fault while another thread records
// an exception waits (bounded) for that record and then claims the crash
// (FLTContext.h).
//
// Alternate stacks are per thread: the installing thread gets the context's
// first buffer; threads started later get 64 KiB of their own through the
// kit's pthread_create wrapper (FLTThreadAltStack.h).

enum : uint32_t { FLTSignalServerWaitMilliseconds = 10000 };

extern const int FLTHandledSignals[7];

bool FLTSignalInitialize(FLTContext *context);
void FLTSignalHandler(int signal, siginfo_t *info, void *ucontext);
// Default actions for the handled signals.
void FLTSignalSafeRemoveHandlers();
// Puts back the previous alternate stack (when that is possible: not while
// it is in use) and the previous actions.
bool FLTSignalSafeInstallPreexistingHandlers();
// For a thread that crashes while another thread's fault is recorded:
// waits until that record is done, as long as a second faulting thread
// would; false when it is not done by then.
bool FLTSignalWaitForRecordedCrash();
// Writes a line to standard error for each handled signal whose handler is
// not the kit's.
void FLTSignalCheckHandlers();

const char *FLTSignalNameForSignal(int signal);

// Seams for tests.
// How long the handler waits for the server (FLTSignalServerWaitMilliseconds).
void FLTSignalSetServerWaitForTesting(uint32_t milliseconds);
// Called by the recorder after the first line of a crash file is written
// (the signal record's and the exception record's).
void FLTSignalSetRecorderHookForTesting(void (*hook)());
// The recorders' call of that hook; nothing when none is set.
void FLTSignalRunRecorderHook();
