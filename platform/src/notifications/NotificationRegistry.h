#pragma once

#include "NotificationObserver.h"

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace pf::detail {

// The observers of one notification centre, in the order they were added.
class NotificationRegistry : public std::enable_shared_from_this<NotificationRegistry>
{
public:
    using Observers = std::vector<std::shared_ptr<NotificationObserver>>;

    std::shared_ptr<NotificationObserver> add(std::string_view name, const void *object,
                                              const void *identity,
                                              std::shared_ptr<DispatchQueue> queue,
                                              NotificationObserver::Callback callback);
    void unlink(const NotificationObserver *observer);
    // Takes out the observers of `identity` that have this name and object
    // (an empty name or a null object matching any).
    Observers take(const void *identity, std::string_view name, const void *object);
    Observers takeAll();
    Observers matching(const Notification &notification) const;
    bool anyMatching(std::string_view name, const void *object) const;

private:
    mutable std::mutex m_mutex;
    Observers m_observers;
};

} // namespace pf::detail
