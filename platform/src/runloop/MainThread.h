#pragma once

#include <atomic>
#include <unistd.h>

namespace pf::detail {

// Counts the forks this process came out of; a thread's answer below is
// worked out again after each.
std::atomic<unsigned> &forkGeneration();

// The process's first thread is the main thread; its thread id equals the
// process id (also in a forked child, where the forking thread is the first).
// Asked on every hand-off, so each thread keeps its answer rather than making
// two system calls each time.
inline bool isMainThread()
{
    struct Answer
    {
        unsigned generation = ~0u;
        bool main = false;
    };
    thread_local Answer answer;
    const unsigned generation = forkGeneration().load(std::memory_order_relaxed);
    if (answer.generation != generation) {
        answer.main = gettid() == getpid();
        answer.generation = generation;
    }
    return answer.main;
}

} // namespace pf::detail
