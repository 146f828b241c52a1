/*
 * Reports the IPv4 address and mask of the Wi-Fi and WWAN links, and the traffic each side has
 * carried, as dictionaries under the string keys below. Addresses are found by matching getifaddrs
 * entries against two link names, one from the Wi-Fi provider and one from the interface list.
 * Counters come from one netlink link list, whose links are sorted into roles by trafficRoleFor
 * and added up. No method here stores anything in the object, so each call asks the system again.
 * A failed query shows up as missing address keys or zero counters, not as an error.
 */
#include "Kestrane/NetworkInfo.h"

#include "pf/Log.h"

#include <pf/NetlinkSocket.h>
#include <pf/ResolverConfig.h>
#include <pf/SCInterfaceList.h>
#include <pf/WiFiInterface.h>
#include <pf/WiFiProvider.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>

// These four address keys are set only when a matching IPv4 entry is found, so a reader must
// expect any of them to be missing.
const char *kWiFiIP = "WiFiIP";
const char *kWiFiSubnetMask = "WiFiSubnetMask";
const char *kWWANIP = "WWANIP";
const char *kWWANSubnetMask = "WWANSubnetMask";
// The counter keys from here on are all present in every result of getDataCounters, with 0 where
// nothing could be read.
const char *kWiFiDataSent = "WiFiDataSent";
const char *kWiFiDataReceived = "WiFiDataReceived";
const char *kWWANDataSent = "WWANDataSent";
const char *kWWANDataReceived = "WWANDataReceived";
const char *kTotalDataSent = "TotalDataSent";
const char *kTotalDataReceived = "TotalDataReceived";
const char *kWiFiPacketsSent = "WiFiPacketsSent";
const char *kWiFiPacketsReceived = "WiFiPacketsReceived";
const char *kWWANPacketsSent = "WWANPacketsSent";
const char *kWWANPacketsReceived = "WWANPacketsReceived";
const char *kTotalPacketsSent = "TotalPacketsSent";
const char *kTotalPacketsReceived = "TotalPacketsReceived";

namespace {

// Gives an empty string for a null address or one that is not IPv4, since the buffer starts zeroed
// and is then left alone. A missing netmask therefore becomes an empty text, not a crash.
std::string dottedDecimal(const sockaddr *address)
{
    char text[INET_ADDRSTRLEN] = {};
    if (address && address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(address)->sin_addr, text,
                  sizeof text);
    return text;
}

// getifaddrs names an IPv4 address after its label, which for an alias
// address is "link:alias"; the link's own name never holds a colon.
std::string linkNameOf(const char *entryName)
{
    // "eth0:1" gives "eth0". Without a colon, find returns npos and substr keeps the whole name.
    const std::string_view name(entryName);
    return std::string(name.substr(0, name.find(':')));
}

struct TrafficSums
{
    // 64 bits wide, so that sums over several links do not wrap in practice.
    std::uint64_t bytesSent = 0;
    std::uint64_t bytesReceived = 0;
    std::uint64_t packetsSent = 0;
    std::uint64_t packetsReceived = 0;

    void add(const pf::NetlinkLinkStats &stats)
    {
        bytesSent += stats.txBytes;
        bytesReceived += stats.rxBytes;
        packetsSent += stats.txPackets;
        packetsReceived += stats.rxPackets;
    }
};

} // namespace

NetworkInfo::~NetworkInfo() = default;

std::vector<std::string> NetworkInfo::getDNSServers() const
{
    return pf::ResolverConfig().ipv4NameServers();
}

pf::Dictionary NetworkInfo::getNetworkInterfacesInfo() const
{
    pf::Dictionary info;
    // Either name may be empty when there is no such interface. The loop tests for that before it
    // compares.
    const std::string wifi = wifiInterfaceName();
    const auto interfaces = pf::SCInterfaceList::copyAll();
    const std::string wwan = interfaces ? wwanInterfaceName(*interfaces) : std::string();
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return info;
    // The entries belong to the list and die with freeifaddrs, so only copied text may go into the
    // dictionary.
    for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        // getifaddrs gives a null ifa_addr for an interface without an address, so the pointer is
        // tested before the family is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name)
            continue;
        const std::string name = linkNameOf(entry->ifa_name);
        // Wi-Fi is tested first: if both names were the same link, its address would be reported
        // as Wi-Fi only.
        if (!wifi.empty() && name == wifi) {
            info.set(kWiFiIP, dottedDecimal(entry->ifa_addr));
            info.set(kWiFiSubnetMask, dottedDecimal(entry->ifa_netmask));
        } else if (!wwan.empty() && name == wwan) {
            info.set(kWWANIP, dottedDecimal(entry->ifa_addr));
            info.set(kWWANSubnetMask, dottedDecimal(entry->ifa_netmask));
        }
    }
    freeifaddrs(list);
    return info;
}

pf::Dictionary NetworkInfo::getDataCounters() const
{
    TrafficSums wifi;
    TrafficSums wwan;
    if (auto socket = pf::NetlinkSocket::open()) {
        if (const auto links = socket->links()) {
            // The map points into links, which must stay alive and unchanged while the map is
            // used.
            std::map<int, const pf::NetlinkLink *> byIndex;
            for (const pf::NetlinkLink &link : *links)
                byIndex[link.index] = &link;
            for (const pf::SCInterface &interface : pf::SCInterfaceList::fromLinks(*links)) {
                // An index without a link makes operator[] insert a null pointer, which the next
                // test skips along with links that carry no statistics.
                const pf::NetlinkLink *link = byIndex[interface.index];
                if (!link || !link->stats)
                    continue;
                switch (trafficRoleFor(interface, *link)) {
                case TrafficRole::WiFi:
                    wifi.add(*link->stats);
                    break;
                case TrafficRole::WWAN:
                    wwan.add(*link->stats);
                    break;
                case TrafficRole::None:
                    break;
                }
            }
        }
    }
    // The cast fixes the argument's type: std::uint64_t is unsigned long on some platforms and
    // unsigned long long on others.
    const auto number = [](std::uint64_t v) {
        return pf::Value(static_cast<unsigned long long>(v));
    };
    // Totals are the sum of the two roles, not of every link: with 1000 bytes on Wi-Fi, 500 on
    // WWAN and 9000 on loopback, the total is 1500.
    return pf::Dictionary {
        {kWiFiDataSent, number(wifi.bytesSent)},
        {kWiFiDataReceived, number(wifi.bytesReceived)},
        {kWWANDataSent, number(wwan.bytesSent)},
        {kWWANDataReceived, number(wwan.bytesReceived)},
        {kTotalDataSent, number(wifi.bytesSent + wwan.bytesSent)},
        {kTotalDataReceived, number(wifi.bytesReceived + wwan.bytesReceived)},
        {kWiFiPacketsSent, number(wifi.packetsSent)},
        {kWiFiPacketsReceived, number(wifi.packetsReceived)},
        {kWWANPacketsSent, number(wwan.packetsSent)},
        {kWWANPacketsReceived, number(wwan.packetsReceived)},
        {kTotalPacketsSent, number(wifi.packetsSent + wwan.packetsSent)},
        {kTotalPacketsReceived, number(wifi.packetsReceived + wwan.packetsReceived)},
    };
}

void NetworkInfo::setNetworkActivityIndicatorEnabled(bool)
{
    // Nothing calls this. A caller would be a programming error, and the
    // programs treat those as fatal.
    pf::log::fatal(nullptr,
                   "*** Terminating: exception 'Method not implemented', reason: "
                   "'Not implemented on Linux'");
}

// Decides by type alone. Wired Ethernet counts as Wi-Fi, and an interface of another type, or of
// none, has no role.
NetworkInfo::TrafficRole NetworkInfo::trafficRoleFor(const pf::SCInterface &interface)
{
    if (interface.type == "Ethernet" || interface.type == "IEEE80211")
        return TrafficRole::WiFi;
    if (interface.type == "WWAN")
        return TrafficRole::WWAN;
    return TrafficRole::None;
}

// Adds the link's place in the system to the decision: a virtual Ethernet link attached to a
// master, such as a bridge, is left out. Bytes that cross it and then a counted link would
// otherwise be added twice.
NetworkInfo::TrafficRole NetworkInfo::trafficRoleFor(const pf::SCInterface &interface,
                                                     const pf::NetlinkLink &link)
{
    if (link.masterIndex != 0 && interface.displayName == "Virtual Ethernet")
        return TrafficRole::None;
    return trafficRoleFor(interface);
}

std::string NetworkInfo::wifiInterfaceName()
{
    const auto interface = pf::WiFiProvider::shared()->defaultInterface();
    return interface ? interface->name() : std::string();
}

// The first WWAN entry in list order wins. Having none gives an empty name, which the caller takes
// as no WWAN link.
std::string NetworkInfo::wwanInterfaceName(const std::vector<pf::SCInterface> &interfaces)
{
    for (const pf::SCInterface &interface : interfaces) {
        if (interface.type == "WWAN")
            return interface.bsdName;
    }
    return {};
}
