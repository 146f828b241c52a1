#pragma once

#include <cstdint>
#include <ucontext.h>

// A thread's saved machine state (64-bit x86), in the kit's register order.
// Crash-time code reads and writes only the general-purpose registers.

struct FLTThreadState
{
    uint64_t rax, rbx, rcx, rdx, rdi, rsi, rbp, rsp;
    uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
    uint64_t rip, rflags, cs, fs, gs;
};

struct FLTExceptionState
{
    uint64_t trapno;
    uint64_t err;
    uint64_t faultvaddr; // cr2
};

struct FLTMachineContext
{
    FLTExceptionState es;
    FLTThreadState ss;
    uint8_t fs[512]; // the FXSAVE area, when known
};

// From a signal handler's context (async-signal-safe).
void FLTMachineContextFromUContext(const ucontext_t *ucontext, FLTMachineContext *out);

// Fills `state` as if taken in the caller right after the call returns:
// rip is the return address, rsp the caller's stack pointer. Written in
// assembly so that it takes no system call; async-signal-safe.
extern "C" void FLTThreadStateCaptureCurrent(FLTThreadState *state);

uint64_t FLTMachineContextGetPC(const FLTMachineContext *context);
bool FLTMachineContextSetPC(FLTMachineContext *context, uint64_t value);
uint64_t FLTMachineContextGetStackPointer(const FLTMachineContext *context);
bool FLTMachineContextSetStackPointer(FLTMachineContext *context, uint64_t value);
uint64_t FLTMachineContextGetFramePointer(const FLTMachineContext *context);
bool FLTMachineContextSetFramePointer(FLTMachineContext *context, uint64_t value);
