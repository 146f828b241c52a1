#pragma once

#include "pf/PlatformExport.h"

#include <sys/types.h>

namespace pf::threadlabels {

// Which queue each thread is working for, kept in a fixed table that a
// crash reporter can read without locks or heap: queues publish their
// label while a thread runs their work.
//
// The table holds one entry per thread that has published a label (at most
// kCapacity at a time; a thread beyond that publishes nothing); the entry
// is given back when the thread ends. A published label points into the
// queue's own text, which lives as long as the queue: readers that may run
// after the queue is gone copy it with a safe read.

inline constexpr unsigned kCapacity = 1024;

// The calling thread's label from now on; null for none.
PF_EXPORT void setCurrent(const char *label);
// The label published by thread `tid` now, or null. Lock-free, no heap.
PF_EXPORT const char *labelOf(pid_t tid);

// Publishes a label for the calling thread while it lives, then puts the
// previous one back.
class PF_EXPORT Scope
{
public:
    explicit Scope(const char *label);
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

private:
    const char *m_previous;
};

} // namespace pf::threadlabels
