/*
 * Builds the error values for URL loading failures. A numeric code is turned into a readable text,
 * which is packed with the failing URL into a dictionary, and an underlying error is attached last
 * if there is one. A text given by the caller takes precedence over the one looked up from the
 * code.
 */
#include "pf/URLError.h"

namespace pf {

std::string urlErrorDescription(long code)
{
    // Each constant used as a label must have a distinct value, or the switch won't compile. A new
    // code needs its own case here, otherwise it gets the default text.
    switch (code) {
    case URLErrorCancelled:
        return "cancelled";
    // Shares its text with URLErrorUnsupportedURL, so the two can be told apart only by code, not
    // by description.
    case URLErrorBadURL:
        return "unsupported URL";
    case URLErrorTimedOut:
        return "The request timed out.";
    case URLErrorUnsupportedURL:
        return "unsupported URL";
    case URLErrorCannotFindHost:
        return "A server with the specified hostname could not be found.";
    case URLErrorCannotConnectToHost:
        return "Could not connect to the server.";
    case URLErrorNetworkConnectionLost:
        return "The network connection was lost.";
    case URLErrorDNSLookupFailed:
        return "The host name could not be resolved.";
    case URLErrorHTTPTooManyRedirects:
        return "too many HTTP redirects";
    case URLErrorResourceUnavailable:
        return "resource unavailable";
    case URLErrorNotConnectedToInternet:
        return "The Internet connection appears to be offline.";
    case URLErrorRedirectToNonExistentLocation:
        return "redirected to nowhere";
    case URLErrorBadServerResponse:
        return "The server returned a bad response.";
    case URLErrorUserCancelledAuthentication:
        return "The user cancelled authentication.";
    case URLErrorUserAuthenticationRequired:
        return "The server requires authentication.";
    case URLErrorZeroByteResource:
        return "zero byte resource";
    // Both decoding failures fall through to one text.
    case URLErrorCannotDecodeRawData:
    case URLErrorCannotDecodeContentData:
        return "cannot decode raw data";
    case URLErrorCannotParseResponse:
        return "cannot parse response";
    case URLErrorRequestBodyStreamExhausted:
        return "The request body was already sent and cannot be sent again.";
    case URLErrorAppTransportSecurityRequiresSecureConnection:
        return "The resource could not be loaded because a secure connection is required.";
    case URLErrorSecureConnectionFailed:
        return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case URLErrorServerCertificateHasBadDate:
        return "The certificate for this server has expired.";
    case URLErrorServerCertificateUntrusted:
        return "The certificate for this server is invalid.";
    case URLErrorServerCertificateHasUnknownRoot:
        return "The certificate for this server was signed by an unknown certifying authority.";
    case URLErrorServerCertificateNotYetValid:
        return "The certificate for this server is not yet valid.";
    case URLErrorClientCertificateRejected:
        return "The server did not accept the certificate.";
    case URLErrorClientCertificateRequired:
        return "The server requires a client certificate.";
    case URLErrorCannotCreateFile:
        return "cannot create file";
    case URLErrorCannotWriteToFile:
        return "cannot write file";
    // Codes without a case still get a non-empty description, so makeURLError can pass any value.
    default:
        return "unknown error";
    }
}

Error makeURLError(long code, const std::optional<URL> &failingURL, const OptError &underlying,
                   const std::string &description)
{
    Dictionary userInfo;
    // An empty description counts as not given. For example, URLErrorTimedOut with "" stores "The
    // request timed out.", while the same code with "slow proxy" stores "slow proxy".
    userInfo.set(kLocalizedDescriptionKey,
                 description.empty() ? urlErrorDescription(code) : description);
    // Without a URL both keys stay absent rather than being set to an empty string, so readers
    // must allow for their absence.
    if (failingURL) {
        userInfo.set(kURLErrorFailingURLErrorKey, failingURL->absoluteString());
        // Holds the same absolute string as the key above; neither entry stores a URL object.
        userInfo.set(kURLErrorFailingURLStringErrorKey, failingURL->absoluteString());
    }
    // The dictionary is moved into the error, so all entries must be set before this point.
    Error error(kURLErrorDomain, code, std::move(userInfo));
    // The underlying error is dereferenced only when present; otherwise the error is returned as
    // built.
    return underlying ? error.withUnderlyingError(*underlying) : error;
}

} // namespace pf
