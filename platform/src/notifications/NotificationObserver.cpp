#include "NotificationObserver.h"

#include <algorithm>
#include <vector>

namespace pf::detail {

namespace {

// Observers whose callbacks are running on this thread, innermost last. An
// observer ended from inside its own callback must not wait for itself.
thread_local std::vector<const NotificationObserver *> t_running;

} // namespace

bool NotificationObserver::matches(const Notification &notification) const
{
    return matches(notification.name(), notification.object());
}

bool NotificationObserver::matches(std::string_view postedName, const void *postedObject) const
{
    return (name.empty() || name == postedName) && (object == nullptr || object == postedObject);
}

void NotificationObserver::deliver(const Notification &notification)
{
    if (!queue) {
        invoke(notification);
        return;
    }
    queue->async([self = shared_from_this(), notification] { self->invoke(notification); });
}

void NotificationObserver::invoke(const Notification &notification)
{
    {
        std::lock_guard lock(mutex);
        if (ended)
            return;
        ++running;
    }
    // The callback is not touched by end() while `running` counts this call.
    // The count goes down also when the callback throws, so that ending the
    // observation never waits for a call that is over.
    struct CallScope
    {
        explicit CallScope(NotificationObserver &o) : observer(o) { t_running.push_back(&o); }
        ~CallScope()
        {
            t_running.pop_back();
            Callback released;
            std::lock_guard lock(observer.mutex);
            if (--observer.running == 0 && observer.ended)
                released = std::move(observer.callback);
            observer.idle.notify_all();
            // `released` (and what it captured) goes after the lock is let go.
        }
        NotificationObserver &observer;
    } scope(*this);
    callback(notification);
}

void NotificationObserver::end()
{
    Callback released;
    {
        std::unique_lock lock(mutex);
        ended = true;
        const auto own = std::count(t_running.begin(), t_running.end(), this);
        idle.wait(lock, [&] { return running == own; });
        // With callbacks of ours still up the stack, the last of them lets go.
        if (running == 0)
            released = std::move(callback);
    }
}

bool NotificationObserver::isEnded() const
{
    std::lock_guard lock(mutex);
    return ended;
}

} // namespace pf::detail
