#pragma once

#include <cstddef>

// Alternate signal stacks for the threads the process starts: once enabled,
// every thread made through pthread_create runs with the fault signals
// unblocked and with 64 KiB of stack of its own (mmap), given back when the
// thread ends, so that a thread that overflows its stack can still run the
// crash handler; the thread's stack bounds are noted for walks of its own
// stack. The kit exports pthread_create
// and hands the call on to the C library's (dlsym RTLD_NEXT); this file is
// linked because the kit's start calls FLTThreadAltStackEnable.

inline constexpr size_t FLTThreadAltStackSize = 65536;

void FLTThreadAltStackEnable();
// Gives each thread already running that has none an alternate stack of
// its own, through a real-time signal that each takes (threads that block
// it are left as they are); waits for them a short while.
void FLTThreadAltStackCoverRunningThreads();
bool FLTThreadAltStackIsEnabled();
