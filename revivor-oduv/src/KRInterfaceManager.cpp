/*
 * Keeps a table of the network interfaces by name, filled from netlink, and finds the default
 * gateway that fits an address. A refresh takes one LinkReading, builds new KRInterface objects
 * from it, stores them, and then fills in counters, MTUs, addresses and gateways over the same
 * socket. The filling step finds its objects through the stored table, so the table must be in
 * place first. Gateway matching is shared by the class and the two C functions at the end, which
 * work on raw IPv4 values.
 */
#include "Kestrane/KRInterfaceManager.h"

#include "pf/Log.h"

#include <pf/NetlinkParser.h>
#include <pf/NetlinkRoute.h>
#include <pf/NetlinkSocket.h>
#include <pf/SCInterfaceList.h>

#include <arpa/inet.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace {

// Fills all three IPv6 text fields. The real address is not copied, so the IPv6 flag is what tells
// that the link has one.
constexpr const char *kIPv6Placeholder = "N.A.";

// The IPv4 routes, all tables, in dump order; nullopt when unreadable.
std::optional<std::vector<pf::NetlinkRoute>> readIPv4Routes(pf::NetlinkSocket *socket)
{
    pf::OptError error;
    std::unique_ptr<pf::NetlinkSocket> opened;
    // A caller's socket is borrowed and stays open; with null, one is opened here and closed on
    // return through its unique_ptr.
    if (!socket) {
        opened = pf::NetlinkSocket::open(&error);
        socket = opened.get();
    }
    std::optional<std::vector<pf::NetlinkRoute>> routes;
    if (socket)
        routes = socket->routes(AF_INET, RT_TABLE_MAIN, &error);
    // Gateways then show as unknown; say why.
    if (!routes)
        pf::log::warning("Kestrane", "cannot read the routing table: %s",
                         error ? error->localizedDescription().c_str() : "no netlink socket");
    return routes;
}

// The rule of getdefaultgateway over one reading of the routing table.
int defaultGatewayInRoutes(const std::vector<pf::NetlinkRoute> &routes, in_addr_t address,
                           in_addr_t mask, in_addr_t *gateway)
{
    // Routes are tried in dump order and the first gateway on the address's own subnet wins. The
    // output is written for each candidate tried, so after -1 it may hold a gateway that did not
    // match; callers must go by the return value.
    for (const pf::NetlinkRoute &route : routes) {
        if (route.family != AF_INET || route.table != RT_TABLE_MAIN || !route.isDefault())
            continue;
        // A multipath default route offers each of its gateways in turn.
        for (const pf::NetlinkRoute::Nexthop &hop : route.nexthops) {
            // Skips a hop with no gateway, as on a point-to-point link, and one whose gateway is
            // not four bytes long, which the copy below relies on.
            if (hop.gateway.size() != sizeof(in_addr_t))
                continue;
            in_addr_t candidate = 0;
            std::memcpy(&candidate, hop.gateway.data(), sizeof(candidate));
            *gateway = candidate;
            if (((candidate ^ address) & mask) == 0)
                return 0;
        }
    }
    return -1;
}

pf::str::OptString gatewayText(const std::optional<std::vector<pf::NetlinkRoute>> &routes,
                               const pf::str::OptString &address,
                               const pf::str::OptString &subnetMask)
{
    if (!address || !subnetMask || !routes)
        return std::nullopt;
    // inet_addr gives all ones for a text that is not a dotted address.
    const in_addr_t addressValue = inet_addr(address->c_str());
    const in_addr_t maskValue = inet_addr(subnetMask->c_str());
    in_addr_t gateway = 0;
    if (defaultGatewayInRoutes(*routes, addressValue, maskValue, &gateway) < 0)
        return std::nullopt;
    in_addr value {};
    value.s_addr = gateway;
    // inet_ntoa returns a buffer that later calls reuse, so the text is copied at once.
    return std::string(inet_ntoa(value));
}

bool isAscii(std::string_view text)
{
    // Without the cast, a byte such as 0xC3 is negative where char is signed and would pass as
    // ASCII.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

KRInterfaceStats statsFrom(const pf::NetlinkLinkStats &counters)
{
    KRInterfaceStats stats;
    stats.setSentBytes(counters.txBytes);
    stats.setReceivedBytes(counters.rxBytes);
    stats.setSentPackets(counters.txPackets);
    stats.setReceivedPackets(counters.rxPackets);
    stats.setInErrors(counters.rxErrors);
    stats.setOutErrors(counters.txErrors);
    stats.setCollisions(counters.collisions);
    return stats;
}

// The last IPv4 address of a link is the one shown, as in dump order.
void fillAddress(KRInterface &interface, const pf::NetlinkAddress &address,
                 const std::optional<std::vector<pf::NetlinkRoute>> &routes)
{
    if (address.family == AF_INET) {
        interface.setIPAddress(address.addressText());
        interface.setSubnetMask(address.maskText());
        // Reads back the address and mask stored just above, so those two must be set first.
        interface.setGatewayAddress(
            gatewayText(routes, interface.IPAddress(), interface.subnetMask()));
    } else if (address.family == AF_INET6) {
        interface.setIPv6(true);
        interface.setIPv6Address(kIPv6Placeholder);
        interface.setSubnetIPv6Mask(kIPv6Placeholder);
        interface.setGatewayIPv6Address(kIPv6Placeholder);
    }
}

} // namespace

// One reading of the links together with the socket it came from, which stays open so that the
// addresses and routes can be asked for on it.
struct KRInterfaceManager::LinkReading
{
    std::unique_ptr<pf::NetlinkSocket> socket;
    // nullopt when the kernel could not be asked.
    std::optional<std::vector<pf::NetlinkLink>> links;

    static LinkReading take()
    {
        LinkReading reading;
        pf::OptError error;
        reading.socket = pf::NetlinkSocket::open(&error);
        if (reading.socket)
            reading.links = reading.socket->links(&error);
        // No interfaces are listed then; say why.
        if (!reading.links)
            pf::log::warning("Kestrane", "cannot read the link list: %s",
                             error ? error->localizedDescription().c_str() : "unknown error");
        return reading;
    }
};

std::shared_ptr<KRInterfaceManager> KRInterfaceManager::sharedManager()
{
    static std::once_flag once;
    static std::shared_ptr<KRInterfaceManager> shared;
    // If the constructor throws, call_once leaves the flag unset and the next call tries again.
    std::call_once(once, [] { shared = std::make_shared<KRInterfaceManager>(); });
    return shared;
}

KRInterfaceManager::KRInterfaceManager()
{
    refresh();
}

void KRInterfaceManager::refresh()
{
    // The list and the counters come from the same reading of the links.
    const LinkReading reading = LinkReading::take();
    InterfaceTable table;
    for (auto &interface : loadInterfaces(reading)) {
        // The dereference holds because loadInterfaces sets a name on each object it returns.
        // Should a name come twice, the later entry replaces the earlier.
        const std::string name = *interface->bsdName();
        table[name] = std::move(interface);
    }
    // Must come before the filling step, which looks the objects up by name in m_interfaces. The
    // objects are new at each refresh, so a pointer kept from before goes on showing the old
    // figures. A failed link reading leaves an empty table.
    m_interfaces = std::move(table);
    fillInterfaceStatistics(reading);
}

std::vector<std::shared_ptr<KRInterface>> KRInterfaceManager::allInterfaces() const
{
    std::vector<std::shared_ptr<KRInterface>> all;
    if (m_interfaces) {
        all.reserve(m_interfaces->size());
        for (const auto &[name, interface] : *m_interfaces)
            all.push_back(interface);
    }
    return all;
}

bool KRInterfaceManager::sortsBefore(const std::string &a, const std::string &b)
{
    // Names starting with "en" come first, and within each group the order is by character, not by
    // number: enp3s0, docker0, eth0, lo, but also en10 before en2.
    const bool aIsEn = a.starts_with("en");
    const bool bIsEn = b.starts_with("en");
    if (aIsEn != bIsEn)
        return aIsEn;
    // ASCII names (in practice all of them) are in UTF-16 order as bytes:
    // a sort of every refresh need not convert both names at each step.
    if (isAscii(a) && isAscii(b))
        return a < b;
    return pf::str::compare(a, b) < 0;
}

std::vector<std::shared_ptr<KRInterface>> KRInterfaceManager::sortedInterfaces() const
{
    std::vector<std::shared_ptr<KRInterface>> sorted = allInterfaces();
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) {
        return sortsBefore(*a->bsdName(), *b->bsdName());
    });
    return sorted;
}

std::shared_ptr<KRInterface>
KRInterfaceManager::interfaceByName(const pf::str::OptString &name) const
{
    if (!name || !m_interfaces)
        return nullptr;
    const auto found = m_interfaces->find(*name);
    return found == m_interfaces->end() ? nullptr : found->second;
}

KRInterfaceStats KRInterfaceManager::aggregatedStatsForInterfaces(
    const std::vector<std::shared_ptr<KRInterface>> &interfaces) const
{
    KRInterfaceStats sum;
    // Null entries are skipped, but an interface listed twice is counted twice.
    for (const auto &interface : interfaces) {
        if (!interface)
            continue;
        const KRInterfaceStats &s = interface->stats();
        sum.setSentBytes(sum.sentBytes() + s.sentBytes());
        sum.setReceivedBytes(sum.receivedBytes() + s.receivedBytes());
        sum.setSentPackets(sum.sentPackets() + s.sentPackets());
        sum.setReceivedPackets(sum.receivedPackets() + s.receivedPackets());
        sum.setInErrors(sum.inErrors() + s.inErrors());
        sum.setOutErrors(sum.outErrors() + s.outErrors());
        sum.setCollisions(sum.collisions() + s.collisions());
    }
    return sum;
}

std::vector<std::shared_ptr<KRInterface>> KRInterfaceManager::loadInterfaces() const
{
    // Gives new objects that are not put in the table and carry no counters, MTU or addresses yet.
    return loadInterfaces(LinkReading::take());
}

std::vector<std::shared_ptr<KRInterface>>
KRInterfaceManager::loadInterfaces(const LinkReading &reading) const
{
    std::vector<std::shared_ptr<KRInterface>> interfaces;
    if (!reading.links)
        return interfaces;
    const std::vector<pf::SCInterface> list = pf::SCInterfaceList::fromLinks(*reading.links);
    interfaces.reserve(list.size());
    for (const pf::SCInterface &entry : list) {
        // The table is keyed by name; the list never has a link without one.
        if (entry.bsdName.empty())
            continue;
        auto interface = std::make_shared<KRInterface>();
        interface->setBsdName(entry.bsdName);
        interface->setLinkIndex(entry.index);
        interface->setDisplayName(entry.displayName);
        interface->setType(entry.type);
        // Letters are raised to upper case, so aa:bb:cc:00:11:22 becomes AA:BB:CC:00:11:22. A link
        // with no hardware address leaves the field unset rather than empty.
        interface->setHwAddress(entry.hardwareAddress ? pf::str::asciiUpper(*entry.hardwareAddress)
                                                      : pf::str::OptString());
        interfaces.push_back(std::move(interface));
    }
    return interfaces;
}

void KRInterfaceManager::fillInterfaceStatistics()
{
    // Takes a new reading but updates the objects already in the table. A link that appeared since
    // the last refresh is not found by name and is passed over; it takes a refresh to list it.
    fillInterfaceStatistics(LinkReading::take());
}

// Counters and MTUs come from the link reading itself, the addresses from
// one address dump on the same socket: a second list of the links, with
// all their counters, was most of the cost of a refresh.
void KRInterfaceManager::fillInterfaceStatistics(const LinkReading &reading)
{
    if (!reading.links || !reading.socket)
        return;
    // Addresses name their link by index and the table is keyed by name, so this map joins the
    // two.
    std::unordered_map<int, std::shared_ptr<KRInterface>> byIndex;
    for (const pf::NetlinkLink &link : *reading.links) {
        const std::shared_ptr<KRInterface> interface = interfaceByName(link.name);
        if (!interface)
            continue;
        byIndex.emplace(link.index, interface);
        // A link that reports no counters keeps the ones its object already has.
        if (link.stats)
            interface->setStats(statsFrom(*link.stats));
        interface->setMtu(link.mtu);
    }
    pf::OptError error;
    const auto addresses = reading.socket->addresses(AF_UNSPEC, &error);
    // Giving up here keeps the counters and MTUs set above; only addresses and gateways go
    // unfilled.
    if (!addresses) {
        pf::log::warning("Kestrane", "cannot read the addresses: %s",
                         error ? error->localizedDescription().c_str() : "unknown error");
        return;
    }
    // One reading of the routing table for every gateway of this pass.
    const std::optional<std::vector<pf::NetlinkRoute>> routes
        = readIPv4Routes(reading.socket.get());
    for (const pf::NetlinkAddress &address : *addresses) {
        // An address on a link that is not in the table, or one with no address bytes, is passed
        // over.
        const auto found = byIndex.find(address.index);
        if (found == byIndex.end() || address.address.empty())
            continue;
        fillAddress(*found->second, address, routes);
    }
}

pf::str::OptString KRInterfaceManager::gatewayForAddress(const pf::str::OptString &address,
                                                         const pf::str::OptString &subnetMask) const
{
    if (!address || !subnetMask)
        return std::nullopt;
    // Opens its own socket and reads the routes again at each call, so the answer follows the
    // current routing table and not the last refresh.
    return gatewayText(readIPv4Routes(nullptr), address, subnetMask);
}

extern "C" int getdefaultgateway(const in_addr_t *address, const in_addr_t *mask,
                                 in_addr_t *gateway)
{
    // Takes and gives IPv4 values in network byte order. Returns 0 when a default gateway on the
    // same subnet was found, and -1 for a null argument, unreadable routes or no match.
    if (!address || !mask || !gateway)
        return -1;
    const auto routes = readIPv4Routes(nullptr);
    if (!routes)
        return -1;
    return defaultGatewayInRoutes(*routes, *address, *mask, gateway);
}

extern "C" int iscorrectgateway(const in_addr_t *first, const in_addr_t *second,
                                const in_addr_t *mask)
{
    if (!first || !second || !mask)
        return -1;
    return ((*first ^ *second) & *mask) == 0 ? 0 : -1;
}
