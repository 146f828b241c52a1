#pragma once

#include "pf/PlatformExport.h"

#include "pf/Error.h"
#include "pf/WiFiEventType.h"
#include "pf/WiFiInterfaceState.h"

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pf {

class WiFiEventDelegate;
class WiFiInterface;

// Source of Wi-Fi state and events. The system provider reads the kernel's
// nl80211 interface; tests install a FakeWiFiProvider in its place.
//
// Reads may come from any thread. Events reach the delegate on the main run
// loop, and only those kinds that were started with startMonitoring().
class PF_EXPORT WiFiProvider : public std::enable_shared_from_this<WiFiProvider>
{
public:
    virtual ~WiFiProvider();

    // The process-wide provider: the system one unless setShared() put
    // another in its place. Passing nullptr brings the system one back.
    static std::shared_ptr<WiFiProvider> shared();
    static void setShared(std::shared_ptr<WiFiProvider> provider);

    // Names of the Wi-Fi interfaces, in the kernel's order.
    virtual std::vector<std::string> interfaceNames() = 0;
    // A fresh reading; nullopt when there is no such Wi-Fi interface.
    virtual std::optional<WiFiInterfaceState> readInterface(const std::string &name) = 0;
    // Only the interface's mode, which a provider may read more cheaply
    // than the whole state.
    virtual std::optional<WiFiInterfaceMode> readInterfaceMode(const std::string &name);

    // The interface a person means by "the Wi-Fi": the first one in station
    // mode, else the first one; nullptr on a machine without Wi-Fi.
    std::shared_ptr<WiFiInterface> defaultInterface();
    std::shared_ptr<WiFiInterface> interfaceWithName(const std::string &name);

    void setDelegate(std::weak_ptr<WiFiEventDelegate> delegate);
    std::weak_ptr<WiFiEventDelegate> delegate() const;

    // Starts or stops delivering one kind of event. Starting fails when the
    // system offers no event connection.
    OptError startMonitoring(WiFiEventType type);
    void stopMonitoring(WiFiEventType type);
    void stopMonitoringAll();
    bool isMonitoring(WiFiEventType type) const;

protected:
    WiFiProvider() = default;

    // Opens or closes whatever carries the events; called when the first
    // kind is started and after the last one is stopped.
    virtual OptError openEventConnection() = 0;
    virtual void closeEventConnection() = 0;

    // Hands an event to the delegate, if that kind is being monitored. Call
    // on the main run loop's thread.
    void deliver(WiFiEventType type, const std::string &interfaceName);
    void deliverConnectionInterrupted();
    void deliverConnectionInvalidated();

private:
    mutable std::mutex m_mutex;
    std::weak_ptr<WiFiEventDelegate> m_delegate;
    std::set<WiFiEventType> m_monitored;
};

} // namespace pf
