#pragma once

#include "pf/PlatformExport.h"

#include <memory>

namespace pf {

class ObservationRegistry;
struct ObservationRegistration;

// Keeps one observation alive. Destroying the token or calling remove()
// ends it: once either returns, the callback is not called again (a call
// already under way on another thread is waited for; one under way on this
// thread, such as the callback removing itself, is not). A token may outlive
// the observed object.
class PF_EXPORT ObservationToken
{
public:
    ObservationToken() = default;
    ObservationToken(ObservationToken &&other) noexcept;
    ObservationToken &operator=(ObservationToken &&other) noexcept;
    ObservationToken(const ObservationToken &) = delete;
    ObservationToken &operator=(const ObservationToken &) = delete;
    ~ObservationToken();

    void remove();
    // True until removed, and while the observed object lives.
    bool isActive() const;

private:
    friend class Observable;
    ObservationToken(std::weak_ptr<ObservationRegistry> registry,
                     std::shared_ptr<ObservationRegistration> registration);

    std::weak_ptr<ObservationRegistry> m_registry;
    std::shared_ptr<ObservationRegistration> m_registration;
};

} // namespace pf
