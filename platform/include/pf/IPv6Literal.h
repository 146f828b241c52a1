#pragma once

#include "pf/PlatformExport.h"

#include <netinet/in.h>

#include <optional>
#include <string>
#include <string_view>

namespace pf {

// An IPv6 address as people, resolv.conf and the tools write it: "::1",
// "fe80::1%eth0", "fe80::1%2". Only the address part is checked here; what
// counts as a usable zone differs between callers (a link that exists now,
// or any name the C library would accept), so the zone is handed back as
// written for them to judge.
struct PF_EXPORT IPv6Literal
{
    in6_addr address {};
    // The text after the first '%', empty when the text ends there; unset
    // when there is no '%'.
    std::optional<std::string> zone;

    static std::optional<IPv6Literal> parse(std::string_view text);
};

} // namespace pf
