#pragma once

#include "pf/PlatformExport.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pf {

// The enumerations below keep fixed numbers, which the libraries' display
// tables are keyed on. Newer kinds (WPA3, 802.11ax, the 6 GHz band) come
// after the older ones: a table that does not know them shows its
// placeholder rather than a wrong name.

enum class WiFiPhyMode : int {
    None = 0,
    A = 1, // 802.11a
    B = 2, // 802.11b
    G = 3, // 802.11g
    N = 4, // 802.11n (HT)
    AC = 5, // 802.11ac (VHT)
    AX = 6, // 802.11ax (HE)
    BE = 7, // 802.11be (EHT)
};

enum class WiFiSecurity : int {
    None = 0,
    WEP = 1,
    WPAPersonal = 2,
    WPAPersonalMixed = 3,
    WPA2Personal = 4,
    Personal = 5,
    DynamicWEP = 6,
    WPAEnterprise = 7,
    WPAEnterpriseMixed = 8,
    WPA2Enterprise = 9,
    Enterprise = 10,
    WPA3Personal = 11,
    WPA3Enterprise = 12,
    WPA3Transition = 13,
    OWE = 14,
    OWETransition = 15,
    // A key management the reader could not name.
    Unknown = 0x7fffffff,
};

enum class WiFiChannelBand : int {
    Unknown = 0,
    Band2GHz = 1,
    Band5GHz = 2,
    Band6GHz = 3,
};

enum class WiFiChannelWidth : int {
    Unknown = 0,
    Width20MHz = 1,
    Width40MHz = 2,
    Width80MHz = 3,
    Width160MHz = 4,
};

enum class WiFiInterfaceMode : int {
    None = 0,
    Station = 1,
    IBSS = 2,
    HostAP = 3,
    // Monitor, mesh, peer-to-peer and the other kernel modes, which the
    // display tables have no name for.
    Other = 4,
};

// One reading of a Wi-Fi interface. Numbers the driver did not report stay
// 0, which the display code shows as "not known"; texts stay unset.
struct PF_EXPORT WiFiInterfaceState
{
    std::string name;
    int index = 0;
    bool powerOn = false;
    // Associated and able to carry traffic.
    bool serviceActive = false;
    std::optional<std::string> ssid;
    // The raw network name; the text above replaces bytes that are not
    // UTF-8.
    std::vector<std::uint8_t> ssidData;
    // Lower-case, colon-separated.
    std::optional<std::string> bssid;
    std::optional<std::string> hardwareAddress;
    WiFiPhyMode phyMode = WiFiPhyMode::None;
    WiFiSecurity security = WiFiSecurity::None;
    WiFiInterfaceMode interfaceMode = WiFiInterfaceMode::None;
    long channelNumber = 0;
    WiFiChannelBand channelBand = WiFiChannelBand::Unknown;
    WiFiChannelWidth channelWidth = WiFiChannelWidth::Unknown;
    // Centre frequency of the primary channel, MHz.
    std::uint32_t frequency = 0;
    // dBm.
    long rssi = 0;
    long noise = 0;
    // Mbit/s.
    double transmitRate = 0.0;
    // mW.
    long transmitPower = 0;
    // Two-letter regulatory country; unset for the world domain.
    std::optional<std::string> countryCode;

    bool operator==(const WiFiInterfaceState &) const = default;
};

} // namespace pf
