#pragma once

#include "pf/PlatformExport.h"

#include "pf/NetlinkLinkStats.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pf {

// One network link as the kernel's rtnetlink link dump describes it.
// Fields the kernel did not send keep their defaults.
struct PF_EXPORT NetlinkLink
{
    int index = 0;
    std::string name;
    // ARPHRD_* hardware type (ARPHRD_ETHER, ARPHRD_LOOPBACK, ...).
    std::uint16_t type = 0;
    // IFF_* flags (IFF_UP, IFF_RUNNING, IFF_LOOPBACK, ...).
    std::uint32_t flags = 0;
    std::vector<std::uint8_t> hardwareAddress;
    std::uint32_t mtu = 0;
    // The link's driver kind from its link info ("veth", "bridge", "bond",
    // "vlan", "tun", "wireguard", ...); empty for plain hardware.
    std::string kind;
    // Index of the bridge or bond the link is enslaved to, 0 for none.
    int masterIndex = 0;
    // IF_OPER_* operational state (IF_OPER_UP, IF_OPER_DOWN, ...).
    std::uint8_t operState = 0;
    std::optional<NetlinkLinkStats> stats;

    bool isUp() const;
    bool isLoopback() const;
    // Up with carrier: the link can carry traffic now.
    bool isRunning() const;
    // Hardware address as colon-separated lower-case hex pairs; empty when
    // the link has none.
    std::string hardwareAddressText() const;
};

} // namespace pf
