/*
 * Ties an interface name to its provider; each read() asks the provider again, with nothing cached
 * here.
 */
#include "pf/WiFiInterface.h"

#include "pf/WiFiProvider.h"

namespace pf {

WiFiInterface::WiFiInterface(std::shared_ptr<WiFiProvider> provider, std::string name)
    : m_provider(std::move(provider)), m_name(std::move(name))
{ }

std::optional<WiFiInterfaceState> WiFiInterface::read() const
{
    return m_provider->readInterface(m_name);
}

} // namespace pf
