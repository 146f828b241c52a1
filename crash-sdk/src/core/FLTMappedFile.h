#pragma once

#include <cstdint>

namespace flt {

// Opens `path` read-only and maps the whole file, shared and read-only.
// Refuses (false, nothing left open) a path that cannot be opened, a file
// that is not a regular one or is shorter than `minimumSize`, and a mapping
// that fails. Outputs are written only on success.
bool mapReadOnlyFile(const char *path, std::uint64_t minimumSize, int *fd, std::int64_t *size,
                     const void **address);
// Unmaps (when address and size are set) and closes (when fd >= 0).
void unmapFile(int fd, std::int64_t size, const void *address);

// 32-bit and 16-bit words read from unaligned bytes, in host order or
// swapped.
std::uint32_t readWord(const std::uint8_t *at, bool swapped);
std::uint16_t readHalf(const std::uint8_t *at, bool swapped);
std::uint64_t readDoubleWord(const std::uint8_t *at, bool swapped);

} // namespace flt
