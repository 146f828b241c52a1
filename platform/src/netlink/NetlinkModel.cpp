/*
 * Answers questions about links, addresses and routes from the fields they already hold, without
 * asking the kernel; text that cannot be formed comes back empty.
 */
#include "pf/NetlinkAddress.h"
#include "pf/NetlinkLink.h"
#include "pf/NetlinkRoute.h"

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/rtnetlink.h>

#include <algorithm>

namespace pf {

namespace {

// The length must fit the family, since inet_ntop reads 4 or 16 bytes whatever count says.
std::string presentationText(int family, const std::uint8_t *bytes, std::size_t count)
{
    if ((family == AF_INET && count != 4) || (family == AF_INET6 && count != 16)
        || (family != AF_INET && family != AF_INET6))
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(family, bytes, text, sizeof(text)))
        return {};
    return text;
}

} // namespace

bool NetlinkLink::isUp() const
{
    return (flags & IFF_UP) != 0;
}

bool NetlinkLink::isLoopback() const
{
    return (flags & IFF_LOOPBACK) != 0;
}

bool NetlinkLink::isRunning() const
{
    return isUp() && (flags & IFF_RUNNING) != 0;
}

std::string NetlinkLink::hardwareAddressText() const
{
    if (hardwareAddress.empty())
        return {};
    // Read for every link on every refresh: no formatted output per byte.
    static constexpr char kDigits[] = "0123456789abcdef";
    // Six bytes need 6 * 3 - 1 = 17 characters. All start as colons and the loop overwrites the
    // digits: byte 1 fills 3 and 4, leaving 5.
    std::string text(hardwareAddress.size() * 3 - 1, ':');
    for (std::size_t i = 0; i < hardwareAddress.size(); ++i) {
        text[i * 3] = kDigits[hardwareAddress[i] >> 4];
        text[i * 3 + 1] = kDigits[hardwareAddress[i] & 0x0f];
    }
    return text;
}

std::string NetlinkAddress::addressText() const
{
    return presentationText(family, address.data(), address.size());
}

std::string NetlinkAddress::maskText() const
{
    const std::size_t count = family == AF_INET ? 4 : family == AF_INET6 ? 16 : 0;
    if (count == 0)
        return {};
    std::uint8_t mask[16] = {};
    // Caps the prefix at the mask's size. For IPv4, 20 sets ff ff f0 00, or 255.255.240.0.
    const unsigned bits = std::min<unsigned>(prefixLength, count * 8);
    for (unsigned i = 0; i < bits; ++i)
        mask[i / 8] |= std::uint8_t(0x80u >> (i % 8));
    return presentationText(family, mask, count);
}

bool NetlinkRoute::isDefault() const
{
    // The type matters: an unreachable route can also have length 0.
    return destinationLength == 0 && type == RTN_UNICAST;
}

// May come from a later hop than the one firstOutputIndex() reports.
std::vector<std::uint8_t> NetlinkRoute::firstGateway() const
{
    for (const Nexthop &hop : nexthops) {
        if (!hop.gateway.empty())
            return hop.gateway;
    }
    return {};
}

// 0 stands for no interface; Linux numbers them from 1.
int NetlinkRoute::firstOutputIndex() const
{
    return nexthops.empty() ? 0 : nexthops.front().outputIndex;
}

} // namespace pf
