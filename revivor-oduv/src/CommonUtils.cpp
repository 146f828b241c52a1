#include "Kestrane/CommonUtils.h"

#include <pf/Regex.h>
#include <pf/URL.h>

#include <arpa/inet.h>

#include <string>

namespace {

constexpr std::size_t kShortestIPv4Length = 7;

bool acceptsAs(int family, std::string_view text)
{
    // Sized for the 16 bytes of an IPv6 address, which leaves room for the 4 of an IPv4 one.
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(family, std::string(text).c_str(), buffer) == 1;
}

// A part of a dotted IPv4 text, read as the platform reads a leading number.
bool isValidIPv4Part(const std::string &part)
{
    // The cast turns a negative value into a huge one, so "-1" fails the range check below just as
    // "256" does.
    const auto value = static_cast<unsigned long long>(pf::str::longLongValue(part));
    if (value > 255)
        return false;
    // A part without leading digits also reads as 0: only real zeros count.
    return value != 0 || part == "0" || part == "00" || part == "000";
}

const pf::Regex &macAddressExpression()
{
    static const pf::Regex expression
        = *pf::Regex::compile("^([0-9A-F]{2}[:-]){5}([0-9A-F]{2})$", pf::Regex::CaseInsensitive);
    return expression;
}

} // namespace

bool CommonUtils::isValidIPv4Address(std::string_view text)
{
    if (pf::str::utf16Length(text) < kShortestIPv4Length)
        return false;
    const std::vector<std::string> parts = pf::str::split(text, ".");
    if (parts.size() != 4)
        return false;
    for (const std::string &part : parts) {
        if (!isValidIPv4Part(part))
            return false;
    }
    return true;
}

bool CommonUtils::isValidIPAddress(std::string_view text)
{
    return acceptsAs(AF_INET, text) || acceptsAs(AF_INET6, text);
}

bool CommonUtils::isValidIPv6Address(std::string_view text)
{
    return acceptsAs(AF_INET6, text);
}

bool CommonUtils::isValidMACAddress(const pf::str::OptString &text)
{
    // Six pairs of digits and five separators make 17 characters.
    if (!text || pf::str::utf16Length(*text) != 17)
        return false;
    return macAddressExpression().numberOfMatches(*text) == 1;
}

pf::str::OptString CommonUtils::filterFirstIPInsideText(const pf::str::OptString &text)
{
    if (!text)
        return std::nullopt;
    std::string result;
    for (char c : *text) {
        if ((c >= '0' && c <= '9') || c == '.')
            result.push_back(c);
    }
    return result;
}

pf::str::OptString CommonUtils::hostFromString(const pf::str::OptString &text)
{
    if (!text || text->empty())
        return std::nullopt;
    const std::optional<pf::URL> url = pf::URL::fromString(*text);
    if (!url)
        return std::nullopt;
    if (pf::str::OptString host = url->host())
        return host;
    // A text that parses as a URL but has no host part comes back whole.
    return text;
}
