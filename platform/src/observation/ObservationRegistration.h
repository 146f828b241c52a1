#pragma once

#include "pf/ObservedChange.h"
#include "pf/ObservingOptions.h"

#include <atomic>
#include <mutex>
#include <string>

namespace pf {

// One observer of one key. The callback runs while `callMutex` is held, so
// ending the registration (which takes the mutex) waits for a call under
// way on another thread; the mutex is recursive so that a callback may end
// its own registration.
struct ObservationRegistration
{
    std::string keyPath;
    ObservingOptions options = ObservingOptionNone;
    void *context = nullptr;
    // The observer identity, or null for registrations held by a token.
    const void *observer = nullptr;
    // Heard after the ordinary observers of the key.
    bool trailing = false;
    ObservationCallback callback;
    std::recursive_mutex callMutex;
    std::atomic<bool> alive {true};

    void deliver(const ObservedChange &change)
    {
        std::lock_guard lock(callMutex);
        if (alive.load())
            callback(change);
    }

    void deactivate()
    {
        std::lock_guard lock(callMutex);
        alive.store(false);
    }
};

} // namespace pf
