#include "pf/IPv6Literal.h"

#include <arpa/inet.h>

namespace pf {

std::optional<IPv6Literal> IPv6Literal::parse(std::string_view text)
{
    const std::size_t percent = text.find('%');
    const std::string_view addressPart = text.substr(0, percent);
    // Anything longer is no address, and the copy below stays small.
    if (addressPart.empty() || addressPart.size() >= INET6_ADDRSTRLEN)
        return std::nullopt;
    IPv6Literal literal;
    if (::inet_pton(AF_INET6, std::string(addressPart).c_str(), &literal.address) != 1)
        return std::nullopt;
    if (percent != std::string_view::npos)
        literal.zone = std::string(text.substr(percent + 1));
    return literal;
}

} // namespace pf
