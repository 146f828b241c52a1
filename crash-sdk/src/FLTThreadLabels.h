#pragma once

#include <cstddef>
#include <sys/types.h>

// Copies the label of the queue that thread `tid` is working for into
// `out` (always terminated; empty when none). Crash-safe: the label is read
// with the safe read, so a queue that is gone gives the empty text.
void FLTThreadLabelsRead(pid_t tid, char *out, size_t size);
