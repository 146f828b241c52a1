/*
 * Maps a regular file for reading and decodes integers from raw bytes. mapReadOnlyFile() hands the
 * caller both the descriptor and the mapping, and unmapFile() gives both back. The read functions
 * take any address and do no bounds check, so the caller must know that enough bytes follow.
 */
#include "FLTMappedFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace flt {

bool mapReadOnlyFile(const char *path, std::uint64_t minimumSize, int *fd, std::int64_t *size,
                     const void **address)
{
    int descriptor;
    do {
        // O_NONBLOCK keeps open() from waiting on a FIFO that has no writer; the S_ISREG test
        // below then refuses it.
        descriptor = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        return false;
    struct stat info = {};
    // The sign is tested before the cast, which would turn a negative size into a huge one. An
    // empty file is refused even when minimumSize is 0, since mmap() fails on a zero length.
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0
        || static_cast<std::uint64_t>(info.st_size) < minimumSize || info.st_size == 0) {
        ::close(descriptor);
        return false;
    }
    void *mapping = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_SHARED,
                           descriptor, 0);
    // A null address is refused too, because unmapFile() takes null to mean that nothing is
    // mapped.
    if (mapping == MAP_FAILED || mapping == nullptr) {
        ::close(descriptor);
        return false;
    }
    *fd = descriptor;
    *size = info.st_size;
    *address = mapping;
    return true;
}

void unmapFile(int fd, std::int64_t size, const void *address)
{
    if (address && size > 0)
        ::munmap(const_cast<void *>(address), static_cast<std::size_t>(size));
    if (fd >= 0)
        ::close(fd);
}

std::uint32_t readWord(const std::uint8_t *at, bool swapped)
{
    std::uint32_t value;
    // memcpy() because `at` may be unaligned, where a direct load through a cast pointer is
    // undefined. With swapped set, 0x11223344 comes back as 0x44332211.
    std::memcpy(&value, at, sizeof value);
    return swapped ? __builtin_bswap32(value) : value;
}

std::uint16_t readHalf(const std::uint8_t *at, bool swapped)
{
    std::uint16_t value;
    std::memcpy(&value, at, sizeof value);
    return swapped ? __builtin_bswap16(value) : value;
}

std::uint64_t readDoubleWord(const std::uint8_t *at, bool swapped)
{
    std::uint64_t value;
    std::memcpy(&value, at, sizeof value);
    return swapped ? __builtin_bswap64(value) : value;
}

} // namespace flt
