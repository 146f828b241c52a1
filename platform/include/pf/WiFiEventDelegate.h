#pragma once

#include "pf/PlatformExport.h"

#include <string>

namespace pf {

// Receives the Wi-Fi events a WiFiProvider monitors, on the main run loop.
// Every method is optional: the defaults do nothing.
class PF_EXPORT WiFiEventDelegate
{
public:
    virtual ~WiFiEventDelegate() = default;

    // Events may have been lost (the kernel dropped messages); whatever was
    // read before may be stale.
    virtual void clientConnectionInterrupted() { }
    // The event connection is gone; no more events come until monitoring
    // is started again.
    virtual void clientConnectionInvalidated() { }
    virtual void powerStateDidChangeForWiFiInterfaceWithName(const std::string &) { }
    virtual void ssidDidChangeForWiFiInterfaceWithName(const std::string &) { }
    virtual void bssidDidChangeForWiFiInterfaceWithName(const std::string &) { }
    virtual void countryCodeDidChangeForWiFiInterfaceWithName(const std::string &) { }
    virtual void linkDidChangeForWiFiInterfaceWithName(const std::string &) { }
    virtual void modeDidChangeForWiFiInterfaceWithName(const std::string &) { }
};

} // namespace pf
