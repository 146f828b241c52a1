#pragma once

#include <cstdint>

struct FLTAllocator;

namespace pf {
class DispatchQueue;
}

// The process-wide crash context: everything crash-time code needs,
// prepared ahead of time so that nothing has to be allocated at a crash.
//
// FLTContext lives in the allocator's read-only region and is
// write-protected once set up; FLTWritableContext holds the state that
// still changes afterwards (log descriptor, image table). Crash-time code
// reaches both through `fltContext` without a lock: it checks the
// initialised flag (acquire) first and does nothing while it is clear.

enum : uint32_t { FLTBinaryImageSlotCount = 512 };

// One tracked image. `base` is claimed by compare-and-swap (0 = free); the
// other words are stored after the claim, so a reader may see size 0 for a
// moment (and then matches nothing).
struct FLTBinaryImageSlot
{
    uint64_t base;
    uint64_t size; // end of the last executable segment - base
    uint64_t ehFrameHeader; // address of .eh_frame_hdr, 0 when none
    uint64_t compactUnwind; // address of compact unwind tables, 0 when none
    uint64_t crashInfo; // crash-information section, 0 when none
};

struct FLTWritableContext
{
    int sdkLogFd; // -1 until the first line
    int minimumLogLevel; // FLTSDKLogLevel
    uint8_t crashed;
    int binaryImagesFd; // -1 while closed
    FLTBinaryImageSlot images[FLTBinaryImageSlotCount];
};

struct FLTHostState
{
    const char *documentsPath; // "" when unknown
    uint64_t pageSize;
};

struct FLTContext
{
    uint8_t initialized; // set last, with a full barrier
    uint8_t debuggerAttached;
    const char *sdkLogPath;
    const char *binaryImagesPath;
    FLTHostState host;
    FLTWritableContext *writable;
    FLTAllocator *allocator;
    pf::DispatchQueue *binaryImagesQueue; // owned by the context, never freed
};

extern FLTContext *fltContext;

// The context, when it exists and is initialised; null otherwise.
inline FLTContext *FLTContextGetIfInitialized()
{
    FLTContext *context = __atomic_load_n(&fltContext, __ATOMIC_ACQUIRE);
    if (!context || !__atomic_load_n(&context->initialized, __ATOMIC_ACQUIRE))
        return nullptr;
    return context;
}

bool FLTContextIsInitialized();

// Builds the foundation of the context for a report directory: the
// allocator, the context with its paths, the writable block and the
// binary-images queue; removes a stale sdk.log; sets the host state.
// Leaves the initialised flag clear: the caller sets it with
// FLTContextMarkInitialized once its own set-up is done. Returns null for
// an invalid path.
FLTContext *FLTContextCreateFoundation(const char *reportPath);
void FLTContextMarkInitialized(FLTContext *context);

// Joins a directory and a file name into the read-only region.
const char *FLTContextCopyPath(FLTAllocator *allocator, const char *directory,
                               const char *fileName);
