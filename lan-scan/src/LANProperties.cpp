/*
 * Works out the address, mask and name that a sweep of the local machine starts from, and answers
 * a few other network look-ups. The path runs from a stored interface preference, or failing that
 * the default route, to an interface name, and from that name to an address in the system's
 * interface list. Nothing is cached here, so a later call sees a changed network. Failure comes
 * back as an empty optional, or as nullptr for the device.
 */
#include "LanScan/LANProperties.h"

#include "LanScan/NetworkCalculator.h"

#include <pf/Log.h>
#include <pf/NetlinkSocket.h>
#include <pf/UserDefaults.h>
#include <pf/WiFiInterface.h>
#include <pf/WiFiProvider.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr const char *kLogCategory = "LANScan";
constexpr const char *kLoopbackName = "lo";

std::string dottedText(const sockaddr *address)
{
    char text[INET_ADDRSTRLEN] = {};
    const auto *ipv4 = reinterpret_cast<const sockaddr_in *>(address);
    ::inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text);
    return text;
}

struct InterfaceAddress
{
    std::string address;
    std::string mask;
};

// The last IPv4 address of the interface in the system's list.
std::optional<InterfaceAddress> lastIPv4Address(const std::string &interfaceName)
{
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0) {
        pf::log::warning(kLogCategory, "cannot read the interface list: %s", strerror(errno));
        return std::nullopt;
    }
    std::optional<InterfaceAddress> found;
    for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        // Some interfaces are listed without an address, and one interface has an entry for each
        // of its addresses, IPv6 and link-layer ones included, so the pointer must be tested
        // before the family is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name
            || interfaceName != entry->ifa_name)
            continue;
        InterfaceAddress address {dottedText(entry->ifa_addr), {}};
        if (entry->ifa_netmask)
            address.mask = dottedText(entry->ifa_netmask);
        found = address;
    }
    ::freeifaddrs(list);
    return found;
}

std::string hostName()
{
    // The size passed below leaves out the last byte, which stays zero and ends the text even if a
    // long name is cut without a terminator.
    char name[128] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

} // namespace

LNDevicePtr LANProperties::localIPAddress()
{
    std::optional<std::string> interfaceName;
    std::optional<InterfaceAddress> address;
    const auto preferred
        = pf::UserDefaults::standardUserDefaults().stringForKey(kPreferredInterfaceKey);
    if (preferred && !preferred->empty() && *preferred != kLoopbackName) {
        address = lastIPv4Address(*preferred);
        interfaceName = preferred;
    }
    // Also reached when the preferred interface is gone or has no IPv4 address, so a stale
    // preference does not prevent a sweep.
    if (!address) {
        interfaceName = defaultRouteInterface();
        if (interfaceName && *interfaceName != kLoopbackName)
            address = lastIPv4Address(*interfaceName);
    }
    if (!address)
        return nullptr;
    auto device = std::make_shared<LNDevice>();
    device->setIpAddress(address->address);
    device->setSubnetMask(address->mask);
    device->setHostname(hostName());
    device->setIsLocalDevice(true);
    return device;
}

std::optional<std::string> LANProperties::defaultRouteInterface()
{
    pf::OptError error;
    auto socket = pf::NetlinkSocket::open(&error);
    if (!socket) {
        pf::log::warning(kLogCategory, "cannot read the routes: %s",
                         error ? error->localizedDescription().c_str() : "");
        return std::nullopt;
    }
    const auto routes = socket->routes(AF_INET, RT_TABLE_MAIN, &error);
    if (!routes)
        return std::nullopt;
    for (const pf::NetlinkRoute &route : *routes) {
        // Interface indexes start at 1, so 0 or less means the route names no output link. The
        // first default route that does name one decides.
        if (!route.isDefault() || route.firstOutputIndex() <= 0)
            continue;
        char name[IF_NAMESIZE] = {};
        if (::if_indextoname(static_cast<unsigned>(route.firstOutputIndex()), name))
            return std::string(name);
        // The link can disappear between reading the routes and asking for its name; no later
        // route is tried then.
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> LANProperties::fetchSSIDInfo()
{
    const auto interface = pf::WiFiProvider::shared()->defaultInterface();
    if (!interface)
        return std::nullopt;
    const auto state = interface->read();
    if (!state)
        return std::nullopt;
    return state->ssid;
}

std::optional<std::vector<std::string>>
LANProperties::getAllHostsForIP(const std::string &ipAddress, const std::string &subnetMask)
{
    return NetworkCalculator::getAllHostsForIP(ipAddress, subnetMask);
}

std::optional<std::string> LANProperties::getHostFromIPAddress(const std::string &ipAddress)
{
    addrinfo hints {};
    // Accepts only a numeric address, so this step never sends a name query; the reverse look-up
    // below may, and blocks until it is answered or gives up.
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    if (::getaddrinfo(ipAddress.c_str(), nullptr, &hints, &list) != 0 || !list)
        return std::nullopt;
    char name[NI_MAXHOST] = {};
    // Without NI_NAMEREQD a host that has no name would yield its own address as text, which
    // callers would take for a name.
    const int status = ::getnameinfo(list->ai_addr, list->ai_addrlen, name, sizeof name, nullptr, 0,
                                     NI_NAMEREQD);
    ::freeaddrinfo(list);
    if (status != 0 || name[0] == '\0')
        return std::nullopt;
    return std::string(name);
}
