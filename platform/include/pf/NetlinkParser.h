#pragma once

#include "pf/PlatformExport.h"

#include "pf/NetlinkAddress.h"
#include "pf/NetlinkLink.h"
#include "pf/NetlinkNeighbour.h"
#include "pf/NetlinkRoute.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace pf {

// Reads rtnetlink messages from raw bytes. Everything here treats its input
// as untrusted: a message or attribute whose length runs past the bytes at
// hand ends the walk or is skipped, attributes too short for their type are
// ignored, unknown attributes are passed over, and nothing is read through
// an unaligned pointer.
class PF_EXPORT NetlinkParser
{
public:
    // Header fields of one message, as the walk hands them out.
    struct Message
    {
        std::uint16_t type = 0;
        std::uint16_t flags = 0;
        std::uint32_t sequence = 0;
        std::uint32_t portId = 0;
        // The whole message, header included.
        std::span<const std::uint8_t> bytes;
        // The bytes after the header.
        std::span<const std::uint8_t> payload;
    };

    // Calls visit for each complete message in the buffer, in order, until
    // visit returns false or a message header is malformed (too short, or
    // longer than the bytes left). Returns false when the walk stopped at a
    // malformed header, true otherwise.
    static bool forEachMessage(std::span<const std::uint8_t> buffer,
                               const std::function<bool(const Message &)> &visit);

    // Calls visit(type, payload) for each attribute in the buffer; the type
    // has the nested and byte-order bits masked off. Stops at the first
    // attribute whose length is impossible.
    static void forEachAttribute(
        std::span<const std::uint8_t> buffer,
        const std::function<void(std::uint16_t, std::span<const std::uint8_t>)> &visit);

    // The contents of RTM_NEWLINK, RTM_NEWADDR and RTM_NEWROUTE messages
    // (also their DEL twins); nullopt for another type or a message too
    // short for its fixed header.
    static std::optional<NetlinkLink> parseLink(const Message &message);
    static std::optional<NetlinkAddress> parseAddress(const Message &message);
    static std::optional<NetlinkRoute> parseRoute(const Message &message);
    // RTM_NEWNEIGH and RTM_DELNEIGH; nullopt likewise.
    static std::optional<NetlinkNeighbour> parseNeighbour(const Message &message);

    // The 32-bit counter block of IFLA_STATS, widened; getifaddrs hands out
    // the same block for each link. A short block leaves the missing
    // counters at 0.
    static NetlinkLinkStats parseStats32(std::span<const std::uint8_t> block);

    // The negative errno of an NLMSG_ERROR message (0 for an acknowledgement),
    // or nullopt for a message of another type or one too short.
    static std::optional<int> errorCode(const Message &message);
};

} // namespace pf
