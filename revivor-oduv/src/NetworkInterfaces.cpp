/*
 * Writes the state of the network to the log for a person to read: links, Wi-Fi and name servers
 * in one routine, addresses and byte counters in the other. Both gather their data afresh and pass
 * each finished line to logLine. A source that cannot be opened or read only leaves its lines out,
 * and the rest is still logged.
 */
#include "Kestrane/NetworkInterfaces.h"

#include "pf/Log.h"

#include "Kestrane/KRWiFiManager.h"

#include <pf/NetlinkSocket.h>
#include <pf/SCInterfaceList.h>
#include <pf/Strings.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>

namespace {

// The text goes in as an argument, never as the format, because names such as an SSID may contain
// percent signs.
void logLine(const std::string &text)
{
    pf::log::info("NetworkInterfaces", "%s", text.c_str());
}

// A null address or a family other than IPv4 and IPv6 gives "-", so a log line always has
// something in that place. The buffer has the IPv6 length, which also holds any IPv4 text.
std::string addressText(const sockaddr *address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (!address)
        return "-";
    if (address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(address)->sin_addr, text,
                  sizeof text);
    else if (address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr, text,
                  sizeof text);
    else
        return "-";
    return text;
}

const char *familyName(int family)
{
    switch (family) {
    case AF_INET:
        return "IPv4";
    case AF_INET6:
        return "IPv6";
    case AF_PACKET:
        return "link";
    default:
        return "other";
    }
}

} // namespace

void NetworkInterfaces::test()
{
    auto socket = pf::NetlinkSocket::open();
    const auto links = socket ? socket->links() : std::nullopt;
    if (links) {
        for (const pf::SCInterface &interface : pf::SCInterfaceList::fromLinks(*links)) {
            // The interface entry lacks the MTU and the up and running flags, so its link is
            // looked up again by index.
            const auto link = std::find_if(links->begin(), links->end(), [&](const auto &l) {
                return l.index == interface.index;
            });
            if (link == links->end())
                continue;
            logLine(pf::str::format(
                "%s type=%s name=\"%s\" mac=%s mtu=%u %s", interface.bsdName.c_str(),
                interface.type.value_or("(none)").c_str(), interface.displayName.c_str(),
                interface.hardwareAddress.value_or("(none)").c_str(), link->mtu,
                link->isRunning() ? "running" : (link->isUp() ? "up" : "down")));
        }
    }
    const KRWiFiManager wifi;
    logLine("Wi-Fi: ssid=" + wifi.ssid().value_or("(none)") + " phy=" + wifi.activePHYMode()
            + " channel=" + wifi.wlanChannel());
    logLine("DNS: " + pf::str::join(getDNSServers(), ", "));
}

void NetworkInterfaces::test2()
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
            // Entries without an address are skipped before the family is read through the
            // pointer.
            if (!entry->ifa_addr || !entry->ifa_name)
                continue;
            const int family = entry->ifa_addr->sa_family;
            if (family == AF_PACKET)
                continue; // the counters come from the link list below
            // The name is logged as getifaddrs gives it, so an alias keeps its label.
            logLine(pf::str::format("%s %s %s mask %s", entry->ifa_name, familyName(family),
                                    addressText(entry->ifa_addr).c_str(),
                                    addressText(entry->ifa_netmask).c_str()));
        }
        freeifaddrs(list);
    }
    auto socket = pf::NetlinkSocket::open();
    const auto links = socket ? socket->links() : std::nullopt;
    // No socket or no link list becomes an empty vector, and the loop logs nothing.
    for (const pf::NetlinkLink &link : links.value_or(std::vector<pf::NetlinkLink> {})) {
        // A link without statistics is logged with zeros, the same as one that has carried
        // nothing.
        const pf::NetlinkLinkStats stats = link.stats.value_or(pf::NetlinkLinkStats {});
        logLine(pf::str::format("%s sent %llu bytes, received %llu bytes", link.name.c_str(),
                                static_cast<unsigned long long>(stats.txBytes),
                                static_cast<unsigned long long>(stats.rxBytes)));
    }
}

std::vector<std::string> NetworkInterfaces::getDNSServers()
{
    std::vector<std::string> servers;
    struct __res_state state = {};
    // Fills a state of our own, not the process-wide one, so other resolver users are not
    // disturbed.
    if (res_ninit(&state) != 0)
        return servers;
    // nsaddr_list has room for MAXNS entries, so the count is capped there.
    for (int i = 0; i < std::min(state.nscount, MAXNS); ++i) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &state.nsaddr_list[i].sin_addr, text, sizeof text);
        servers.emplace_back(text);
    }
    // Releases what res_ninit set up in the state. The texts are already copied.
    res_nclose(&state);
    return servers;
}
