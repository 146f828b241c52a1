#pragma once

#include "pf/PlatformExport.h"

#include <pf/Value.h>

#include <memory>
#include <mutex>
#include <string>

namespace pf {

class DispatchQueue;
class UserActivity;

// Keeps the program's current user activity and saves it in the standard
// user defaults under "LastUserActivity" (type, title, user info), so the
// next start can continue it.
//
// A save asks the activity's delegate for fresh state first. Saves that
// follow becomeCurrent() and setNeedsSave(true) run on a serial background
// queue of their own; saveCurrentActivityNow() at quit runs on the calling
// (main) thread and never waits for that queue, so a delegate that hops to
// the main thread from the queue cannot deadlock it.
//
// Thread-safe.
class PF_EXPORT UserActivityCenter
{
public:
    static constexpr const char *DefaultsKey = "LastUserActivity";

    static UserActivityCenter &shared();

    std::shared_ptr<UserActivity> currentActivity() const;

    // Called by UserActivity.
    void activityDidBecomeCurrent(const std::shared_ptr<UserActivity> &activity);
    void activityNeedsSave(const std::shared_ptr<UserActivity> &activity);
    void activityDidResign(const UserActivity *activity);

    // Saves the current activity on this thread (quitting).
    void saveCurrentActivityNow();
    // The activity the previous run saved; null when there is none or the
    // stored entry is malformed (logged).
    std::shared_ptr<UserActivity> storedActivity() const;

    // Waits up to the timeout for the saves queued so far; false on timeout.
    bool waitForPendingSaves(double timeoutSeconds);

    // The stored form of an activity, and back (null when malformed).
    static Dictionary dictionaryFromActivity(const UserActivity &activity);
    static std::shared_ptr<UserActivity> activityFromDictionary(const Value &value);

private:
    UserActivityCenter();
    void save(const std::shared_ptr<UserActivity> &activity);

    mutable std::mutex m_mutex;
    std::shared_ptr<UserActivity> m_current;
    std::shared_ptr<DispatchQueue> m_queue;
};

} // namespace pf
