#pragma once

#include <cstdint>
#include <vector>

namespace pf {

// One entry of the kernel's neighbour table (ARP for IPv4, neighbour
// discovery for IPv6) as rtnetlink lists it. Addresses are raw bytes in
// network order; empty when the kernel sent none.
struct NetlinkNeighbour
{
    int family = 0; // AF_INET or AF_INET6
    int index = 0; // link index
    std::uint16_t state = 0; // NUD_* (NUD_REACHABLE, NUD_STALE, ...)
    std::uint8_t flags = 0; // NTF_*
    std::uint8_t type = 0; // RTN_*
    std::vector<std::uint8_t> destination; // NDA_DST, of the family's size
    std::vector<std::uint8_t> linkAddress; // NDA_LLADDR, as long as the link's
};

} // namespace pf
