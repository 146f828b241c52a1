#include "FontConfigurationWarmUp.h"

#include <fontconfig/fontconfig.h>

#include <pthread.h>
#include <sched.h>

#include <condition_variable>
#include <mutex>

namespace pfui {

namespace {

// Whether a warm-up thread runs, and when it is done. Never destroyed: the
// thread may outlive the process's static objects.
struct WarmUp
{
    std::mutex mutex;
    std::condition_variable done;
    bool running = false;
};

WarmUp &warmUp()
{
    static WarmUp *const state = new WarmUp;
    return *state;
}

void *readConfiguration(void *)
{
    pthread_setname_np(pthread_self(), "pf-fontconfig");
    FcInit();
    WarmUp &state = warmUp();
    {
        std::lock_guard lock(state.mutex);
        state.running = false;
    }
    state.done.notify_all();
    return nullptr;
}

// Keeps a new thread off the processor the calling thread runs on, where
// there is another: the scheduler tends to start a new thread there, and
// the caller then waited, runnable, for the whole read.
void avoidCallersProcessor(pthread_attr_t &attributes)
{
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return;
    const int current = sched_getcpu();
    if (current < 0 || current >= CPU_SETSIZE || !CPU_ISSET(current, &allowed)
        || CPU_COUNT(&allowed) < 2)
        return;
    CPU_CLR(current, &allowed);
    pthread_attr_setaffinity_np(&attributes, sizeof allowed, &allowed);
}

} // namespace

void startFontConfigurationWarmUp()
{
    static std::once_flag started;
    std::call_once(started, [] {
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0)
            return;
        // The process may end before the thread does, which costs nothing:
        // fontconfig holds no state that has to be written back.
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        avoidCallersProcessor(attributes);
        pthread_t thread;
        // Without the thread the first text reads the configuration itself.
        WarmUp &state = warmUp();
        std::lock_guard lock(state.mutex);
        state.running = pthread_create(&thread, &attributes, &readConfiguration, nullptr) == 0;
        pthread_attr_destroy(&attributes);
    });
}

void waitForFontConfigurationWarmUp()
{
    // Longer than any read seen; a thread held up beyond it leaves the
    // caller to read the configuration itself, as it would without one.
    constexpr auto kLongestWait = std::chrono::milliseconds(100);
    WarmUp &state = warmUp();
    std::unique_lock lock(state.mutex);
    state.done.wait_for(lock, kLongestWait, [&] { return !state.running; });
}

} // namespace pfui
