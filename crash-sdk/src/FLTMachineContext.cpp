/*
 * Fills the machine state from two sources: the running thread's own registers, through an
 * assembly routine, or the ucontext that a signal handler receives. The assembly routine stores
 * its return address as rip and the stack pointer as it will be after the return, so the state
 * describes the caller and not the routine. The small accessors read or change the program
 * counter, stack pointer and frame pointer, and answer 0 or false for a pointer they refuse.
 */
#include "Faultline/FLTMachineContext.h"

#include <cstring>

#if !defined(__x86_64__)
#error "The crash kit's machine state is written for 64-bit x86"
#endif

// rdi holds the state; offsets follow FLTThreadState.
asm(R"(
    .text
    .globl FLTThreadStateCaptureCurrent
    .type FLTThreadStateCaptureCurrent, @function
FLTThreadStateCaptureCurrent:
    .cfi_startproc
    movq %rax, 0(%rdi)
    movq %rbx, 8(%rdi)
    movq %rcx, 16(%rdi)
    movq %rdx, 24(%rdi)
    movq %rdi, 32(%rdi)
    movq %rsi, 40(%rdi)
    movq %rbp, 48(%rdi)
    leaq 8(%rsp), %rax
    movq %rax, 56(%rdi)
    movq %r8, 64(%rdi)
    movq %r9, 72(%rdi)
    movq %r10, 80(%rdi)
    movq %r11, 88(%rdi)
    movq %r12, 96(%rdi)
    movq %r13, 104(%rdi)
    movq %r14, 112(%rdi)
    movq %r15, 120(%rdi)
    movq (%rsp), %rax
    movq %rax, 128(%rdi)
    pushfq
    popq %rax
    movq %rax, 136(%rdi)
    movq $0, 144(%rdi)
    movq $0, 152(%rdi)
    movq $0, 160(%rdi)
    movq 0(%rdi), %rax
    ret
    .cfi_endproc
    .size FLTThreadStateCaptureCurrent, .-FLTThreadStateCaptureCurrent
    .section .note.GNU-stack,"",@progbits
    .text
)");

// Clears the whole output first, so whatever isn't copied below reads as 0, the floating-point
// area included when the ucontext has none.
void FLTMachineContextFromUContext(const ucontext_t *ucontext, FLTMachineContext *out)
{
    memset(out, 0, sizeof *out);
    const greg_t *g = ucontext->uc_mcontext.gregs;
    auto u = [](greg_t value) {
        return static_cast<uint64_t>(value);
    };
    FLTThreadState &s = out->ss;
    s.rax = u(g[REG_RAX]);
    s.rbx = u(g[REG_RBX]);
    s.rcx = u(g[REG_RCX]);
    s.rdx = u(g[REG_RDX]);
    s.rdi = u(g[REG_RDI]);
    s.rsi = u(g[REG_RSI]);
    s.rbp = u(g[REG_RBP]);
    s.rsp = u(g[REG_RSP]);
    s.r8 = u(g[REG_R8]);
    s.r9 = u(g[REG_R9]);
    s.r10 = u(g[REG_R10]);
    s.r11 = u(g[REG_R11]);
    s.r12 = u(g[REG_R12]);
    s.r13 = u(g[REG_R13]);
    s.r14 = u(g[REG_R14]);
    s.r15 = u(g[REG_R15]);
    s.rip = u(g[REG_RIP]);
    s.rflags = u(g[REG_EFL]);
    // cs, gs and fs share one word, 16 bits each, low to high.
    const uint64_t segments = u(g[REG_CSGSFS]);
    // With a word of 0x002b000000000033, cs becomes 0x33 and gs and fs become 0; the top 16 bits
    // are not kept.
    s.cs = segments & 0xffff;
    s.gs = (segments >> 16) & 0xffff;
    s.fs = (segments >> 32) & 0xffff;
    out->es.trapno = u(g[REG_TRAPNO]);
    out->es.err = u(g[REG_ERR]);
    // CR2 is set by page faults (trap 14); after other traps it may hold an older address.
    out->es.faultvaddr = u(g[REG_CR2]);
    // The pointer is null when the frame carries no floating-point state.
    if (ucontext->uc_mcontext.fpregs)
        memcpy(out->fs, ucontext->uc_mcontext.fpregs, sizeof out->fs);
}

// A null context also gives 0, so the result alone doesn't tell it from a real program counter of
// 0.
uint64_t FLTMachineContextGetPC(const FLTMachineContext *context)
{
    return context ? context->ss.rip : 0;
}

bool FLTMachineContextSetPC(FLTMachineContext *context, uint64_t value)
{
    if (!context)
        return false;
    context->ss.rip = value;
    return true;
}

uint64_t FLTMachineContextGetStackPointer(const FLTMachineContext *context)
{
    return context ? context->ss.rsp : 0;
}

bool FLTMachineContextSetStackPointer(FLTMachineContext *context, uint64_t value)
{
    // Refuses null and every other address in the first page, such as one computed as a small
    // offset from null: 16 is refused, 4096 is accepted.
    if (reinterpret_cast<uintptr_t>(context) < 4096)
        return false;
    context->ss.rsp = value;
    return true;
}

uint64_t FLTMachineContextGetFramePointer(const FLTMachineContext *context)
{
    if (reinterpret_cast<uintptr_t>(context) < 4096)
        return 0;
    return context->ss.rbp;
}

bool FLTMachineContextSetFramePointer(FLTMachineContext *context, uint64_t value)
{
    if (reinterpret_cast<uintptr_t>(context) < 4096)
        return false;
    context->ss.rbp = value;
    return true;
}
