/*
 * Wraps raw Linux system calls for process identity, signalling, time and futex waits, and reads
 * and parses small /proc text files. Buffers belong to the caller or sit on the stack, so nothing
 * here is allocated. A caller builds a path, reads the file into its buffer as one terminated
 * string, then looks up lines in that string by key. The wait with a deadline is built from the
 * single futex wait and the monotonic clock.
 */
#include "FLTCrashSafeIO.h"

#include "Faultline/FLTFile.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace flt {

pid_t rawGetpid()
{
    return static_cast<pid_t>(syscall(SYS_getpid));
}

pid_t rawGettid()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

int rawTgkill(pid_t pid, pid_t tid, int signal)
{
    return static_cast<int>(syscall(SYS_tgkill, pid, tid, signal));
}

uint64_t monotonicMilliseconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u
        + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

void futexWait(uint32_t *word, uint32_t expected, uint64_t milliseconds)
{
    timespec timeout {};
    timeout.tv_sec = static_cast<time_t>(milliseconds / 1000u);
    timeout.tv_nsec = static_cast<long>((milliseconds % 1000u) * 1000000u);
    syscall(SYS_futex, word, FUTEX_WAIT, expected, milliseconds ? &timeout : nullptr, nullptr, 0);
}

void futexWakeAll(uint32_t *word)
{
    syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

bool futexWaitUntilChanged(uint32_t *word, uint32_t expected, uint64_t deadline)
{
    for (;;) {
        if (__atomic_load_n(word, __ATOMIC_ACQUIRE) != expected)
            return true;
        // Past the check below, deadline - now is at least 1, so it cannot turn into the 0 that
        // futexWait takes as forever. A wait that ends early, by a signal or a wake without a
        // change, just loops to test the word again.
        const uint64_t now = monotonicMilliseconds();
        if (now >= deadline)
            return false;
        futexWait(word, expected, deadline - now);
    }
}

void taskPath(char *out, size_t size, pid_t tid, const char *leaf)
{
    static constexpr char kPrefix[] = "/proc/self/task/";
    char digits[24];
    const size_t count = FLTFormatUInt64(digits, static_cast<uint64_t>(tid), false);
    const size_t leafLength = strlen(leaf);
    // sizeof kPrefix counts its terminator, so the test asks for one byte more than is written:
    // tid 1234 with leaf "stat" needs 27 and fills 26. A short buffer gets an empty string, not a
    // cut path.
    if (size < sizeof kPrefix + count + 1 + leafLength + 1) {
        if (size)
            out[0] = '\0';
        return;
    }
    size_t at = 0;
    memcpy(out, kPrefix, sizeof kPrefix - 1);
    at += sizeof kPrefix - 1;
    memcpy(out + at, digits, count);
    at += count;
    out[at++] = '/';
    memcpy(out + at, leaf, leafLength + 1);
}

ssize_t readSmallFile(const char *path, char *buffer, size_t size)
{
    if (size == 0)
        return -1;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t length = 0;
    while (length + 1 < size) {
        // One read may return less than was asked for, so the loop goes on to end of file, an
        // error or a full buffer. An error after the open keeps the bytes read so far.
        const ssize_t got = read(fd, buffer + length, size - 1 - length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        length += static_cast<size_t>(got);
    }
    close(fd);
    buffer[length] = '\0';
    return static_cast<ssize_t>(length);
}

bool findLineValue(const char *text, const char *key, int base, uint64_t *out)
{
    const size_t keyLength = strlen(key);
    for (const char *line = text; line && *line;) {
        if (strncmp(line, key, keyLength) == 0) {
            const char *at = line + keyLength;
            while (*at == ' ' || *at == '\t')
                ++at;
            uint64_t value = 0;
            bool any = false;
            for (;; ++at) {
                int digit;
                if (*at >= '0' && *at <= '9')
                    digit = *at - '0';
                else if (base == 16 && *at >= 'a' && *at <= 'f')
                    digit = *at - 'a' + 10;
                else if (base == 16 && *at >= 'A' && *at <= 'F')
                    digit = *at - 'A' + 10;
                else
                    break;
                value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
                any = true;
            }
            *out = value;
            // A key with no digit after it stores 0 and reports false; later lines with the same
            // key are not tried.
            return any;
        }
        line = strchr(line, '\n');
        if (line)
            ++line;
    }
    return false;
}

} // namespace flt
