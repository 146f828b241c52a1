#pragma once

#include "Kestrane/KestraneExport.h"

#include <pf/Strings.h>

#include <string_view>

// Checks and clean-ups of address texts that users type.
class KESTRANE_EXPORT CommonUtils
{
public:
    CommonUtils() = delete;

    // Dotted IPv4 text, checked leniently: four parts whose leading numbers
    // are 0 to 255 ("1a.2.3.4" passes), a 0 only when written "0", "00" or
    // "000", and at least 7 characters in all.
    static bool isValidIPv4Address(std::string_view text);
    // Whether inet_pton accepts the text as an IPv4 or an IPv6 address.
    static bool isValidIPAddress(std::string_view text);
    static bool isValidIPv6Address(std::string_view text);
    // Six pairs of hex digits separated by ":" or "-" (mixing allowed).
    static bool isValidMACAddress(const pf::str::OptString &text);
    // Every run of digits and dots in the text, joined with nothing between
    // them: "at 10.0.0.1 port 5" gives "10.0.0.15". Not a reliable address
    // extraction; kept for the callers that expect exactly this.
    static pf::str::OptString filterFirstIPInsideText(const pf::str::OptString &text);
    // The host of a URL text ("http://example.com/x" gives "example.com"),
    // the text itself when it has no host part (a bare "example.com"), or
    // nullopt for an empty text or one that is not a valid URL string.
    static pf::str::OptString hostFromString(const pf::str::OptString &text);
};
