#pragma once

#include <cstddef>
#include <cstdint>

// A guarded mapping with a writable region and a region that can be made
// read-only, for the crash context:
//
//   guard | writable region | guard | read-only region | guard
//
// Allocation is a lock-free bump of the region's cursor (any thread, also
// in a signal handler); every allocation, the 64-byte header included, is
// rounded up to 16 bytes so that atomics in it are aligned. A request that
// does not fit, or any request once the allocator is protected, comes from
// the general heap with a WARN line. Nothing is ever given back.

struct FLTAllocatorRegion
{
    uint64_t size;
    uint64_t start;
    uint64_t cursor;
};

struct FLTAllocator
{
    uint64_t base;
    uint8_t protectedFlag;
    FLTAllocatorRegion writable;
    FLTAllocatorRegion readonly;
};

enum FLTAllocationRegion : int {
    FLTAllocationRegionReadonly = 0,
    FLTAllocationRegionWritable = 1,
};

FLTAllocator *FLTAllocatorCreate(size_t writableSize, size_t readonlySize);
void *FLTAllocatorSafeAllocate(FLTAllocator *allocator, size_t size, int region);
void *FLTAllocatorSafeAllocateFromRegion(FLTAllocatorRegion *region, size_t size);
bool FLTAllocatorProtect(FLTAllocator *allocator);
void FLTAllocatorFree(FLTAllocator *allocator);

// Rounds up to the allocation granule (16 bytes); 0 when it would wrap.
size_t FLTAllocatorRoundedSize(size_t size);
