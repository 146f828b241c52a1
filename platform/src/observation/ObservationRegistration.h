#pragma once

#include "pf/ObservedChange.h"
#include "pf/ObservingOptions.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace pf {

// One observer of one key. Calls on different threads run side by side, as
// the announcements that cause them do; ending the registration waits for
// the calls under way on other threads, but not for those of its own thread
// further up the stack (a callback may end its own registration).
struct ObservationRegistration
{
    std::string keyPath;
    ObservingOptions options = ObservingOptionNone;
    void *context = nullptr;
    // The observer identity, or null for registrations held by a token.
    const void *observer = nullptr;
    // Heard after the ordinary observers of the key.
    bool trailing = false;
    // The keys of a registration for several keys at once (kept apart from
    // the per-key lists), shared by every registration for the same keys.
    const std::vector<std::string> *keySet = nullptr;
    ObservationCallback callback;
    std::atomic<bool> alive {true};

    bool listensTo(const std::string &key) const
    {
        return keySet ? std::find(keySet->begin(), keySet->end(), key) != keySet->end()
                      : keyPath == key;
    }

    void deliver(const ObservedChange &change)
    {
        {
            std::lock_guard lock(m_mutex);
            if (!alive.load())
                return;
            ++m_running;
        }
        // Undone also when the callback throws, so that ending the
        // registration never waits for a call that is over.
        struct CallScope
        {
            explicit CallScope(ObservationRegistration &r) : registration(r)
            {
                runningHere().push_back(&registration);
            }
            ~CallScope()
            {
                runningHere().pop_back();
                std::lock_guard lock(registration.m_mutex);
                --registration.m_running;
                registration.m_idle.notify_all();
            }
            ObservationRegistration &registration;
        } scope(*this);
        callback(change);
    }

    void deactivate()
    {
        std::unique_lock lock(m_mutex);
        alive.store(false);
        const auto &here = runningHere();
        const auto own = std::count(here.begin(), here.end(), this);
        m_idle.wait(lock, [&] { return m_running == own; });
    }

private:
    // The registrations whose callbacks run on this thread, innermost last.
    static std::vector<const ObservationRegistration *> &runningHere()
    {
        thread_local std::vector<const ObservationRegistration *> running;
        return running;
    }

    std::mutex m_mutex;
    std::condition_variable m_idle;
    long m_running = 0;
};

} // namespace pf
