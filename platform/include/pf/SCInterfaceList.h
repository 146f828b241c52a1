#pragma once

#include "pf/PlatformExport.h"

#include "pf/Error.h"
#include "pf/NetlinkLink.h"
#include "pf/SCInterface.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pf {

class NetlinkSocket;

// The system configuration's list of network interfaces: every link but
// loopback, with its type text, display name and hardware address, worked
// out from what rtnetlink and sysfs say about the link.
class PF_EXPORT SCInterfaceList
{
public:
    // What decides a link's type. sysfs facts are empty when sysfs does not
    // show the link (for example a link of another network namespace).
    struct LinkFacts
    {
        std::uint16_t hardwareType = 0; // ARPHRD_*
        std::string kind; // rtnetlink link kind: "veth", "bridge", ...
        bool wireless = false; // sysfs has wireless/ or phy80211/
        std::string deviceType; // DEVTYPE of the sysfs uevent: "wlan", "wwan", ...
        std::string bus; // subsystem of the underlying device: "usb", "pci", ...
    };

    struct Classification
    {
        std::optional<std::string> type;
        std::string displayName;
    };

    static constexpr const char *kDefaultSysfsRoot = "/sys/class/net";

    // Every non-loopback link of the calling thread's network namespace, in
    // the kernel's index order; nullopt when the kernel cannot be asked.
    static std::optional<std::vector<SCInterface>> copyAll(OptError *error = nullptr);
    // The same from an open socket (which fixes the namespace).
    static std::optional<std::vector<SCInterface>> copyAll(NetlinkSocket &socket,
                                                           OptError *error = nullptr);
    // The same from links already read; sysfs is read under sysfsRoot.
    static std::vector<SCInterface> fromLinks(const std::vector<NetlinkLink> &links,
                                              const std::string &sysfsRoot = kDefaultSysfsRoot);

    // The type text and display name for a link's facts.
    static Classification classify(const LinkFacts &facts);
    // Reads a link's facts from the link and from sysfs under sysfsRoot.
    // sysfs is trusted only when its entry of that name has the link's index.
    static LinkFacts factsFor(const NetlinkLink &link,
                              const std::string &sysfsRoot = kDefaultSysfsRoot);
    // The hardware address text for a link, upper-cased, or nullopt.
    static std::optional<std::string> hardwareAddressFor(const NetlinkLink &link);
};

} // namespace pf
