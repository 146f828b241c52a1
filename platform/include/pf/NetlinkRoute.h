#pragma once

#include "pf/PlatformExport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pf {

// One route as the kernel's rtnetlink route dump lists it. Addresses are
// raw bytes in network order; empty when the route has none.
struct PF_EXPORT NetlinkRoute
{
    // One hop of a route; a plain route has exactly one, a multipath route
    // one per RTA_MULTIPATH entry, in the kernel's order.
    struct Nexthop
    {
        std::vector<std::uint8_t> gateway;
        int outputIndex = 0;
        std::uint32_t flags = 0; // RTNH_F_*
    };

    int family = 0;
    std::uint32_t table = 0; // RT_TABLE_*; RTA_TABLE wins over the header byte
    std::uint8_t type = 0; // RTN_UNICAST, RTN_LOCAL, RTN_UNREACHABLE, ...
    std::uint8_t protocol = 0; // RTPROT_*
    std::uint8_t scope = 0; // RT_SCOPE_*
    std::uint32_t flags = 0; // RTM_F_* and RTNH_F_* of the header
    std::uint8_t destinationLength = 0;
    std::vector<std::uint8_t> destination;
    std::vector<std::uint8_t> preferredSource;
    std::uint32_t priority = 0; // the metric
    std::vector<Nexthop> nexthops;

    // A route to everything (prefix length 0) of the unicast type.
    bool isDefault() const;
    // The gateway of the first hop that has one, or empty.
    std::vector<std::uint8_t> firstGateway() const;
    int firstOutputIndex() const;
};

} // namespace pf
