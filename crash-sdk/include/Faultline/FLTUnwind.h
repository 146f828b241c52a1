#pragma once

#include "Faultline/FLTCompactUnwind.h"
#include "Faultline/FLTDwarf.h"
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
// Crash-safe: no heap, no waiting locks. A walk running on the stack of a
// thread whose bounds were noted (FLTUnwindNoteCurrentThreadStack) reads
// that stack in place from the walker's own stack pointer up to the
// stack's end: that memory stays mapped as long as the thread lives. Any
// other stack (another thread's, or this one's seen from an alternate
// signal stack) is copied once
// into a buffer, from its stack pointer upward as the walk needs it (in
// growing chunks, up to the end of its mapping or the buffer's size; a walk
// that climbs past the buffer moves the copy up to the current frame), and
// frames are read from the copy; anything else (memory below the copy, a
// pointer an expression computes) goes through the safe read. Unwind tables
// are read in place after the loader has confirmed that the image holding
// the PC is mapped. A value below 4096 is never a valid PC, SP or pointer.
//
// Steps are kept in a small process-wide cache (PC -> the row of rules,
// when it needs no table reads to apply): a recursion's frames and a
// second walk through the same code skip the table search. A cached row is
// used only after the loader has confirmed, once per walk, that the same
// image still holds the PC; a walk that finds the cache in use by another
// walks without it.
//
// A PC met twice running (a recursion) has its row kept in the context in
// short form; the recursion's later frames apply it without the cache.
//
// The context belongs to its caller (a local) and to one walk.

enum : uint32_t { FLTUnwindMaximumFrames = 600000 };
// The copy held in the context itself; FLTUnwindUseStackBuffer gives a
// walk a larger one.
enum : size_t { FLTUnwindInlineStackSize = 16384 };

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
    // The copy reached an unreadable page: it cannot grow further.
    bool stackEnded;
    uint64_t walk; // this walk's number, for the step cache
    uint64_t previousLookup; // the PC the last step looked up
    uint64_t repeatedPC; // the PC `repeatedRow` is for; 0 when none
    FLTDwarfShortRow repeatedRow;
    uint8_t *stack; // the copy: `inlineStack` or the caller's buffer
    uint64_t stackCapacity;
    uint64_t stackBase; // the address stack[0] was copied from
    uint64_t stackCopied; // bytes copied so far
    // Read in place, without the safe read: the walker's own stack from
    // its stack pointer to the stack's end (empty when not known).
    uint64_t inPlaceStart;
    uint64_t inPlaceEnd;
    uint8_t inlineStack[FLTUnwindInlineStackSize];
};

// Notes the calling thread's stack bounds for its later walks. Not
// crash-safe (the C library may allocate to find them): called when the
// kit takes a thread on, before any walk that should read in place.
void FLTUnwindNoteCurrentThreadStack();

bool FLTUnwindInit(FLTUnwindContext *context, const FLTMachineContext *registers);
// Copies the stack into `buffer` (kept by the caller for the walk) instead
// of the context's own; call after FLTUnwindInit, before the first step.
void FLTUnwindUseStackBuffer(FLTUnwindContext *context, uint8_t *buffer, uint64_t size);
bool FLTUnwindNextFrame(FLTUnwindContext *context);
uint64_t FLTUnwindGetPC(const FLTUnwindContext *context);
uint64_t FLTUnwindGetStackPointer(const FLTUnwindContext *context);
uint32_t FLTUnwindGetRepeatCount(const FLTUnwindContext *context);
bool FLTUnwindIsAddressInImage(uint64_t address);
bool FLTUnwindWithFramePointer(FLTUnwindContext *context, bool stackScan);
bool FLTUnwindFirstExecutableAddress(FLTUnwindContext *context, uint64_t start, uint64_t end,
                                     uint64_t *out);

// Reads memory of the thread being walked: in place within the walker's
// own stack, from the stack copy where it lies there (growing the copy as
// needed), else through the safe read. The
// context is logically const: only the copy changes.
bool FLTUnwindReadMemory(const FLTUnwindContext *context, uint64_t address, void *out,
                         size_t length);
