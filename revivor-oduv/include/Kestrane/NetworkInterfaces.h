#pragma once

#include "Kestrane/KestraneExport.h"

#include <string>
#include <vector>

// Diagnostics: writes what the system says about its network interfaces to
// the system log. Nothing in the programs calls it; it is there for a
// developer chasing a report.
class KESTRANE_EXPORT NetworkInterfaces
{
public:
    NetworkInterfaces() = delete;

    // The system-configuration interface list (name, type, display name,
    // hardware address, MTU, state), the Wi-Fi network name, PHY mode and
    // channel, and the DNS servers.
    static void test();
    // Every interface address with its family and mask, and every link's
    // byte counters.
    static void test2();
    // The resolver's name-server list as the C library keeps it, without
    // looking at the address family: an IPv6 server shows as "0.0.0.0".
    static std::vector<std::string> getDNSServers();
};
