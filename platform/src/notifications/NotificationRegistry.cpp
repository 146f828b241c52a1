/*
 * Keeps the list of observers behind one mutex and hands out copies or removed entries. Nothing
 * here calls or ends an observer: callers do so with the returned pointers once the lock is
 * released, since ending may wait for a callback that itself needs this registry.
 */
#include "NotificationRegistry.h"

#include <algorithm>

namespace pf::detail {

std::shared_ptr<NotificationObserver>
NotificationRegistry::add(std::string_view name, const void *object, const void *identity,
                          std::shared_ptr<DispatchQueue> queue,
                          NotificationObserver::Callback callback)
{
    auto observer = std::make_shared<NotificationObserver>();
    observer->name = std::string(name);
    observer->object = object;
    observer->identity = identity;
    observer->queue = std::move(queue);
    // Weak, because the registry already owns the observer and a strong pointer would form a
    // cycle.
    observer->registry = weak_from_this();
    observer->callback = std::move(callback);
    std::lock_guard lock(m_mutex);
    m_observers.push_back(observer);
    return observer;
}

void NotificationRegistry::unlink(const NotificationObserver *observer)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_observers, [&](const auto &entry) { return entry.get() == observer; });
}

NotificationRegistry::Observers
NotificationRegistry::take(const void *identity, std::string_view name, const void *object)
{
    Observers taken;
    std::lock_guard lock(m_mutex);
    std::erase_if(m_observers, [&](const auto &entry) {
        // A null identity takes nothing, or every token-held observer would match it. The filter
        // is compared with the registered name: taking "saved" leaves an observer registered with
        // an empty name, though that one hears "saved" posts.
        const bool hit = identity && entry->identity == identity
            && (name.empty() || entry->name == name) && (!object || entry->object == object);
        if (hit)
            taken.push_back(entry);
        return hit;
    });
    return taken;
}

NotificationRegistry::Observers NotificationRegistry::takeAll()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_observers, {});
}

NotificationRegistry::Observers
NotificationRegistry::matching(const Notification &notification) const
{
    // The shared pointers keep observers alive through delivery, even if they are removed
    // meanwhile.
    Observers found;
    std::lock_guard lock(m_mutex);
    for (const auto &observer : m_observers) {
        if (observer->matches(notification))
            found.push_back(observer);
    }
    return found;
}

bool NotificationRegistry::anyMatching(std::string_view name, const void *object) const
{
    std::lock_guard lock(m_mutex);
    for (const auto &observer : m_observers) {
        if (observer->matches(name, object))
            return true;
    }
    return false;
}

} // namespace pf::detail
