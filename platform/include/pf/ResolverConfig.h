#pragma once

#include "pf/PlatformExport.h"

#include <string>
#include <string_view>
#include <vector>

namespace pf {

// The IPv4 name servers that the C library's resolver queries, as a person
// wants to see them: when the resolver only talks to systemd-resolved's local
// stub, the upstream servers that systemd-resolved publishes are given
// instead, since the stub address says nothing about the network.
class PF_EXPORT ResolverConfig
{
public:
    static constexpr const char *kSystemConfigPath = "/etc/resolv.conf";
    static constexpr const char *kResolvedUpstreamPath = "/run/systemd/resolve/resolv.conf";
    static constexpr const char *kResolvedStubAddress = "127.0.0.53";
    // The resolver keeps at most this many name servers.
    static constexpr std::size_t kMaxNameServers = 3;

    // Reads the system configuration through the C library's resolver.
    ResolverConfig();
    // Reads the given files; the system configuration path still goes
    // through the C library, any other path is parsed with the same rules.
    ResolverConfig(std::string configPath, std::string upstreamPath);

    // Dotted-decimal IPv4 name servers in configuration order. IPv6 servers
    // take one of the resolver's places but are left out.
    std::vector<std::string> ipv4NameServers() const;

    // The IPv4 name servers of resolv.conf text, read as the C library reads
    // them: a "nameserver" keyword at the start of a line, the first word
    // after it, at most kMaxNameServers addresses of either family counted.
    // Unlike the library it adds no loopback server when none is listed:
    // an empty list is the honest answer for a file that names none.
    static std::vector<std::string> parseIpv4NameServers(std::string_view text);

private:
    std::vector<std::string> configuredServers() const;
    static std::vector<std::string> libraryServers();

    std::string m_configPath;
    std::string m_upstreamPath;
};

} // namespace pf
