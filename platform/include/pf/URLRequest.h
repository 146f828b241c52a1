#pragma once

#include "pf/CopyOnWrite.h"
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
//
// Copies share their fields until one of them changes: a request is handed
// on several times on its way to the network thread, and a hand-off then
// costs a reference count, not a copy of its URL, headers and body. Like any
// value, one request object is used by one thread at a time; its copies may
// be used on any threads.
class PF_EXPORT URLRequest
{
public:
    static constexpr double kDefaultTimeoutInterval = 60.0;

    URLRequest() = default;
    explicit URLRequest(std::optional<URL> url,
                        URLRequestCachePolicy cachePolicy
                        = URLRequestCachePolicy::UseProtocolCachePolicy,
                        double timeoutInterval = kDefaultTimeoutInterval);

    const std::optional<URL> &url() const { return d().url; }
    void setURL(std::optional<URL> url) { fields().url = std::move(url); }

    // "GET" unless set; kept exactly as given.
    const std::string &httpMethod() const { return d().method; }
    void setHTTPMethod(std::string method) { fields().method = std::move(method); }

    const HTTPHeaderFields &allHTTPHeaderFields() const { return d().headers; }
    void setAllHTTPHeaderFields(HTTPHeaderFields headers) { fields().headers = std::move(headers); }
    str::OptString valueForHTTPHeaderField(std::string_view field) const
    {
        return d().headers.value(field);
    }
    // A null value removes the field.
    void setValue(str::OptString value, std::string_view field)
    {
        fields().headers.set(field, std::move(value));
    }
    // Joins with an existing value by ", ".
    void addValue(std::string_view value, std::string_view field)
    {
        fields().headers.add(field, value);
    }

    const std::optional<Data> &httpBody() const { return d().body; }
    void setHTTPBody(std::optional<Data> body);
    const std::shared_ptr<InputStream> &httpBodyStream() const { return d().bodyStream; }
    void setHTTPBodyStream(std::shared_ptr<InputStream> stream);

    double timeoutInterval() const { return d().timeoutInterval; }
    void setTimeoutInterval(double seconds) { fields().timeoutInterval = seconds; }
    URLRequestCachePolicy cachePolicy() const { return d().cachePolicy; }
    void setCachePolicy(URLRequestCachePolicy policy) { fields().cachePolicy = policy; }
    bool allowsCellularAccess() const { return d().allowsCellularAccess; }
    void setAllowsCellularAccess(bool allows) { fields().allowsCellularAccess = allows; }
    bool HTTPShouldHandleCookies() const { return d().shouldHandleCookies; }
    void setHTTPShouldHandleCookies(bool handle) { fields().shouldHandleCookies = handle; }
    bool HTTPShouldUsePipelining() const { return d().shouldUsePipelining; }
    void setHTTPShouldUsePipelining(bool use) { fields().shouldUsePipelining = use; }
    URLRequestNetworkServiceType networkServiceType() const { return d().networkServiceType; }
    void setNetworkServiceType(URLRequestNetworkServiceType type)
    {
        fields().networkServiceType = type;
    }

    // "<URLRequest: URL, method>" style text for descriptions and logs.
    std::string description() const;

    bool operator==(const URLRequest &other) const;

private:
    struct Fields
    {
        std::optional<URL> url;
        std::string method = "GET";
        HTTPHeaderFields headers;
        std::optional<Data> body;
        std::shared_ptr<InputStream> bodyStream;
        double timeoutInterval = kDefaultTimeoutInterval;
        URLRequestCachePolicy cachePolicy = URLRequestCachePolicy::UseProtocolCachePolicy;
        bool allowsCellularAccess = true;
        bool shouldHandleCookies = true;
        bool shouldUsePipelining = false;
        URLRequestNetworkServiceType networkServiceType = URLRequestNetworkServiceType::Default;

        bool operator==(const Fields &) const = default;
    };

    // A request made empty (or moved from) has no fields of its own and
    // reads the defaults.
    const Fields &d() const { return m_fields.get() ? *m_fields.get() : defaultFields(); }
    static const Fields &defaultFields();
    // The fields to change, made this request's own first if it shares them.
    Fields &fields();

    CopyOnWrite<Fields> m_fields;
};

} // namespace pf
