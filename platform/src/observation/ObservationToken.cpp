/*
 * Ends an observation when its holder lets go of it: destruction, move assignment and an explicit
 * call all lead to remove(), and a moved-from token has nothing left to end.
 */
#include "pf/ObservationToken.h"

#include "ObservationRegistry.h"

namespace pf {

ObservationToken::ObservationToken(std::weak_ptr<ObservationRegistry> registry,
                                   std::shared_ptr<ObservationRegistration> registration)
    : m_registry(std::move(registry)), m_registration(std::move(registration))
{ }

ObservationToken::ObservationToken(ObservationToken &&other) noexcept
    : m_registry(std::move(other.m_registry)), m_registration(std::move(other.m_registration))
{ }

ObservationToken &ObservationToken::operator=(ObservationToken &&other) noexcept
{
    if (this != &other) {
        remove();
        m_registry = std::move(other.m_registry);
        m_registration = std::move(other.m_registration);
    }
    return *this;
}

ObservationToken::~ObservationToken()
{
    remove();
}

void ObservationToken::remove()
{
    if (!m_registration)
        return;
    // Emptying the member first makes a repeated call return early. The registration is
    // deactivated before the registry is tried, so the observation ends even when lock() finds the
    // registry gone.
    auto registration = std::move(m_registration);
    registration->deactivate();
    if (auto registry = m_registry.lock())
        registry->remove(registration);
    m_registry.reset();
}

bool ObservationToken::isActive() const
{
    return m_registration && m_registration->alive.load();
}

} // namespace pf
