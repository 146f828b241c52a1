#pragma once

#include "pf/PlatformExport.h"

#include <memory>
#include <optional>
#include <string>

namespace pf {

// How a ServerTrust checks a chain: as a plain X.509 chain, or as the chain
// of a TLS peer, optionally for one host name (or IP address literal).
// Immutable; safe to share between threads.
class PF_EXPORT TrustPolicy
{
public:
    enum class Kind { BasicX509, SSL };

    static std::shared_ptr<TrustPolicy> createBasicX509();
    // server: the chain is a server's (else a client's); hostName: the name
    // or address the leaf must be valid for, none for no name check.
    static std::shared_ptr<TrustPolicy> createSSL(bool server, std::optional<std::string> hostName);

    Kind kind() const { return m_kind; }
    bool isServer() const { return m_server; }
    const std::optional<std::string> &hostName() const { return m_hostName; }

    TrustPolicy(Kind kind, bool server, std::optional<std::string> hostName);

private:
    const Kind m_kind;
    const bool m_server;
    const std::optional<std::string> m_hostName;
};

} // namespace pf
