#pragma once

#include "pf/Error.h"
#include "pf/PlatformExport.h"
#include "pf/URLRequest.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace pf {

class CachedURLResponse;
class URLAuthenticationChallenge;
class URLConnection;
class URLResponse;

// What a URL connection tells its delegate, on the thread of the run loop it
// is scheduled on. Every call has a default, so a delegate overrides only
// what it needs. After connectionDidFinishLoading or connectionDidFailWithError
// (or after cancel()) no further call comes.
class PF_EXPORT URLConnectionDelegate
{
public:
    virtual ~URLConnectionDelegate();

    // Before the first request is sent (no redirect response), then for each
    // redirect with the response that asked for it. The answer is the
    // request to send; nullopt stops there: for a redirect, the redirect
    // response becomes the final response; for the first request, the load
    // fails as cancelled. By default the proposed request is sent.
    virtual std::optional<URLRequest>
    connectionWillSendRequest(URLConnection &connection, const URLRequest &request,
                              const std::shared_ptr<const URLResponse> &redirectResponse);

    // A server-trust challenge (inside the TLS handshake) or an HTTP
    // authentication challenge. Answer through the challenge's sender before
    // returning. By default: the platform's handling (system roots and host
    // name for trust; no credential for HTTP authentication).
    virtual void connectionWillSendRequestForAuthenticationChallenge(
        URLConnection &connection, const std::shared_ptr<URLAuthenticationChallenge> &challenge);
    virtual bool connectionShouldUseCredentialStorage(URLConnection &connection);

    virtual void connectionDidReceiveResponse(URLConnection &connection,
                                              const std::shared_ptr<const URLResponse> &response);
    virtual void connectionDidReceiveData(URLConnection &connection, const std::uint8_t *bytes,
                                          std::size_t length);
    virtual void connectionDidSendBodyData(URLConnection &connection, std::int64_t bytesWritten,
                                           std::int64_t totalBytesWritten,
                                           std::int64_t totalBytesExpectedToWrite);
    // Offered before the load finishes; there is no response cache on this
    // platform, so the answer only decides whether anything would be kept.
    virtual std::shared_ptr<const CachedURLResponse>
    connectionWillCacheResponse(URLConnection &connection,
                                const std::shared_ptr<const CachedURLResponse> &cachedResponse);
    virtual void connectionDidFinishLoading(URLConnection &connection);
    virtual void connectionDidFailWithError(URLConnection &connection, const Error &error);
    // The request is about to be sent again (after an authentication
    // challenge, or a redirect that keeps the method and the body) and its
    // body stream has been read: the answer is a new stream of the same
    // bytes. By default none, and the load fails with
    // URLErrorRequestBodyStreamExhausted rather than send an empty body.
    virtual std::shared_ptr<InputStream> connectionNeedNewBodyStream(URLConnection &connection,
                                                                     const URLRequest &request);
};

} // namespace pf
