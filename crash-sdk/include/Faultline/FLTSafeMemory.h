#pragma once

#include <cstddef>
#include <cstdint>

// Reads of memory that may be unmapped or protected, without faulting,
// safe in signal handlers.
//
// The read goes through process_vm_readv on the own process (the pid is
// asked of the kernel at each call: a child made by a raw fork must not
// read its parent). Where the kernel refuses that call (seccomp, old
// kernels), a pipe made at start takes over: the source is written into it
// (EFAULT for a bad address) and read back. The pipe is used by one caller
// at a time; a concurrent caller fails instead of waiting.

enum class FLTReadMemoryMode { Automatic, ProcessVmReadv, Pipe };

// Probes the kernel call and prepares the pipe when it is refused. Called
// once at start; safe to call again.
void FLTReadMemoryInit();
// For tests: forces one path (Automatic returns to the probed one).
void FLTReadMemorySetMode(FLTReadMemoryMode mode);
FLTReadMemoryMode FLTReadMemoryActiveMode();

// Copies `length` bytes; false for a source below 4096, an unreadable
// byte or a short read.
bool FLTReadMemory(uint64_t source, void *destination, size_t length);

// Copies up to `length` bytes and stops at the first unreadable page;
// returns how many bytes were copied (0 when the first byte is unreadable).
size_t FLTReadMemoryUpTo(uint64_t source, void *destination, size_t length);

// Checks that a zero-terminated text at `address` is readable up to its
// terminator or `maximum` bytes; hands out the address (not a copy).
bool FLTReadString(uint64_t address, const char **out, size_t maximum);
