#pragma once

#include "pf/PlatformExport.h"

#include "pf/WiFiInterfaceState.h"

#include <memory>
#include <optional>
#include <string>

namespace pf {

class WiFiProvider;

// A handle on one Wi-Fi interface: every read asks the provider afresh, so
// a handle kept for long still gives current values.
class PF_EXPORT WiFiInterface
{
public:
    WiFiInterface(std::shared_ptr<WiFiProvider> provider, std::string name);

    const std::string &name() const { return m_name; }
    // The interface's state now; nullopt once the interface is gone.
    std::optional<WiFiInterfaceState> read() const;

private:
    std::shared_ptr<WiFiProvider> m_provider;
    std::string m_name;
};

} // namespace pf
