/*
 * Decodes raw rtnetlink bytes into link, address, route and neighbour records without touching a
 * socket. forEachMessage cuts a buffer into messages; a parse method accepts those of its own
 * types, reads the fixed struct at the front of the payload and lets forEachAttribute hand it the
 * attributes behind. Lengths found in the data are checked against the bytes left before they are
 * used. The spans in a Message point into the caller's buffer and hold as long as that stays
 * unchanged, while the parsed records keep copies.
 */
#include "pf/NetlinkParser.h"

#include <sys/socket.h>

#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cstring>

namespace pf {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Rounds up to the 4-byte boundary that netlink pads messages and attributes to: 5 becomes 8,
// while 8 stays 8.
constexpr std::size_t align4(std::size_t length)
{
    return (length + 3) & ~std::size_t(3);
}

// Copies a fixed-size kernel struct out of possibly unaligned bytes; false
// when there are too few of them.
template<typename T>
bool readStruct(Bytes bytes, T *out)
{
    if (bytes.size() < sizeof(T))
        return false;
    std::memcpy(out, bytes.data(), sizeof(T));
    return true;
}

// Reads a number in host byte order from the front of the payload. A payload that is too short
// gives nullopt; a longer one has its extra bytes ignored.
template<typename T>
std::optional<T> readScalar(Bytes bytes)
{
    T value {};
    if (!readStruct(bytes, &value))
        return std::nullopt;
    return value;
}

// A NUL-terminated string attribute, cut at the first NUL or at its end.
std::string readString(Bytes bytes)
{
    auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t(0));
    return std::string(bytes.begin(), end);
}

// The bytes after a fixed header; empty when there are none.
Bytes after(Bytes bytes, std::size_t offset)
{
    return offset < bytes.size() ? bytes.subspan(offset) : Bytes();
}

std::vector<std::uint8_t> readBytes(Bytes bytes)
{
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// Address attributes must match the family's size; anything else is
// a malformed message and is dropped rather than misread.
std::vector<std::uint8_t> readAddress(Bytes bytes, int family)
{
    const std::size_t expected = family == AF_INET ? 4 : family == AF_INET6 ? 16 : 0;
    if (expected == 0 || bytes.size() != expected)
        return {};
    return readBytes(bytes);
}

// The 64-bit counters grew over kernel versions: take the fields that the
// kernel sent and leave the rest at 0. The 32-bit block has the same fields.
template<typename Raw>
NetlinkLinkStats readStats(Bytes bytes)
{
    // The struct starts zeroed and the copy stops at the shorter of the two sizes, so a block from
    // a newer kernel with more fields does not write past raw.
    Raw raw {};
    // An empty span may have no storage behind it at all.
    if (!bytes.empty())
        std::memcpy(&raw, bytes.data(), std::min(bytes.size(), sizeof(raw)));
    NetlinkLinkStats stats;
    stats.rxPackets = raw.rx_packets;
    stats.txPackets = raw.tx_packets;
    stats.rxBytes = raw.rx_bytes;
    stats.txBytes = raw.tx_bytes;
    stats.rxErrors = raw.rx_errors;
    stats.txErrors = raw.tx_errors;
    stats.rxDropped = raw.rx_dropped;
    stats.txDropped = raw.tx_dropped;
    stats.multicast = raw.multicast;
    stats.collisions = raw.collisions;
    return stats;
}

bool isLinkMessage(std::uint16_t type)
{
    return type == RTM_NEWLINK || type == RTM_DELLINK;
}

bool isAddressMessage(std::uint16_t type)
{
    return type == RTM_NEWADDR || type == RTM_DELADDR;
}

bool isRouteMessage(std::uint16_t type)
{
    return type == RTM_NEWROUTE || type == RTM_DELROUTE;
}

// Walks the nexthop records of an RTA_MULTIPATH payload, where an rtnexthop is followed by
// attributes of its own. A record with a bad length ends the walk, and the hops before it are
// kept.
std::vector<NetlinkRoute::Nexthop> readMultipath(Bytes bytes, int family)
{
    std::vector<NetlinkRoute::Nexthop> hops;
    while (bytes.size() >= sizeof(rtnexthop)) {
        rtnexthop raw {};
        readStruct(bytes, &raw);
        if (raw.rtnh_len < sizeof(rtnexthop) || raw.rtnh_len > bytes.size())
            break;
        NetlinkRoute::Nexthop hop;
        hop.outputIndex = raw.rtnh_ifindex;
        hop.flags = raw.rtnh_flags;
        // The length check above keeps this subtraction from going below zero. With the 8-byte
        // rtnexthop and an IPv4 gateway attribute of 8 bytes, rtnh_len is 16, the attributes are
        // bytes 8 to 15, and the next record starts at 16.
        const Bytes attributes
            = bytes.subspan(align4(sizeof(rtnexthop)), raw.rtnh_len - align4(sizeof(rtnexthop)));
        NetlinkParser::forEachAttribute(attributes, [&](std::uint16_t type, Bytes payload) {
            if (type == RTA_GATEWAY)
                hop.gateway = readAddress(payload, family);
        });
        hops.push_back(std::move(hop));
        const std::size_t step = align4(raw.rtnh_len);
        if (step >= bytes.size())
            break;
        bytes = bytes.subspan(step);
    }
    return hops;
}

} // namespace

// Calls visit for one message after another until it returns false or the buffer ends. The result
// tells whether the framing was sound as far as it was read, so a visitor that stops early still
// gets true, and so does an empty buffer. Messages ahead of a broken one have been visited by the
// time false comes back.
bool NetlinkParser::forEachMessage(Bytes buffer, const std::function<bool(const Message &)> &visit)
{
    while (!buffer.empty()) {
        nlmsghdr header {};
        if (!readStruct(buffer, &header))
            return false;
        // A length of 0 would make the step 0 and loop for ever, and one past the end would reach
        // beyond the buffer.
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > buffer.size())
            return false;
        Message message;
        message.type = header.nlmsg_type;
        message.flags = header.nlmsg_flags;
        message.sequence = header.nlmsg_seq;
        message.portId = header.nlmsg_pid;
        message.bytes = buffer.first(header.nlmsg_len);
        message.payload = after(message.bytes, NLMSG_HDRLEN);
        if (!visit(message))
            return true;
        // Messages start on 4-byte boundaries but their length omits the padding: a length of 21
        // moves on by 24. The last message may lack its padding, so a step at or past the end is a
        // normal finish.
        const std::size_t step = align4(header.nlmsg_len);
        if (step >= buffer.size())
            break;
        buffer = buffer.subspan(step);
    }
    return true;
}

// Serves message attributes and nested ones alike, since both have the same layout. A bad length
// ends the walk silently, and whatever was visited before it stands.
void NetlinkParser::forEachAttribute(Bytes buffer,
                                     const std::function<void(std::uint16_t, Bytes)> &visit)
{
    while (buffer.size() >= sizeof(rtattr)) {
        rtattr header {};
        readStruct(buffer, &header);
        if (header.rta_len < sizeof(rtattr) || header.rta_len > buffer.size())
            return;
        const std::size_t headerLength = align4(sizeof(rtattr));
        const Bytes payload = buffer.subspan(headerLength, header.rta_len - headerLength);
        // The top two bits of the type are flags for nesting and byte order; masking them off lets
        // visitors compare with plain attribute numbers.
        visit(header.rta_type & NLA_TYPE_MASK, payload);
        const std::size_t step = align4(header.rta_len);
        if (step >= buffer.size())
            return;
        buffer = buffer.subspan(step);
    }
}

std::optional<NetlinkLink> NetlinkParser::parseLink(const Message &message)
{
    ifinfomsg info {};
    if (!isLinkMessage(message.type) || !readStruct(message.payload, &info))
        return std::nullopt;
    NetlinkLink link;
    link.index = info.ifi_index;
    link.type = info.ifi_type;
    link.flags = info.ifi_flags;
    // Held aside because the two blocks may come in either order; the 64-bit counters win when
    // both were sent.
    std::optional<NetlinkLinkStats> stats32;
    forEachAttribute(after(message.payload, NLMSG_ALIGN(sizeof(ifinfomsg))),
                     [&](std::uint16_t type, Bytes payload) {
                         switch (type) {
                         case IFLA_IFNAME:
                             link.name = readString(payload);
                             break;
                         case IFLA_ADDRESS:
                             link.hardwareAddress = readBytes(payload);
                             break;
                         case IFLA_MTU:
                             link.mtu = readScalar<std::uint32_t>(payload).value_or(link.mtu);
                             break;
                         case IFLA_MASTER:
                             link.masterIndex = readScalar<std::int32_t>(payload).value_or(0);
                             break;
                         case IFLA_OPERSTATE:
                             link.operState = readScalar<std::uint8_t>(payload).value_or(0);
                             break;
                         case IFLA_STATS64:
                             if (!payload.empty())
                                 link.stats = readStats<rtnl_link_stats64>(payload);
                             break;
                         case IFLA_STATS:
                             if (!payload.empty())
                                 stats32 = parseStats32(payload);
                             break;
                         case IFLA_LINKINFO:
                             forEachAttribute(payload,
                                              [&](std::uint16_t infoType, Bytes infoPayload) {
                                                  if (infoType == IFLA_INFO_KIND)
                                                      link.kind = readString(infoPayload);
                                              });
                             break;
                         default:
                             break;
                         }
                     });
    // Very old kernels send only the 32-bit block; better those than none.
    if (!link.stats)
        link.stats = stats32;
    return link;
}

std::optional<NetlinkAddress> NetlinkParser::parseAddress(const Message &message)
{
    ifaddrmsg info {};
    if (!isAddressMessage(message.type) || !readStruct(message.payload, &info))
        return std::nullopt;
    NetlinkAddress address;
    // Set before the attributes are walked, as readAddress needs the family to check their sizes.
    address.family = info.ifa_family;
    address.index = static_cast<int>(info.ifa_index);
    address.prefixLength = info.ifa_prefixlen;
    address.scope = info.ifa_scope;
    address.flags = info.ifa_flags;
    // On a point-to-point link IFA_ADDRESS is the far end and IFA_LOCAL the interface's own
    // address; IPv6 commonly sends IFA_ADDRESS alone. Both are collected first so that the choice
    // below does not depend on their order.
    std::vector<std::uint8_t> local;
    std::vector<std::uint8_t> peer;
    forEachAttribute(after(message.payload, NLMSG_ALIGN(sizeof(ifaddrmsg))),
                     [&](std::uint16_t type, Bytes payload) {
                         switch (type) {
                         case IFA_LOCAL:
                             local = readAddress(payload, address.family);
                             break;
                         case IFA_ADDRESS:
                             peer = readAddress(payload, address.family);
                             break;
                         case IFA_BROADCAST:
                             address.broadcast = readAddress(payload, address.family);
                             break;
                         case IFA_LABEL:
                             address.label = readString(payload);
                             break;
                         case IFA_FLAGS:
                             // The header has room for 8 flag bits; this attribute carries the
                             // full 32 and replaces them.
                             address.flags
                                 = readScalar<std::uint32_t>(payload).value_or(address.flags);
                             break;
                         default:
                             break;
                         }
                     });
    address.address = local.empty() ? std::move(peer) : std::move(local);
    return address;
}

std::optional<NetlinkRoute> NetlinkParser::parseRoute(const Message &message)
{
    rtmsg info {};
    if (!isRouteMessage(message.type) || !readStruct(message.payload, &info))
        return std::nullopt;
    NetlinkRoute route;
    route.family = info.rtm_family;
    route.table = info.rtm_table;
    route.type = info.rtm_type;
    route.protocol = info.rtm_protocol;
    route.scope = info.rtm_scope;
    route.flags = info.rtm_flags;
    route.destinationLength = info.rtm_dst_len;
    // A route with one nexthop has its gateway and interface directly among the message's
    // attributes; they are gathered here and used if no multipath list turns up.
    NetlinkRoute::Nexthop single;
    single.flags = info.rtm_flags;
    std::vector<NetlinkRoute::Nexthop> multipath;
    forEachAttribute(after(message.payload, NLMSG_ALIGN(sizeof(rtmsg))),
                     [&](std::uint16_t type, Bytes payload) {
                         switch (type) {
                         case RTA_TABLE:
                             // rtm_table is one byte wide, so a table such as 1000 can be given in
                             // full only here.
                             route.table = readScalar<std::uint32_t>(payload).value_or(route.table);
                             break;
                         case RTA_DST:
                             route.destination = readAddress(payload, route.family);
                             break;
                         case RTA_PREFSRC:
                             route.preferredSource = readAddress(payload, route.family);
                             break;
                         case RTA_GATEWAY:
                             single.gateway = readAddress(payload, route.family);
                             break;
                         case RTA_OIF:
                             single.outputIndex = readScalar<std::int32_t>(payload).value_or(0);
                             break;
                         case RTA_PRIORITY:
                             route.priority = readScalar<std::uint32_t>(payload).value_or(0);
                             break;
                         case RTA_MULTIPATH:
                             multipath = readMultipath(payload, route.family);
                             break;
                         default:
                             break;
                         }
                     });
    // The result has at least one nexthop, even for a route with neither gateway nor interface,
    // such as a blackhole.
    if (!multipath.empty())
        route.nexthops = std::move(multipath);
    else
        route.nexthops.push_back(std::move(single));
    return route;
}

NetlinkLinkStats NetlinkParser::parseStats32(Bytes block)
{
    return readStats<rtnl_link_stats>(block);
}

// Gives the code as the kernel sent it: a negative errno for a failure, 0 for a plain
// acknowledgement. nullopt means that the message is not of the error type or is too short to hold
// a code.
std::optional<int> NetlinkParser::errorCode(const Message &message)
{
    if (message.type != NLMSG_ERROR)
        return std::nullopt;
    nlmsgerr error {};
    // The error code comes first; the echoed request may be cut short.
    if (message.payload.size() < sizeof(error.error))
        return std::nullopt;
    std::memcpy(&error.error, message.payload.data(), sizeof(error.error));
    return error.error;
}

std::optional<NetlinkNeighbour> NetlinkParser::parseNeighbour(const Message &message)
{
    ndmsg info {};
    if ((message.type != RTM_NEWNEIGH && message.type != RTM_DELNEIGH)
        || !readStruct(message.payload, &info))
        return std::nullopt;
    NetlinkNeighbour neighbour;
    neighbour.family = info.ndm_family;
    neighbour.index = info.ndm_ifindex;
    neighbour.state = info.ndm_state;
    neighbour.flags = info.ndm_flags;
    neighbour.type = info.ndm_type;
    // The link-layer address is taken at whatever length it has, since that depends on the kind of
    // link, while the destination must fit the family.
    forEachAttribute(after(message.payload, NLMSG_ALIGN(sizeof(ndmsg))),
                     [&](std::uint16_t type, Bytes payload) {
                         if (type == NDA_DST)
                             neighbour.destination = readAddress(payload, neighbour.family);
                         else if (type == NDA_LLADDR)
                             neighbour.linkAddress = readBytes(payload);
                     });
    return neighbour;
}

} // namespace pf
