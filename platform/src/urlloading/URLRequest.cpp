/*
 * Implements a request whose properties sit together in one Fields value held by m_fields. The
 * setters here write through fields(), and a body and a body stream displace each other.
 */
#include "pf/URLRequest.h"

#include "pf/InputStream.h"

namespace pf {

URLRequest::URLRequest(std::optional<URL> url, URLRequestCachePolicy cachePolicy,
                       double timeoutInterval)
{
    Fields &own = fields();
    own.url = std::move(url);
    own.timeoutInterval = timeoutInterval;
    own.cachePolicy = cachePolicy;
}

const URLRequest::Fields &URLRequest::defaultFields()
{
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid.
    static const Fields defaults;
    return defaults;
}

URLRequest::Fields &URLRequest::fields()
{
    return m_fields.mutableValue();
}

void URLRequest::setHTTPBody(std::optional<Data> body)
{
    Fields &own = fields();
    own.body = std::move(body);
    // Only a present body drops the stream; passing nullopt clears the body and leaves the stream
    // alone.
    if (own.body)
        own.bodyStream.reset();
}

void URLRequest::setHTTPBodyStream(std::shared_ptr<InputStream> stream)
{
    Fields &own = fields();
    own.bodyStream = std::move(stream);
    // Tests the stored pointer because the parameter is null after the move.
    if (own.bodyStream)
        own.body.reset();
}

std::string URLRequest::description() const
{
    const Fields &f = d();
    return "<URLRequest: " + (f.url ? f.url->absoluteString() : std::string("(null)")) + ", "
        + f.method + ">";
}

bool URLRequest::operator==(const URLRequest &other) const
{
    // Requests sharing one value are equal without comparing their fields.
    return m_fields.sharesValueWith(other.m_fields) || d() == other.d();
}

} // namespace pf
