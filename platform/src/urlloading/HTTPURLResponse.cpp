/*
 * Turns a status code and header fields into a response whose MIME type, text encoding and
 * expected length are read from the headers. The constructor starts the base class with none of
 * these known and fills in what Content-Type and Content-Length supply. It also gives status codes
 * a short English text and the response a printable description.
 */
#include "pf/HTTPURLResponse.h"

#include <map>

namespace pf {

namespace {

std::string_view trim(std::string_view text)
{
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos)
        return {};
    const auto end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

} // namespace

HTTPURLResponse::HTTPURLResponse(std::optional<URL> url, int statusCode, std::string httpVersion,
                                 HTTPHeaderFields headerFields)
    : URLResponse(std::move(url), std::nullopt, kUnknownLength, std::nullopt)
    , m_statusCode(statusCode)
    , m_httpVersion(std::move(httpVersion))
    , m_headerFields(std::move(headerFields))
{
    // m_headerFields is read, not the parameter, which has been moved from by now.
    if (auto type = m_headerFields.value("Content-Type")) {
        auto [mime, charset] = parseContentType(*type);
        setMIMEType(std::move(mime));
        setTextEncodingName(std::move(charset));
    }
    // A value that is not one decimal integer, or is negative, leaves the length at the
    // kUnknownLength given to the base class.
    if (auto length = m_headerFields.value("Content-Length");
        length && str::isDecimalInteger(trim(*length))) {
        const long long value = str::longLongValue(*length);
        if (value >= 0)
            setExpectedContentLength(value);
    }
}

// Text/HTML; Charset="UTF-8" gives "text/html" and "utf-8". Either half is nullopt when missing or
// empty, so "; charset=x" yields a charset without a type.
std::pair<str::OptString, str::OptString> HTTPURLResponse::parseContentType(std::string_view value)
{
    // Read in place: every response with a body has this field.
    str::OptString mime;
    str::OptString charset;
    const auto firstEnd = value.find(';');
    if (const auto type = trim(value.substr(0, firstEnd)); !type.empty())
        mime = str::asciiLower(type);
    // start is at the semicolon before the next parameter, or npos when none is left, so a value
    // without parameters skips the loop.
    for (auto start = firstEnd; start != std::string_view::npos;) {
        const auto end = value.find(';', start + 1);
        // For the last parameter end is npos; the count is then far too large, and substr() stops
        // at the end of the value.
        const std::string_view part = value.substr(start + 1, end - start - 1);
        start = end;
        const auto equals = part.find('=');
        if (equals == std::string_view::npos
            || !HTTPHeaderFields::namesEqual(trim(part.substr(0, equals)), "charset"))
            continue;
        std::string_view name = trim(part.substr(equals + 1));
        // The size check matters for a lone quote, which is both front and back: size() - 2 would
        // wrap around.
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
            name = name.substr(1, name.size() - 2);
        // An empty charset is passed over and keeps an earlier one; among several that are not
        // empty, the last wins.
        if (!name.empty())
            charset = str::asciiLower(name);
    }
    return {mime, charset};
}

std::string HTTPURLResponse::localizedStringForStatusCode(int statusCode)
{
    // Built on the first call and shared by later ones; the language makes that initialisation
    // thread-safe.
    static const std::map<int, const char *> texts = {
        {100, "continue"},
        {101, "switching protocols"},
        {200, "no error"},
        {201, "created"},
        {202, "accepted"},
        {203, "non-authoritative information"},
        {204, "no content"},
        {205, "reset content"},
        {206, "partial content"},
        {300, "multiple choices"},
        {301, "moved permanently"},
        {302, "found"},
        {303, "see other"},
        {304, "not modified"},
        {305, "needs proxy"},
        {307, "temporarily redirected"},
        {308, "permanently redirected"},
        {400, "bad request"},
        {401, "unauthorized"},
        {402, "payment required"},
        {403, "forbidden"},
        {404, "not found"},
        {405, "method not allowed"},
        {406, "unacceptable"},
        {407, "proxy authentication required"},
        {408, "request timed out"},
        {409, "conflict"},
        {410, "no longer exists"},
        {411, "length required"},
        {412, "precondition failed"},
        {413, "request too large"},
        {414, "requested URL too long"},
        {415, "unsupported media type"},
        {416, "requested range not satisfiable"},
        {417, "expectation failed"},
        {422, "unprocessable entity"},
        {429, "too many requests"},
        {500, "internal server error"},
        {501, "unimplemented"},
        {502, "bad gateway"},
        {503, "service unavailable"},
        {504, "gateway timed out"},
        {505, "unsupported version"},
    };
    if (auto it = texts.find(statusCode); it != texts.end())
        return it->second;
    // Codes missing from the table are described by their hundreds: 418 / 100 is 4, so "client
    // error", while 99 and 600 give "unknown".
    switch (statusCode / 100) {
    case 1:
        return "informational";
    case 2:
        return "success";
    case 3:
        return "redirected";
    case 4:
        return "client error";
    case 5:
        return "server error";
    default:
        return "unknown";
    }
}

std::string HTTPURLResponse::description() const
{
    return "<HTTPURLResponse: " + (url() ? url()->absoluteString() : std::string("(null)"))
        + ", status code: " + std::to_string(m_statusCode) + ">";
}

} // namespace pf
