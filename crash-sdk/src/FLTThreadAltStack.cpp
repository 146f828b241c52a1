#include "FLTThreadAltStack.h"

#include "Faultline/FLTUnwind.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>

namespace {

using CreateFunction = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

bool g_enabled = false;

struct Start
{
    void *(*routine)(void *);
    void *argument;
};

CreateFunction realCreate()
{
    static const auto function
        = reinterpret_cast<CreateFunction>(dlsym(RTLD_NEXT, "pthread_create"));
    return function;
}

void releaseStack(void *stack)
{
    stack_t disable {};
    disable.ss_flags = SS_DISABLE;
    sigaltstack(&disable, nullptr);
    munmap(stack, FLTThreadAltStackSize);
}

void *startWithAltStack(void *argument)
{
    const Start start = *static_cast<Start *>(argument);
    free(argument);
    FLTUnwindNoteCurrentThreadStack();
    void *stack = mmap(nullptr, FLTThreadAltStackSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED)
        return start.routine(start.argument);
    stack_t altStack {};
    altStack.ss_sp = stack;
    altStack.ss_size = FLTThreadAltStackSize;
    sigaltstack(&altStack, nullptr);
    void *result = nullptr;
    // Also on pthread_exit and cancellation.
    pthread_cleanup_push(releaseStack, stack);
    result = start.routine(start.argument);
    pthread_cleanup_pop(1);
    return result;
}

} // namespace

void FLTThreadAltStackEnable()
{
    realCreate();
    __atomic_store_n(&g_enabled, true, __ATOMIC_RELEASE);
}

bool FLTThreadAltStackIsEnabled()
{
    return __atomic_load_n(&g_enabled, __ATOMIC_ACQUIRE);
}

extern "C" __attribute__((visibility("default"))) int
pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*routine)(void *),
               void *argument)
{
    const CreateFunction create = realCreate();
    if (!create)
        return EAGAIN;
    if (!FLTThreadAltStackIsEnabled())
        return create(thread, attributes, routine, argument);
    auto *start = static_cast<Start *>(malloc(sizeof(Start)));
    if (!start)
        return create(thread, attributes, routine, argument);
    start->routine = routine;
    start->argument = argument;
    const int result = create(thread, attributes, startWithAltStack, start);
    if (result != 0)
        free(start);
    return result;
}
