/*
 * Builds shared trust policies, each holding a kind, a server flag and an optional host name.
 */
#include "pf/TrustPolicy.h"

namespace pf {

TrustPolicy::TrustPolicy(Kind kind, bool server, std::optional<std::string> hostName)
    : m_kind(kind), m_server(server), m_hostName(std::move(hostName))
{ }

// Basic policies fix the server flag to false and carry no host name.
std::shared_ptr<TrustPolicy> TrustPolicy::createBasicX509()
{
    return std::make_shared<TrustPolicy>(Kind::BasicX509, false, std::nullopt);
}

std::shared_ptr<TrustPolicy> TrustPolicy::createSSL(bool server,
                                                    std::optional<std::string> hostName)
{
    return std::make_shared<TrustPolicy>(Kind::SSL, server, std::move(hostName));
}

} // namespace pf
