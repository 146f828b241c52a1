#pragma once

#include "pf/PlatformExport.h"

#include "pf/Strings.h"

#include <optional>
#include <string>
#include <string_view>

namespace pf {

// A URL reference (RFC 3986): absolute ("http://host/path") or relative
// ("../a?b", "example.com"). Components are kept as written, still
// percent-encoded; decode them with percentDecode() where a text is needed.
// Only ASCII is accepted: anything the grammar does not allow unescaped
// (spaces, controls, non-ASCII, "%" without two hex digits) makes the text
// invalid.
class PF_EXPORT URL
{
public:
    // Characters that may stand unescaped in each component (besides the
    // percent sign of an escape), for percentEncode().
    static constexpr std::string_view kUnreservedCharacters
        = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
    static constexpr std::string_view kUserAllowedCharacters
        = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=";
    static constexpr std::string_view kPasswordAllowedCharacters = kUserAllowedCharacters;
    static constexpr std::string_view kHostAllowedCharacters
        = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=:[]";
    static constexpr std::string_view kPathAllowedCharacters
        = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=:@/";
    static constexpr std::string_view kQueryAllowedCharacters
        = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=:@/?";
    static constexpr std::string_view kFragmentAllowedCharacters = kQueryAllowedCharacters;

    // Parses a URL reference; nullopt when the text is not a valid URL string.
    static std::optional<URL> fromString(std::string_view text);
    // Parses a reference and resolves it against a base URL; nullopt when
    // the reference is not a valid URL string.
    static std::optional<URL> fromString(std::string_view text, const URL &base);

    // The reference resolved with this URL as its base (RFC 3986, 5.2).
    URL resolved(const URL &reference) const;

    // The whole URL, recomposed from its components.
    const std::string &absoluteString() const { return m_string; }
    bool isRelative() const { return !m_scheme.has_value(); }

    const str::OptString &scheme() const { return m_scheme; }
    // The host without the brackets of an IP literal; nullopt when the URL
    // has no authority part or an empty host ("file:///tmp").
    str::OptString host() const;
    // The port number; nullopt when none or an empty one is given.
    std::optional<int> port() const;
    const str::OptString &user() const { return m_user; }
    const str::OptString &password() const { return m_password; }
    // The path; empty when there is none.
    const std::string &path() const { return m_path; }
    // The query without "?"; nullopt without "?", empty for a bare "?".
    const str::OptString &query() const { return m_query; }
    // The fragment without "#"; nullopt without "#".
    const str::OptString &fragment() const { return m_fragment; }

    bool operator==(const URL &other) const { return m_string == other.m_string; }

    // Escapes every byte that is not in `allowed` as "%XX" (upper-case hex).
    // "%" itself is escaped unless listed.
    static std::string percentEncode(std::string_view text, std::string_view allowed);
    // Replaces every "%XX" escape by its byte; nullopt for a malformed escape
    // or when the result is not valid UTF-8.
    static std::optional<std::string> percentDecode(std::string_view text);

private:
    URL() = default;
    static void keepPathUnambiguous(URL &url);
    static bool parseAuthority(std::string_view authority, URL &url);
    static bool parseHostAndPort(std::string_view hostPort, URL &url);
    void recompose();

    str::OptString m_scheme;
    // Authority: present (maybe empty) exactly when the text had "//".
    bool m_hasAuthority = false;
    str::OptString m_user;
    str::OptString m_password;
    std::string m_host; // as written, brackets included
    str::OptString m_port; // digits as written; "" for a bare ":"
    std::string m_path;
    str::OptString m_query;
    str::OptString m_fragment;
    std::string m_string;
};

} // namespace pf
