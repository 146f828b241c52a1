#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Small crash-safe helpers shared by the capture paths: raw identifiers,
// the monotonic clock, bounded futex waits and reads of /proc files into
// the caller's buffer. No heap, no locks.

namespace flt {

pid_t rawGetpid();
pid_t rawGettid();
int rawTgkill(pid_t pid, pid_t tid, int signal);
uint64_t monotonicMilliseconds();

// Waits while *word == expected, at most `milliseconds` (0 = forever).
void futexWait(uint32_t *word, uint32_t expected, uint64_t milliseconds);
void futexWakeAll(uint32_t *word);
// Waits until *word != expected or the deadline (monotonic ms) passes;
// true when the word changed.
bool futexWaitUntilChanged(uint32_t *word, uint32_t expected, uint64_t deadline);

// "/proc/self/task/<tid>/<leaf>" into `out` (at least 64 bytes).
void taskPath(char *out, size_t size, pid_t tid, const char *leaf);
// Reads at most size - 1 bytes of a file and terminates them; the length,
// or -1 when the file cannot be read.
ssize_t readSmallFile(const char *path, char *buffer, size_t size);
// The value after "<key>" at the start of a line of `text`, parsed in
// `base` (spaces and tabs skipped); false when the line is missing.
bool findLineValue(const char *text, const char *key, int base, uint64_t *out);

} // namespace flt
