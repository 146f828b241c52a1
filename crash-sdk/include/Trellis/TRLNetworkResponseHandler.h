#pragma once

#include "pf/Error.h"
#include "pf/URLRequest.h"
#include "pf/URLResponse.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// How a finished response is classified, as errors carry it under "type".
enum class TRLNetworkResponseType : std::int64_t {
    Success = 0,
    Unexpected = 1, // no status code, or a status on no list
    ClientError = 2,
    Retryable = 3, // request time-out or server error
    Throttled = 4,
};

inline constexpr const char *kTRLNetworkErrorDomain = "TRLNetworkError";

enum TRLNetworkErrorCode : long {
    TRLNetworkErrorRetryableResponse = -1,
    TRLNetworkErrorNoTask = -3,
    TRLNetworkErrorUnexpectedResponse = -4,
    TRLNetworkErrorClientError = -5,
    TRLNetworkErrorRetryLimitReached = -6,
};

// The response rules of every SDK upload: classification, the
// "Retry-After", "X-Request-Id" and "Content-Type" headers, and the errors of
// the domain "TRLNetworkError". Class operations only; no state.
//
// Header names are matched without regard to case.
class TRLNetworkResponseHandler
{
public:
    using TypeHandler = std::function<void(TRLNetworkResponseType type, int status)>;
    // Whether to retry, and the error (none on success).
    using CompletionBlock = std::function<void(bool retry, const pf::OptError &error)>;

    TRLNetworkResponseHandler() = delete;

    // The header's value when the response is an HTTP response that has it.
    static std::optional<std::string> headerForResponse(const pf::URLResponse *response,
                                                        const std::string &key);
    // Seconds from "Retry-After" (its leading number; a date reads as 0):
    // 2.0 without the header or for a negative value.
    static double retryValueForResponse(const pf::URLResponse *response);
    static std::optional<std::string> requestIdForResponse(const pf::URLResponse *response);
    // Whether the response's media type (and charset, when the request
    // names one in "Accept-Charset") is what the request's "Accept" asks for.
    static bool contentTypeForResponse(const pf::URLResponse *response,
                                       const pf::URLRequest &request);
    // For a cancelled URL error, the reason stored in it; else -1.
    static long cancelReasonFromURLError(const pf::Error &error);
    static bool retryableURLError(const pf::Error &error);
    static pf::Error errorForCode(long code, pf::Dictionary userInfo = {});
    // None for a success.
    static pf::OptError errorForResponse(const pf::URLResponse *response,
                                         TRLNetworkResponseType type, int status);
    static void clientResponseType(const pf::URLResponse *response, const TypeHandler &handler);
    static void handleCompletedResponse(const pf::URLResponse *response,
                                        const pf::URLRequest &originalRequest,
                                        const pf::OptError &error, const CompletionBlock &block);
};
