#include "Faultline/FLTUnwind.h"

#include "Faultline/FLTBinaryImage.h"
#include "Faultline/FLTDwarf.h"
#include "Faultline/FLTSDKLog.h"
#include "Faultline/FLTSafeMemory.h"

#include <cstring>
#include <link.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// glibc's record of the main thread's stack top (where argc lies).
extern "C" void *__libc_stack_end;

namespace {

enum class StepResult { Success, Failure, OutermostFrame, NotApplicable };

bool contextIsValid(const FLTUnwindContext *context)
{
    return context->registers.ss.rip >= 4096 && context->registers.ss.rsp >= 4096;
}

// The step cache: rows of rules by lookup PC, shared by every walk of the
// process, taken with a try-lock (a walk that finds it taken, a signal
// handler that interrupted a walk among them, goes without).
struct CachedStep
{
    uint64_t pc; // 0 when empty
    uint64_t ehFrameHeader; // of the image the row was read from
    uint64_t confirmedWalk; // the last walk that confirmed that image at `pc`
    uint64_t returnRegister;
    bool signalFrame;
    FLTDwarfRegisterRules rules;
};

// Two ways per set: a recursion's call site and its caller's may share one.
constexpr size_t kCachedSteps = 128;
CachedStep s_steps[kCachedSteps];
int s_stepsBusy = 0;
uint64_t s_walks = 0;

size_t stepSet(uint64_t pc)
{
    return static_cast<size_t>((pc * 0x9e3779b97f4a7c15ULL) >> 58) * 2; // 64 sets
}

CachedStep *findStep(uint64_t pc)
{
    CachedStep *set = &s_steps[stepSet(pc)];
    return set[0].pc == pc ? &set[0] : set[1].pc == pc ? &set[1] : nullptr;
}

// The way a new row takes: an empty one, else the one used less lately.
CachedStep &freeStep(uint64_t pc)
{
    CachedStep *set = &s_steps[stepSet(pc)];
    if (set[0].pc == 0 || set[0].pc == pc)
        return set[0];
    if (set[1].pc == 0 || set[1].pc == pc)
        return set[1];
    return set[0].confirmedWalk <= set[1].confirmedWalk ? set[0] : set[1];
}

bool takeSteps()
{
    return __atomic_exchange_n(&s_stepsBusy, 1, __ATOMIC_ACQUIRE) == 0;
}

void releaseSteps()
{
    __atomic_store_n(&s_stepsBusy, 0, __ATOMIC_RELEASE);
}

// The .eh_frame_hdr of the loaded object holding `pc`, 0 when none.
uint64_t loadedTablesAt(uint64_t pc, uint64_t *mapStart, uint64_t *mapEnd)
{
    dl_find_object found;
    if (_dl_find_object(reinterpret_cast<void *>(pc), &found) != 0)
        return 0;
    *mapStart = reinterpret_cast<uint64_t>(found.dlfo_map_start);
    *mapEnd = reinterpret_cast<uint64_t>(found.dlfo_map_end);
    return reinterpret_cast<uint64_t>(found.dlfo_eh_frame);
}

// Keeps the row of a PC met twice running in the context.
void keepRepeatedRow(FLTUnwindContext *context, uint64_t pc, const FLTDwarfRegisterRules &rules,
                     uint64_t returnRegister, bool signalFrame)
{
    if (FLTDwarfMakeShortRow(&rules, returnRegister, signalFrame, &context->repeatedRow))
        context->repeatedPC = pc;
}

// A step from the cache; false when it holds none for `pc` (or is busy).
bool cachedStep(FLTUnwindContext *context, uint64_t pc, bool repeated, FLTDwarfStepResult *result)
{
    if (!takeSteps())
        return false;
    CachedStep *step = findStep(pc);
    if (step && step->confirmedWalk != context->walk) {
        uint64_t mapStart = 0, mapEnd = 0;
        if (loadedTablesAt(pc, &mapStart, &mapEnd) == step->ehFrameHeader) {
            step->confirmedWalk = context->walk;
        } else {
            step->pc = 0;
            step = nullptr;
        }
    }
    if (step && repeated)
        keepRepeatedRow(context, pc, step->rules, step->returnRegister, step->signalFrame);
    if (step)
        *result = FLTDwarfApplyRow(&step->rules, FLTDwarfBounds {0, 0}, step->returnRegister,
                                   step->signalFrame, context);
    const bool found = step != nullptr;
    releaseSteps();
    return found;
}

void keepStep(const FLTUnwindContext *context, uint64_t pc, uint64_t ehFrameHeader,
              const FLTDwarfCFIRecord &record, const FLTDwarfRegisterRules &rules)
{
    if (FLTDwarfRowUsesExpressions(&rules) || !takeSteps())
        return;
    CachedStep &step = freeStep(pc);
    step.pc = pc;
    step.ehFrameHeader = ehFrameHeader;
    step.confirmedWalk = context->walk;
    step.returnRegister = record.cie.returnAddressRegister;
    step.signalFrame = record.cie.signalFrame;
    step.rules = rules;
    releaseSteps();
}

StepResult fromDwarf(FLTDwarfStepResult result)
{
    switch (result) {
    case FLTDwarfStepResult::Success:
        return StepResult::Success;
    case FLTDwarfStepResult::OutermostFrame:
        return StepResult::OutermostFrame;
    case FLTDwarfStepResult::Failure:
        break;
    }
    FLTSDKLogError("Failed to compute DWARF registers");
    return StepResult::Failure;
}

StepResult unwindWithTables(FLTUnwindContext *context, uint64_t pc)
{
    const bool repeated = pc == context->previousLookup;
    context->previousLookup = pc;
    if (repeated && pc == context->repeatedPC
        && FLTDwarfApplyShortRow(&context->repeatedRow, context))
        return StepResult::Success;
    FLTDwarfStepResult cached;
    if (cachedStep(context, pc, repeated, &cached))
        return fromDwarf(cached);
    FLTBinaryImageSlot slot;
    uint64_t mapStart = 0, mapEnd = 0;
    if (!FLTBinaryImageSafeFindImageForUnwind(pc, &slot, &mapStart, &mapEnd)) {
        FLTSDKLogWarn("Unable to find binary for %p", reinterpret_cast<void *>(pc));
        return StepResult::NotApplicable;
    }
    FLTSDKLogTraceDebug("Binary image for %p at %p", reinterpret_cast<void *>(pc),
                        reinterpret_cast<void *>(slot.base));
    if (FLTBinaryImageHasCompactUnwindInfo(&slot)) {
        if (!FLTCompactUnwindInit(&context->compactUnwind, slot.compactUnwind, slot.ehFrameHeader,
                                  slot.base, mapStart, mapEnd)) {
            FLTSDKLogError("Unable to read unwind info");
            return StepResult::Failure;
        }
        return FLTCompactUnwindLookupAndCompute(&context->compactUnwind, context, pc)
            ? StepResult::Success
            : StepResult::Failure;
    }
    if (slot.ehFrameHeader < 4096) {
        FLTSDKLogInfo("Binary image at %p has no unwind info", reinterpret_cast<void *>(slot.base));
        return StepResult::NotApplicable;
    }
    FLTDwarfCFIRecord record;
    if (!FLTDwarfFindFDE(&record, slot.ehFrameHeader, pc, FLTDwarfBounds {mapStart, mapEnd})) {
        FLTSDKLogInfo("No FDE for %p", reinterpret_cast<void *>(pc));
        return StepResult::Failure;
    }
    FLTDwarfRegisterRules rules;
    if (!FLTDwarfComputeRow(&record, pc, &rules))
        return fromDwarf(FLTDwarfStepResult::Failure);
    keepStep(context, pc, slot.ehFrameHeader, record, rules);
    if (repeated && !FLTDwarfRowUsesExpressions(&rules))
        keepRepeatedRow(context, pc, rules, record.cie.returnAddressRegister,
                        record.cie.signalFrame);
    return fromDwarf(FLTDwarfApplyRow(&rules, record.bounds, record.cie.returnAddressRegister,
                                      record.cie.signalFrame, context));
}

bool accept(FLTUnwindContext *context)
{
    const uint64_t pc = context->registers.ss.rip;
    const uint64_t sp = context->registers.ss.rsp;
    if (pc < 4096)
        return false;
    if (sp < 4096) {
        FLTSDKLogWarn("Error: SP (%p) isn't a valid pointer", reinterpret_cast<void *>(sp));
        return false;
    }
    context->repeatCount = pc == context->lastPC ? context->repeatCount + 1 : 0;
    ++context->frameCount;
    context->lastPC = pc;
    return true;
}

} // namespace

namespace {

// The calling thread's stack as noted, [start, end); zero when not noted.
// Initial-exec: read in signal handlers, where no TLS block may be made.
struct ThreadStack
{
    uint64_t start;
    uint64_t end;
};
__attribute__((tls_model("initial-exec"))) thread_local ThreadStack t_threadStack;

// The most of the main thread's stack taken as its stack: the room below
// it that the kernel leaves free even when the limit was raised later.
constexpr uint64_t kMainStackReach = uint64_t {128} << 20;

// An address in this function's frame, just written (the caller's frame
// pointer is saved there): the page holding it is mapped, as is every
// page above it up to the stack's end.
__attribute__((noinline)) uint64_t stackHere()
{
    return reinterpret_cast<uint64_t>(__builtin_frame_address(0));
}

using UnalignedWord = uint64_t __attribute__((may_alias, aligned(1)));

// Plain loads of stack known to be mapped. The sanitizer's poisoned gaps
// between other frames' locals are no fault here, so nothing is checked.
__attribute__((no_sanitize("address"))) void readInPlace(uint64_t address, void *out, size_t length)
{
    if (length == sizeof(uint64_t)) {
        const uint64_t word = *reinterpret_cast<const UnalignedWord *>(address);
        *static_cast<UnalignedWord *>(out) = word;
        return;
    }
    const auto *from = reinterpret_cast<const volatile uint8_t *>(address);
    auto *to = static_cast<uint8_t *>(out);
    for (size_t i = 0; i < length; ++i)
        to[i] = from[i];
}

// The first piece of a stack copied; each later one doubles the copy.
constexpr uint64_t kFirstStackChunk = 8192;

// Grows the copy until it holds `end` bytes from its base; false when the
// stack's mapping or the buffer ends first.
bool growCopy(FLTUnwindContext *context, uint64_t end)
{
    while (context->stackCopied < end) {
        if (context->stackEnded || end > context->stackCapacity)
            return false;
        uint64_t want
            = context->stackCopied < kFirstStackChunk ? kFirstStackChunk : context->stackCopied;
        if (want < end - context->stackCopied)
            want = end - context->stackCopied;
        if (want > context->stackCapacity - context->stackCopied)
            want = context->stackCapacity - context->stackCopied;
        const size_t got = FLTReadMemoryUpTo(context->stackBase + context->stackCopied,
                                             context->stack + context->stackCopied, want);
        context->stackCopied += got;
        if (got < want)
            context->stackEnded = true;
    }
    return true;
}

void startCopyAt(FLTUnwindContext *context, uint64_t address)
{
    context->stackBase = address & ~uint64_t {15};
    context->stackCopied = 0;
    context->stackEnded = false;
}

// Whether the copy holds [address, address + length), after growing or
// moving it where that helps.
bool copyHolds(FLTUnwindContext *context, uint64_t address, size_t length)
{
    if (!context->stack || context->stackCapacity == 0)
        return false;
    if (address >= context->stackBase) {
        const uint64_t end = address - context->stackBase + length;
        if (end <= context->stackCopied)
            return true;
        if (end <= context->stackCapacity)
            return growCopy(context, end);
    }
    // Stack the copy cannot reach from its base (above it, or on another
    // stack, as after a signal frame on an alternate stack): the copy moves
    // to the frame being unwound when that brings the address in reach,
    // else to the address itself (a large frame, such as one holding this
    // very context, lies in between).
    const uint64_t sp = context->registers.ss.rsp;
    if (sp < 4096 || address < sp)
        return false;
    const bool fromFrame = address - sp + length + 16 <= context->stackCapacity;
    startCopyAt(context, fromFrame ? sp : address);
    return growCopy(context, address - context->stackBase + length);
}

} // namespace

bool FLTUnwindReadMemory(const FLTUnwindContext *constContext, uint64_t address, void *out,
                         size_t length)
{
    if (address < 4096 || reinterpret_cast<uintptr_t>(constContext) < 4096
        || address + length < address)
        return false;
    // Only the copy changes; the walk's state stays as it is.
    auto *context = const_cast<FLTUnwindContext *>(constContext);
    if (address >= context->inPlaceStart && address + length <= context->inPlaceEnd) {
        readInPlace(address, out, length);
        return true;
    }
    if (copyHolds(context, address, length)) {
        memcpy(out, context->stack + (address - context->stackBase), length);
        return true;
    }
    return FLTReadMemory(address, out, length);
}

void FLTUnwindUseStackBuffer(FLTUnwindContext *context, uint8_t *buffer, uint64_t size)
{
    if (!context || !buffer || size < 16)
        return;
    context->stack = buffer;
    context->stackCapacity = size;
    startCopyAt(context, context->registers.ss.rsp);
}

bool FLTUnwindInit(FLTUnwindContext *context, const FLTMachineContext *registers)
{
    if (!context)
        return false;
    memset(context, 0, offsetof(FLTUnwindContext, inlineStack));
    if (registers)
        context->registers = *registers;
    context->pcIsExact = true;
    context->walk = __atomic_add_fetch(&s_walks, 1, __ATOMIC_RELAXED);
    context->stack = context->inlineStack;
    context->stackCapacity = sizeof context->inlineStack;
    startCopyAt(context, context->registers.ss.rsp);
    // Only a walker on the noted stack itself (not on an alternate signal
    // stack) knows the stack above it to be mapped.
    const uint64_t here = stackHere();
    const ThreadStack stack = t_threadStack;
    if (here >= stack.start && here < stack.end) {
        context->inPlaceStart = here & ~uint64_t {4095};
        context->inPlaceEnd = stack.end;
    }
    return true;
}

void FLTUnwindNoteCurrentThreadStack()
{
    // The main thread's bounds would come from reading /proc/self/maps, a
    // long file in a program with many libraries. Its frames all lie below
    // the stack top the C library recorded at start, and below that the
    // kernel keeps the stack size limit (as it was at start), and never
    // less than 128 MiB, free of other mappings.
    if (syscall(SYS_gettid) == getpid()) {
        const auto end = reinterpret_cast<uint64_t>(__libc_stack_end);
        rlimit limit {};
        if (getrlimit(RLIMIT_STACK, &limit) != 0)
            return;
        const uint64_t size = limit.rlim_cur < kMainStackReach ? limit.rlim_cur : kMainStackReach;
        if (end > size)
            t_threadStack = ThreadStack {end - size, end};
        return;
    }
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return;
    void *start = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attributes, &start, &size) == 0 && start && size > 0) {
        const auto low = reinterpret_cast<uint64_t>(start);
        t_threadStack = ThreadStack {low, low + size};
    }
    pthread_attr_destroy(&attributes);
}

uint64_t FLTUnwindGetPC(const FLTUnwindContext *context)
{
    return reinterpret_cast<uintptr_t>(context) < 4096 ? 0 : context->registers.ss.rip;
}

uint64_t FLTUnwindGetStackPointer(const FLTUnwindContext *context)
{
    return reinterpret_cast<uintptr_t>(context) < 4096 ? 0 : context->registers.ss.rsp;
}

uint32_t FLTUnwindGetRepeatCount(const FLTUnwindContext *context)
{
    return reinterpret_cast<uintptr_t>(context) < 4096 ? 0 : context->repeatCount;
}

bool FLTUnwindIsAddressInImage(uint64_t address)
{
    FLTBinaryImageSlot slot;
    return FLTBinaryImageSafeFindImageForAddress(address, &slot);
}

bool FLTUnwindFirstExecutableAddress(FLTUnwindContext *context, uint64_t start, uint64_t end,
                                     uint64_t *out)
{
    *out = 0;
    for (uint64_t address = start; address == start || address < end; address += 8) {
        uint64_t word = 0;
        FLTSDKLogTraceDebug("Checking address %p", reinterpret_cast<void *>(address));
        if (address < 4096)
            continue;
        if (!FLTUnwindReadMemory(context, address, &word, sizeof word))
            return false;
        FLTSDKLogTraceDebug("Checking for executable %p", reinterpret_cast<void *>(word));
        if (FLTUnwindIsAddressInImage(word)) {
            *out = word;
            return true;
        }
        if (address + 8 < address)
            break;
    }
    return false;
}

bool FLTUnwindWithFramePointer(FLTUnwindContext *context, bool stackScan)
{
    if (stackScan) {
        FLTSDKLogInfo("Attempting stack scan");
        uint64_t found = 0;
        if (FLTUnwindFirstExecutableAddress(context, context->registers.ss.rsp,
                                            context->registers.ss.rbp, &found)) {
            context->registers.ss.rip = found;
            FLTSDKLogInfo("Stack scan successful");
            return true;
        }
    }
    return FLTCompactUnwindBPFrame(context);
}

bool FLTUnwindNextFrame(FLTUnwindContext *context)
{
    if (reinterpret_cast<uintptr_t>(context) < 4096) {
        FLTSDKLogWarn("Error: invalid inputs");
        return false;
    }
    if (context->frameCount == 0) {
        if (context->registers.ss.rsp < 4096) {
            FLTSDKLogWarn("Cancelling unwind for thread with invalid PC/SP");
            return false;
        }
        // A call through a null function pointer: the PC is useless but the
        // return address still sits at rsp, so frame 0 is kept and frame 1
        // comes from the stack.
        context->repeatCount = 0;
        context->frameCount = 1;
        context->lastPC = context->registers.ss.rip;
        return true;
    }
    if (context->frameCount == 1 && context->registers.ss.rip < 4096
        && context->registers.ss.rsp >= 4096) {
        uint64_t returnAddress = 0;
        if (!FLTUnwindReadMemory(context, context->registers.ss.rsp, &returnAddress,
                                 sizeof returnAddress)) {
            FLTSDKLogWarn("Error: failed to read memory at address %p",
                          reinterpret_cast<void *>(context->registers.ss.rsp));
            return false;
        }
        context->registers.ss.rip = returnAddress;
        context->registers.ss.rsp += 8;
        context->pcIsExact = false;
        return accept(context);
    }
    if (!contextIsValid(context)) {
        FLTSDKLogWarn("Error: thread PC/SP invalid before unwind");
        return false;
    }
    if (context->frameCount >= FLTUnwindMaximumFrames) {
        FLTSDKLogWarn("Exceeded maximum number of frames");
        FLTSDKLogError("Failed to advance to the next frame");
        return false;
    }
    // A return address points after its call, possibly past the end of a
    // function that does not return: look up the call itself.
    const uint64_t pc = context->registers.ss.rip;
    const uint64_t lookup = context->pcIsExact ? pc : pc - 1;
    if (lookup < 4096) {
        FLTSDKLogError("PC is invalid");
        FLTSDKLogError("Failed to advance to the next frame");
        return false;
    }
    context->lastStepWasSignalFrame = false;
    switch (unwindWithTables(context, lookup)) {
    case StepResult::Success:
        context->pcIsExact = context->lastStepWasSignalFrame;
        return accept(context);
    case StepResult::OutermostFrame:
        return false;
    case StepResult::Failure:
    case StepResult::NotApplicable:
        break;
    }
    context->pcIsExact = false;
    if (context->registers.ss.rbp == 0) {
        FLTSDKLogWarn("FP is zero, aborting unwind");
        context->registers.ss.rip = 0;
        return accept(context);
    }
    if (!FLTUnwindWithFramePointer(context, context->frameCount == 1)) {
        FLTSDKLogError("Unable to use frame pointer");
        FLTSDKLogError("Failed to advance to the next frame");
        return false;
    }
    return accept(context);
}
