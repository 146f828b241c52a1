/*
 * Runs one HTTP exchange on a libcurl easy handle and turns its end into the task's outcome.
 * prepare() checks the request and sets up options, body, download file and TLS; libcurl then
 * calls the static callbacks, which recover the transfer from their user pointer. Received bytes
 * go to the download file, the delegate or a buffer. Failures met on the way are kept in members,
 * so that end() can report the real cause in place of libcurl's general code before it finishes
 * the task.
 */
#include "FLTURLSessionTransfer.h"

#include "Trellis/FLTURLSession.h"
#include "Trellis/FLTURLSessionDownloadTask.h"

#include "pf/HTTPURLResponse.h"
#include "pf/InputStream.h"
#include "pf/Log.h"
#include "pf/ServerTrustHandshake.h"
#include "pf/StandardPaths.h"
#include "pf/URLError.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A 17th redirect ends the transfer with CURLE_TOO_MANY_REDIRECTS.
constexpr long kMaximumRedirects = 16;
constexpr const char *kCurlErrorDomain = "org.curl.error";
// Hosts whose connections never go through a proxy.
constexpr const char *kLoopbackHosts = "localhost,127.0.0.0/8,::1";

// Names under the reserved ".invalid" domain never resolve (RFC 6761), so
// they fail without asking a resolver.
bool isReservedInvalidHost(std::string host)
{
    host = pf::str::toLower(host);
    // A fully qualified name may end in a dot: "Foo.INVALID." becomes "foo.invalid" and matches,
    // while "notinvalid" does not, as the suffix includes its dot.
    while (!host.empty() && host.back() == '.')
        host.pop_back();
    return host == "invalid" || host.ends_with(".invalid");
}

int portOf(const pf::URL &url)
{
    if (auto port = url.port())
        return *port;
    return pf::str::toLower(url.scheme().value_or("")) == "https" ? 443 : 80;
}

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isHTTPS(const std::optional<pf::URL> &url)
{
    return url && pf::str::toLower(url->scheme().value_or("")) == "https";
}

long milliseconds(double seconds)
{
    // Rounding up keeps a tiny limit from becoming 0, which libcurl does not take as a limit of
    // zero: 0.0004 s gives 0.4 ms and so 1. The clamp is needed because converting a double too
    // large for long is undefined.
    const double ms = std::ceil(seconds * 1000.0);
    return ms >= double(LONG_MAX) ? LONG_MAX : long(ms);
}

} // namespace

long FLTURLSessionTransfer::urlErrorCodeForCurl(CURLcode code)
{
    switch (code) {
    case CURLE_URL_MALFORMAT:
        return pf::URLErrorBadURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return pf::URLErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT:
        return pf::URLErrorCannotConnectToHost;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    // The connection closed before the announced length had arrived.
    case CURLE_PARTIAL_FILE:
        return pf::URLErrorNetworkConnectionLost;
    case CURLE_OPERATION_TIMEDOUT:
        return pf::URLErrorTimedOut;
    case CURLE_TOO_MANY_REDIRECTS:
        return pf::URLErrorHTTPTooManyRedirects;
    // The scheme was checked before the transfer started: an "unsupported
    // protocol" now is a reply that does not read as HTTP, or a redirect to
    // a scheme other than HTTP's.
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
        return pf::URLErrorBadServerResponse;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
        return pf::URLErrorSecureConnectionFailed;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return pf::URLErrorServerCertificateUntrusted;
    // Callback aborts (CURLE_WRITE_ERROR, CURLE_ABORTED_BY_CALLBACK) land here too; end() tests
    // the recorded causes first, so a refused redirect or a failed download does not depend on
    // this mapping.
    default:
        return pf::URLErrorUnknown;
    }
}

FLTURLSessionTransfer::FLTURLSessionTransfer(std::shared_ptr<FLTURLSessionTask> task,
                                             std::weak_ptr<FLTURLSession> session,
                                             double resourceTimeout, CURL *easy)
    : m_task(std::move(task))
    , m_session(std::move(session))
    , m_request(m_task->originalRequest())
    , m_resourceTimeout(resourceTimeout)
    , m_easy(easy)
{ }

// Gives up ownership of the handle, so the destructor will not free it. The gate is cut first:
// taking its mutex waits for a trust decision under way, and a later one finds no transfer and
// rejects.
CURL *FLTURLSessionTransfer::releaseEasyHandle()
{
    if (m_gate) {
        std::lock_guard lock(m_gate->mutex);
        m_gate->transfer = nullptr;
    }
    return std::exchange(m_easy, nullptr);
}

FLTURLSessionTransfer::~FLTURLSessionTransfer()
{
    // The handshake callback shares the gate and may outlive this object, so the pointer back must
    // be cleared before the members go.
    if (m_gate) {
        std::lock_guard lock(m_gate->mutex);
        m_gate->transfer = nullptr;
    }
    // Freed ahead of the header list, which the handle refers to without a copy of its own.
    if (m_easy)
        curl_easy_cleanup(m_easy);
    if (m_headerList)
        curl_slist_free_all(m_headerList);
    if (m_bodyStream)
        m_bodyStream->close();
    if (m_bodyFile >= 0)
        ::close(m_bodyFile);
    // end() sets this to -1 after closing, so the descriptor is not closed twice.
    if (m_downloadFile >= 0)
        ::close(m_downloadFile);
}

// Returns the error that keeps the transfer from starting, or nullopt once the handle is ready.
// The URL is checked first, before any option is set or file opened.
pf::OptError FLTURLSessionTransfer::prepare()
{
    const auto &url = m_request.url();
    if (!url)
        return pf::makeURLError(pf::URLErrorBadURL, std::nullopt);
    const std::string scheme = pf::str::toLower(url->scheme().value_or(""));
    if (scheme != "http" && scheme != "https")
        return pf::makeURLError(pf::URLErrorUnsupportedURL, url);
    if (!url->host() || url->host()->empty())
        return pf::makeURLError(pf::URLErrorBadURL, url);
    if (isReservedInvalidHost(*url->host()))
        return pf::makeURLError(pf::URLErrorCannotFindHost, url);

    if (!m_easy)
        return pf::makeURLError(pf::URLErrorUnknown, url);
    // Zero, negative, infinite and NaN values all fall back to the default, so the idle limit is
    // always a finite positive number.
    const double timeout = m_request.timeoutInterval();
    m_timeout
        = timeout > 0 && std::isfinite(timeout) ? timeout : pf::URLRequest::kDefaultTimeoutInterval;

    // Lets code that holds just the easy handle find its transfer through CURLINFO_PRIVATE.
    curl_easy_setopt(m_easy, CURLOPT_PRIVATE, this);
    // libcurl copies this string, so the temporary may go at the end of the statement.
    curl_easy_setopt(m_easy, CURLOPT_URL, url->absoluteString().c_str());
    curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect may leave http for https, never the other way.
    curl_easy_setopt(m_easy, CURLOPT_REDIR_PROTOCOLS_STR,
                     scheme == "https" ? "https" : "http,https");
    curl_easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(m_easy, CURLOPT_MAXREDIRS, kMaximumRedirects);
    // Keeps libcurl from using signals for time-outs, which would disturb the other threads of the
    // process.
    curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_easy, CURLOPT_NOPROXY, kLoopbackHosts);
    curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_errorBuffer);
    curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &FLTURLSessionTransfer::onHeader);
    curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &FLTURLSessionTransfer::onData);
    curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
    // The request's time-out bounds each silence: the engine ends a
    // transfer idle for longer (libcurl's low-speed limit averages over
    // whole seconds, so it cannot).
    curl_easy_setopt(m_easy, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(m_timeout));
    // libcurl calls the progress function only while NOPROGRESS is off.
    curl_easy_setopt(m_easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(m_easy, CURLOPT_XFERINFOFUNCTION, &FLTURLSessionTransfer::onProgress);
    curl_easy_setopt(m_easy, CURLOPT_XFERINFODATA, this);
    touch();
    // Unlike the idle limit, this one covers the whole transfer, redirects included. A value that
    // is not positive and finite leaves it unset.
    if (m_resourceTimeout > 0 && std::isfinite(m_resourceTimeout))
        curl_easy_setopt(m_easy, CURLOPT_TIMEOUT_MS, milliseconds(m_resourceTimeout));

    for (const auto &[name, value] : m_request.allHTTPHeaderFields()) {
        // libcurl writes the one Content-Length, from the body it sends.
        if (pf::HTTPHeaderFields::namesEqual(name, "Content-Length"))
            continue;
        // "Name;" is libcurl's way of sending a header with an empty value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        m_headerList = curl_slist_append(m_headerList, line.c_str());
    }
    for (const char *name : {"Expect", "Accept", "Content-Type"}) {
        if (!m_request.allHTTPHeaderFields().contains(name))
            m_headerList = curl_slist_append(m_headerList, (std::string(name) + ":").c_str());
    }
    curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_headerList);

    if (auto error = prepareBody())
        return error;
    // The file must exist before the first byte, because onData() chooses its target by this
    // descriptor.
    if (m_task->kind() == FLTURLSessionTask::Kind::Download) {
        if (auto error = openDownloadFile())
            return error;
    }
    if (scheme == "https")
        prepareTLS();
    return std::nullopt;
}

// Takes the body from the upload file, the in-memory data or the stream, in that order, then picks
// the libcurl mode and the method separately. A PUT with 5 bytes is set up as a POST of size 5
// whose method is replaced by "PUT"; a DELETE without a body is a GET with its method replaced.
pf::OptError FLTURLSessionTransfer::prepareBody()
{
    const std::string method = m_request.httpMethod();
    const std::string upper = pf::str::toUpper(method);
    std::optional<std::int64_t> length;
    bool hasBody = false;
    if (m_task->kind() == FLTURLSessionTask::Kind::Upload) {
        const std::string &path = static_cast<FLTURLSessionUploadTask &>(*m_task).bodyFile();
        m_bodyFile = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status
        { };
        // A directory or device has no dependable size to announce, so anything but a regular file
        // is refused.
        if (m_bodyFile < 0 || ::fstat(m_bodyFile, &status) != 0 || !S_ISREG(status.st_mode)) {
            // errno belongs to open() only if that failed; the other cases report EINVAL.
            const int code = m_bodyFile < 0 ? errno : EINVAL;
            const long urlCode = code == ENOENT ? pf::URLErrorFileDoesNotExist
                : code == EACCES                ? pf::URLErrorNoPermissionsToReadFile
                                                : pf::URLErrorUnknown;
            return pf::makeURLError(urlCode, m_request.url(), pf::Error::posix(code, path));
        }
        length = status.st_size;
        hasBody = true;
    } else if (m_request.httpBody()) {
        m_body = *m_request.httpBody();
        length = std::int64_t(m_body.size());
        // Empty data counts as no body, so a GET stays a plain GET. A POST still takes the branch
        // below and sends a length of 0.
        hasBody = !m_body.empty();
    } else if (m_request.httpBodyStream()) {
        m_bodyStream = m_request.httpBodyStream();
        if (auto known = m_bodyStream->length())
            length = std::int64_t(*known);
        hasBody = true;
    }

    // HEAD comes first, so a body set on such a request is not sent. NOBODY also stops libcurl
    // from waiting for a reply body.
    if (upper == "HEAD") {
        curl_easy_setopt(m_easy, CURLOPT_NOBODY, 1L);
    } else if (hasBody || upper == "POST") {
        curl_easy_setopt(m_easy, CURLOPT_POST, 1L);
        if (m_bodyFile < 0 && !m_bodyStream) {
            curl_easy_setopt(m_easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_body.size()));
            // libcurl keeps this pointer without copying, so m_body must stay unchanged until the
            // transfer ends. The pointer must not be null either, or libcurl would ask the read
            // callback for the data.
            curl_easy_setopt(m_easy, CURLOPT_POSTFIELDS,
                             m_body.empty() ? "" : reinterpret_cast<const char *>(m_body.data()));
        } else {
            // Without a known length libcurl sends the stream chunked.
            curl_easy_setopt(m_easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(length.value_or(-1)));
            curl_easy_setopt(m_easy, CURLOPT_READFUNCTION, &FLTURLSessionTransfer::onRead);
            curl_easy_setopt(m_easy, CURLOPT_READDATA, this);
        }
    } else {
        curl_easy_setopt(m_easy, CURLOPT_HTTPGET, 1L);
    }
    // Other methods go out in the request's own spelling: "patch" stays "patch", while "get" is
    // sent as "GET".
    if (upper != "GET" && upper != "POST" && upper != "HEAD")
        curl_easy_setopt(m_easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    return std::nullopt;
}

pf::OptError FLTURLSessionTransfer::openDownloadFile()
{
    // mkostemp() writes the chosen name over the X's, so the pattern must be a writable string;
    // afterwards it holds the real path.
    std::string pattern = pf::paths::temporaryDirectory() + "/trellis-download-XXXXXX";
    m_downloadFile = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (m_downloadFile < 0) {
        // Saved at once, as logging may change errno.
        const int code = errno;
        pf::log::error("Faultline", "Cannot make a download file in %s: %s",
                       pf::paths::temporaryDirectory().c_str(), std::strerror(code));
        return pf::Error(FLTURLSessionDownloadTask::kErrorDomain, -1)
            .withUnderlyingError(pf::Error::posix(code, pattern));
    }
    m_downloadPath = pattern;
    static_cast<FLTURLSessionDownloadTask &>(*m_task).setTargetURL(pattern);
    return std::nullopt;
}

void FLTURLSessionTransfer::prepareTLS()
{
    curl_easy_setopt(m_easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(m_easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // A resumed TLS session shows no certificate, so it would skip the check.
    curl_easy_setopt(m_easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    if (const char *file = std::getenv("SSL_CERT_FILE"); file && *file)
        curl_easy_setopt(m_easy, CURLOPT_CAINFO, file);
    // Must exist before the handshake starts, since onSSLContext() copies this pointer into its
    // callback.
    m_gate = std::make_shared<FLTURLSessionTrustGate>();
    m_gate->transfer = this;
    curl_easy_setopt(m_easy, CURLOPT_SSL_CTX_FUNCTION, &FLTURLSessionTransfer::onSSLContext);
    curl_easy_setopt(m_easy, CURLOPT_SSL_CTX_DATA, this);
}

// libcurl calls this while it sets up a TLS connection, before the handshake. A result other than
// CURLE_OK makes that connection fail, so nothing is sent if the trust check could not be
// installed.
CURLcode FLTURLSessionTransfer::onSSLContext(CURL *easy, void *context, void *user)
{
    auto *transfer = static_cast<FLTURLSessionTransfer *>(user);
    // After a redirect the connection is for the new host.
    const char *effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    auto url = pf::URL::fromString(effective ? effective : "");
    if (!url)
        url = transfer->m_request.url();
    const std::string host = url && url->host() ? *url->host() : std::string();
    // The callback holds the gate rather than the transfer: called after the transfer has gone, it
    // reads a null pointer and rejects.
    std::shared_ptr<FLTURLSessionTrustGate> gate = transfer->m_gate;
    transfer->m_handshake = pf::ServerTrustHandshake::install(
        static_cast<ssl_ctx_st *>(context), host,
        [gate, port = url ? portOf(*url) : 443](const std::shared_ptr<pf::ServerTrust> &trust,
                                                const std::string &trustHost) {
            // Held for the whole decision, so the transfer cannot be destroyed or give up its
            // handle in the middle of it.
            std::lock_guard lock(gate->mutex);
            if (!gate->transfer)
                return pf::ServerTrustDisposition::Reject;
            return gate->transfer->decideTrust(trust, trustHost, port);
        });
    return transfer->m_handshake ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

pf::ServerTrustDisposition
FLTURLSessionTransfer::decideTrust(const std::shared_ptr<pf::ServerTrust> &trust,
                                   const std::string &host, int port)
{
    auto session = m_session.lock();
    if (m_task->m_cancelled.load() || !session) {
        // Makes end() report a cancelled load instead of the TLS error that the rejection causes.
        m_trustCancelled = true;
        return pf::ServerTrustDisposition::Reject;
    }
    const auto disposition = session->decideServerTrust(trust, host, port, m_timeout);
    // The time the delegate took to decide is no silence of the server's.
    touch();
    switch (disposition) {
    case FLTURLSessionAuthChallengeDisposition::UseCredential:
        return pf::ServerTrustDisposition::UseCredential;
    case FLTURLSessionAuthChallengeDisposition::PerformDefaultHandling:
        return pf::ServerTrustDisposition::PerformDefaultHandling;
    case FLTURLSessionAuthChallengeDisposition::CancelAuthenticationChallenge:
        m_trustCancelled = true;
        return pf::ServerTrustDisposition::Reject;
    // Rejects without the cancelled flag, so end() reports the TLS error from libcurl.
    case FLTURLSessionAuthChallengeDisposition::RejectProtectionSpace:
        break;
    }
    return pf::ServerTrustDisposition::Reject;
}

std::size_t FLTURLSessionTransfer::onHeader(char *buffer, std::size_t size, std::size_t count,
                                            void *user)
{
    // Any return value other than the given length makes libcurl abort the transfer. The redirect
    // test waits for the line that ends the head, when the status and Location are both known.
    auto *transfer = static_cast<FLTURLSessionTransfer *>(user);
    const std::size_t length = size * count;
    if (transfer->m_task->m_cancelled.load())
        return 0;
    transfer->touch();
    // Each response (interim, redirect, final) starts afresh: only the final
    // one's head counts.
    if (transfer->m_head.addLine(std::string_view(buffer, length))
            == pf::HTTPResponseHead::Line::End
        && transfer->refusesRedirect())
        return 0;
    return length;
}

// Stops a step from https to another scheme. For a 302 on an https URL, "/login" resolves to https
// and passes, while an absolute http target is refused.
bool FLTURLSessionTransfer::refusesRedirect()
{
    const int status = m_head.statusCode();
    const auto location = m_head.fields().value("Location");
    if (!isRedirectStatus(status) || !location)
        return false;
    // The effective URL is that of the current hop. A chain from http to https and back to http is
    // therefore refused at its second step, which the protocol list set in prepare() for an http
    // start would allow.
    const char *effective = nullptr;
    curl_easy_getinfo(m_easy, CURLINFO_EFFECTIVE_URL, &effective);
    auto from = effective ? pf::URL::fromString(effective) : std::nullopt;
    if (!from)
        from = m_request.url();
    if (!isHTTPS(from))
        return false;
    const auto target = pf::URL::fromString(*location, *from);
    // A load that began encrypted never goes on in the clear.
    if (!target || target->isRelative() || isHTTPS(target))
        return false;
    // Kept for end(), which names the refused target in its error.
    m_refusedRedirect = target;
    return true;
}

int FLTURLSessionTransfer::onProgress(void *user, curl_off_t, curl_off_t received, curl_off_t,
                                      curl_off_t sent)
{
    auto *transfer = static_cast<FLTURLSessionTransfer *>(user);
    // libcurl also calls this when nothing has moved, so just a changed count is taken as
    // activity. The test is for a difference, not growth, because the counts can start again on a
    // new request.
    if (received != transfer->m_progressReceived || sent != transfer->m_progressSent) {
        transfer->m_progressReceived = received;
        transfer->m_progressSent = sent;
        transfer->touch();
    }
    // A value other than 0 would abort the transfer.
    return 0;
}

std::shared_ptr<const pf::URLResponse> FLTURLSessionTransfer::makeResponse() const
{
    // Without a parsed status line there is no response to build; end() treats that as a bad reply
    // even if libcurl reports success.
    if (m_head.statusCode() <= 0)
        return nullptr;
    const char *effective = nullptr;
    curl_easy_getinfo(m_easy, CURLINFO_EFFECTIVE_URL, &effective);
    auto url = effective ? pf::URL::fromString(effective) : std::nullopt;
    return std::make_shared<pf::HTTPURLResponse>(url ? url : m_request.url(), m_head.statusCode(),
                                                 m_head.httpVersion(), m_head.fields());
}

// Used by both onData() and end(), which must agree: the body goes either to the delegate in
// pieces or into the outcome as a whole.
bool FLTURLSessionTransfer::delegateHearsProgress() const
{
    return m_task->invokesDelegate() && m_task->kind() != FLTURLSessionTask::Kind::Download;
}

// Called ahead of the first body bytes, or from end() if none came. The flag keeps it to one
// delivery, so the delegate hears of the response before any data.
void FLTURLSessionTransfer::deliverResponse()
{
    if (m_responseDelivered)
        return;
    m_responseDelivered = true;
    if (!m_task->invokesDelegate())
        return;
    auto response = makeResponse();
    m_task->didReceiveResponse(response);
}

std::size_t FLTURLSessionTransfer::onData(char *buffer, std::size_t size, std::size_t count,
                                          void *user)
{
    auto *transfer = static_cast<FLTURLSessionTransfer *>(user);
    const std::size_t length = size * count;
    if (transfer->m_task->m_cancelled.load())
        return 0;
    transfer->touch();
    transfer->deliverResponse();
    if (transfer->m_downloadFile >= 0) {
        std::size_t written = 0;
        // write() may take fewer bytes than asked: if 10000 of 16384 are written, the next round
        // writes the other 6384.
        while (written < length) {
            const ssize_t n = ::write(transfer->m_downloadFile, buffer + written, length - written);
            if (n < 0 && errno == EINTR)
                continue;
            // A result of 0 counts as failure too, otherwise the loop could spin forever.
            if (n <= 0) {
                transfer->m_downloadFailed = true;
                pf::log::error("Faultline", "Cannot write the download file %s: %s",
                               transfer->m_downloadPath.c_str(), std::strerror(errno));
                return 0;
            }
            written += std::size_t(n);
        }
        return length;
    }
    // The buffer is libcurl's and is valid just during this call, so the bytes are put into a Data
    // of their own.
    if (transfer->delegateHearsProgress()) {
        transfer->m_task->didReceiveData(pf::Data(buffer, buffer + length));
        return length;
    }
    // With no delegate to hear of it, the body gathers in memory until end() moves it into the
    // outcome.
    transfer->m_received.insert(transfer->m_received.end(), buffer, buffer + length);
    return length;
}

std::size_t FLTURLSessionTransfer::onRead(char *buffer, std::size_t size, std::size_t count,
                                          void *user)
{
    auto *transfer = static_cast<FLTURLSessionTransfer *>(user);
    const std::size_t length = size * count;
    if (transfer->m_task->m_cancelled.load())
        return CURL_READFUNC_ABORT;
    transfer->touch();
    if (transfer->m_bodyFile >= 0) {
        for (;;) {
            const ssize_t n = ::read(transfer->m_bodyFile, buffer, length);
            // Fewer bytes than asked are fine, and 0 tells libcurl that the body is complete.
            if (n >= 0)
                return std::size_t(n);
            if (errno == EINTR)
                continue;
            // libcurl reports just an aborted callback, so the cause is kept for end() to attach.
            transfer->m_bodyError = pf::Error::posix(errno, "request body file");
            return CURL_READFUNC_ABORT;
        }
    }
    if (transfer->m_bodyStream) {
        auto &stream = *transfer->m_bodyStream;
        // Opened at the first read, so a transfer that fails while connecting leaves the stream
        // unopened.
        if (stream.streamStatus() == pf::StreamStatus::NotOpen)
            stream.open();
        const long n = stream.read(reinterpret_cast<std::uint8_t *>(buffer), length);
        if (n < 0) {
            transfer->m_bodyError
                = stream.streamError().value_or(pf::Error::posix(EIO, "request body stream"));
            return CURL_READFUNC_ABORT;
        }
        return std::size_t(n);
    }
    return 0;
}

// Closes the file, picks one error or a result, and finishes the task. The recorded causes are
// tested before libcurl's code, since in those cases the code shows just a general abort or TLS
// failure.
void FLTURLSessionTransfer::end(CURLcode result)
{
    if (m_downloadFile >= 0) {
        // Closing can reveal a delayed write error, which would leave the file incomplete. It must
        // also come before finish(), so that the receiver finds the file closed.
        if (::close(m_downloadFile) != 0 && result == CURLE_OK)
            m_downloadFailed = true;
        m_downloadFile = -1;
    }
    FLTURLSessionTask::Outcome outcome;
    outcome.response = makeResponse();
    const auto &url = m_request.url();
    if (m_trustCancelled) {
        outcome.error = pf::makeURLError(pf::URLErrorCancelled, url);
    } else if (m_refusedRedirect) {
        outcome.error = pf::makeURLError(pf::URLErrorAppTransportSecurityRequiresSecureConnection,
                                         m_refusedRedirect);
    } else if (m_downloadFailed) {
        outcome.error = pf::Error(FLTURLSessionDownloadTask::kErrorDomain, -1);
    } else if (result != CURLE_OK) {
        // The buffer is empty when libcurl had no details to add; its standard text for the code
        // then stands in.
        const std::string detail = m_errorBuffer[0] ? m_errorBuffer : curl_easy_strerror(result);
        const pf::Error cause(kCurlErrorDomain, long(result),
                              {{pf::kLocalizedDescriptionKey, detail}});
        outcome.error = m_bodyError ? pf::makeURLError(pf::URLErrorUnknown, url, *m_bodyError)
                                    : pf::makeURLError(urlErrorCodeForCurl(result), url, cause);
    } else if (!outcome.response) {
        // Ensures that an outcome without an error has a response.
        outcome.error = pf::makeURLError(pf::URLErrorBadServerResponse, url);
    }
    if (!outcome.error) {
        // A reply without a body, such as a 204, did not pass through onData(), so its response is
        // announced here, before the task completes.
        deliverResponse();
        if (m_task->kind() == FLTURLSessionTask::Kind::Download)
            outcome.location = m_downloadPath;
        else if (!delegateHearsProgress())
            outcome.body = std::move(m_received);
    }
    // If the task was already completed elsewhere, finish() ignores this outcome.
    m_task->finish(std::move(outcome));
}
