/*
 * Routes posted notifications to the observers held in a shared registry. Adding stores an
 * observer there, posting copies out the matching ones and calls them, and removing takes them out
 * before ending them. Callbacks and waits run outside the registry's lock, so a callback can call
 * back into the centre.
 */
#include "pf/NotificationCenter.h"

#include "NotificationRegistry.h"

namespace pf {

NotificationCenter &NotificationCenter::defaultCenter()
{
    // Never destroyed: observers may be removed, and notifications posted,
    // from destructors of other statics.
    static NotificationCenter *const s_center = new NotificationCenter;
    return *s_center;
}

NotificationCenter::NotificationCenter()
    : m_registry(std::make_shared<detail::NotificationRegistry>())
{ }

NotificationCenter::~NotificationCenter()
{
    // The registry is emptied first; each `end()` then waits for calls still running on other
    // threads.
    for (const auto &observer : m_registry->takeAll())
        observer->end();
}

NotificationToken NotificationCenter::addObserver(std::string_view name, const void *object,
                                                  std::shared_ptr<DispatchQueue> queue,
                                                  Callback callback)
{
    // A null identity keeps this observer out of reach of `removeObserver()`; it ends through the
    // token.
    return NotificationToken(
        m_registry->add(name, object, nullptr, std::move(queue), std::move(callback)));
}

void NotificationCenter::observe(const void *observer, std::string_view name, const void *object,
                                 Callback callback, std::shared_ptr<DispatchQueue> queue)
{
    m_registry->add(name, object, observer, std::move(queue), std::move(callback));
}

void NotificationCenter::removeObserver(const void *observer)
{
    // The empty name and null object act as wildcards, so all observations of this identity go.
    removeObserver(observer, {}, nullptr);
}

void NotificationCenter::removeObserver(const void *observer, std::string_view name,
                                        const void *object)
{
    for (const auto &taken : m_registry->take(observer, name, object))
        taken->end();
}

void NotificationCenter::post(const Notification &notification)
{
    // Delivered from a snapshot, so that callbacks may add and remove
    // observers; each observer checks for itself that it is still wanted.
    for (const auto &observer : m_registry->matching(notification))
        observer->deliver(notification);
}

bool NotificationCenter::hasObservers(std::string_view name, const void *object) const
{
    return m_registry->anyMatching(name, object);
}

void NotificationCenter::post(std::string name, const void *object, Dictionary userInfo)
{
    // With a queue, the observer copies the notification, so this temporary may die on return.
    post(Notification(std::move(name), object, std::move(userInfo)));
}

} // namespace pf
