#pragma once

#include "pf/HTTPHeaderFields.h"
#include "pf/PlatformExport.h"
#include "pf/SecureCoding.h"
#include "pf/Strings.h"

#include <cstdint>
#include <memory>
#include <string>

namespace pf {

class Coder;

// The settings a URL session is made with; the session keeps a copy.
//
// There is no background transfer service on this platform: a background
// configuration keeps its identifier but behaves as a default one, so its
// transfers run only while the program runs.
class PF_EXPORT URLSessionConfiguration : public SecureCoding
{
public:
    static std::shared_ptr<URLSessionConfiguration> defaultSessionConfiguration();
    static std::shared_ptr<URLSessionConfiguration> ephemeralSessionConfiguration();
    static std::shared_ptr<URLSessionConfiguration>
    backgroundSessionConfiguration(const std::string &identifier);

    const str::OptString &identifier() const { return m_identifier; }
    bool isEphemeral() const { return m_ephemeral; }

    // Applied to requests that keep the default time-out.
    double timeoutIntervalForRequest() const { return m_timeoutIntervalForRequest; }
    void setTimeoutIntervalForRequest(double seconds) { m_timeoutIntervalForRequest = seconds; }
    // The longest a task may take in all, redirects included; it then
    // fails with URLErrorTimedOut. A week by default.
    double timeoutIntervalForResource() const { return m_timeoutIntervalForResource; }
    void setTimeoutIntervalForResource(double seconds) { m_timeoutIntervalForResource = seconds; }
    // The most bytes of body a task may receive, 0 for no limit (the
    // default). Past it the task fails with URLErrorDataLengthExceedsMaximum:
    // a client that expects small replies need not hold a server's
    // endless one in memory or on disk.
    std::int64_t maximumResponseLength() const { return m_maximumResponseLength; }
    void setMaximumResponseLength(std::int64_t bytes) { m_maximumResponseLength = bytes; }
    // Added to every request that does not set the field itself.
    const HTTPHeaderFields &HTTPAdditionalHeaders() const { return m_additionalHeaders; }
    void setHTTPAdditionalHeaders(HTTPHeaderFields headers)
    {
        m_additionalHeaders = std::move(headers);
    }

    std::shared_ptr<URLSessionConfiguration> copy() const;

    std::string archiveClassName() const override { return "URLSessionConfiguration"; }
    void encodeWithCoder(Coder &coder) const override;
    static std::shared_ptr<URLSessionConfiguration> initWithCoder(const Coder &coder);

    URLSessionConfiguration() = default;

private:
    str::OptString m_identifier;
    bool m_ephemeral = false;
    double m_timeoutIntervalForRequest = 60.0;
    double m_timeoutIntervalForResource = 7 * 24 * 3600.0;
    std::int64_t m_maximumResponseLength = 0;
    HTTPHeaderFields m_additionalHeaders;
};

} // namespace pf
