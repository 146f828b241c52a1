#pragma once

// Which address family an echo engine may ping.
enum EchoPingAddressStyle : long {
    EchoPingAddressStyleAny = 0, // the first IPv4 or IPv6 address
    EchoPingAddressStyleICMPv4 = 1, // IPv4 only
    EchoPingAddressStyleICMPv6 = 2, // IPv6 only
};
