#pragma once

#include "LanScan/LNDevice.h"

#include <optional>
#include <string>
#include <vector>

// The local machine as a sweep needs it. Class operations only; safe from
// any thread.
class LANProperties
{
public:
    // The user-defaults key naming the interface the user chose to sweep.
    static constexpr const char *kPreferredInterfaceKey = "LanScanPreferredInterface";

    // The local machine on its LAN interface: the interface named under
    // kPreferredInterfaceKey when it has an IPv4 address, else the interface
    // of the first IPv4 default route of the main routing table, never the
    // loopback. Its last IPv4 address in the system's interface list wins;
    // the host name is the machine's. nullptr when there is no such address.
    static LNDevicePtr localIPAddress();
    // The current Wi-Fi network's name, if any.
    static std::optional<std::string> fetchSSIDInfo();
    static std::optional<std::vector<std::string>> getAllHostsForIP(const std::string &ipAddress,
                                                                    const std::string &subnetMask);
    // The name of a numeric address from a reverse lookup (hosts file, DNS);
    // nullopt for anything else or when no name is found. Blocks.
    static std::optional<std::string> getHostFromIPAddress(const std::string &ipAddress);

private:
    static std::optional<std::string> defaultRouteInterface();
};
