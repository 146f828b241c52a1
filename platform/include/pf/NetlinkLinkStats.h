#pragma once

#include "pf/PlatformExport.h"

#include <cstdint>

namespace pf {

// The kernel's 64-bit traffic counters of one link. These never wrap in
// practice, unlike the 32-bit block that older interfaces hand out, which
// restarts at 4 GiB on any busy link.
struct PF_EXPORT NetlinkLinkStats
{
    std::uint64_t rxPackets = 0;
    std::uint64_t txPackets = 0;
    std::uint64_t rxBytes = 0;
    std::uint64_t txBytes = 0;
    std::uint64_t rxErrors = 0;
    std::uint64_t txErrors = 0;
    std::uint64_t rxDropped = 0;
    std::uint64_t txDropped = 0;
    std::uint64_t multicast = 0;
    std::uint64_t collisions = 0;

    bool operator==(const NetlinkLinkStats &) const = default;
};

} // namespace pf
