#pragma once

#include "Kestrane/KestraneExport.h"

#include "Kestrane/KRInterfaceStats.h"

#include <pf/Strings.h>

#include <cstddef>
#include <cstdint>
#include <functional>

// One network interface: its names, addresses and traffic counters. The
// BSD name is its identity: two interfaces with equal BSD names are equal
// whatever else differs, and one without a BSD name equals nothing.
class KESTRANE_EXPORT KRInterface
{
public:
    KRInterface() = default;

    // Active exactly while the interface has an IPv4 address.
    bool active() const { return m_IPAddress.has_value(); }

    bool isEqualToInterface(const KRInterface &other) const;
    bool operator==(const KRInterface &other) const { return isEqualToInterface(other); }
    // The hash of the BSD name, 0 without one.
    std::size_t hash() const;

    const pf::str::OptString &bsdName() const { return m_bsdName; }
    void setBsdName(pf::str::OptString value) { m_bsdName = std::move(value); }
    const pf::str::OptString &displayName() const { return m_displayName; }
    void setDisplayName(pf::str::OptString value) { m_displayName = std::move(value); }
    const pf::str::OptString &type() const { return m_type; }
    void setType(pf::str::OptString value) { m_type = std::move(value); }
    const pf::str::OptString &hwAddress() const { return m_hwAddress; }
    void setHwAddress(pf::str::OptString value) { m_hwAddress = std::move(value); }
    const pf::str::OptString &IPAddress() const { return m_IPAddress; }
    void setIPAddress(pf::str::OptString value) { m_IPAddress = std::move(value); }
    const pf::str::OptString &subnetMask() const { return m_subnetMask; }
    void setSubnetMask(pf::str::OptString value) { m_subnetMask = std::move(value); }
    const pf::str::OptString &gatewayAddress() const { return m_gatewayAddress; }
    void setGatewayAddress(pf::str::OptString value) { m_gatewayAddress = std::move(value); }
    bool IPv6() const { return m_IPv6; }
    void setIPv6(bool value) { m_IPv6 = value; }
    const pf::str::OptString &IPv6Address() const { return m_IPv6Address; }
    void setIPv6Address(pf::str::OptString value) { m_IPv6Address = std::move(value); }
    const pf::str::OptString &subnetIPv6Mask() const { return m_subnetIPv6Mask; }
    void setSubnetIPv6Mask(pf::str::OptString value) { m_subnetIPv6Mask = std::move(value); }
    const pf::str::OptString &gatewayIPv6Address() const { return m_gatewayIPv6Address; }
    void setGatewayIPv6Address(pf::str::OptString value)
    {
        m_gatewayIPv6Address = std::move(value);
    }
    std::uint64_t mtu() const { return m_mtu; }
    void setMtu(std::uint64_t value) { m_mtu = value; }
    // The kernel's index of the link, which stays with it when it is
    // renamed, and which a link made later under the same name does not
    // share; 0 when unknown. Not part of equality.
    int linkIndex() const { return m_linkIndex; }
    void setLinkIndex(int value) { m_linkIndex = value; }
    const KRInterfaceStats &stats() const { return m_stats; }
    KRInterfaceStats &stats() { return m_stats; }
    void setStats(const KRInterfaceStats &value) { m_stats = value; }

private:
    pf::str::OptString m_bsdName;
    pf::str::OptString m_displayName;
    pf::str::OptString m_type;
    pf::str::OptString m_hwAddress;
    pf::str::OptString m_IPAddress;
    pf::str::OptString m_subnetMask;
    pf::str::OptString m_gatewayAddress;
    bool m_IPv6 = false;
    pf::str::OptString m_IPv6Address;
    pf::str::OptString m_subnetIPv6Mask;
    pf::str::OptString m_gatewayIPv6Address;
    std::uint64_t m_mtu = 0;
    int m_linkIndex = 0;
    KRInterfaceStats m_stats;
};

// Lets interfaces key unordered sets and maps, consistently with ==.
template<>
struct std::hash<KRInterface>
{
    std::size_t operator()(const KRInterface &interface) const noexcept { return interface.hash(); }
};
