#pragma once

#include "pf/PlatformExport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pf {

// One address of a link as the kernel's rtnetlink address dump lists it.
struct PF_EXPORT NetlinkAddress
{
    int family = 0; // AF_INET or AF_INET6
    int index = 0; // link index
    std::uint8_t prefixLength = 0;
    std::uint8_t scope = 0;
    std::uint32_t flags = 0; // IFA_F_* (including the extended flags)
    // IFA_LOCAL for IPv4 (the interface's own address; IFA_ADDRESS is the
    // peer on point-to-point links), IFA_ADDRESS for IPv6.
    std::vector<std::uint8_t> address;
    std::vector<std::uint8_t> broadcast;
    std::string label;

    // Presentation text of the address ("192.0.2.1", "2001:db8::1"); empty
    // when the byte count does not fit the family.
    std::string addressText() const;
    // The prefix length as an address mask ("255.255.255.0", "ffff:ffff::").
    std::string maskText() const;
};

} // namespace pf
