/*
 * Ties an observation to the lifetime of a movable token: destroying, overwriting or removing it
 * unlinks the observer and then ends it.
 */
#include "pf/NotificationToken.h"

#include "NotificationObserver.h"
#include "NotificationRegistry.h"

namespace pf {

NotificationToken::NotificationToken(std::shared_ptr<detail::NotificationObserver> observer)
    : m_observer(std::move(observer))
{ }

NotificationToken::~NotificationToken()
{
    remove();
}

NotificationToken &NotificationToken::operator=(NotificationToken &&other) noexcept
{
    if (this != &other) {
        remove();
        m_observer = std::move(other.m_observer);
    }
    return *this;
}

void NotificationToken::remove()
{
    // Moving the pointer out first makes a second `remove()` do nothing.
    const auto observer = std::move(m_observer);
    if (!observer)
        return;
    // The registry may be gone already; the observer is still ended below.
    if (const auto registry = observer->registry.lock())
        registry->unlink(observer.get());
    observer->end();
}

bool NotificationToken::isActive() const
{
    return m_observer && !m_observer->isEnded();
}

} // namespace pf
