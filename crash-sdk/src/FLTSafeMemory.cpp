/*
 * Reads addresses of the own process that may not be mapped, by letting the kernel touch them, so
 * that a bad address yields an error instead of a fault. The direct way is process_vm_readv; where
 * a probe shows that it does not work, bytes are written into a pipe and read back. The probe runs
 * at the first read unless FLTReadMemoryInit was called before, and its result is shared by all
 * threads. Public reads restore errno, so they can run inside code that was interrupted by a
 * signal.
 */
#include "Faultline/FLTSafeMemory.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Larger reads are split so that one pipe round trip stays within the
// pipe's capacity.
constexpr size_t kPipeChunk = 4096;

int s_probedMode = 0; // 0 unknown, 1 process_vm_readv, 2 pipe
// Zero leaves the choice to the probe; any other value overrides it, with the same numbering.
int s_forcedMode = 0;
int s_pipe[2] = {-1, -1};
int s_pipeBusy = 0;

bool readWithKernel(uint64_t source, void *destination, size_t length)
{
    const pid_t self = static_cast<pid_t>(syscall(SYS_getpid));
    iovec local {destination, length};
    iovec remote {reinterpret_cast<void *>(source), length};
    const long copied = syscall(SYS_process_vm_readv, self, &local, 1UL, &remote, 1UL, 0UL);
    // A partial copy counts as failure, although the start of the destination may already have
    // been overwritten.
    return copied >= 0 && static_cast<size_t>(copied) == length;
}

// Bytes left in the pipe would be returned by the next read as if they were its own. The read end
// is non-blocking, so an empty pipe ends the loop and cannot hang it.
void drainPipe(size_t count)
{
    char sink[256];
    while (count > 0) {
        const ssize_t got = read(s_pipe[0], sink, count < sizeof sink ? count : sizeof sink);
        if (got <= 0)
            return;
        count -= static_cast<size_t>(got);
    }
}

bool readChunkThroughPipe(uint64_t source, char *destination, size_t length)
{
    ssize_t written;
    do {
        // The kernel reads the source here: an unreadable address makes write() fail with EFAULT,
        // and one that becomes unreadable part way gives a short count.
        written = write(s_pipe[1], reinterpret_cast<const void *>(source), length);
    } while (written < 0 && errno == EINTR);
    if (written < 0)
        return false;
    if (static_cast<size_t>(written) != length) {
        drainPipe(static_cast<size_t>(written));
        return false;
    }
    size_t got = 0;
    while (got < length) {
        const ssize_t count = read(s_pipe[0], destination + got, length - got);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            drainPipe(length - got);
            return false;
        }
        got += static_cast<size_t>(count);
    }
    return true;
}

bool readWithPipe(uint64_t source, void *destination, size_t length)
{
    if (s_pipe[0] < 0)
        return false;
    // Gives up instead of waiting, because a signal handler may have interrupted the very thread
    // that holds the flag, and waiting would then never end. A false result therefore does not
    // prove that the memory is unreadable.
    if (__atomic_exchange_n(&s_pipeBusy, 1, __ATOMIC_ACQUIRE) != 0)
        return false;
    const int savedErrno = errno;
    bool ok = true;
    auto *out = static_cast<char *>(destination);
    // A read of 10000 bytes goes through as 4096, 4096 and 1808.
    for (size_t done = 0; ok && done < length; done += kPipeChunk) {
        const size_t chunk = length - done < kPipeChunk ? length - done : kPipeChunk;
        ok = readChunkThroughPipe(source + done, out + done, chunk);
    }
    errno = savedErrno;
    __atomic_store_n(&s_pipeBusy, 0, __ATOMIC_RELEASE);
    return ok;
}

void preparePipe()
{
    if (__atomic_load_n(&s_pipe[0], __ATOMIC_ACQUIRE) >= 0)
        return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    // The write end is stored before the read end is published, since a non-negative read end is
    // what marks the pipe as ready.
    s_pipe[1] = fds[1];
    __atomic_store_n(&s_pipe[0], fds[0], __ATOMIC_RELEASE);
}

int activeMode()
{
    const int forced = __atomic_load_n(&s_forcedMode, __ATOMIC_RELAXED);
    if (forced != 0)
        return forced;
    int probed = __atomic_load_n(&s_probedMode, __ATOMIC_ACQUIRE);
    if (probed == 0) {
        FLTReadMemoryInit();
        probed = __atomic_load_n(&s_probedMode, __ATOMIC_ACQUIRE);
    }
    return probed;
}

} // namespace

void FLTReadMemoryInit()
{
    const int savedErrno = errno;
    uint64_t probe = 0x5a5a5a5a5a5a5a5a;
    uint64_t copy = 0;
    const pid_t self = static_cast<pid_t>(syscall(SYS_getpid));
    iovec local {&copy, sizeof copy};
    iovec remote {&probe, sizeof probe};
    const long copied = syscall(SYS_process_vm_readv, self, &local, 1UL, &remote, 1UL, 0UL);
    // Copies a known value and compares it, because the system call can be refused, for instance
    // by a seccomp filter.
    const bool works = copied == static_cast<long>(sizeof copy) && copy == probe;
    // The pipe is made either way, so that tests can force the fallback.
    preparePipe();
    // Published last, so a thread that sees a mode other than 0 also finds the pipe prepared.
    __atomic_store_n(&s_probedMode, works ? 1 : 2, __ATOMIC_RELEASE);
    errno = savedErrno;
}

void FLTReadMemorySetMode(FLTReadMemoryMode mode)
{
    FLTReadMemoryInit();
    const int value = mode == FLTReadMemoryMode::ProcessVmReadv ? 1
        : mode == FLTReadMemoryMode::Pipe                       ? 2
                                                                : 0;
    __atomic_store_n(&s_forcedMode, value, __ATOMIC_RELAXED);
}

FLTReadMemoryMode FLTReadMemoryActiveMode()
{
    return activeMode() == 1 ? FLTReadMemoryMode::ProcessVmReadv : FLTReadMemoryMode::Pipe;
}

// All or nothing: true means that every byte was copied. Addresses below 4096 are refused, which
// catches null and small offsets from it, and a length of zero succeeds without touching memory.
bool FLTReadMemory(uint64_t source, void *destination, size_t length)
{
    if (source < 4096 || !destination)
        return false;
    if (length == 0)
        return true;
    // Rejects a range that wraps round the address space: 0xfffffffffffffff0 plus 32 gives 0x10,
    // which is below the source.
    if (source + length < source)
        return false;
    const int savedErrno = errno;
    const bool ok = activeMode() == 1 ? readWithKernel(source, destination, length)
                                      : readWithPipe(source, destination, length);
    errno = savedErrno;
    return ok;
}

size_t FLTReadMemoryUpTo(uint64_t source, void *destination, size_t length)
{
    if (source < 4096 || !destination || length == 0)
        return 0;
    if (source + length < source)
        length = static_cast<size_t>(0 - source);
    const int savedErrno = errno;
    size_t copied = 0;
    if (activeMode() == 1) {
        // The kernel copies page by page and reports what it copied before
        // an unreadable page.
        const pid_t self = static_cast<pid_t>(syscall(SYS_getpid));
        iovec local {destination, length};
        iovec remote {reinterpret_cast<void *>(source), length};
        const long got = syscall(SYS_process_vm_readv, self, &local, 1UL, &remote, 1UL, 0UL);
        copied = got > 0 ? static_cast<size_t>(got) : 0;
    } else {
        auto *out = static_cast<char *>(destination);
        while (copied < length) {
            const uint64_t at = source + copied;
            // Each chunk ends at a page boundary, so an unreadable page does not cost the bytes
            // before it. From 0x1ff0 a length of 5000 is read as 16, 4096 and 888.
            size_t chunk = 4096 - (at & 4095);
            if (chunk > length - copied)
                chunk = length - copied;
            if (!readWithPipe(at, out + copied, chunk))
                break;
            copied += chunk;
        }
    }
    errno = savedErrno;
    return copied;
}

// Checks a string in place: the result is the original address, not a copy, so the memory must
// stay mapped while it is used. It also succeeds when maximum bytes are readable but hold no
// terminator, so the caller has to keep to that limit itself.
bool FLTReadString(uint64_t address, const char **out, size_t maximum)
{
    if (address < 4096 || !out)
        return false;
    char chunk[64];
    size_t checked = 0;
    while (checked < maximum) {
        // Never read across a page boundary in one go: the bytes after the
        // terminator may lie on an unmapped page.
        const uint64_t at = address + checked;
        // From 0x1fe0 the first piece is 32 bytes and ends at the page; the next can be a full 64.
        size_t count = 4096 - (at & 4095);
        if (count > sizeof chunk)
            count = sizeof chunk;
        if (count > maximum - checked)
            count = maximum - checked;
        if (!FLTReadMemory(at, chunk, count))
            return false;
        if (memchr(chunk, '\0', count))
            break;
        checked += count;
    }
    *out = reinterpret_cast<const char *>(address);
    return true;
}
