/*
 * Builds the HTTP requests that an operation starts from, with the same identifying headers and
 * the API key on each. The key is fixed when the object is made, and both request builders are
 * const, so one operation can build several requests. The shorter builder only supplies the
 * default timeout and leaves the rest to the longer one.
 */
#include "Trellis/TRLNetworkOperation.h"

#include "pf/HostInfo.h"

std::shared_ptr<TRLNetworkOperation> TRLNetworkOperation::create(std::optional<std::string> apiKey)
{
    // Without a key there is no operation, so callers must check for null. An empty key still
    // passes, since only absence is tested.
    if (!apiKey)
        return nullptr;
    return std::make_shared<TRLNetworkOperation>(std::move(*apiKey));
}

TRLNetworkOperation::TRLNetworkOperation(std::string apiKey) : m_apiKey(std::move(apiKey))
{ }

pf::URLRequest
TRLNetworkOperation::mutableRequestWithDefaultHTTPHeaderFieldsAndTimeout(const pf::URL &url) const
{
    return mutableRequestWithDefaultHTTPHeaders(url, kDefaultTimeout);
}

pf::URLRequest TRLNetworkOperation::mutableRequestWithDefaultHTTPHeaders(const pf::URL &url,
                                                                         double timeout) const
{
    pf::URLRequest request(url);
    request.setCachePolicy(pf::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    request.setTimeoutInterval(timeout);
    // Read once so that both language headers carry the same value.
    const std::string locale = localeIdentifier();
    request.setValue(userAgentString(), "User-Agent");
    request.setValue("utf-8", "Accept-Charset");
    request.setValue(locale, "Accept-Language");
    request.setValue(locale, "Content-Language");
    request.setValue(kTRLSDKDeveloperToken, "X-Faultline-Developer-Token");
    request.setValue(kTRLSDKIdentifier, "X-Faultline-API-Client-Id");
    request.setValue(kTRLSDKDisplayVersion, "X-Faultline-API-Client-Display-Version");
    request.setValue(kTRLSDKBuildVersion, "X-Faultline-API-Client-Build-Version");
    request.setValue(m_apiKey, "X-Faultline-API-Key");
    return request;
}

std::string TRLNetworkOperation::userAgentString()
{
    return std::string(kTRLSDKIdentifier) + "/" + kTRLSDKDisplayVersion + " (" + kTRLSDKBuildVersion
        + ")";
}

std::string TRLNetworkOperation::localeIdentifier()
{
    return pf::HostInfo::localeIdentifier();
}
