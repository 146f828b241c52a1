#include "HeapCallCounter.h"

#include <cstddef>
#include <new>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace {
thread_local unsigned long t_heapCalls = 0;
} // namespace

unsigned long heapCallsOfThisThread()
{
    return t_heapCalls;
}

extern "C" void *malloc(size_t size)
{
    ++t_heapCalls;
    return __libc_malloc(size);
}

extern "C" void *calloc(size_t count, size_t size)
{
    ++t_heapCalls;
    return __libc_calloc(count, size);
}

extern "C" void *realloc(void *pointer, size_t size)
{
    ++t_heapCalls;
    return __libc_realloc(pointer, size);
}

extern "C" void free(void *pointer)
{
    if (pointer)
        ++t_heapCalls;
    __libc_free(pointer);
}

void *operator new(size_t size)
{
    void *memory = malloc(size);
    if (!memory)
        throw std::bad_alloc();
    return memory;
}

void operator delete(void *pointer) noexcept
{
    free(pointer);
}

void operator delete(void *pointer, size_t) noexcept
{
    free(pointer);
}
