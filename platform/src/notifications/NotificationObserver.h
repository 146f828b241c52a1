#pragma once

#include "pf/DispatchQueue.h"
#include "pf/Notification.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace pf::detail {

class NotificationRegistry;

// One observation: what it matches, where its callback runs, and the
// bookkeeping that lets end() promise that no callback starts afterwards and
// none is still running on another thread.
struct NotificationObserver : std::enable_shared_from_this<NotificationObserver>
{
    using Callback = std::function<void(const Notification &)>;

    bool matches(const Notification &notification) const;
    bool matches(std::string_view postedName, const void *postedObject) const;
    // On the posting thread, or queued on `queue` when there is one.
    void deliver(const Notification &notification);
    void invoke(const Notification &notification);
    void end();
    bool isEnded() const;

    std::string name;
    const void *object = nullptr;
    const void *identity = nullptr;
    std::shared_ptr<DispatchQueue> queue;
    std::weak_ptr<NotificationRegistry> registry;

    mutable std::mutex mutex;
    std::condition_variable idle;
    bool ended = false;
    int running = 0;
    Callback callback;
};

} // namespace pf::detail
