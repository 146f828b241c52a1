/*
 * Hands out memory from one anonymous mapping split into a writable and a read-only region, with
 * an inaccessible page before, between and after them. Creation lays out the mapping and puts the
 * allocator's own header at the front of the read-only region; allocation then moves a region's
 * cursor forward atomically, without a lock. Protecting sets a flag and seals the read-only
 * region, after which requests for either region go to malloc.
 */
#include "Faultline/FLTAllocator.h"

#include "Faultline/FLTHost.h"
#include "Faultline/FLTSDKLog.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

static_assert(sizeof(FLTAllocator) <= 64, "the allocator header must fit its 64 bytes");

namespace {

// A multiple of the granule, so the first block after the header is still aligned to 16 bytes.
constexpr size_t kHeaderSize = 64;
constexpr size_t kGranule = 16;

void *heapFallback(size_t size)
{
    // The heap may hand back null for 0 bytes; callers expect memory.
    return malloc(size ? size : 1);
}

} // namespace

// Rounds up to a multiple of 16: 17 gives 32, and 32 stays 32. The top 15 values of size_t would
// wrap, so they give 0; callers tell that from a real zero by the size they passed in.
size_t FLTAllocatorRoundedSize(size_t size)
{
    if (size > SIZE_MAX - (kGranule - 1))
        return 0;
    return (size + kGranule - 1) & ~(kGranule - 1);
}

FLTAllocator *FLTAllocatorCreate(size_t writableSize, size_t readonlySize)
{
    const uint64_t page = FLTHostGetPageSize();
    // One page is added even to an exact multiple: with 4096-byte pages, 4096 writable bytes get
    // 8192. For 100 writable and 5000 read-only bytes the regions take one and two pages, so with
    // three guards the mapping is 24576 bytes.
    const uint64_t writableRegion = writableSize > 0 ? (writableSize / page + 1) * page : 0;
    const uint64_t readonlyRegion = ((readonlySize + kHeaderSize) / page + 1) * page;
    const uint64_t length = 3 * page + writableRegion + readonlyRegion;

    void *mapping
        = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        FLTSDKLogError("Mapping failed %s", strerror(errno));
        return nullptr;
    }
    const uint64_t base = reinterpret_cast<uint64_t>(mapping);
    const uint64_t writableStart = base + page;
    const uint64_t readonlyStart = writableStart + writableRegion + page;
    FLTSDKLogInfo("Mapping: %p %p %p, total: %zu K", mapping,
                  reinterpret_cast<void *>(writableStart), reinterpret_cast<void *>(readonlyStart),
                  static_cast<size_t>(length / 1024));

    const uint64_t guards[]
        = {base, writableStart + writableRegion, readonlyStart + readonlyRegion};
    for (int i = 0; i < 3; ++i) {
        if (mprotect(reinterpret_cast<void *>(guards[i]), page, PROT_NONE) == 0)
            continue;
        const char *reason = strerror(errno);
        if (i == 0)
            FLTSDKLogError("First guard protection failed %s", reason);
        else if (i == 1)
            FLTSDKLogError("Middle guard protection failed %s", reason);
        else
            FLTSDKLogError("Last guard protection failed %s", reason);
        munmap(mapping, length);
        return nullptr;
    }

    // The header lies in the pages that protection later seals, so the flag and both cursors
    // become unwritable along with the data.
    auto *allocator = reinterpret_cast<FLTAllocator *>(readonlyStart);
    memset(allocator, 0, kHeaderSize);
    allocator->base = base;
    allocator->protectedFlag = 0;
    allocator->writable = {writableRegion, writableStart, writableStart};
    // The cursor starts 64 bytes in, so the header counts as used and is never handed out.
    allocator->readonly = {readonlyRegion, readonlyStart, readonlyStart + kHeaderSize};
    FLTSDKLogDebug("Allocator successfully created %p", static_cast<void *>(allocator));
    return allocator;
}

void *FLTAllocatorSafeAllocateFromRegion(FLTAllocatorRegion *region, size_t size)
{
    const size_t rounded = FLTAllocatorRoundedSize(size);
    uint64_t cursor = __atomic_load_n(&region->cursor, __ATOMIC_ACQUIRE);
    for (;;) {
        // Compared as room left, so a huge size cannot wrap past the end.
        const uint64_t used = cursor - region->start;
        if (rounded == 0 && size != 0)
            break;
        if (used > region->size || rounded > region->size - used)
            break;
        // A failed exchange reloads the cursor with the current value, so the room left is checked
        // again before the next try. On success the variable still holds the old cursor, which is
        // where the new block starts.
        if (__atomic_compare_exchange_n(&region->cursor, &cursor, cursor + rounded, false,
                                        __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            return reinterpret_cast<void *>(cursor);
    }
    if (rounded == 0 && size != 0)
        return nullptr; // no memory anywhere has that many bytes
    FLTSDKLogWarn("Unable to allocate sufficient memory, falling back to malloc");
    return heapFallback(size);
}

void *FLTAllocatorSafeAllocate(FLTAllocator *allocator, size_t size, int region)
{
    if (!allocator) {
        FLTSDKLogWarn("Allocator invalid, falling back to malloc");
        return heapFallback(size);
    }
    if (region != FLTAllocationRegionReadonly && region != FLTAllocationRegionWritable)
        return nullptr;
    // This holds for the writable region too, because its cursor sits in the sealed header and
    // could not be moved.
    if (__atomic_load_n(&allocator->protectedFlag, __ATOMIC_ACQUIRE)) {
        FLTSDKLogWarn("Allocator already protected, falling back to malloc");
        return heapFallback(size);
    }
    return FLTAllocatorSafeAllocateFromRegion(
        region == FLTAllocationRegionWritable ? &allocator->writable : &allocator->readonly, size);
}

bool FLTAllocatorProtect(FLTAllocator *allocator)
{
    if (reinterpret_cast<uintptr_t>(allocator) < 4096) {
        FLTSDKLogError("Invalid allocator");
        return false;
    }
    if (__atomic_load_n(&allocator->protectedFlag, __ATOMIC_ACQUIRE)) {
        FLTSDKLogWarn("Write protection already enabled");
        return true;
    }
    // The flag has to be set before mprotect: it lies in the pages being sealed, and a later store
    // would fault.
    __atomic_store_n(&allocator->protectedFlag, 1, __ATOMIC_SEQ_CST);
    return mprotect(reinterpret_cast<void *>(allocator->readonly.start), allocator->readonly.size,
                    PROT_READ)
        == 0;
}

void FLTAllocatorFree(FLTAllocator *)
{
    // Region memory lives until the process ends; crash-time code may still
    // hold pointers into it.
}
