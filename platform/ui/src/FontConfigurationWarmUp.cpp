#include "FontConfigurationWarmUp.h"

#include <QFontDatabase>
#include <QStringList>

#include <fontconfig/fontconfig.h>

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pfui {

namespace {

// The longest the thread waits, its configuration read, for the Qt
// application that the family list needs: a program makes it right after
// starting the warm-up, in about a millisecond.
constexpr auto kApplicationWait = std::chrono::seconds(2);

// Whether a warm-up thread reads the configuration, whether it runs at all
// (it then fills Qt's font database), and whether the Qt application that
// needs exists. Never destroyed: the thread may outlive the process's
// static objects.
struct WarmUp
{
    std::mutex mutex;
    std::condition_variable changed;
    bool reading = false;
    bool running = false;
    bool applicationMade = false;
};

WarmUp &warmUp()
{
    static WarmUp *const state = new WarmUp;
    return *state;
}

void finish(bool WarmUp::*step)
{
    WarmUp &state = warmUp();
    {
        std::lock_guard lock(state.mutex);
        state.*step = false;
    }
    state.changed.notify_all();
}

void *warmUpFonts(void *)
{
    pthread_setname_np(pthread_self(), "pf-fontconfig");
    FcInit();
    finish(&WarmUp::reading);
    bool applicationMade = false;
    {
        WarmUp &state = warmUp();
        std::unique_lock lock(state.mutex);
        applicationMade
            = state.changed.wait_for(lock, kApplicationWait, [&] { return state.applicationMade; });
    }
    // A window waiting for the configuration goes on meanwhile; its first
    // look-up waits on Qt's lock for the list being made.
    if (applicationMade)
        QFontDatabase::families();
    finish(&WarmUp::running);
    return nullptr;
}

// Waits, at most `longest`, until `step` is over.
void waitFor(bool WarmUp::*step, std::chrono::milliseconds longest)
{
    WarmUp &state = warmUp();
    std::unique_lock lock(state.mutex);
    state.changed.wait_for(lock, longest, [&] { return !(state.*step); });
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

void noteQtApplicationMade()
{
    WarmUp &state = warmUp();
    {
        std::lock_guard lock(state.mutex);
        state.applicationMade = true;
    }
    state.changed.notify_all();
}

void startFontConfigurationWarmUp()
{
    static std::once_flag started;
    std::call_once(started, [] {
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0)
            return;
        // Detached: what may end the process first waits for it instead.
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        avoidCallersProcessor(attributes);
        pthread_t thread;
        // Without the thread the first text reads the configuration itself.
        WarmUp &state = warmUp();
        std::lock_guard lock(state.mutex);
        state.running = pthread_create(&thread, &attributes, &warmUpFonts, nullptr) == 0;
        state.reading = state.running;
        pthread_attr_destroy(&attributes);
    });
}

void waitForFontConfigurationWarmUp()
{
    // Longer than any read seen; a thread held up beyond it leaves the
    // caller to read the configuration itself, as it would without one.
    waitFor(&WarmUp::reading, std::chrono::milliseconds(100));
}

void waitForFontWarmUpToEnd()
{
    // Bounded too: at worst a program ends while the thread is stuck.
    waitFor(&WarmUp::running, std::chrono::milliseconds(500));
}

} // namespace pfui
