#pragma once

#include "Kestrane/KestraneExport.h"

#include <pf/Strings.h>
#include <pf/WiFiEventDelegate.h>

#include <memory>
#include <string>

namespace pf {
class WiFiInterface;
class WiFiProvider;
struct WiFiInterfaceState;
} // namespace pf

// Posted (no object, no user info) whenever the Wi-Fi state may have
// changed; observers refresh what they show.
inline constexpr const char *KRWiFiManagerHasChangesNotification
    = "KRWiFiManagerHasChangesNotification";

// The state of the machine's Wi-Fi interface as display-ready texts. Only
// the client and the interface handle are kept: every value is read live
// from the interface when asked for. Meant for the main thread.
class KESTRANE_EXPORT KRWiFiManager : public pf::WiFiEventDelegate,
                                      public std::enable_shared_from_this<KRWiFiManager>
{
public:
    // Made on the first call (once, also under concurrent first calls) and
    // kept for the life of the process. It is registered for the Wi-Fi
    // events, so KRWiFiManagerHasChangesNotification follows the radio.
    static std::shared_ptr<KRWiFiManager> sharedManager();

    // A manager after refresh(), not registered for events.
    KRWiFiManager();

    // Takes the shared Wi-Fi client again and its default interface, so an
    // interface that came or went is noticed.
    void refresh();
    // Posts KRWiFiManagerHasChangesNotification on the calling thread.
    void sendWiFiNeedsRefresh();

    const std::shared_ptr<pf::WiFiProvider> &client() const { return m_client; }
    // Null on a machine without Wi-Fi.
    const std::shared_ptr<pf::WiFiInterface> &interface() const { return m_interface; }

    bool available() const;
    bool powerOn() const;
    bool serviceActive() const;
    pf::str::OptString bsdName() const;
    pf::str::OptString ssid() const;
    // Upper-cased.
    pf::str::OptString bssid() const;
    std::string activePHYMode() const;
    std::string security() const;
    // "36 (5GHz, 80MHz)"; "?" for a band or width without a name.
    std::string wlanChannel() const;
    // Upper-cased.
    pf::str::OptString hardwareAddress() const;
    std::string rssiValue() const;
    std::string noiseMeasurement() const;
    std::string transmitRate() const;
    std::string interfaceMode() const;
    std::string transmitPower() const;

    // Each event is logged and turned into the notification.
    void clientConnectionInterrupted() override;
    void clientConnectionInvalidated() override;
    void powerStateDidChangeForWiFiInterfaceWithName(const std::string &name) override;
    void ssidDidChangeForWiFiInterfaceWithName(const std::string &name) override;
    void bssidDidChangeForWiFiInterfaceWithName(const std::string &name) override;
    void linkDidChangeForWiFiInterfaceWithName(const std::string &name) override;
    void modeDidChangeForWiFiInterfaceWithName(const std::string &name) override;

private:
    // The interface's values now; all zero and unset without an interface.
    pf::WiFiInterfaceState read() const;
    void registerForEvents();
    void handleEvent(const char *methodName);

    std::shared_ptr<pf::WiFiProvider> m_client;
    std::shared_ptr<pf::WiFiInterface> m_interface;
};
