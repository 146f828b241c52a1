#pragma once

#include "Faultline/FLTCompactUnwind.h"
#include "Faultline/FLTMachineContext.h"

#include <cstddef>
#include <cstdint>

// The step-by-step stack unwinder for 64-bit x86 threads. Each
// FLTUnwindNextFrame produces one more frame: the first yields the captured
// PC, every later one the caller's registers, found by (in order) the
// image's compact unwind table, its .eh_frame CFI (through .eh_frame_hdr),
// or the frame-pointer chain (on the second frame preceded by a scan of the
// stack for the first word pointing into an image).
//
// Crash-safe: no heap, no locks; stack memory is read through the safe
// read, one 4 KiB page at a time into the context's page cache, and unwind
// tables are read in place after the loader has confirmed the image is
// still mapped. A value below 4096 is never a valid PC, SP or pointer.
//
// The context belongs to its caller (a local) and to one walk.

enum : uint32_t { FLTUnwindMaximumFrames = 600000 };
// Stack memory is copied 8 KiB at a time (4 KiB where the next page is not
// readable): one safe read costs about the same for 8 bytes or 8 KiB.
enum : size_t {
    FLTUnwindCacheWindowSize = 8192,
    FLTUnwindCachePageSize = 4096,
    FLTUnwindCacheWindows = 2
};

struct FLTUnwindStackPage
{
    uint64_t address; // window start; 0 when empty
    uint64_t size;
    uint8_t bytes[FLTUnwindCacheWindowSize];
};

struct FLTUnwindContext
{
    FLTMachineContext registers;
    uint32_t frameCount;
    FLTCompactUnwindContext compactUnwind;
    uint64_t lastPC;
    uint32_t repeatCount;
    // The PC is the instruction itself (frame 0, or a frame interrupted by
    // a signal), not a return address: looked up as is, not less one.
    bool pcIsExact;
    // The last step went through a signal frame's CFI.
    bool lastStepWasSignalFrame;
    uint32_t nextPage;
    FLTUnwindStackPage pages[FLTUnwindCacheWindows];
};

bool FLTUnwindInit(FLTUnwindContext *context, const FLTMachineContext *registers);
bool FLTUnwindNextFrame(FLTUnwindContext *context);
uint64_t FLTUnwindGetPC(const FLTUnwindContext *context);
uint64_t FLTUnwindGetStackPointer(const FLTUnwindContext *context);
uint32_t FLTUnwindGetRepeatCount(const FLTUnwindContext *context);
bool FLTUnwindIsAddressInImage(uint64_t address);
bool FLTUnwindWithFramePointer(FLTUnwindContext *context, bool stackScan);
bool FLTUnwindFirstExecutableAddress(FLTUnwindContext *context, uint64_t start, uint64_t end,
                                     uint64_t *out);

// Reads memory of the thread being walked through the page cache (safe
// read underneath). The context is logically const: only the cache changes.
bool FLTUnwindReadMemory(const FLTUnwindContext *context, uint64_t address, void *out,
                         size_t length);
