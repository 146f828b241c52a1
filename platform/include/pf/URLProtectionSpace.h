#pragma once

#include "pf/PlatformExport.h"
#include "pf/Strings.h"

#include <memory>
#include <string>

namespace pf {

class ServerTrust;

// Authentication methods, spelled as stored identifiers expect them.
inline constexpr const char *kURLAuthenticationMethodDefault = "NSURLAuthenticationMethodDefault";
inline constexpr const char *kURLAuthenticationMethodHTTPBasic
    = "NSURLAuthenticationMethodHTTPBasic";
inline constexpr const char *kURLAuthenticationMethodHTTPDigest
    = "NSURLAuthenticationMethodHTTPDigest";
inline constexpr const char *kURLAuthenticationMethodServerTrust
    = "NSURLAuthenticationMethodServerTrust";

// The server (and, for HTTP authentication, realm) that a challenge is for.
// A server-trust space carries the trust the server presented.
class PF_EXPORT URLProtectionSpace
{
public:
    URLProtectionSpace(std::string host, int port, std::string protocol, str::OptString realm,
                       std::string authenticationMethod,
                       std::shared_ptr<ServerTrust> serverTrust = nullptr);

    const std::string &host() const { return m_host; }
    int port() const { return m_port; }
    // "http" or "https".
    const std::string &protocol() const { return m_protocol; }
    const str::OptString &realm() const { return m_realm; }
    const std::string &authenticationMethod() const { return m_authenticationMethod; }
    const std::shared_ptr<ServerTrust> &serverTrust() const { return m_serverTrust; }

private:
    std::string m_host;
    int m_port;
    std::string m_protocol;
    str::OptString m_realm;
    std::string m_authenticationMethod;
    std::shared_ptr<ServerTrust> m_serverTrust;
};

} // namespace pf
