#pragma once

#include <sys/resource.h>

namespace pf::testing {

// CPU time the calling thread has used, in seconds. A machine that holds the
// thread up adds nothing to it, so bounds on work done at once hold there.
inline double threadCPUSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace pf::testing
