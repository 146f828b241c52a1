/*
 * Supplies the connection callbacks' default behaviour. Callbacks that return a value give a
 * neutral answer: the request and the cacheable response pass through unchanged, credential
 * storage is allowed, and no new body stream is offered. An authentication challenge is answered
 * through its sender, and the pure notifications do nothing.
 */
#include "pf/URLConnectionDelegate.h"

#include "pf/CachedURLResponse.h"
#include "pf/URLAuthenticationChallenge.h"
#include "pf/URLAuthenticationChallengeSender.h"

namespace pf {

URLConnectionDelegate::~URLConnectionDelegate() = default;

std::optional<URLRequest>
URLConnectionDelegate::connectionWillSendRequest(URLConnection &, const URLRequest &request,
                                                 const std::shared_ptr<const URLResponse> &)
{
    // The result is a copy of the incoming request. The optional type also permits an empty
    // result, which this default never gives.
    return request;
}

void URLConnectionDelegate::connectionWillSendRequestForAuthenticationChallenge(
    URLConnection &, const std::shared_ptr<URLAuthenticationChallenge> &challenge)
{
    // The method returns nothing, so the decision travels through the sender. Challenge and sender
    // must both be non-null, as neither is checked before use.
    challenge->sender()->performDefaultHandling(*challenge);
}

bool URLConnectionDelegate::connectionShouldUseCredentialStorage(URLConnection &)
{
    return true;
}

void URLConnectionDelegate::connectionDidReceiveResponse(URLConnection &,
                                                         const std::shared_ptr<const URLResponse> &)
{ }

void URLConnectionDelegate::connectionDidReceiveData(URLConnection &, const std::uint8_t *,
                                                     std::size_t)
{ }

void URLConnectionDelegate::connectionDidSendBodyData(URLConnection &, std::int64_t, std::int64_t,
                                                      std::int64_t)
{ }

std::shared_ptr<const CachedURLResponse> URLConnectionDelegate::connectionWillCacheResponse(
    URLConnection &, const std::shared_ptr<const CachedURLResponse> &cachedResponse)
{
    // Hands back the same shared object, so a null argument comes back as null.
    return cachedResponse;
}

void URLConnectionDelegate::connectionDidFinishLoading(URLConnection &)
{ }

void URLConnectionDelegate::connectionDidFailWithError(URLConnection &, const Error &)
{ }

std::shared_ptr<InputStream> URLConnectionDelegate::connectionNeedNewBodyStream(URLConnection &,
                                                                                const URLRequest &)
{
    return nullptr;
}

} // namespace pf
