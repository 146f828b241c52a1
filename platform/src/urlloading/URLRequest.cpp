#include "pf/URLRequest.h"

#include "pf/InputStream.h"

#include <atomic>

namespace pf {

URLRequest::URLRequest(std::optional<URL> url, URLRequestCachePolicy cachePolicy,
                       double timeoutInterval)
    : m_fields(std::make_shared<Fields>())
{
    m_fields->url = std::move(url);
    m_fields->timeoutInterval = timeoutInterval;
    m_fields->cachePolicy = cachePolicy;
}

const URLRequest::Fields &URLRequest::defaultFields()
{
    static const Fields defaults;
    return defaults;
}

URLRequest::Fields &URLRequest::fields()
{
    if (!m_fields) {
        m_fields = std::make_shared<Fields>();
    } else if (m_fields.use_count() > 1) {
        m_fields = std::make_shared<Fields>(*m_fields);
    } else {
        // The last other copy may have let go of the fields on another
        // thread just now: its reads come before the writes that follow.
        std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *m_fields;
}

void URLRequest::setHTTPBody(std::optional<Data> body)
{
    Fields &own = fields();
    own.body = std::move(body);
    if (own.body)
        own.bodyStream.reset();
}

void URLRequest::setHTTPBodyStream(std::shared_ptr<InputStream> stream)
{
    Fields &own = fields();
    own.bodyStream = std::move(stream);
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
    return m_fields == other.m_fields || d() == other.d();
}

} // namespace pf
