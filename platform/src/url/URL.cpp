/*
 * Parses URL text into components, resolves references against a base and converts
 * percent-escapes. fromString() cuts off the fragment, query, scheme and authority in that order,
 * checks each piece with the helpers and keeps the rest as the path; escapes stay encoded in the
 * stored parts. resolved() combines the parts of two URLs without parsing again. Both finish with
 * recompose(), which rebuilds m_string from the parts, so code that changes a part must call it
 * afterwards.
 */
#include "pf/URL.h"

#include "pf/Strings.h"

#include <arpa/inet.h>

#include <charconv>

namespace pf {

namespace {

constexpr std::string_view kSubDelimiters = "!$&'()*+,;=";

bool isAlpha(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isUnreserved(char c)
{
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isSubDelimiter(char c)
{
    return kSubDelimiters.find(c) != std::string_view::npos;
}

// Whether every character is unreserved, a sub-delimiter, one of `extra`,
// or part of a well-formed "%XX" escape.
bool isValidComponent(std::string_view text, std::string_view extra)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Keeps both digit reads in range: in "a%4" i is 1 and the size 3, so 1 + 2 >= 3
            // rejects the cut-off escape.
            if (i + 2 >= text.size())
                return false;
            if (str::hexDigitValue(text[i + 1]) < 0 || str::hexDigitValue(text[i + 2]) < 0)
                return false;
            i += 2;
            continue;
        }
        // Bytes from 0x80 up are in none of the sets, so non-ASCII text passes only when
        // percent-encoded.
        if (c == '\0'
            || !(isUnreserved(c) || isSubDelimiter(c) || extra.find(c) != std::string_view::npos))
            return false;
    }
    return true;
}

bool isValidPath(std::string_view path)
{
    return isValidComponent(path, ":@/");
}

bool isValidQueryOrFragment(std::string_view text)
{
    return isValidComponent(text, ":@/?");
}

bool isValidScheme(std::string_view scheme)
{
    if (scheme.empty() || !isAlpha(scheme.front()))
        return false;
    for (char c : scheme) {
        if (!(isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'))
            return false;
    }
    return true;
}

// "[...]" content: an IPv6 address (with an optional "%25" zone) or a
// future-format literal "v<hex>.<text>".
bool isValidIPLiteral(std::string_view literal)
{
    if (!literal.empty() && (literal.front() == 'v' || literal.front() == 'V')) {
        const std::size_t dot = literal.find('.');
        // A dot below index 2 leaves no hex digit after the "v", and some text must follow the
        // dot: "v1.a" passes (dot 2, size 4), "v.a" and "v1." do not.
        if (dot == std::string_view::npos || dot < 2 || dot + 1 >= literal.size())
            return false;
        for (char c : literal.substr(1, dot - 1)) {
            if (str::hexDigitValue(c) < 0)
                return false;
        }
        for (char c : literal.substr(dot + 1)) {
            if (!(isUnreserved(c) || isSubDelimiter(c) || c == ':'))
                return false;
        }
        return true;
    }
    std::string_view address = literal;
    const std::size_t zone = literal.find("%25");
    if (zone != std::string_view::npos) {
        const std::string_view zoneId = literal.substr(zone + 3);
        if (zoneId.empty() || zoneId.find(':') != std::string_view::npos
            || !isValidComponent(zoneId, {}))
            return false;
        // Only the part before the zone goes to inet_pton(): "fe80::1%25eth0" leaves "fe80::1".
        address = literal.substr(0, zone);
    }
    in6_addr parsed {};
    return inet_pton(AF_INET6, std::string(address).c_str(), &parsed) == 1;
}

// RFC 3986, 5.2.4.
std::string removeDotSegments(std::string_view input)
{
    // Segments move from input to output one at a time, and ".." takes the last one off again. For
    // "/a/b/../c" output grows to "/a/b", "/../c" cuts it to "/a" and leaves "/c", and the result
    // is "/a/c".
    std::string output;
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../") || input == "/..") {
            // Size 3 means exactly "/..", where a "/" is left over so that the result still ends
            // in a slash: "/a/.." gives "/".
            input = input.size() == 3 ? std::string_view("/") : input.substr(3);
            const std::size_t lastSlash = output.rfind('/');
            // With nothing left to remove this does no harm, so surplus ".." segments disappear:
            // "/../a" gives "/a".
            output.erase(lastSlash == std::string::npos ? 0 : lastSlash);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // Searching from index 1 keeps a leading slash with its segment and makes every pass
            // consume at least one character, so the loop ends.
            const std::size_t end = input.find('/', 1);
            const std::size_t length = end == std::string_view::npos ? input.size() : end;
            output.append(input.substr(0, length));
            input.remove_prefix(length);
        }
    }
    return output;
}

} // namespace

// Removing dot segments can leave a path that reads as something else once
// written out: "//x" without an authority would start one, and "a:b" without
// a scheme would start one. RFC 3986 (5.2.4, 4.2) prefixes such paths with
// "/." or "./", which keeps their meaning.
void URL::keepPathUnambiguous(URL &url)
{
    // A written authority stands before the path, so neither a leading "//" nor an early colon in
    // the path can be misread.
    if (url.m_hasAuthority)
        return;
    if (url.m_path.starts_with("//")) {
        url.m_path.insert(0, "/.");
    } else if (!url.m_scheme && !url.m_path.starts_with('/')) {
        // Only a colon in the first segment matters: "a:b/c" becomes "./a:b/c", while "a/b:c"
        // stays as it is. Without a slash the second find() gives npos, which is larger than any
        // colon position.
        const std::size_t colon = url.m_path.find(':');
        if (colon != std::string::npos && colon < url.m_path.find('/'))
            url.m_path.insert(0, "./");
    }
}

std::optional<URL> URL::fromString(std::string_view text)
{
    URL url;
    std::string_view rest = text;
    // The fragment goes first because it may contain "?", and the query goes before the scheme is
    // sought because it may contain ":". In "p?t=a:b" the colon would otherwise seem to end a
    // scheme.
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        url.m_fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
        if (!isValidQueryOrFragment(*url.m_fragment))
            return std::nullopt;
    }
    if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
        // A bare "?" sets an empty query, which is not the same as none: recompose() writes the
        // "?" back, and resolved() does not take the base's query in its place.
        url.m_query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
        if (!isValidQueryOrFragment(*url.m_query))
            return std::nullopt;
    }
    const std::size_t colon = rest.find(':');
    if (colon != std::string_view::npos && colon < rest.find('/')) {
        // A colon in the first segment: either it ends a scheme, or the
        // text is no URL (a relative path may not start with "a:b").
        if (!isValidScheme(rest.substr(0, colon)))
            return std::nullopt;
        url.m_scheme = std::string(rest.substr(0, colon));
        rest.remove_prefix(colon + 1);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        // The slash stays in rest and begins the path, so a path after an authority is either
        // empty or starts with "/". Without a slash, npos makes substr() take everything.
        const std::size_t slash = rest.find('/');
        const std::string_view authority = rest.substr(0, slash);
        if (!parseAuthority(authority, url))
            return std::nullopt;
        rest.remove_prefix(authority.size());
    }
    if (!isValidPath(rest))
        return std::nullopt;
    url.m_path = std::string(rest);
    url.recompose();
    return url;
}

std::optional<URL> URL::fromString(std::string_view text, const URL &base)
{
    const std::optional<URL> reference = fromString(text);
    if (!reference)
        return std::nullopt;
    return base.resolved(*reference);
}

bool URL::parseAuthority(std::string_view authority, URL &url)
{
    url.m_hasAuthority = true;
    std::string_view hostPort = authority;
    // The split is at the first "@". In "a@b@h" the second one lands in the host, whose check
    // rejects it.
    if (const std::size_t at = authority.find('@'); at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        if (!isValidComponent(userInfo, ":"))
            return false;
        // Later colons belong to the password: "u:p:q" gives user "u" and password "p:q". Without
        // a colon the password stays unset.
        const std::size_t colon = userInfo.find(':');
        url.m_user = std::string(userInfo.substr(0, colon));
        if (colon != std::string_view::npos)
            url.m_password = std::string(userInfo.substr(colon + 1));
        hostPort = authority.substr(at + 1);
    }
    return parseHostAndPort(hostPort, url);
}

bool URL::parseHostAndPort(std::string_view hostPort, URL &url)
{
    std::size_t hostEnd = 0;
    if (hostPort.starts_with('[')) {
        hostEnd = hostPort.find(']');
        if (hostEnd == std::string_view::npos || !isValidIPLiteral(hostPort.substr(1, hostEnd - 1)))
            return false;
        // Steps past the "]" so that m_host keeps its brackets, which recompose() needs and host()
        // strips. For "[::1]:80" hostEnd goes from 4 to 5, the colon.
        ++hostEnd;
    } else {
        hostEnd = std::min(hostPort.find(':'), hostPort.size());
        if (!isValidComponent(hostPort.substr(0, hostEnd), {}))
            return false;
    }
    url.m_host = std::string(hostPort.substr(0, hostEnd));
    if (hostEnd == hostPort.size())
        return true;
    // Reached only after a bracketed literal, as in "[::1]x"; any other host ends at a colon or at
    // the end of the text.
    if (hostPort[hostEnd] != ':')
        return false;
    const std::string_view port = hostPort.substr(hostEnd + 1);
    unsigned value = 0;
    // "host:" is accepted with an empty port. from_chars() would report an error for an empty
    // range, so it is skipped.
    if (!port.empty()) {
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // The end check refuses trailing text such as "80a", and ec catches a missing number or
        // one too large for unsigned.
        if (ec != std::errc() || end != port.data() + port.size() || value > 65535)
            return false;
    }
    url.m_port = std::string(port);
    return true;
}

URL URL::resolved(const URL &reference) const
{
    if (reference.m_scheme) {
        URL target = reference;
        target.m_path = removeDotSegments(reference.m_path);
        keepPathUnambiguous(target);
        target.recompose();
        return target;
    }
    // Starting from the reference keeps its query and fragment; the base's fragment is never
    // carried over.
    URL target = reference;
    target.m_scheme = m_scheme;
    if (!reference.m_hasAuthority) {
        target.m_hasAuthority = m_hasAuthority;
        target.m_user = m_user;
        target.m_password = m_password;
        target.m_host = m_host;
        target.m_port = m_port;
        // An empty path refers to the base document: "#f" keeps the base's path and query, "?x"
        // keeps the path only.
        if (reference.m_path.empty()) {
            target.m_path = m_path;
            if (!reference.m_query)
                target.m_query = m_query;
        } else if (reference.m_path.starts_with('/')) {
            target.m_path = removeDotSegments(reference.m_path);
        } else {
            // Merge (RFC 3986, 5.2.3): the base path up to its last "/".
            std::string merged;
            if (m_hasAuthority && m_path.empty()) {
                merged = "/" + reference.m_path;
            } else {
                const std::size_t lastSlash = m_path.rfind('/');
                merged = lastSlash == std::string::npos
                    ? reference.m_path
                    : m_path.substr(0, lastSlash + 1) + reference.m_path;
            }
            // For base path "/a/b" and reference "../c", merged is "/a/../c" and the result "/c".
            target.m_path = removeDotSegments(merged);
        }
    } else {
        target.m_path = removeDotSegments(reference.m_path);
    }
    keepPathUnambiguous(target);
    target.recompose();
    return target;
}

str::OptString URL::host() const
{
    if (!m_hasAuthority || m_host.empty())
        return std::nullopt;
    if (m_host.front() == '[')
        return m_host.substr(1, m_host.size() - 2);
    return m_host;
}

std::optional<int> URL::port() const
{
    // Only a port written in the URL is reported; no default is derived from the scheme.
    if (!m_port || m_port->empty())
        return std::nullopt;
    int value = 0;
    // The result needs no check, since parseHostAndPort() stores only an empty port or a number up
    // to 65535.
    std::from_chars(m_port->data(), m_port->data() + m_port->size(), value);
    return value;
}

void URL::recompose()
{
    std::string out;
    if (m_scheme)
        out += *m_scheme + ":";
    if (m_hasAuthority) {
        out += "//";
        if (m_user) {
            out += *m_user;
            if (m_password)
                out += ":" + *m_password;
            out += "@";
        }
        out += m_host;
        if (m_port)
            out += ":" + *m_port;
    }
    out += m_path;
    if (m_query)
        out += "?" + *m_query;
    if (m_fragment)
        out += "#" + *m_fragment;
    m_string = std::move(out);
}

std::string URL::percentEncode(std::string_view text, std::string_view allowed)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // "%" gets no special treatment: unless it is in allowed it becomes "%25", so text that is
        // already encoded is encoded twice.
        if (c != '\0' && allowed.find(c) != std::string_view::npos) {
            out.push_back(c);
            continue;
        }
        // Without the unsigned type a negative char would give a negative index into kHex. Byte
        // 0xC3 gives "%C3".
        const auto byte = static_cast<unsigned char>(c);
        out.push_back('%');
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0x0F]);
    }
    return out;
}

std::optional<std::string> URL::percentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "+" is copied like any other character and does not become a space.
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = str::hexDigitValue(text[i + 1]);
        const int low = str::hexDigitValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // Checked on the decoded bytes, since escapes can form any byte: "%C3%A9" is a valid
    // character, "%FF" alone is not.
    if (!str::isValidUtf8(out))
        return std::nullopt;
    return out;
}

} // namespace pf
