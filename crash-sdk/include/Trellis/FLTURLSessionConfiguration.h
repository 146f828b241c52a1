#pragma once

#include "pf/HTTPHeaderFields.h"

#include <any>
#include <memory>
#include <string>

// The settings a session is made with. Sessions copy their configuration, so
// changing one after the session was made changes nothing there.
//
// Of the fields, the session uses the additional headers (added to every
// request) and the resource time-out (the longest a whole transfer may take;
// the request's own time-out bounds each silence). The others are kept for
// callers that set them. Background sessions do not exist here, so
// backgroundSessionConfiguration() gives none.
class FLTURLSessionConfiguration
{
public:
    static constexpr double kDefaultTimeoutIntervalForRequest = 60.0;
    static constexpr double kDefaultTimeoutIntervalForResource = 7 * 24 * 3600.0;

    static std::shared_ptr<FLTURLSessionConfiguration> defaultSessionConfiguration();
    static std::shared_ptr<FLTURLSessionConfiguration> ephemeralSessionConfiguration();
    // Always nullptr: there are no background sessions on Linux.
    static std::shared_ptr<FLTURLSessionConfiguration>
    backgroundSessionConfiguration(const std::string &identifier);

    std::shared_ptr<FLTURLSessionConfiguration> copy() const;

    const pf::HTTPHeaderFields &HTTPAdditionalHeaders() const { return m_additionalHeaders; }
    void setHTTPAdditionalHeaders(pf::HTTPHeaderFields headers)
    {
        m_additionalHeaders = std::move(headers);
    }

    // Held for the caller; the session keeps no cache.
    const std::any &URLCache() const { return m_cache; }
    void setURLCache(std::any cache) { m_cache = std::move(cache); }

    unsigned long HTTPCookieAcceptPolicy() const { return m_cookieAcceptPolicy; }
    void setHTTPCookieAcceptPolicy(unsigned long policy) { m_cookieAcceptPolicy = policy; }

    double timeoutIntervalForRequest() const { return m_timeoutForRequest; }
    void setTimeoutIntervalForRequest(double seconds) { m_timeoutForRequest = seconds; }
    double timeoutIntervalForResource() const { return m_timeoutForResource; }
    void setTimeoutIntervalForResource(double seconds) { m_timeoutForResource = seconds; }

    bool allowsCellularAccess() const { return m_allowsCellularAccess; }
    void setAllowsCellularAccess(bool allows) { m_allowsCellularAccess = allows; }

    // Always false; setting it does nothing.
    bool sessionSendsLaunchEvents() const { return false; }
    void setSessionSendsLaunchEvents(bool) { }

private:
    pf::HTTPHeaderFields m_additionalHeaders;
    std::any m_cache;
    unsigned long m_cookieAcceptPolicy = 2;
    double m_timeoutForRequest = kDefaultTimeoutIntervalForRequest;
    double m_timeoutForResource = kDefaultTimeoutIntervalForResource;
    bool m_allowsCellularAccess = true;
};
