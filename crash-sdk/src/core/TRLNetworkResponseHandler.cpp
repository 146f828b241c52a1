/*
 * Turns the outcome of an HTTP exchange into a retry decision and an error. A transport error is
 * judged by its code alone; otherwise the status is sorted into a response type, and a successful
 * reply must also match the content type its request asked for. The result goes to the caller's
 * block as a retry flag and an optional error. No state is kept between calls.
 */
#include "Trellis/TRLNetworkResponseHandler.h"

#include "pf/HTTPURLResponse.h"
#include "pf/Strings.h"
#include "pf/URLError.h"

#include <cmath>
#include <cstdlib>

namespace {

constexpr const char *kCancelledReasonKey = "NSURLErrorBackgroundTaskCancelledReasonKey";

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return pf::str::toLower(a) == pf::str::toLower(b);
}

std::string trimmedText(std::string_view text)
{
    const auto begin = text.find_first_not_of(" \t");
    // Text that is empty or all blanks gives an empty string. Otherwise both ends are inclusive:
    // for " a/b " begin is 1 and the last position is 3, so 3 - 1 + 1 = 3 characters are kept.
    if (begin == std::string_view::npos)
        return {};
    return std::string(text.substr(begin, text.find_last_not_of(" \t") - begin + 1));
}

// The leading number of a text, as a number object's double value reads it:
// 0 when the text does not start with one.
double leadingDouble(const std::string &text)
{
    const char *begin = text.c_str();
    while (*begin == ' ' || *begin == '\t')
        ++begin;
    // Only decimal numbers: no hexadecimal, "inf" or "nan" spellings.
    const char *p = begin;
    // A sign is stepped over only for the checks below; the conversion still starts at begin, so
    // "-5" reads as -5.
    if (*p == '+' || *p == '-')
        ++p;
    if (!(std::isdigit(static_cast<unsigned char>(*p))
          || (*p == '.' && std::isdigit(static_cast<unsigned char>(p[1])))))
        return 0.0;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        return 0.0;
    // Seconds have a decimal point whatever the user's locale.
    const double value = pf::str::doubleValue(begin);
    // An infinite or NaN result leaves as HUGE_VAL, so callers can compare the value without a NaN
    // case.
    return std::isfinite(value) ? value : HUGE_VAL;
}

// Sorts by an explicit list rather than by hundreds. An unlisted 4xx such as 402, or a redirect
// such as 301, is Unexpected and not ClientError, while 304 counts as Success. 408 is kept apart
// from its neighbours because it may be tried again.
TRLNetworkResponseType typeForStatus(int status)
{
    switch (status) {
    case 400:
    case 401:
    case 403:
    case 404:
    case 406:
    case 410:
    case 411:
    case 413:
    case 419:
    case 422:
    case 431:
        return TRLNetworkResponseType::ClientError;
    case 420:
    case 429:
        return TRLNetworkResponseType::Throttled;
    case 408:
        return TRLNetworkResponseType::Retryable;
    case 200:
    case 201:
    case 202:
    case 204:
    case 304:
        return TRLNetworkResponseType::Success;
    default:
        break;
    }
    if (status >= 500 && status <= 599)
        return TRLNetworkResponseType::Retryable;
    return TRLNetworkResponseType::Unexpected;
}

struct Classified
{
    TRLNetworkResponseType type;
    int status;
};

// A response without an HTTP status is unexpected, with status 0.
Classified classify(const pf::URLResponse *response)
{
    // The cast also gives null for a null response, so callers may pass one.
    const auto *http = dynamic_cast<const pf::HTTPURLResponse *>(response);
    if (!http)
        return {TRLNetworkResponseType::Unexpected, 0};
    return {typeForStatus(http->statusCode()), http->statusCode()};
}

} // namespace

std::optional<std::string>
TRLNetworkResponseHandler::headerForResponse(const pf::URLResponse *response,
                                             const std::string &key)
{
    auto *http = dynamic_cast<const pf::HTTPURLResponse *>(response);
    if (!http)
        return std::nullopt;
    return http->valueForHTTPHeaderField(key);
}

// Gives the wait in seconds. A missing or negative header falls back to 2.0, but text that does
// not start with a number reads as 0: "120" gives 120, "-5" gives 2.0 and a date such as "Wed, 21
// Oct" gives 0.
double TRLNetworkResponseHandler::retryValueForResponse(const pf::URLResponse *response)
{
    const auto header = headerForResponse(response, "Retry-After");
    if (!header)
        return 2.0;
    const double value = leadingDouble(*header);
    return value < 0 ? 2.0 : value;
}

std::optional<std::string>
TRLNetworkResponseHandler::requestIdForResponse(const pf::URLResponse *response)
{
    return headerForResponse(response, "X-Request-Id");
}

bool TRLNetworkResponseHandler::contentTypeForResponse(const pf::URLResponse *response,
                                                       const pf::URLRequest &request)
{
    const auto accept = request.valueForHTTPHeaderField("Accept");
    // A request that named no type accepts whatever comes back. The default headers of
    // TRLNetworkOperation include Accept-Charset but not Accept, so this check applies only once a
    // caller has added Accept.
    if (!accept)
        return true;
    const auto contentType = headerForResponse(response, "Content-Type");
    if (!contentType)
        return false;
    // Parameters are read however they are spaced ("a/b;charset=x" too).
    const auto [mediaType, charset] = pf::HTTPURLResponse::parseContentType(*contentType);
    if (!mediaType || !equalsIgnoringCase(*mediaType, trimmedText(*accept)))
        return false;
    const auto acceptCharset = request.valueForHTTPHeaderField("Accept-Charset");
    // The charset counts only when both sides name one. With "utf-8" asked for, "application/json"
    // passes and "application/json; charset=latin1" does not.
    if (acceptCharset && charset)
        return equalsIgnoringCase(*charset, trimmedText(*acceptCharset));
    return true;
}

// -1 stands for every case without a numeric reason: another domain, another code, or a reason
// that is missing or not a number.
long TRLNetworkResponseHandler::cancelReasonFromURLError(const pf::Error &error)
{
    if (error.domain() != pf::kURLErrorDomain || error.code() != pf::URLErrorCancelled)
        return -1;
    const pf::Value *reason = error.userInfo().find(kCancelledReasonKey);
    return reason && reason->isNumber() ? long(reason->toInteger()) : -1;
}

// Errors are retryable by default within the URL error domain and never outside it, so a new code
// that must not be repeated has to be added here.
bool TRLNetworkResponseHandler::retryableURLError(const pf::Error &error)
{
    if (error.domain() != pf::kURLErrorDomain)
        return false;
    const long code = error.code();
    // Both ends belong to the range; -1207 and -1199 go on to the switch and come out retryable.
    if (code >= -1206 && code <= -1200)
        return false;
    switch (code) {
    // Only our own cancel, or a refused server, make -999: trying again
    // would meet the same answer.
    case -999:
    case -1022:
    case -1013:
    case -1012:
    case -1010:
    case -1007:
    case -1002:
    case -1000:
    case -995:
    case -1103:
    case -1101:
    case -1100:
        return false;
    default:
        return true;
    }
}

pf::Error TRLNetworkResponseHandler::errorForCode(long code, pf::Dictionary userInfo)
{
    return pf::Error(kTRLNetworkErrorDomain, code, std::move(userInfo));
}

pf::OptError TRLNetworkResponseHandler::errorForResponse(const pf::URLResponse *response,
                                                         TRLNetworkResponseType type, int status)
{
    long code;
    switch (type) {
    case TRLNetworkResponseType::Success:
        return std::nullopt;
    case TRLNetworkResponseType::ClientError:
        code = TRLNetworkErrorClientError;
        break;
    case TRLNetworkResponseType::Unexpected:
        code = TRLNetworkErrorUnexpectedResponse;
        break;
    // Retryable and Throttled share one error code; the "type" entry below still tells them apart.
    default:
        code = TRLNetworkErrorRetryableResponse;
        break;
    }
    // A header that is absent becomes an empty string, so all four keys are present in the
    // dictionary whatever the response held.
    return errorForCode(
        code,
        {
            {"type", std::int64_t(type)},
            {"status_code", status},
            {"request_id", requestIdForResponse(response).value_or("")},
            {"content_type", headerForResponse(response, "Content-Type").value_or("")},
        });
}

void TRLNetworkResponseHandler::clientResponseType(const pf::URLResponse *response,
                                                   const TypeHandler &handler)
{
    const auto [type, status] = classify(response);
    handler(type, status);
}

// The block is called synchronously, with the retry flag first. A true flag comes with an error,
// so the caller still has something to report once it stops retrying.
void TRLNetworkResponseHandler::handleCompletedResponse(const pf::URLResponse *response,
                                                        const pf::URLRequest &originalRequest,
                                                        const pf::OptError &error,
                                                        const CompletionBlock &block)
{
    // A transport error wins over any response, which is then not looked at.
    if (error) {
        block(retryableURLError(*error), error);
        return;
    }
    const auto [type, status] = classify(response);
    switch (type) {
    case TRLNetworkResponseType::Success:
        // A mismatched type turns a good status into a final failure. Unexpected is passed in
        // place of Success because errorForResponse returns no error for Success; the real status,
        // say 200, stays in the error's details.
        if (contentTypeForResponse(response, originalRequest))
            block(false, std::nullopt);
        else
            block(false, errorForResponse(response, TRLNetworkResponseType::Unexpected, status));
        return;
    case TRLNetworkResponseType::Unexpected:
    case TRLNetworkResponseType::ClientError:
        block(false, errorForResponse(response, type, status));
        return;
    case TRLNetworkResponseType::Retryable:
    case TRLNetworkResponseType::Throttled:
        block(true, errorForResponse(response, type, status));
        return;
    }
}
