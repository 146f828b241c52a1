#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace dig {

// Asks the kernel to back the 2 MiB-aligned middle of a fresh, untouched
// block with huge pages. A big answer's text copy and its records are all
// written right after they are allocated: one page fault per 2 MiB instead
// of one per 4 KiB. Blocks without a whole huge page inside are left as
// they are; where the kernel declines, nothing changes either.
inline void adviseHugePages(void *block, std::size_t size)
{
    constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t start = (address + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (address + size) & ~(kHugePage - 1);
    if (end > start)
        ::madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
}

} // namespace dig
