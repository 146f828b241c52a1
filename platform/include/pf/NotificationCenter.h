#pragma once

#include "pf/PlatformExport.h"

#include "pf/DispatchQueue.h"
#include "pf/Notification.h"
#include "pf/NotificationToken.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace pf {

namespace detail {
class NotificationRegistry;
}

// A synchronous notification centre. post() calls every matching observer
// before it returns, on the posting thread, in the order the observers were
// added; an observer added with a queue instead has its callback queued there
// (asynchronously). An observer matches by name (empty: every name) and by
// object (null: any object). Posting from any thread is safe, and so is
// adding and removing observers from inside a callback: an observer removed
// while a notification is being delivered is not called for it, one added
// then is called from the next notification on.
//
// Observations belong to a token (addObserver, RAII), or, for objects that
// keep several and end them all at once, to an observer identity (observe):
// any pointer that the object chooses, usually `this`, which it passes to
// removeObserver() when it goes.
class PF_EXPORT NotificationCenter
{
public:
    using Callback = std::function<void(const Notification &notification)>;

    static NotificationCenter &defaultCenter();

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter &) = delete;
    NotificationCenter &operator=(const NotificationCenter &) = delete;

    [[nodiscard]] NotificationToken addObserver(std::string_view name, const void *object,
                                                std::shared_ptr<DispatchQueue> queue,
                                                Callback callback);
    // An observation owned by `observer` instead of by a token.
    void observe(const void *observer, std::string_view name, const void *object, Callback callback,
                 std::shared_ptr<DispatchQueue> queue = nullptr);
    // Ends every observation of `observer`, or those with this name and
    // object (an empty name and a null object here match any).
    void removeObserver(const void *observer);
    void removeObserver(const void *observer, std::string_view name, const void *object);

    void post(const Notification &notification);
    void post(std::string name, const void *object = nullptr, Dictionary userInfo = {});

    // Whether a notification with this name and object would reach an
    // observer now. A poster on another thread may skip building and
    // queueing one that nobody observes; an observer added afterwards
    // sees the next one.
    bool hasObservers(std::string_view name, const void *object = nullptr) const;

private:
    std::shared_ptr<detail::NotificationRegistry> m_registry;
};

} // namespace pf
