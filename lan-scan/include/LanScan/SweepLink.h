#pragma once

#include "LanScan/NetworkCalculator.h"

#include <pf/Error.h>

#include <cstdint>

// Decides whether a sweep may send: its packets must leave through the link
// that holds the swept device's address, and through no other. That link
// must be up (a link that is down keeps its address but loses its routes,
// so the requests would follow the default route out of another link), and
// the kernel's routes for the swept hosts must lead through it: for the
// first and last host, and for the first host of every narrower route that
// lies inside the range (a /25 through a tunnel, say). Each look-up is one
// netlink request; a check costs a few of them.
//
// Errors carry their message as the domain, as the library's errors do.
// Safe from any thread; the answer is that of the calling thread's network
// namespace.
class SweepLink
{
public:
    static constexpr long kNoLinkCode = 12;
    static constexpr long kLinkDownCode = 13;
    static constexpr long kOtherLinkCode = 14;
    static constexpr long kNoRouteCode = 15;
    static constexpr long kUnreadableCode = 16;

    // address and mask as numbers in host byte order; hosts are those the
    // sweep will send to. No error when the sweep may go ahead.
    static pf::OptError check(std::uint32_t address, std::uint32_t mask,
                              const NetworkCalculator::HostRange &hosts);
    // "198.51.100.0/24", or the mask in full where it is not contiguous.
    static std::string subnetText(std::uint32_t address, std::uint32_t mask);
};
