#pragma once

#include <unistd.h>

namespace pf::detail {

// The process's first thread is the main thread; its thread id equals the
// process id (also in a forked child, where the forking thread is the first).
inline bool isMainThread()
{
    return gettid() == getpid();
}

} // namespace pf::detail
