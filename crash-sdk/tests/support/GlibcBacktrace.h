#pragma once

#include <dlfcn.h>
#include <gnu/lib-names.h>

// glibc's own backtrace(), looked up in libc itself: libunwind, linked in as
// the other reference, defines a backtrace() of its own that the plain name
// finds first, and a sanitizer's wrapper would add a frame.
using BacktraceFunction = int (*)(void **, int);

inline BacktraceFunction glibcBacktrace()
{
    static const BacktraceFunction function = [] {
        void *libc = dlopen(LIBC_SO, RTLD_NOW | RTLD_NOLOAD);
        return libc ? reinterpret_cast<BacktraceFunction>(dlsym(libc, "backtrace")) : nullptr;
    }();
    return function;
}
