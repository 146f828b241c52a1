#pragma once

#include "pf/PlatformExport.h"

#include "pf/WiFiProvider.h"

#include <atomic>
#include <functional>

namespace pf {

// A Wi-Fi provider whose interfaces and events a test sets. Events travel
// through the main run loop exactly as the system provider's do: posted
// now, delivered when the loop next runs.
class PF_EXPORT FakeWiFiProvider : public WiFiProvider
{
public:
    static std::shared_ptr<FakeWiFiProvider> create();

    // Adds the interface, or replaces the one of the same name in place.
    void setInterface(const WiFiInterfaceState &state);
    void removeInterface(const std::string &name);

    void postEvent(WiFiEventType type, const std::string &interfaceName);
    void postConnectionInterrupted();
    void postConnectionInvalidated();

    // Makes the next openings of the event connection fail with this error.
    void setEventConnectionError(OptError error);
    bool isEventConnectionOpen() const { return m_connectionOpen; }
    // How many times an interface was read, to tell cached from live reads.
    int readCount() const { return m_readCount; }

    std::vector<std::string> interfaceNames() override;
    std::optional<WiFiInterfaceState> readInterface(const std::string &name) override;

protected:
    OptError openEventConnection() override;
    void closeEventConnection() override;

private:
    FakeWiFiProvider() = default;
    void postToMainLoop(std::function<void(FakeWiFiProvider &)> work);

    mutable std::mutex m_stateMutex;
    std::vector<WiFiInterfaceState> m_interfaces;
    OptError m_connectionError;
    std::atomic<bool> m_connectionOpen {false};
    std::atomic<int> m_readCount {0};
};

} // namespace pf
