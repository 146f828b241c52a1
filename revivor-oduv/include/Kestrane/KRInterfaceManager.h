#pragma once

#include "Kestrane/KestraneExport.h"

#include "Kestrane/KRInterface.h"
#include "Kestrane/KRInterfaceStats.h"

#include <pf/Strings.h>

#include <netinet/in.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Builds the list of the machine's network interfaces and fills each with
// its IPv4 address, mask, default gateway, IPv6 flag, MTU and traffic
// counters. The list comes from the system configuration's interface list,
// addresses from the kernel's address list, counters and MTU from its link
// statistics, and gateways from the kernel's IPv4 routing table.
//
// A refresh reads the network namespace of the thread that runs it. The
// manager takes no locks: one manager must not be refreshed on two threads
// at once, nor read while another thread refreshes it.
class KESTRANE_EXPORT KRInterfaceManager
{
public:
    using InterfaceTable = std::map<std::string, std::shared_ptr<KRInterface>>;

    // The process's shared manager, made (and refreshed) on the first call,
    // exactly once even when first called from several threads.
    static std::shared_ptr<KRInterfaceManager> sharedManager();

    // A new manager, already refreshed.
    KRInterfaceManager();

    // Rebuilds the interface table with new interface objects; those handed
    // out before keep the values of their own reading.
    void refresh();

    std::vector<std::shared_ptr<KRInterface>> allInterfaces() const;
    // Names beginning "en" first, then plain string order (en10 before en2).
    std::vector<std::shared_ptr<KRInterface>> sortedInterfaces() const;
    std::shared_ptr<KRInterface> interfaceByName(const pf::str::OptString &name) const;
    // Each counter summed over the interfaces, wrapping modulo 2^64.
    KRInterfaceStats
    aggregatedStatsForInterfaces(const std::vector<std::shared_ptr<KRInterface>> &interfaces) const;

    // One new interface per listed link, in the list's order: names, type
    // and upper-cased hardware address only.
    std::vector<std::shared_ptr<KRInterface>> loadInterfaces() const;
    // Fills addresses, gateway, IPv6 flag, MTU and counters of the
    // interfaces in the table.
    void fillInterfaceStatistics();
    // The default gateway that lies in the subnet of the address and mask
    // (dotted texts), as dotted text; nil when there is none.
    pf::str::OptString gatewayForAddress(const pf::str::OptString &address,
                                         const pf::str::OptString &subnetMask) const;

    // nullopt before the first refresh.
    const std::optional<InterfaceTable> &interfaces() const { return m_interfaces; }
    void setInterfaces(std::optional<InterfaceTable> interfaces)
    {
        m_interfaces = std::move(interfaces);
    }

    // The comparison of sortedInterfaces: true when a sorts before b.
    static bool sortsBefore(const std::string &a, const std::string &b);

private:
    // One reading of the kernel's links, shared by the steps of a refresh.
    struct LinkReading;
    std::vector<std::shared_ptr<KRInterface>> loadInterfaces(const LinkReading &reading) const;
    void fillInterfaceStatistics(const LinkReading &reading);

    std::optional<InterfaceTable> m_interfaces;
};

extern "C" {
// 0 when a default IPv4 route of the main table, taken in the kernel's dump
// order, has a gateway inside the subnet of address and mask; that gateway
// is then stored in *gateway. -1 otherwise (also when the table cannot be
// read); *gateway may have been written even then, and is to be read only
// after a result of 0. All values are IPv4 addresses in network byte order.
KESTRANE_EXPORT int getdefaultgateway(const in_addr_t *address, const in_addr_t *mask,
                                      in_addr_t *gateway);
// 0 when both addresses lie in the same subnet of mask, -1 otherwise.
KESTRANE_EXPORT int iscorrectgateway(const in_addr_t *first, const in_addr_t *second,
                                     const in_addr_t *mask);
}
