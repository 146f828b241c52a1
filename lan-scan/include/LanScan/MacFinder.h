#pragma once

#include <pf/NetlinkNeighbour.h>

#include <optional>
#include <string>

// Finds the MAC address of an IPv4 host on a local link. Class operations
// only; safe from any thread (each call opens its own netlink socket).
class MacFinder
{
public:
    // The MAC address as six lower-case hexadecimal octets joined by ":",
    // from the kernel's neighbour table on the link the route to the host
    // leaves by, or, for one of this machine's own addresses, that link's
    // hardware address. nullopt when the host has no usable entry or the
    // text is not an IPv4 address.
    static std::optional<std::string> ip2mac(const std::string &ipAddress);

    // The MAC text of a neighbour entry: only a 6-byte, non-zero link
    // address in a state that vouches for it (reachable, stale, delay,
    // probe, permanent); incomplete, failed and no-ARP entries give none.
    static std::optional<std::string> macFromNeighbour(const pf::NetlinkNeighbour &neighbour);
    static std::optional<std::string> macText(const std::vector<std::uint8_t> &address);
};
