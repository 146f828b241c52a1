#pragma once

#include "pf/PlatformExport.h"

#include <optional>
#include <string>

namespace pf {

// One network interface as the system configuration lists it: the names and
// the type that the interface's display code keys on.
struct PF_EXPORT SCInterface
{
    // The kernel's name of the link ("eth0", "wlan0", "en0", ...).
    std::string bsdName;
    int index = 0;
    // The platform's interface type text: "Ethernet", "IEEE80211",
    // "Bridge", "Bond", "VLAN", "PPP", "Bluetooth", "WWAN", "FireWire",
    // "IrDA", "Serial", "6to4" or "IPv4"; nullopt for a link of a kind that
    // has no such text.
    std::optional<std::string> type;
    // A name a person understands: "Ethernet", "Wi-Fi", "Bridge", ...
    std::string displayName;
    // Colon-separated upper-case hex pairs ("02:AB:..."); nullopt for links
    // without a hardware address (tunnels, PPP) or with an all-zero one.
    std::optional<std::string> hardwareAddress;

    bool operator==(const SCInterface &) const = default;
};

} // namespace pf
