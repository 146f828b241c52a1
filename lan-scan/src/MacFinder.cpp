/*
 * Turns an IPv4 address into the text of the hardware address behind it by asking the kernel over
 * netlink. ip2mac first compares the address with the machine's own, then takes the outgoing link
 * from a route query and reads the neighbour entry on that link. Both paths end in macText, which
 * decides whether the bytes count as an address. A failure at each step gives an empty result, so
 * a caller cannot tell malformed input from an absent host.
 */
#include "LanScan/MacFinder.h"

#include <pf/Log.h>
#include <pf/NetlinkSocket.h>
#include <pf/Strings.h>

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace {

constexpr const char *kLogCategory = "LANScan";
constexpr std::size_t kMacLength = 6;
// The state is a set of flags, and one of these is enough. Entries still being resolved or already
// failed (NUD_INCOMPLETE, NUD_FAILED) carry none of them and are refused.
constexpr std::uint16_t kUsableStates
    = NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT;

// The hardware address of the local link that holds the address, if the
// address is one of this machine's own: the neighbour table never lists those.
std::optional<std::vector<std::uint8_t>> ownLinkAddress(pf::NetlinkSocket &socket,
                                                        std::span<const std::uint8_t> address)
{
    const auto addresses = socket.addresses(AF_INET);
    if (!addresses)
        return std::nullopt;
    for (const pf::NetlinkAddress &local : *addresses) {
        // The four-iterator form compares lengths as well, so an address of another length is
        // simply unequal and is not read past its end.
        if (!std::equal(local.address.begin(), local.address.end(), address.begin(), address.end()))
            continue;
        const auto links = socket.links();
        if (!links)
            return std::nullopt;
        for (const pf::NetlinkLink &link : *links) {
            if (link.index == local.index)
                return link.hardwareAddress;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> MacFinder::macText(const std::vector<std::uint8_t> &address)
{
    // A loopback link has six zero bytes: the right length, but no device's address.
    if (address.size() != kMacLength
        || std::all_of(address.begin(), address.end(), [](std::uint8_t b) { return b == 0; }))
        return std::nullopt;
    return pf::str::format("%2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x", address[0], address[1],
                           address[2], address[3], address[4], address[5]);
}

std::optional<std::string> MacFinder::macFromNeighbour(const pf::NetlinkNeighbour &neighbour)
{
    if ((neighbour.state & kUsableStates) == 0)
        return std::nullopt;
    return macText(neighbour.linkAddress);
}

std::optional<std::string> MacFinder::ip2mac(const std::string &ipAddress)
{
    std::array<std::uint8_t, 4> address {};
    if (::inet_pton(AF_INET, ipAddress.c_str(), address.data()) != 1)
        return std::nullopt;
    pf::OptError error;
    auto socket = pf::NetlinkSocket::open(&error);
    if (!socket) {
        pf::log::warning(kLogCategory, "cannot open a netlink socket for %s: %s", ipAddress.c_str(),
                         error->localizedDescription().c_str());
        return std::nullopt;
    }
    // An address of this machine is settled here, even if macText refuses the link's bytes.
    if (auto own = ownLinkAddress(*socket, address))
        return macText(*own);
    const auto route = socket->routeTo(AF_INET, address, &error);
    // Neighbour entries belong to a link, so the query below needs a real interface index.
    if (!route || route->firstOutputIndex() <= 0)
        return std::nullopt;
    const auto neighbour = socket->neighbour(AF_INET, address, route->firstOutputIndex(), &error);
    if (!neighbour) {
        // ENOENT means that the kernel has no entry, the ordinary outcome for an absent host, so
        // it is not logged.
        if (error && error->code() != ENOENT)
            pf::log::warning(kLogCategory, "neighbour lookup of %s failed: %s", ipAddress.c_str(),
                             error->localizedDescription().c_str());
        return std::nullopt;
    }
    return macFromNeighbour(*neighbour);
}
