#pragma once

#include "pf/Data.h"
#include "pf/HTTPHeaderFields.h"
#include "pf/PlatformExport.h"
#include "pf/URL.h"

#include <memory>
#include <optional>
#include <string>

namespace pf {

class InputStream;

enum class URLRequestCachePolicy : unsigned long {
    UseProtocolCachePolicy = 0,
    ReloadIgnoringLocalCacheData = 1,
    ReloadIgnoringLocalAndRemoteCacheData = 4,
    ReturnCacheDataElseLoad = 2,
    ReturnCacheDataDontLoad = 3,
    ReloadRevalidatingCacheData = 5,
};

enum class URLRequestNetworkServiceType : unsigned long {
    Default = 0,
    VoIP = 1,
    Video = 2,
    Background = 3,
    Voice = 4,
    ResponsiveData = 6,
    AVStreaming = 8,
    ResponsiveAV = 9,
    CallSignaling = 11,
};

// A URL load request: a value, so a copy is the "mutable copy". The body is
// either data or a stream; setting one clears the other. A body stream is
// shared between copies (a stream can be read once).
class PF_EXPORT URLRequest
{
public:
    static constexpr double kDefaultTimeoutInterval = 60.0;

    URLRequest() = default;
    explicit URLRequest(std::optional<URL> url,
                        URLRequestCachePolicy cachePolicy
                        = URLRequestCachePolicy::UseProtocolCachePolicy,
                        double timeoutInterval = kDefaultTimeoutInterval);

    const std::optional<URL> &url() const { return m_url; }
    void setURL(std::optional<URL> url) { m_url = std::move(url); }

    // "GET" unless set; kept exactly as given.
    const std::string &httpMethod() const { return m_method; }
    void setHTTPMethod(std::string method) { m_method = std::move(method); }

    const HTTPHeaderFields &allHTTPHeaderFields() const { return m_headers; }
    void setAllHTTPHeaderFields(HTTPHeaderFields headers) { m_headers = std::move(headers); }
    str::OptString valueForHTTPHeaderField(std::string_view field) const
    {
        return m_headers.value(field);
    }
    // A null value removes the field.
    void setValue(str::OptString value, std::string_view field)
    {
        m_headers.set(field, std::move(value));
    }
    // Joins with an existing value by ", ".
    void addValue(std::string_view value, std::string_view field) { m_headers.add(field, value); }

    const std::optional<Data> &httpBody() const { return m_body; }
    void setHTTPBody(std::optional<Data> body);
    const std::shared_ptr<InputStream> &httpBodyStream() const { return m_bodyStream; }
    void setHTTPBodyStream(std::shared_ptr<InputStream> stream);

    double timeoutInterval() const { return m_timeoutInterval; }
    void setTimeoutInterval(double seconds) { m_timeoutInterval = seconds; }
    URLRequestCachePolicy cachePolicy() const { return m_cachePolicy; }
    void setCachePolicy(URLRequestCachePolicy policy) { m_cachePolicy = policy; }
    bool allowsCellularAccess() const { return m_allowsCellularAccess; }
    void setAllowsCellularAccess(bool allows) { m_allowsCellularAccess = allows; }
    bool HTTPShouldHandleCookies() const { return m_shouldHandleCookies; }
    void setHTTPShouldHandleCookies(bool handle) { m_shouldHandleCookies = handle; }
    bool HTTPShouldUsePipelining() const { return m_shouldUsePipelining; }
    void setHTTPShouldUsePipelining(bool use) { m_shouldUsePipelining = use; }
    URLRequestNetworkServiceType networkServiceType() const { return m_networkServiceType; }
    void setNetworkServiceType(URLRequestNetworkServiceType type) { m_networkServiceType = type; }

    // "<URLRequest: URL, method>" style text for descriptions and logs.
    std::string description() const;

    bool operator==(const URLRequest &other) const;

private:
    std::optional<URL> m_url;
    std::string m_method = "GET";
    HTTPHeaderFields m_headers;
    std::optional<Data> m_body;
    std::shared_ptr<InputStream> m_bodyStream;
    double m_timeoutInterval = kDefaultTimeoutInterval;
    URLRequestCachePolicy m_cachePolicy = URLRequestCachePolicy::UseProtocolCachePolicy;
    bool m_allowsCellularAccess = true;
    bool m_shouldHandleCookies = true;
    bool m_shouldUsePipelining = false;
    URLRequestNetworkServiceType m_networkServiceType = URLRequestNetworkServiceType::Default;
};

} // namespace pf
