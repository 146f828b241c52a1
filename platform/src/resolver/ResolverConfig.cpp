#include "pf/ResolverConfig.h"
#include "pf/IPv6Literal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <resolv.h>

#include <net/if.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>

namespace pf {

namespace {

std::optional<std::string> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The keyword must start the line and be followed by a blank, as the C
// library's own matching demands ("nameserverX" or "  nameserver" are
// not name server lines).
bool isNameServerLine(std::string_view line)
{
    constexpr std::string_view keyword = "nameserver";
    return line.size() > keyword.size() && line.substr(0, keyword.size()) == keyword
        && (line[keyword.size()] == ' ' || line[keyword.size()] == '\t');
}

std::string firstWordAfterKeyword(std::string_view line)
{
    std::size_t begin = std::string_view("nameserver").size();
    while (begin < line.size() && (line[begin] == ' ' || line[begin] == '\t'))
        ++begin;
    const std::size_t end = line.find_first_of(" \t\n", begin);
    return std::string(line.substr(begin, end == std::string_view::npos ? end : end - begin));
}

// inet_aton also accepts the short forms ("127.1") the C library accepts,
// but stops quietly at trailing white space the library rejects.
std::optional<in_addr> parseIpv4(const std::string &word)
{
    in_addr address {};
    if (word.empty() || word.find_first_of(" \t\n\r\v\f") != std::string::npos)
        return std::nullopt;
    if (inet_aton(word.c_str(), &address) == 0)
        return std::nullopt;
    return address;
}

// A scope the library cannot resolve (an unknown interface name, a
// number past 32 bits) makes it drop the whole entry.
bool isValidScope(const in6_addr &address, const std::string &scope)
{
    if ((IN6_IS_ADDR_LINKLOCAL(&address) || IN6_IS_ADDR_MC_NODELOCAL(&address)
         || IN6_IS_ADDR_MC_LINKLOCAL(&address))
        && if_nametoindex(scope.c_str()) != 0)
        return true;
    if (scope.empty() || scope.size() > 10
        || scope.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return std::stoull(scope) <= UINT32_MAX;
}

bool parsesAsIpv6(const std::string &word)
{
    const auto literal = IPv6Literal::parse(word);
    return literal && (!literal->zone || isValidScope(literal->address, *literal->zone));
}

std::string dottedDecimal(in_addr address)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

} // namespace

ResolverConfig::ResolverConfig() : ResolverConfig(kSystemConfigPath, kResolvedUpstreamPath)
{ }

ResolverConfig::ResolverConfig(std::string configPath, std::string upstreamPath)
    : m_configPath(std::move(configPath)), m_upstreamPath(std::move(upstreamPath))
{ }

std::vector<std::string> ResolverConfig::ipv4NameServers() const
{
    std::vector<std::string> servers = configuredServers();
    if (servers.size() != 1 || servers.front() != kResolvedStubAddress)
        return servers;
    // An unreadable upstream list leaves the stub: better than nothing.
    if (const auto upstream = readFile(m_upstreamPath))
        return parseIpv4NameServers(*upstream);
    return servers;
}

std::vector<std::string> ResolverConfig::parseIpv4NameServers(std::string_view text)
{
    std::vector<std::string> servers;
    std::size_t counted = 0;
    std::size_t lineStart = 0;
    while (lineStart < text.size() && counted < kMaxNameServers) {
        std::size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos)
            lineEnd = text.size();
        const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (!isNameServerLine(line))
            continue;
        const std::string word = firstWordAfterKeyword(line);
        if (const auto address = parseIpv4(word)) {
            servers.push_back(dottedDecimal(*address));
            ++counted;
        } else if (parsesAsIpv6(word)) {
            ++counted;
        }
    }
    return servers;
}

std::vector<std::string> ResolverConfig::configuredServers() const
{
    if (m_configPath == kSystemConfigPath)
        return libraryServers();
    if (const auto text = readFile(m_configPath))
        return parseIpv4NameServers(*text);
    return {};
}

std::vector<std::string> ResolverConfig::libraryServers()
{
    std::vector<std::string> servers;
    struct __res_state state = {};
    if (res_ninit(&state) != 0)
        return servers;
    // The library marks an IPv6 server with family 0 in this list and keeps
    // its address elsewhere; those are the entries skipped here.
    const int count = std::min(state.nscount, static_cast<int>(kMaxNameServers));
    for (int i = 0; i < count; ++i) {
        const sockaddr_in &entry = state.nsaddr_list[i];
        if (entry.sin_family == 0)
            continue;
        servers.push_back(dottedDecimal(entry.sin_addr));
    }
    res_nclose(&state);
    return servers;
}

} // namespace pf
