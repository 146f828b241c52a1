#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace pf::memory {

// A huge page: what the kernel can back a block with in one fault.
inline constexpr std::size_t kHugePageSize = std::size_t(2) << 20;

// Asks the kernel to back the 2 MiB-aligned middle of a fresh, untouched
// block with huge pages: a block written right after it is allocated
// then faults once per 2 MiB instead of once per 4 KiB. Blocks without a
// whole huge page inside are left as they are; where the kernel declines,
// nothing changes either.
inline void adviseHugePages(void *block, std::size_t size)
{
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t start = (address + kHugePageSize - 1) & ~(kHugePageSize - 1);
    const std::uintptr_t end = (address + size) & ~(kHugePageSize - 1);
    if (end > start)
        ::madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
}

// Makes the whole pages inside a fresh block real memory in one trip into
// the kernel, instead of one fault per page as they are first written.
// Best effort: older kernels refuse, and the writes fault as usual.
inline void prefaultForWriting(void *block, std::size_t size)
{
    static const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (address + page - 1) & ~(page - 1);
    const std::uintptr_t end = (address + size) & ~(page - 1);
    if (end > first)
        ::madvise(reinterpret_cast<void *>(first), end - first, MADV_POPULATE_WRITE);
}

} // namespace pf::memory
