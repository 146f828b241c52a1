/*
 * Replaces the allocator's entry points with versions that count and then forward to glibc's
 * internal ones. Each counted call raises the calling thread's own counter and, while a shared
 * total is set, that total too.
 */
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
// One per thread, so a plain increment is enough; the shared total needs an atomic add.
thread_local unsigned long t_heapCalls = 0;
unsigned long *g_sharedTotal = nullptr;

void countHeapCall()
{
    ++t_heapCalls;
    if (unsigned long *total = __atomic_load_n(&g_sharedTotal, __ATOMIC_RELAXED))
        __atomic_add_fetch(total, 1, __ATOMIC_RELAXED);
}
} // namespace

void heapCallCounterShareTotal(unsigned long *total)
{
    __atomic_store_n(&g_sharedTotal, total, __ATOMIC_RELEASE);
}

unsigned long heapCallsOfThisThread()
{
    return t_heapCalls;
}

extern "C" void *malloc(size_t size)
{
    countHeapCall();
    return __libc_malloc(size);
}

extern "C" void *calloc(size_t count, size_t size)
{
    countHeapCall();
    return __libc_calloc(count, size);
}

extern "C" void *realloc(void *pointer, size_t size)
{
    countHeapCall();
    return __libc_realloc(pointer, size);
}

extern "C" void free(void *pointer)
{
    // Freeing null does no heap work and is not counted.
    if (pointer)
        countHeapCall();
    __libc_free(pointer);
}

void *operator new(size_t size)
{
    // Goes through the malloc above, which does the counting, so one new counts once.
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
