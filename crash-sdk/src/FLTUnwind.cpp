#include "Faultline/FLTUnwind.h"

#include "Faultline/FLTBinaryImage.h"
#include "Faultline/FLTDwarf.h"
#include "Faultline/FLTSDKLog.h"
#include "Faultline/FLTSafeMemory.h"

#include <cstring>

namespace {

enum class StepResult { Success, Failure, OutermostFrame, NotApplicable };

bool contextIsValid(const FLTUnwindContext *context)
{
    return context->registers.ss.rip >= 4096 && context->registers.ss.rsp >= 4096;
}

StepResult unwindWithTables(FLTUnwindContext *context, uint64_t pc)
{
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
    switch (FLTDwarfUnwindComputeRegisters(&record, context, pc)) {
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

// The cached window that holds `address`, read now when none does.
const FLTUnwindStackPage *cachedWindow(FLTUnwindContext *context, uint64_t address)
{
    for (const FLTUnwindStackPage &window : context->pages) {
        if (window.address != 0 && address - window.address < window.size)
            return &window;
    }
    FLTUnwindStackPage &slot = context->pages[context->nextPage];
    const uint64_t wide = address & ~(uint64_t {FLTUnwindCacheWindowSize} - 1);
    const uint64_t page = address & ~(uint64_t {FLTUnwindCachePageSize} - 1);
    if (wide >= 4096 && FLTReadMemory(wide, slot.bytes, FLTUnwindCacheWindowSize)) {
        slot.address = wide;
        slot.size = FLTUnwindCacheWindowSize;
    } else if (FLTReadMemory(page, slot.bytes, FLTUnwindCachePageSize)) {
        slot.address = page;
        slot.size = FLTUnwindCachePageSize;
    } else {
        slot.address = 0;
        return nullptr;
    }
    context->nextPage = (context->nextPage + 1) % FLTUnwindCacheWindows;
    return &slot;
}

} // namespace

bool FLTUnwindReadMemory(const FLTUnwindContext *constContext, uint64_t address, void *out,
                         size_t length)
{
    if (address < 4096 || reinterpret_cast<uintptr_t>(constContext) < 4096)
        return false;
    // Only the cache changes; the walk's state stays as it is.
    auto *context = const_cast<FLTUnwindContext *>(constContext);
    auto *destination = static_cast<uint8_t *>(out);
    while (length > 0) {
        const FLTUnwindStackPage *window = cachedWindow(context, address);
        if (!window)
            return false;
        const uint64_t offset = address - window->address;
        const size_t chunk
            = length < window->size - offset ? length : static_cast<size_t>(window->size - offset);
        memcpy(destination, window->bytes + offset, chunk);
        destination += chunk;
        address += chunk;
        length -= chunk;
    }
    return true;
}

bool FLTUnwindInit(FLTUnwindContext *context, const FLTMachineContext *registers)
{
    if (!context)
        return false;
    memset(context, 0, offsetof(FLTUnwindContext, pages));
    for (FLTUnwindStackPage &page : context->pages)
        page.address = 0;
    if (registers)
        context->registers = *registers;
    context->pcIsExact = true;
    return true;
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
