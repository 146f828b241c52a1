/*
 * Decides whether a sweep of a subnet would really leave through the interface that holds the
 * given address, and refuses with a readable reason if not. check reads addresses and links over
 * netlink, finds the interface and makes sure it is up, then asks the kernel for the route to a
 * few sample hosts. probes picks those hosts so that narrower routes inside the range are noticed
 * without asking for every address. Each route must leave on the interface itself or directly on
 * another link of the same subnet; the first that does not ends the check.
 */
#include "LanScan/SweepLink.h"

#include <pf/Log.h>
#include <pf/NetlinkSocket.h>
#include <pf/Strings.h>

#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <set>
#include <vector>

namespace {

constexpr const char *kLogCategory = "LANScan";
// Narrower routes inside the range are looked up one by one; a table with
// more of them than this is not the kind of LAN the scanner serves.
constexpr std::size_t kMostProbes = 64;

// Highest byte first, the network order in which the route query takes an address; numberOf is the
// reverse.
std::array<std::uint8_t, 4> bytesOf(std::uint32_t address)
{
    return {std::uint8_t(address >> 24), std::uint8_t(address >> 16), std::uint8_t(address >> 8),
            std::uint8_t(address)};
}

std::optional<std::uint32_t> numberOf(const std::vector<std::uint8_t> &bytes)
{
    // An address of another length has no number, so it matches no device address and its route is
    // passed over in probes.
    if (bytes.size() != 4)
        return std::nullopt;
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16
        | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

std::string linkName(const std::vector<pf::NetlinkLink> &links, int index)
{
    for (const pf::NetlinkLink &link : links) {
        if (link.index == index)
            return link.name;
    }
    // Index 0 stands for a route without a next hop, which check reports as "no link".
    return index > 0 ? "link " + std::to_string(index) : "no link";
}

// The reason is the error's domain, and its description for an alert.
pf::Error refusal(const std::string &reason, long code)
{
    return pf::Error(reason, code).withUserInfoValue(pf::kLocalizedDescriptionKey, reason);
}

pf::Error unreadable(const pf::OptError &error)
{
    return refusal("Cannot read the network configuration: "
                       + (error ? error->localizedDescription() : std::string("no answer")),
                   SweepLink::kUnreadableCode);
}

// The hosts whose routes are asked for: the first and last of the range, and
// the first of every narrower unicast route inside it; never the device's
// own address, whose route is the local one.
std::vector<std::uint32_t> probes(pf::NetlinkSocket &socket, std::uint32_t own, std::uint32_t mask,
                                  const NetworkCalculator::HostRange &hosts)
{
    std::vector<std::uint32_t> chosen;
    // Overlapping routes often begin at the same host, so duplicates are dropped before they use
    // up the limit.
    const auto add = [&](std::optional<std::uint32_t> host) {
        if (host && chosen.size() < kMostProbes
            && std::find(chosen.begin(), chosen.end(), *host) == chosen.end())
            chosen.push_back(*host);
    };
    // Steps past the device's own address: for .1 to .254 with own .1 it gives .2. A range holding
    // nothing but that address gives no host.
    const auto firstOf
        = [own](std::uint32_t from, std::uint32_t to) -> std::optional<std::uint32_t> {
        if (from != own)
            return from;
        return from < to ? std::optional(from + 1) : std::nullopt;
    };
    const auto lastOf
        = [own](std::uint32_t from, std::uint32_t to) -> std::optional<std::uint32_t> {
        if (to != own)
            return to;
        return to > from ? std::optional(to - 1) : std::nullopt;
    };
    add(firstOf(hosts.first, hosts.last()));
    add(lastOf(hosts.first, hosts.last()));
    const int maskBits = std::popcount(mask);
    const auto routes = socket.routes(AF_INET, RT_TABLE_UNSPEC);
    // If the routes cannot be read, the two ends of the range are still checked.
    for (const pf::NetlinkRoute &route : routes.value_or(std::vector<pf::NetlinkRoute> {})) {
        const auto destination = numberOf(route.destination);
        // A route as wide as the subnet or wider is already covered by the two ends; only a longer
        // prefix can send part of the range elsewhere.
        if (route.type != RTN_UNICAST || !destination || route.destinationLength <= maskBits)
            continue;
        const std::uint32_t span
            = route.destinationLength >= 32 ? 0 : (~0u >> route.destinationLength);
        // Clipped to the swept hosts, so a route that starts at the network address or lies
        // outside the range adds no host beyond it.
        const std::uint32_t from = std::max(*destination, hosts.first);
        const std::uint32_t to = std::min(*destination | span, hosts.last());
        if (from <= to)
            add(firstOf(from, to));
    }
    return chosen;
}

} // namespace

std::string SweepLink::subnetText(std::uint32_t address, std::uint32_t mask)
{
    const std::string network = NetworkCalculator::addressText(address & mask);
    const int bits = std::popcount(mask);
    const bool contiguous = bits == 0 || mask == (~0u << (32 - bits));
    return contiguous ? network + "/" + std::to_string(bits)
                      : network + " with mask " + NetworkCalculator::addressText(mask);
}

// An empty result means that the sweep may go ahead; each refusal carries a code of its own for
// the caller to tell them apart.
pf::OptError SweepLink::check(std::uint32_t address, std::uint32_t mask,
                              const NetworkCalculator::HostRange &hosts)
{
    pf::OptError error;
    auto socket = pf::NetlinkSocket::open(&error);
    if (!socket)
        return unreadable(error);
    const auto addresses = socket->addresses(AF_INET, &error);
    // Links are asked for only after the addresses were read, so the error reported is that of the
    // query that failed first.
    const auto links = addresses ? socket->links(&error) : std::nullopt;
    if (!addresses || !links)
        return unreadable(error);
    const auto held = std::find_if(addresses->begin(), addresses->end(), [&](const auto &entry) {
        return numberOf(entry.address) == address;
    });
    const std::string addressText = NetworkCalculator::addressText(address);
    if (held == addresses->end())
        return refusal("No interface has the address " + addressText, kNoLinkCode);
    const int index = held->index;
    const std::string name = linkName(*links, index);
    const auto link = std::find_if(links->begin(), links->end(), [&](const pf::NetlinkLink &entry) {
        return entry.index == index;
    });
    if (link == links->end() || !link->isUp())
        return refusal("The interface " + name + " is down", kLinkDownCode);

    const std::string subnet = subnetText(address, mask);
    // Links that hold an address of the same subnet are on the same LAN: a
    // machine with wired and wireless links to one network sends through
    // the one its routes prefer, and the sweep reaches the same hosts.
    std::set<int> sameLan;
    for (const auto &entry : *addresses) {
        const auto number = numberOf(entry.address);
        if (number && (*number & mask) == (address & mask))
            sameLan.insert(entry.index);
    }
    // A gateway is accepted on the chosen interface only. Through another link it would mean that
    // the packets are forwarded rather than delivered on the LAN.
    const auto leavesOnTheLan = [&](const pf::NetlinkRoute::Nexthop &hop) {
        return hop.outputIndex == index
            || (hop.gateway.empty() && sameLan.contains(hop.outputIndex));
    };
    for (std::uint32_t host : probes(*socket, address, mask, hosts)) {
        const auto route = socket->routeTo(AF_INET, bytesOf(host), &error);
        if (!route)
            return refusal("No route leads to " + subnet + " through " + name, kNoRouteCode);
        // Another local address: the echo never leaves the machine.
        if (route->type == RTN_LOCAL)
            continue;
        // A route can have several next hops, and packets may take any of them, so a single one
        // off the LAN is enough to refuse.
        const auto elsewhere = std::find_if(
            route->nexthops.begin(), route->nexthops.end(),
            [&](const pf::NetlinkRoute::Nexthop &hop) { return !leavesOnTheLan(hop); });
        if (route->type != RTN_UNICAST || route->nexthops.empty()
            || elsewhere != route->nexthops.end()) {
            // Names the offending hop if there is one. Otherwise the route's type is at fault, and
            // its first link is named, or 0 when it has no next hop, as an unreachable route may.
            const int other = route->nexthops.empty()
                ? 0
                : (elsewhere != route->nexthops.end() ? elsewhere->outputIndex
                                                      : route->firstOutputIndex());
            pf::log::info(kLogCategory, "the route to %s leaves through %s, not %s",
                          NetworkCalculator::addressText(host).c_str(),
                          linkName(*links, other).c_str(), name.c_str());
            return refusal("Packets for " + subnet + " would leave through "
                               + linkName(*links, other) + ", not through " + name,
                           kOtherLinkCode);
        }
    }
    // Also reached when there was nothing to probe, as when the device's own address is the only
    // host.
    return std::nullopt;
}
