#include "pf/SCInterfaceList.h"

#include "pf/NetlinkSocket.h"
#include "pf/Strings.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/if_arp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <unordered_set>

namespace pf {

namespace {

// Reads a small sysfs file whole; nullopt when it cannot be read. Only the
// bytes that read() returned are looked at.
std::optional<std::string> readSmallFile(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::array<char, 4096> buffer;
    std::string text;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0) {
            text.append(buffer.data(), std::size_t(n));
            // sysfs hands out an attribute in one read of a page; a short
            // read is the end, and spares the call that would say so.
            if (std::size_t(n) < buffer.size() || text.size() > 16 * 1024)
                break;
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fd);
    return text;
}

std::unordered_set<std::string> directoryNames(const std::string &path)
{
    std::unordered_set<std::string> names;
    if (path.empty())
        return names;
    DIR *directory = ::opendir(path.c_str());
    if (!directory)
        return names;
    while (const dirent *entry = ::readdir(directory))
        names.insert(entry->d_name);
    ::closedir(directory);
    return names;
}

bool exists(const std::string &path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

std::string ueventValue(const std::string &uevent, std::string_view key)
{
    for (const std::string &line : str::split(uevent, "\n")) {
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0
            && line[key.size()] == '=')
            return line.substr(key.size() + 1);
    }
    return {};
}

std::string linkTargetName(const std::string &path)
{
    std::array<char, 512> target;
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0)
        return {};
    const std::string_view text(target.data(), std::size_t(n));
    const auto slash = text.rfind('/');
    return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

bool isOneOf(std::string_view value, std::initializer_list<std::string_view> candidates)
{
    return std::find(candidates.begin(), candidates.end(), value) != candidates.end();
}

// Software links that present themselves as Ethernet.
bool isVirtualEthernetKind(std::string_view kind)
{
    return isOneOf(kind,
                   {"veth", "macvlan", "macvtap", "ipvlan", "tun", "tap", "vxlan", "geneve",
                    "dummy", "netkit", "gretap", "ip6gretap", "batadv"});
}

SCInterfaceList::Classification make(std::optional<std::string> type, std::string displayName)
{
    return {std::move(type), std::move(displayName)};
}

} // namespace

std::optional<std::vector<SCInterface>> SCInterfaceList::copyAll(OptError *error)
{
    auto socket = NetlinkSocket::open(error);
    if (!socket)
        return std::nullopt;
    return copyAll(*socket, error);
}

std::optional<std::vector<SCInterface>> SCInterfaceList::copyAll(NetlinkSocket &socket,
                                                                 OptError *error)
{
    auto links = socket.links(error);
    if (!links)
        return std::nullopt;
    return fromLinks(*links);
}

std::vector<SCInterface> SCInterfaceList::fromLinks(const std::vector<NetlinkLink> &links,
                                                    const std::string &sysfsRoot)
{
    std::vector<SCInterface> interfaces;
    interfaces.reserve(links.size());
    // One listing of sysfs spares a failed look-up for every link it does
    // not show.
    const std::unordered_set<std::string> shown = directoryNames(sysfsRoot);
    for (const NetlinkLink &link : links) {
        if (link.isLoopback() || link.type == ARPHRD_LOOPBACK || link.name.empty())
            continue;
        Classification classification = classify(
            shown.contains(link.name) ? factsFor(link, sysfsRoot) : factsFor(link, std::string()));
        SCInterface interface;
        interface.bsdName = link.name;
        interface.index = link.index;
        interface.type = std::move(classification.type);
        interface.displayName = std::move(classification.displayName);
        interface.hardwareAddress = hardwareAddressFor(link);
        interfaces.push_back(std::move(interface));
    }
    return interfaces;
}

SCInterfaceList::LinkFacts SCInterfaceList::factsFor(const NetlinkLink &link,
                                                     const std::string &sysfsRoot)
{
    LinkFacts facts;
    facts.hardwareType = link.type;
    facts.kind = link.kind;
    // A software link's kind already says what it is; sysfs only adds to
    // what hardware links (which have no kind) tell about themselves.
    if (!link.kind.empty() || sysfsRoot.empty() || link.name.empty()
        || link.name.find('/') != std::string::npos || link.name == "." || link.name == "..")
        return facts;
    // sysfs shows the links of the namespace it was mounted in, which need
    // not be ours: believe it only for the link with the same index. The
    // uevent file names the index as well as the device type, so one read
    // answers both.
    const std::string directory = sysfsRoot + "/" + link.name;
    const auto uevent = readSmallFile(directory + "/uevent");
    if (!uevent)
        return facts;
    std::string index = ueventValue(*uevent, "IFINDEX");
    if (index.empty())
        index = readSmallFile(directory + "/ifindex").value_or(std::string());
    if (index.empty() || str::intValue(index) != link.index)
        return facts;
    facts.deviceType = ueventValue(*uevent, "DEVTYPE");
    // Every cfg80211 device says "wlan" here; the entries are for drivers
    // that do not.
    facts.wireless = facts.deviceType == "wlan" || exists(directory + "/phy80211")
        || exists(directory + "/wireless");
    facts.bus = linkTargetName(directory + "/device/subsystem");
    return facts;
}

SCInterfaceList::Classification SCInterfaceList::classify(const LinkFacts &facts)
{
    const std::string_view kind = facts.kind;
    const std::string_view devType = facts.deviceType;
    if (facts.wireless || devType == "wlan")
        return make("IEEE80211", "Wi-Fi");
    if (kind == "bridge" || devType == "bridge")
        return make("Bridge", "Bridge");
    if (kind == "bond" || devType == "bond")
        return make("Bond", "Bond");
    if (kind == "vlan" || devType == "vlan")
        return make("VLAN", "VLAN");
    if (devType == "bluetooth" || facts.bus == "bluetooth")
        return make("Bluetooth", "Bluetooth PAN");
    if (devType == "wwan" || kind == "wwan" || facts.hardwareType == ARPHRD_RAWIP)
        return make("WWAN", "Mobile Broadband");
    switch (facts.hardwareType) {
    case ARPHRD_PPP:
        return make("PPP", "PPP");
    case ARPHRD_ETHER:
    case ARPHRD_EETHER:
    case ARPHRD_IEEE802:
        if (facts.bus == "thunderbolt")
            return make("Ethernet", "Thunderbolt Ethernet");
        if (facts.bus == "usb")
            return make("Ethernet", "USB Ethernet");
        if (isVirtualEthernetKind(kind))
            return make("Ethernet", "Virtual Ethernet");
        return make("Ethernet", "Ethernet");
    case ARPHRD_IEEE80211:
    case ARPHRD_IEEE80211_PRISM:
    case ARPHRD_IEEE80211_RADIOTAP:
        return make("IEEE80211", "Wi-Fi");
    case ARPHRD_IEEE1394:
        return make("FireWire", "FireWire");
    case ARPHRD_IRDA:
        return make("IrDA", "IrDA");
    case ARPHRD_SLIP:
    case ARPHRD_CSLIP:
    case ARPHRD_SLIP6:
    case ARPHRD_CSLIP6:
        return make("Serial", "Serial Line");
    case ARPHRD_SIT:
        return make("6to4", "6to4");
    case ARPHRD_NONE:
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_IPGRE:
    case ARPHRD_IP6GRE:
        // Layer-3 tunnels: VPN software and IP-in-IP links.
        return make("IPv4",
                    kind == "wireguard" || kind == "tun" || kind.empty() ? "VPN" : "Tunnel");
    default:
        return make(std::nullopt, "Network Interface");
    }
}

std::optional<std::string> SCInterfaceList::hardwareAddressFor(const NetlinkLink &link)
{
    switch (link.type) {
    case ARPHRD_NONE:
    case ARPHRD_LOOPBACK:
    case ARPHRD_PPP:
    case ARPHRD_RAWIP:
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case ARPHRD_IP6GRE:
        // Their "address" is an IP endpoint or nothing, not hardware.
        return std::nullopt;
    default:
        break;
    }
    const auto &bytes = link.hardwareAddress;
    if (bytes.empty() || std::all_of(bytes.begin(), bytes.end(), [](auto b) { return b == 0; }))
        return std::nullopt;
    return str::asciiUpper(link.hardwareAddressText());
}

} // namespace pf
