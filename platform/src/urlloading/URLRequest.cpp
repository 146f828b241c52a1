#include "pf/URLRequest.h"

#include "pf/InputStream.h"

namespace pf {

URLRequest::URLRequest(std::optional<URL> url, URLRequestCachePolicy cachePolicy,
                       double timeoutInterval)
    : m_url(std::move(url)), m_timeoutInterval(timeoutInterval), m_cachePolicy(cachePolicy)
{ }

void URLRequest::setHTTPBody(std::optional<Data> body)
{
    m_body = std::move(body);
    if (m_body)
        m_bodyStream.reset();
}

void URLRequest::setHTTPBodyStream(std::shared_ptr<InputStream> stream)
{
    m_bodyStream = std::move(stream);
    if (m_bodyStream)
        m_body.reset();
}

std::string URLRequest::description() const
{
    return "<URLRequest: " + (m_url ? m_url->absoluteString() : std::string("(null)")) + ", "
        + m_method + ">";
}

bool URLRequest::operator==(const URLRequest &other) const
{
    return m_url == other.m_url && m_method == other.m_method && m_headers == other.m_headers
        && m_body == other.m_body && m_bodyStream == other.m_bodyStream
        && m_timeoutInterval == other.m_timeoutInterval && m_cachePolicy == other.m_cachePolicy
        && m_allowsCellularAccess == other.m_allowsCellularAccess
        && m_shouldHandleCookies == other.m_shouldHandleCookies
        && m_shouldUsePipelining == other.m_shouldUsePipelining
        && m_networkServiceType == other.m_networkServiceType;
}

} // namespace pf
