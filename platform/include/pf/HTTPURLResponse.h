#pragma once

#include "pf/HTTPHeaderFields.h"
#include "pf/URLResponse.h"

#include <string>

namespace pf {

// The response to an HTTP request: status and header fields. The MIME type,
// text encoding name and expected length are derived from "Content-Type"
// and "Content-Length".
class PF_EXPORT HTTPURLResponse : public URLResponse
{
public:
    HTTPURLResponse(std::optional<URL> url, int statusCode, std::string httpVersion,
                    HTTPHeaderFields headerFields);

    int statusCode() const { return m_statusCode; }
    // "HTTP/1.1" or "HTTP/2".
    const std::string &httpVersion() const { return m_httpVersion; }
    const HTTPHeaderFields &allHeaderFields() const { return m_headerFields; }
    str::OptString valueForHTTPHeaderField(std::string_view field) const
    {
        return m_headerFields.value(field);
    }

    // The platform's short lower-case text for a status code ("not found");
    // codes without a text of their own get the text of their class.
    static std::string localizedStringForStatusCode(int statusCode);

    // Splits a "Content-Type" value into the lower-cased "type/subtype" and
    // the lower-cased charset parameter (quotes removed), if any.
    static std::pair<str::OptString, str::OptString> parseContentType(std::string_view value);

    std::string description() const override;

private:
    int m_statusCode;
    std::string m_httpVersion;
    HTTPHeaderFields m_headerFields;
};

} // namespace pf
