#pragma once

#include "pf/PlatformExport.h"

#include <memory>

namespace pf {

namespace detail {
struct NotificationObserver;
}

// The observation that NotificationCenter::addObserver makes. remove(), or
// destroying the token, ends it; after that returns no callback starts, and
// one running on another thread at that moment has finished (so do not end
// an observation from a thread its callback waits for). Move-only; an empty
// token observes nothing.
class PF_EXPORT NotificationToken
{
public:
    NotificationToken() = default;
    ~NotificationToken();
    NotificationToken(NotificationToken &&other) noexcept = default;
    NotificationToken &operator=(NotificationToken &&other) noexcept;
    NotificationToken(const NotificationToken &) = delete;
    NotificationToken &operator=(const NotificationToken &) = delete;

    void remove();
    bool isActive() const;

private:
    friend class NotificationCenter;
    explicit NotificationToken(std::shared_ptr<detail::NotificationObserver> observer);
    std::shared_ptr<detail::NotificationObserver> m_observer;
};

} // namespace pf
