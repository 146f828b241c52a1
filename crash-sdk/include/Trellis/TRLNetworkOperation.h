#pragma once

#include "Trellis/TRLAsyncOperation.h"

#include "pf/URL.h"
#include "pf/URLRequest.h"

#include <memory>
#include <optional>
#include <string>

// SDK identity sent with every request of the SDK.
inline constexpr const char *kTRLSDKIdentifier = "io.trellis.sdk.mac";
inline constexpr const char *kTRLSDKDisplayVersion = "1.6.13";
inline constexpr const char *kTRLSDKBuildVersion = "63";
inline constexpr const char *kTRLSDKDeveloperToken = "3c9a1e57b02d84f6a9c0e3d17b5f28a4c6e91d03";

// An asynchronous operation that talks to the SDK's servers: it keeps the API
// key and builds requests carrying the SDK's default headers.
class TRLNetworkOperation : public TRLAsyncOperation
{
public:
    static constexpr double kDefaultTimeout = 10.0;

    // Empty when there is no key.
    static std::shared_ptr<TRLNetworkOperation> create(std::optional<std::string> apiKey);
    explicit TRLNetworkOperation(std::string apiKey);

    pf::URLRequest mutableRequestWithDefaultHTTPHeaderFieldsAndTimeout(const pf::URL &url) const;
    pf::URLRequest mutableRequestWithDefaultHTTPHeaders(const pf::URL &url, double timeout) const;

    static std::string userAgentString();
    static std::string localeIdentifier();
    const std::string &APIKey() const { return m_apiKey; }

private:
    std::string m_apiKey;
};
