#include "pf/URLConnection.h"

#include "BodyStreamPump.h"
#include "CurlMultiEngine.h"
#include "IdleWatch.h"
#include "pf/CachedURLResponse.h"
#include "pf/HTTPResponseHead.h"
#include "pf/HTTPURLResponse.h"
#include "pf/InputStream.h"
#include "pf/Log.h"
#include "pf/RunLoopSource.h"
#include "pf/ServerTrustHandshake.h"
#include "pf/URLAuthenticationChallenge.h"
#include "pf/URLAuthenticationChallengeSender.h"
#include "pf/URLConnectionDelegate.h"
#include "pf/URLCredential.h"
#include "pf/URLError.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace pf {

namespace {

constexpr int kMaximumRedirects = 16;
// Longer idle time-outs are as good as none, and their clock arithmetic
// would overflow.
constexpr double kLongestIdleWait = 1e9;
// A redirect's own body is kept only in case the delegate refuses to follow
// it and it becomes the final response.
constexpr std::size_t kMaximumKeptRedirectBody = 1u << 20;
// The body of a redirect or of a challenge answered with a retry is read up
// to this much and then cut, as if it had ended there: nothing bounds it
// otherwise, and an endless one would keep the load from going on.
constexpr std::size_t kMaximumHopBody = kMaximumKeptRedirectBody;
// Fewer, larger reads for big bodies; still a small-heap allocation.
constexpr long kReceiveBufferSize = 64 * 1024;
// A request that sends a body mostly gets a short answer. libcurl takes its
// receive buffer and an upload buffer (64 KiB by default) for each transfer
// and frees both when it ends; two of 64 KiB freed together at the top of
// the network thread's heap pass glibc's trim threshold (128 KiB), and the
// heap was trimmed (and faulted in again, with a TLB flush on every
// processor the program runs on) after most uploads.
constexpr long kBodyRequestReceiveBufferSize = 16 * 1024;
// libcurl reads a body into its upload buffer (64 KiB unless told) and sends
// what it read before it reads on. A body a little larger (a 64 KiB file in
// its multipart framing) went out in two rounds, the second only after the
// server had read the first: on loopback a wait of 300-400 us an upload,
// with 8 in flight a third of the throughput. A body of a known length gets
// a buffer that holds all of it, from libcurl's smallest on; larger ones get
// the largest that glibc still takes from the heap (from 128 KiB on it maps
// each block afresh, and the pages fault in on every transfer).
constexpr long kSmallestUploadBufferSize = 16 * 1024;
// libcurl's own, for a request without a body.
constexpr long kDefaultUploadBufferSize = 64 * 1024;
constexpr long kLargestUploadBufferSize = 120 * 1024;
constexpr const char *kCurlErrorDomain = "org.curl.error";
// A response head (interim ones included) is refused beyond this size, below
// libcurl's own cap (300 KiB), which it reports as a failed receive.
constexpr std::size_t kMaximumResponseHeadBytes = 256 * 1024;
constexpr const char *kHeadTooLargeDescription
    = "The server sent a response header too large to read.";
constexpr const char *kDisagreeingLengthsDescription
    = "The server sent different lengths for the response body.";
// Hosts whose connections never go through a proxy. libcurl checks the list
// on every transfer, entry by entry, parsing each as an address for a host
// that is one: the range most requests to loopback match comes first.
constexpr const char *kLoopbackHosts = "127.0.0.0/8,::1,localhost";

// Records the first answer to a challenge; challenges are answered on the
// connection's thread before the delegate call returns.
class ChallengeAnswer final : public URLAuthenticationChallengeSender
{
public:
    enum class Kind { None, UseCredential, Continue, Cancel, Default, Reject };

    void useCredential(const std::shared_ptr<URLCredential> &credential,
                       const URLAuthenticationChallenge &) override
    {
        answer(Kind::UseCredential, credential);
    }
    void continueWithoutCredential(const URLAuthenticationChallenge &) override
    {
        answer(Kind::Continue);
    }
    void cancel(const URLAuthenticationChallenge &) override { answer(Kind::Cancel); }
    void performDefaultHandling(const URLAuthenticationChallenge &) override
    {
        answer(Kind::Default);
    }
    void rejectProtectionSpaceAndContinue(const URLAuthenticationChallenge &) override
    {
        answer(Kind::Reject);
    }

    Kind kind() const
    {
        std::lock_guard lock(m_mutex);
        return m_kind;
    }
    std::shared_ptr<URLCredential> credential() const
    {
        std::lock_guard lock(m_mutex);
        return m_credential;
    }

private:
    void answer(Kind kind, std::shared_ptr<URLCredential> credential = nullptr)
    {
        std::lock_guard lock(m_mutex);
        if (m_kind != Kind::None)
            return;
        m_kind = kind;
        m_credential = std::move(credential);
    }

    mutable std::mutex m_mutex;
    Kind m_kind = Kind::None;
    std::shared_ptr<URLCredential> m_credential;
};

// For a transfer that has started: its scheme was checked before, so an
// "unsupported protocol" is libcurl's word for a reply that does not read
// as HTTP (no status line, or one of another protocol).
long urlErrorCodeForCurl(CURLcode code)
{
    switch (code) {
    case CURLE_URL_MALFORMAT:
        return URLErrorBadURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return URLErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT:
        return URLErrorCannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
        return URLErrorTimedOut;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
        return URLErrorNetworkConnectionLost;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return URLErrorBadServerResponse;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
        return URLErrorSecureConnectionFailed;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return URLErrorServerCertificateUntrusted;
    case CURLE_SSL_CERTPROBLEM:
        return URLErrorClientCertificateRejected;
    case CURLE_TOO_MANY_REDIRECTS:
        return URLErrorHTTPTooManyRedirects;
    case CURLE_BAD_CONTENT_ENCODING:
        return URLErrorCannotDecodeContentData;
    case CURLE_FILESIZE_EXCEEDED:
        return URLErrorDataLengthExceedsMaximum;
    case CURLE_LOGIN_DENIED:
        return URLErrorUserAuthenticationRequired;
    case CURLE_SEND_FAIL_REWIND:
        return URLErrorRequestBodyStreamExhausted;
    default:
        return URLErrorUnknown;
    }
}

// The "Content-Length" the caller set for a body stream of unknown length:
// sent as is rather than in chunks, which would contradict the header.
std::int64_t declaredLength(const URLRequest &request)
{
    const auto value = request.valueForHTTPHeaderField("Content-Length");
    if (!value || value->empty() || value->find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::int64_t(std::strtoll(value->c_str(), nullptr, 10));
}

// Setting the list makes libcurl disregard the environment's, so the user's
// own exemptions are added to the loopback ones here; "*" (every host) is
// passed alone, as libcurl reads it only so.
void setProxyExemptHosts(CurlEasyHandle &handle)
{
    constexpr auto option = CurlEasyHandle::StringOption::NoProxy;
    const char *user = std::getenv("no_proxy");
    if (!user || !*user)
        user = std::getenv("NO_PROXY");
    if (!user || !*user)
        return handle.set(option, kLoopbackHosts);
    if (HTTPResponseHead::trimmed(user) == "*")
        return handle.set(option, "*");
    handle.set(option, (std::string(kLoopbackHosts) + "," + user).c_str());
}

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The realm parameter of a WWW-Authenticate challenge, if any.
str::OptString realmOf(std::string_view challenge)
{
    const std::string lower = str::asciiLower(challenge);
    const auto at = lower.find("realm=");
    if (at == std::string::npos)
        return std::nullopt;
    std::string_view rest = challenge.substr(at + 6);
    if (!rest.empty() && rest.front() == '"') {
        rest.remove_prefix(1);
        return std::string(rest.substr(0, rest.find('"')));
    }
    return std::string(HTTPResponseHead::trimmed(rest.substr(0, rest.find(','))));
}

int defaultPort(const URL &url)
{
    if (auto port = url.port())
        return *port;
    return url.scheme() && str::asciiLower(*url.scheme()) == "https" ? 443 : 80;
}

bool sameOrigin(const URL &a, const URL &b)
{
    return str::asciiLower(a.scheme().value_or("")) == str::asciiLower(b.scheme().value_or(""))
        && str::asciiLower(a.host().value_or("")) == str::asciiLower(b.host().value_or(""))
        && defaultPort(a) == defaultPort(b);
}

} // namespace

// Cut when a transfer ends, so that a TLS context outliving its transfer in
// libcurl's connection pool cannot call into a connection that is gone.
struct TrustGate
{
    std::mutex mutex;
    URLConnection::Impl *impl = nullptr;
};

struct URLConnection::Impl final : CurlTransfer
{
    enum class Hop { Normal, Redirect, AuthRetry, AuthCancelled };

    URLConnection *owner = nullptr;
    // The request is moved in, not copied, and both point at it until
    // begin() takes the delegate's answer; two requests held inline would
    // make this state too large for the allocator's per-thread cache.
    const std::shared_ptr<const URLRequest> original;
    mutable std::mutex requestMutex;
    std::shared_ptr<const URLRequest> current;
    std::shared_ptr<URLConnectionDelegate> delegate;
    std::shared_ptr<RunLoop> runLoop;
    // The modes the connection's work comes to its loop in: the loop's own
    // list when they are the common modes alone (a session's loads, which
    // then cost no copy of its text each), else ownModes. Set by start().
    const std::vector<RunLoopMode> *modes = nullptr;
    std::vector<RunLoopMode> ownModes;
    std::string trustKey;
    std::atomic<bool> started {false};
    std::atomic<bool> cancelled {false};
    std::atomic<bool> pauseWanted {false};
    bool paused = false;
    bool ended = false;
    std::shared_ptr<URLConnection> self;

    // The transfer under way.
    CurlMultiEngine *engine = nullptr;
    std::unique_ptr<CurlEasyHandle> handle;
    CURL *easy = nullptr;
    // The transfer ended as libcurl finished it, with nothing left over
    // that its handle's options do not cover.
    bool endedCleanly = false;
    std::shared_ptr<curl_slist> headerList;
    std::shared_ptr<TrustGate> gate;
    std::shared_ptr<ServerTrustHandshake> handshake;
    bool trustCancelled = false;
    int status = 0;
    HTTPResponseHead head;
    std::size_t headBytes = 0;
    // Why the header callback stopped the transfer over the server's head.
    const char *headRefusal = nullptr;
    std::shared_ptr<const HTTPURLResponse> response;
    bool responseDelivered = false;
    Hop hop = Hop::Normal;
    Data redirectBody;
    std::size_t hopBodyLength = 0;
    bool hopBodyCut = false;
    int redirectCount = 0;
    long authFailures = 0;
    std::shared_ptr<URLCredential> authCredential;
    std::string authScheme;
    std::size_t bodyOffset = 0;
    // Bytes the body stream has given for this send of the body.
    std::uint64_t streamedBytes = 0;
    // The request whose in-memory body libcurl reads in place during the
    // transfer, kept so that a replaced request cannot free it.
    std::shared_ptr<const URLRequest> postedRequest;
    std::shared_ptr<InputStream> bodyStream;
    // Reads bodyStream off this thread; the read callback pauses the upload
    // while it has nothing buffered (readPaused) and is resumed when it has.
    std::shared_ptr<BodyStreamPump> bodyPump;
    std::uint64_t bodyPumpGeneration = 0;
    bool readPaused = false;
    OptError bodyError;
    std::int64_t bodyLength = -1;
    std::int64_t lastUploaded = 0;
    std::int64_t lastActivity = 0;
    // Whether the engine's idle watch holds a deadline for this transfer.
    bool idleArmed = false;
    // Seconds the whole load may take, and when that runs out (monotonic
    // microseconds, set by start()); 0: no limit.
    double resourceTimeout = 0;
    std::int64_t resourceDeadline = 0;

    Impl(URLRequest request, std::shared_ptr<URLConnectionDelegate> d)
        : original(std::make_shared<const URLRequest>(std::move(request)))
        , current(original)
        , delegate(std::move(d))
    { }
    ~Impl() override { endTransfer(); }

    URLRequest currentRequest() const
    {
        std::lock_guard lock(requestMutex);
        return *current;
    }
    void setCurrentRequest(URLRequest request)
    {
        auto replacement = std::make_shared<const URLRequest>(std::move(request));
        std::lock_guard lock(requestMutex);
        current = std::move(replacement);
    }
    std::optional<URL> currentURL() const
    {
        std::lock_guard lock(requestMutex);
        return current->url();
    }
    // The request as it stands, for the connection's own thread: that thread
    // alone changes it, so it reads it without the lock or a copy (a request
    // copy costs a dozen allocations, and a load reads it several times).
    const URLRequest &ownRequest() const { return *current; }

    bool live() const { return !cancelled.load() && !ended && delegate; }

    void begin()
    {
        if (!live())
            return release();
        auto keep = delegate;
        auto proposed = keep->connectionWillSendRequest(*owner, ownRequest(), nullptr);
        if (!live())
            return release();
        if (!proposed)
            return fail(makeURLError(URLErrorCancelled, currentURL()));
        setCurrentRequest(std::move(*proposed));
        startTransfer();
    }

    void startTransfer();
    void configureBody(const URLRequest &request);
    void configureTLS(const URL &url);
    void headersComplete();
    void deliverResponse();
    void followRedirect();
    void forgetCredential();
    // Before `request` goes out again: a body stream the last send read is
    // replaced by the delegate's new one. False when there is none (the
    // load then fails); also false when the connection ended meanwhile.
    bool renewReadBodyStream(URLRequest &request, const std::shared_ptr<InputStream> &sent);
    void finishLoading();
    void fail(const Error &error);
    void transferDidEnd(CURLcode result) override;
    void endTransfer();
    void release();
    void armIdleTimer(double seconds);
    void idleDeadlinePassed() override;
    void applyPause();
    void startBodyPump();
    void resumeBodyRead(std::uint64_t generation);
    ServerTrustDisposition decideTrust(const std::shared_ptr<ServerTrust> &trust,
                                       const std::string &host);
    bool challengeHTTPAuthentication(std::string_view challenge);
    std::size_t refuseHead(const char *description);
    const char *headRefusalFor(CURLcode result) const;

    void touch() { lastActivity = RunLoopSource::monotonicNow(); }
    double timeoutSeconds() const
    {
        const double timeout = ownRequest().timeoutInterval();
        return timeout > 0 ? timeout : URLRequest::kDefaultTimeoutInterval;
    }

    // The transfer a callback's data pointer (its easy handle) is for.
    static Impl *of(void *user)
    {
        return static_cast<Impl *>(CurlEasyHandle::from(user)->transfer());
    }
    static std::size_t onHeader(char *buffer, std::size_t size, std::size_t count, void *user);
    static std::size_t onData(char *buffer, std::size_t size, std::size_t count, void *user);
    static std::size_t onRead(char *buffer, std::size_t size, std::size_t count, void *user);
    std::size_t endOfBodyStream();
    static int onSeek(void *user, curl_off_t offset, int origin);
    bool rewindBody();
    bool proxyRefusedTunnel() const;
    static int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded);
    static CURLcode onSSLContext(CURL *, void *context, void *user);
};

void URLConnection::Impl::startTransfer()
{
    const URLRequest &request = ownRequest();
    const auto &url = request.url();
    if (!url)
        return fail(makeURLError(URLErrorBadURL, std::nullopt));
    const std::string scheme = str::asciiLower(url->scheme().value_or(""));
    if (scheme != "http" && scheme != "https")
        return fail(makeURLError(URLErrorUnsupportedURL, url));
    if (!url->host() || url->host()->empty())
        return fail(makeURLError(URLErrorBadURL, url));
    if (CurlMultiEngine::isReservedInvalidHost(*url->host()))
        return fail(makeURLError(URLErrorCannotFindHost, url));
    // Made here, after the checks that need no libcurl: a request that
    // fails them never loads it.
    engine = &CurlMultiEngine::forCurrentThread();
    long remainingMs = 0;
    if (resourceDeadline > 0) {
        remainingMs = long((resourceDeadline - RunLoopSource::monotonicNow() + 999) / 1000);
        if (remainingMs <= 0)
            return fail(makeURLError(URLErrorTimedOut, url));
    }

    status = 0;
    head.clear();
    headBytes = 0;
    headRefusal = nullptr;
    response.reset();
    responseDelivered = false;
    hop = Hop::Normal;
    redirectBody.clear();
    hopBodyLength = 0;
    hopBodyCut = false;
    trustCancelled = false;
    bodyError.reset();

    handle = engine->takeEasyHandle();
    if (!handle)
        return fail(makeURLError(URLErrorUnknown, url));
    easy = handle->get();
    endedCleanly = false;
    handle->setTransfer(this);
    handle->errorBuffer()[0] = 0;
    using Option = CurlEasyHandle::Option;
    using StringOption = CurlEasyHandle::StringOption;
    // Every transfer sets each of these (see CurlEasyHandle); the callbacks'
    // data is the handle, which knows its transfer.
    CurlEasyHandle &h = *handle;
    h.set(Option::Private, &h);
    h.set(StringOption::URL, url->absoluteString().c_str());
    h.set(StringOption::Protocols, "http,https");
    h.set(Option::NoSignal, 1L);
    h.set(Option::FollowLocation, 0L);
    setProxyExemptHosts(h);
    // The proxy's answer to CONNECT is no response of the server's.
    h.set(Option::SuppressConnectHeaders, 1L);
    h.set(Option::ErrorBuffer, h.errorBuffer());
    h.set(Option::HeaderFunction, &Impl::onHeader);
    h.set(Option::HeaderData, &h);
    h.set(Option::WriteFunction, &Impl::onData);
    h.set(Option::WriteData, &h);
    h.set(Option::ConnectTimeout, long(timeoutSeconds() * 1000));
    h.set(Option::Timeout, remainingMs);

    headerList = engine->headerListFor(request.allHTTPHeaderFields());
    h.set(Option::HTTPHeader, headerList.get());
    configureBody(request);

    if (authCredential) {
        h.setOther(CURLOPT_USERNAME, authCredential->user().c_str());
        h.setOther(CURLOPT_PASSWORD, authCredential->password().c_str());
        h.setOther(CURLOPT_HTTPAUTH, authScheme == "digest" ? CURLAUTH_DIGEST : CURLAUTH_BASIC);
    }
    if (scheme == "https")
        configureTLS(*url);

    touch();
    armIdleTimer(timeoutSeconds());
    if (!engine->add(h)) {
        endTransfer();
        return fail(makeURLError(URLErrorUnknown, url));
    }
    // A new hop (redirect, authentication retry) keeps the pause of the last.
    paused = false;
    applyPause();
    engine->driveAdded();
}

void URLConnection::Impl::applyPause()
{
    const bool wanted = pauseWanted.load();
    if (!easy || wanted == paused)
        return;
    paused = wanted;
    // Time spent paused is not idleness of the server's.
    touch();
    handle->resetBeforeReuse();
    curl_easy_pause(easy, paused ? CURLPAUSE_ALL : CURLPAUSE_CONT);
}

void URLConnection::Impl::configureBody(const URLRequest &request)
{
    using Option = CurlEasyHandle::Option;
    CurlEasyHandle &h = *handle;
    const std::string &method = request.httpMethod();
    const std::string upper = str::asciiUpper(method);
    bodyOffset = 0;
    streamedBytes = 0;
    bodyStream = request.httpBodyStream();
    bodyLength = -1;
    lastUploaded = 0;
    if (request.httpBody())
        bodyLength = std::int64_t(request.httpBody()->size());
    else if (bodyStream)
        bodyLength
            = bodyStream->length() ? std::int64_t(*bodyStream->length()) : declaredLength(request);
    const bool hasBody = (request.httpBody() && !request.httpBody()->empty()) || bodyStream;
    const bool sendsBody = upper != "HEAD" && (hasBody || upper == "POST");

    // Set for every request, with a body or not: libcurl calls them only for
    // a body.
    h.set(Option::ReadFunction, &Impl::onRead);
    h.set(Option::ReadData, &h);
    h.set(Option::SeekFunction, &Impl::onSeek);
    h.set(Option::SeekData, &h);
    h.set(Option::XferInfoFunction, &Impl::onProgress);
    h.set(Option::XferInfoData, &h);
    // libcurl's defaults, for a request without a body.
    const void *postFields = nullptr;
    curl_off_t postFieldSize = -1;
    long uploadBufferSize = kDefaultUploadBufferSize;
    long receiveBufferSize = kReceiveBufferSize;
    if (sendsBody) {
        // A stream that may wait is read on a thread of its own; one of
        // memory or a local file costs less read here than a hand-off.
        if (bodyStream && !bodyStream->readsWithoutWaiting())
            startBodyPump();
        // An in-memory body is handed over as it is: a small one then leaves
        // in the same send as the head (through the read function it would
        // follow in a send of its own, and the peer would wake twice for one
        // request), and a large one is sent without a copy.
        if (!bodyStream && request.httpBody() && !request.httpBody()->empty()
            && &request == current.get()) {
            postedRequest = current;
            postFields = postedRequest->httpBody()->data();
        }
        receiveBufferSize = kBodyRequestReceiveBufferSize;
        if (bodyLength >= 0)
            uploadBufferSize = long(std::clamp<std::int64_t>(bodyLength, kSmallestUploadBufferSize,
                                                             kLargestUploadBufferSize));
        postFieldSize = curl_off_t(bodyStream ? bodyLength : std::max<std::int64_t>(bodyLength, 0));
    }
    h.set(Option::BufferSize, receiveBufferSize);
    h.set(Option::UploadBufferSize, uploadBufferSize);
    h.set(Option::PostFields, postFields);
    h.setSize(Option::PostFieldSize, postFieldSize);
    h.set(Option::NoProgress, sendsBody ? 0L : 1L);
    // The method last: setting the body's fields makes libcurl's method a
    // POST. These leave nothing behind for a later request that sets its
    // own; a HEAD or another method is cleared before the next.
    if (upper == "HEAD")
        h.setOther(CURLOPT_NOBODY, 1L);
    else if (sendsBody)
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
    else
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    if (method != "GET" && method != "POST" && method != "HEAD")
        h.setOther(CURLOPT_CUSTOMREQUEST, method.c_str());
}

void URLConnection::Impl::startBodyPump()
{
    const std::uint64_t generation = ++bodyPumpGeneration;
    readPaused = false;
    // Called on the pump's thread; the upload goes on on ours.
    auto dataReady
        = [weak = owner->weak_from_this(), loop = runLoop, loopModes = *modes, generation] {
              loop->perform(
                  [weak, generation] {
                      if (auto connection = weak.lock())
                          connection->m_impl->resumeBodyRead(generation);
                  },
                  loopModes);
          };
    bodyPump = BodyStreamPump::start(bodyStream, std::move(dataReady));
}

void URLConnection::Impl::resumeBodyRead(std::uint64_t generation)
{
    if (generation != bodyPumpGeneration || !easy || !readPaused)
        return;
    readPaused = false;
    // Paused by the task: its resumption lets libcurl read again.
    if (paused)
        return;
    touch();
    handle->resetBeforeReuse();
    curl_easy_pause(easy, CURLPAUSE_CONT);
}

// The host as libcurl matches kept-alive connections by: it reads 127.1,
// 2130706433 and 0x7f.0.0.1 as 127.0.0.1, and [0:0::1] as [::1]. A
// connection accepted under one decision must not serve another spelling
// of its host that a different decision governs.
static std::string reuseHost(const URL &url)
{
    std::string host = str::asciiLower(url.host().value_or(""));
    CURLU *parsed = curl_url();
    char *normalised = nullptr;
    if (parsed && curl_url_set(parsed, CURLUPART_URL, url.absoluteString().c_str(), 0) == CURLUE_OK
        && curl_url_get(parsed, CURLUPART_HOST, &normalised, 0) == CURLUE_OK && normalised)
        host = str::asciiLower(normalised);
    curl_free(normalised);
    curl_url_cleanup(parsed);
    return host;
}

void URLConnection::Impl::configureTLS(const URL &url)
{
    handle->setOther(CURLOPT_SSL_VERIFYPEER, 0L);
    handle->setOther(CURLOPT_SSL_VERIFYHOST, 0L);
    // A resumed session shows no certificate, so it would skip the decision.
    handle->setOther(CURLOPT_SSL_SESSIONID_CACHE, 0L);
    gate = std::make_shared<TrustGate>();
    gate->impl = this;
    handle->setOther(CURLOPT_SSL_CTX_FUNCTION, &Impl::onSSLContext);
    handle->setOther(CURLOPT_SSL_CTX_DATA, this);
    const std::string endpoint = reuseHost(url) + ":" + std::to_string(defaultPort(url));
    if (!engine->claimReuse(endpoint, trustKey)) {
        handle->setOther(CURLOPT_FRESH_CONNECT, 1L);
        handle->setOther(CURLOPT_FORBID_REUSE, 1L);
    }
}

CURLcode URLConnection::Impl::onSSLContext(CURL *, void *context, void *user)
{
    auto *impl = static_cast<Impl *>(user);
    std::shared_ptr<TrustGate> gate = impl->gate;
    const URL url = *impl->currentURL();
    impl->handshake = ServerTrustHandshake::install(
        static_cast<ssl_ctx_st *>(context), url.host().value_or(""),
        [gate](const std::shared_ptr<ServerTrust> &trust, const std::string &host) {
            std::lock_guard lock(gate->mutex);
            if (!gate->impl)
                return ServerTrustDisposition::Reject;
            return gate->impl->decideTrust(trust, host);
        });
    return impl->handshake ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

ServerTrustDisposition URLConnection::Impl::decideTrust(const std::shared_ptr<ServerTrust> &trust,
                                                        const std::string &host)
{
    if (!live())
        return ServerTrustDisposition::Reject;
    touch();
    auto answer = std::make_shared<ChallengeAnswer>();
    const URL url = *currentURL();
    auto challenge = std::make_shared<URLAuthenticationChallenge>(
        URLProtectionSpace(host, defaultPort(url), "https", std::nullopt,
                           kURLAuthenticationMethodServerTrust, trust),
        nullptr, 0, nullptr, answer);
    auto keep = delegate;
    keep->connectionWillSendRequestForAuthenticationChallenge(*owner, challenge);
    // The time the delegate took to decide is no silence of the server's.
    touch();
    switch (answer->kind()) {
    case ChallengeAnswer::Kind::UseCredential:
        return ServerTrustDisposition::UseCredential;
    case ChallengeAnswer::Kind::Default:
    case ChallengeAnswer::Kind::Continue:
        return ServerTrustDisposition::PerformDefaultHandling;
    case ChallengeAnswer::Kind::Cancel:
        trustCancelled = true;
        return ServerTrustDisposition::Reject;
    case ChallengeAnswer::Kind::Reject:
        return ServerTrustDisposition::Reject;
    case ChallengeAnswer::Kind::None:
        break;
    }
    log::warning("URLConnection", "server-trust challenge for %s left unanswered; refusing",
                 host.c_str());
    trustCancelled = true;
    return ServerTrustDisposition::Reject;
}

std::size_t URLConnection::Impl::onHeader(char *buffer, std::size_t size, std::size_t count,
                                          void *user)
{
    auto *impl = of(user);
    const std::size_t length = size * count;
    if (!impl->live())
        return 0;
    impl->touch();
    impl->headBytes += length;
    if (impl->headBytes > kMaximumResponseHeadBytes)
        return impl->refuseHead(kHeadTooLargeDescription);
    switch (impl->head.addLine(std::string_view(buffer, length))) {
    case HTTPResponseHead::Line::Status:
        impl->status = impl->head.statusCode();
        return length;
    case HTTPResponseHead::Line::End:
        if (impl->status >= 200 && impl->head.contentLengthsDisagree())
            return impl->refuseHead(kDisagreeingLengthsDescription);
        if (impl->status >= 200)
            impl->headersComplete();
        return impl->live() && impl->hop != Hop::AuthCancelled ? length : 0;
    case HTTPResponseHead::Line::Field:
    case HTTPResponseHead::Line::Other:
        break;
    }
    return length;
}

std::size_t URLConnection::Impl::refuseHead(const char *description)
{
    headRefusal = description;
    return 0;
}

// libcurl reads a head line by line into a buffer it caps at 100 KiB, and
// says "out of memory" when a line outgrows it: after the request went out
// and before the final head was whole, that is taken for the server's doing
// (a real shortage of memory there would read the same; libcurl's own error
// stays the underlying one).
const char *URLConnection::Impl::headRefusalFor(CURLcode result) const
{
    if (headRefusal)
        return headRefusal;
    long requestSize = 0;
    if (result == CURLE_OUT_OF_MEMORY && !response && easy
        && curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &requestSize) == CURLE_OK
        && requestSize > 0)
        return kHeadTooLargeDescription;
    return nullptr;
}

void URLConnection::Impl::headersComplete()
{
    // The head is whole: its fields move to the response, not a copy.
    response = std::make_shared<HTTPURLResponse>(ownRequest().url(), status, head.httpVersion(),
                                                 head.takeFields());
    const HTTPHeaderFields &fields = response->allHeaderFields();
    hop = Hop::Normal;
    if (isRedirectStatus(status) && fields.contains("Location")) {
        hop = Hop::Redirect;
        return;
    }
    if (status == 401) {
        if (auto challenge = fields.value("WWW-Authenticate");
            challenge && challengeHTTPAuthentication(*challenge))
            return;
    }
    deliverResponse();
}

bool URLConnection::Impl::challengeHTTPAuthentication(std::string_view challenge)
{
    const std::string scheme = str::asciiLower(challenge.substr(0, challenge.find(' ')));
    const char *method = scheme == "basic" ? kURLAuthenticationMethodHTTPBasic
        : scheme == "digest"               ? kURLAuthenticationMethodHTTPDigest
                                           : kURLAuthenticationMethodDefault;
    const URL url = *currentURL();
    auto answer = std::make_shared<ChallengeAnswer>();
    auto authChallenge = std::make_shared<URLAuthenticationChallenge>(
        URLProtectionSpace(url.host().value_or(""), defaultPort(url),
                           str::asciiLower(url.scheme().value_or("")), realmOf(challenge), method),
        authCredential, authFailures, response, answer);
    auto keep = delegate;
    keep->connectionWillSendRequestForAuthenticationChallenge(*owner, authChallenge);
    if (!live())
        return true;
    switch (answer->kind()) {
    case ChallengeAnswer::Kind::UseCredential:
        if (auto credential = answer->credential();
            credential && credential->hasPassword() && (scheme == "basic" || scheme == "digest")) {
            authCredential = credential;
            authScheme = scheme;
            hop = Hop::AuthRetry;
            return true;
        }
        return false;
    case ChallengeAnswer::Kind::Cancel:
        hop = Hop::AuthCancelled;
        return true;
    default:
        return false;
    }
}

void URLConnection::Impl::deliverResponse()
{
    if (responseDelivered || !live())
        return;
    responseDelivered = true;
    auto keep = delegate;
    keep->connectionDidReceiveResponse(*owner, response);
}

std::size_t URLConnection::Impl::onData(char *buffer, std::size_t size, std::size_t count,
                                        void *user)
{
    auto *impl = of(user);
    const std::size_t length = size * count;
    if (!impl->live())
        return 0;
    impl->touch();
    switch (impl->hop) {
    case Hop::Redirect:
    case Hop::AuthRetry:
        impl->hopBodyLength += length;
        if (impl->hopBodyLength > kMaximumHopBody) {
            impl->hopBodyCut = true;
            return 0;
        }
        if (impl->hop == Hop::Redirect)
            impl->redirectBody.insert(impl->redirectBody.end(), buffer, buffer + length);
        return length;
    case Hop::AuthCancelled:
        return 0;
    case Hop::Normal:
        break;
    }
    impl->deliverResponse();
    auto keep = impl->delegate;
    if (keep)
        keep->connectionDidReceiveData(*impl->owner, reinterpret_cast<std::uint8_t *>(buffer),
                                       length);
    return impl->live() ? length : 0;
}

std::size_t URLConnection::Impl::onRead(char *buffer, std::size_t size, std::size_t count,
                                        void *user)
{
    auto *impl = of(user);
    const std::size_t length = size * count;
    if (!impl->live())
        return CURL_READFUNC_ABORT;
    impl->touch();
    if (impl->bodyPump) {
        std::size_t copied = 0;
        switch (impl->bodyPump->take(reinterpret_cast<std::uint8_t *>(buffer), length, copied)) {
        case BodyStreamPump::State::Bytes:
            impl->streamedBytes += copied;
            return copied;
        case BodyStreamPump::State::End:
            return impl->endOfBodyStream();
        case BodyStreamPump::State::Failed:
            impl->bodyError = impl->bodyPump->error();
            return CURL_READFUNC_ABORT;
        case BodyStreamPump::State::Wait:
            impl->readPaused = true;
            impl->handle->resetBeforeReuse();
            return CURL_READFUNC_PAUSE;
        }
    }
    if (impl->bodyStream) {
        if (impl->bodyStream->streamStatus() == StreamStatus::NotOpen)
            impl->bodyStream->open();
        const long read = impl->bodyStream->read(reinterpret_cast<std::uint8_t *>(buffer), length);
        if (read < 0) {
            impl->bodyError
                = impl->bodyStream->streamError().value_or(Error::posix(EIO, "request body"));
            return CURL_READFUNC_ABORT;
        }
        if (read == 0)
            return impl->endOfBodyStream();
        impl->streamedBytes += std::uint64_t(read);
        return std::size_t(read);
    }
    const URLRequest &request = impl->ownRequest();
    if (!request.httpBody())
        return 0;
    const Data &body = *request.httpBody();
    const std::size_t n = std::min(length, body.size() - impl->bodyOffset);
    std::memcpy(buffer, body.data() + impl->bodyOffset, n);
    impl->bodyOffset += n;
    return n;
}

// The Content-Length went out with the head: a stream that ends short of
// it (a file cut while being sent) would leave the server waiting for the
// rest until the request timed out.
std::size_t URLConnection::Impl::endOfBodyStream()
{
    if (bodyLength < 0 || streamedBytes >= std::uint64_t(bodyLength))
        return 0;
    bodyError = Error::posix(EIO,
                             "The request body ended after " + std::to_string(streamedBytes)
                                 + " of " + std::to_string(bodyLength) + " bytes");
    return CURL_READFUNC_ABORT;
}

// libcurl sends the body again, on a fresh connection, when a kept one
// turns out to have been closed by the server under the request.
int URLConnection::Impl::onSeek(void *user, curl_off_t offset, int origin)
{
    auto *impl = of(user);
    if (!impl->live() || offset != 0 || origin != SEEK_SET)
        return CURL_SEEKFUNC_CANTSEEK;
    return impl->rewindBody() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_CANTSEEK;
}

// A stream that has been read cannot give the body again: the delegate puts
// a new one in, as for a redirect, or the load fails.
bool URLConnection::Impl::rewindBody()
{
    bodyOffset = 0;
    streamedBytes = 0;
    if (!bodyStream)
        return true;
    URLRequest again = currentRequest();
    const std::shared_ptr<InputStream> sent = bodyStream;
    if (!renewReadBodyStream(again, sent))
        return false;
    if (bodyPump)
        bodyPump->stop();
    else
        sent->close();
    bodyPump.reset();
    bodyStream = again.httpBodyStream();
    setCurrentRequest(std::move(again));
    if (!bodyStream->readsWithoutWaiting())
        startBodyPump();
    touch();
    return true;
}

int URLConnection::Impl::onProgress(void *user, curl_off_t, curl_off_t, curl_off_t,
                                    curl_off_t uploaded)
{
    auto *impl = of(user);
    if (!impl->live())
        return 1;
    if (uploaded > impl->lastUploaded) {
        const std::int64_t now = uploaded - impl->lastUploaded;
        impl->lastUploaded = uploaded;
        impl->touch();
        auto keep = impl->delegate;
        keep->connectionDidSendBodyData(*impl->owner, now, uploaded, impl->bodyLength);
    }
    return impl->live() ? 0 : 1;
}

// The proxy answered CONNECT with anything but success (refused, or asked
// for its own credentials).
bool URLConnection::Impl::proxyRefusedTunnel() const
{
    long status = 0;
    return easy && curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &status) == CURLE_OK
        && status != 0 && status / 100 != 2;
}

void URLConnection::Impl::transferDidEnd(CURLcode result)
{
    endedCleanly = result == CURLE_OK;
    const bool rejectedTrust = trustCancelled;
    // Refused by the default rules (the chain or the host did not check out).
    const bool untrusted = !rejectedTrust && handshake
        && handshake->lastDisposition() == ServerTrustDisposition::Reject;
    const Hop endedHop = hop;
    if (hopBodyCut && result == CURLE_WRITE_ERROR)
        result = CURLE_OK;
    const OptError streamError = bodyError;
    const char *errorText = handle->errorBuffer();
    const std::string detail = errorText[0] ? errorText : curl_easy_strerror(result);
    const char *refusedHead = result == CURLE_OK ? nullptr : headRefusalFor(result);
    const bool tunnelRefused = result != CURLE_OK && proxyRefusedTunnel();
    endTransfer();
    if (!live())
        return release();
    if (endedHop == Hop::AuthCancelled)
        return fail(makeURLError(URLErrorUserCancelledAuthentication, currentURL()));
    if (result != CURLE_OK) {
        const auto url = currentURL();
        if (rejectedTrust)
            return fail(makeURLError(URLErrorUserCancelledAuthentication, url));
        const Error cause(kCurlErrorDomain, long(result), {{kLocalizedDescriptionKey, detail}});
        // The header callback's own refusal is no fault of libcurl's.
        if (refusedHead)
            return fail(makeURLError(URLErrorBadServerResponse, url,
                                     result == CURLE_WRITE_ERROR ? OptError() : OptError(cause),
                                     refusedHead));
        if (streamError)
            return fail(makeURLError(URLErrorUnknown, url, *streamError));
        if (untrusted)
            return fail(makeURLError(URLErrorServerCertificateUntrusted, url, cause));
        // libcurl says "receive error" for it; no connection was lost.
        if (tunnelRefused)
            return fail(makeURLError(URLErrorCannotConnectToHost, url, cause));
        return fail(makeURLError(urlErrorCodeForCurl(result), url, cause));
    }
    switch (endedHop) {
    case Hop::Redirect:
        return followRedirect();
    case Hop::AuthRetry: {
        ++authFailures;
        URLRequest again = currentRequest();
        const std::shared_ptr<InputStream> sent = again.httpBodyStream();
        if (sent && sent->streamStatus() != StreamStatus::NotOpen) {
            if (!renewReadBodyStream(again, sent))
                return live() ? fail(makeURLError(URLErrorRequestBodyStreamExhausted, again.url()))
                              : release();
            setCurrentRequest(std::move(again));
        }
        return startTransfer();
    }
    default:
        return finishLoading();
    }
}

bool URLConnection::Impl::renewReadBodyStream(URLRequest &request,
                                              const std::shared_ptr<InputStream> &sent)
{
    auto keep = delegate;
    auto fresh = keep->connectionNeedNewBodyStream(*owner, request);
    if (!live() || !fresh || fresh == sent)
        return false;
    request.setHTTPBodyStream(std::move(fresh));
    return true;
}

void URLConnection::Impl::followRedirect()
{
    if (++redirectCount > kMaximumRedirects)
        return fail(makeURLError(URLErrorHTTPTooManyRedirects, currentURL()));
    URLRequest next = currentRequest();
    const auto target
        = URL::fromString(response->valueForHTTPHeaderField("Location").value_or(""), *next.url());
    if (!target || target->isRelative())
        return fail(makeURLError(URLErrorRedirectToNonExistentLocation, next.url()));
    const std::string method = str::asciiUpper(next.httpMethod());
    if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
        if (method != "HEAD")
            next.setHTTPMethod("GET");
        next.setHTTPBody(std::nullopt);
        next.setHTTPBodyStream(nullptr);
        next.setValue(std::nullopt, "Content-Type");
        next.setValue(std::nullopt, "Content-Length");
    }
    // Credentials meant for one server are not handed to another.
    if (!sameOrigin(*next.url(), *target)) {
        next.setValue(std::nullopt, "Authorization");
        next.setValue(std::nullopt, "Cookie");
    }
    const URL from = *next.url();
    next.setURL(target);
    // A redirect that keeps the method sends the body again; a stream that
    // has been read cannot be, so the delegate must put a new one in, in
    // the request it answers or when asked for one.
    const std::shared_ptr<InputStream> sentStream = next.httpBodyStream();

    auto keep = delegate;
    auto chosen = keep->connectionWillSendRequest(*owner, next, response);
    if (!live())
        return release();
    if (chosen && sentStream && chosen->httpBodyStream() == sentStream
        && !renewReadBodyStream(*chosen, sentStream))
        return live() ? fail(makeURLError(URLErrorRequestBodyStreamExhausted, chosen->url()))
                      : release();
    if (!chosen) {
        deliverResponse();
        if (!redirectBody.empty() && live())
            keep->connectionDidReceiveData(*owner, redirectBody.data(), redirectBody.size());
        return finishLoading();
    }
    // A password the delegate gave for the last server is not sent to the
    // next one, wherever the delegate chose to go.
    if (!chosen->url() || !sameOrigin(from, *chosen->url()))
        forgetCredential();
    setCurrentRequest(std::move(*chosen));
    startTransfer();
}

void URLConnection::Impl::forgetCredential()
{
    authCredential.reset();
    authScheme.clear();
    authFailures = 0;
}

void URLConnection::Impl::finishLoading()
{
    if (!live())
        return release();
    deliverResponse();
    auto keep = delegate;
    if (response && live())
        keep->connectionWillCacheResponse(*owner,
                                          std::make_shared<CachedURLResponse>(response, Data {}));
    if (!live())
        return release();
    ended = true;
    keep->connectionDidFinishLoading(*owner);
    release();
}

void URLConnection::Impl::fail(const Error &error)
{
    endTransfer();
    if (!live())
        return release();
    ended = true;
    auto keep = delegate;
    keep->connectionDidFailWithError(*owner, error);
    release();
}

void URLConnection::Impl::endTransfer()
{
    if (gate) {
        std::lock_guard lock(gate->mutex);
        gate->impl = nullptr;
    }
    gate.reset();
    handshake.reset();
    if (idleArmed && engine)
        engine->idleWatch().disarm(this);
    idleArmed = false;
    if (handle) {
        if (!endedCleanly)
            handle->resetBeforeReuse();
        endedCleanly = false;
        engine->remove(easy);
        engine->keepEasyHandle(std::move(handle));
        easy = nullptr;
    }
    headerList.reset();
    postedRequest.reset();
    if (bodyPump)
        bodyPump->stop();
    else if (bodyStream)
        bodyStream->close();
    bodyPump.reset();
    bodyStream.reset();
    readPaused = false;
}

void URLConnection::Impl::release()
{
    delegate.reset();
    // Let go of ourselves later, never from inside our own call stack.
    std::shared_ptr<void> keep = std::move(self);
    if (keep && runLoop && !(engine && engine->releaseAfterEndings(keep)))
        runLoop->perform([keep = std::move(keep)] {}, *modes);
}

void URLConnection::Impl::armIdleTimer(double seconds)
{
    const double wait = std::clamp(seconds, 0.0, kLongestIdleWait);
    engine->idleWatch().arm(this, RunLoopSource::monotonicNow() + std::int64_t(wait * 1e6));
    idleArmed = true;
}

void URLConnection::Impl::idleDeadlinePassed()
{
    idleArmed = false;
    if (!easy)
        return;
    if (paused)
        touch();
    const double idle = double(RunLoopSource::monotonicNow() - lastActivity) / 1e6;
    const double timeout = timeoutSeconds();
    if (idle < timeout)
        return armIdleTimer(timeout - idle);
    fail(makeURLError(URLErrorTimedOut, currentURL()));
}

std::shared_ptr<URLConnection>
URLConnection::create(URLRequest request, std::shared_ptr<URLConnectionDelegate> delegate)
{
    auto connection = std::make_shared<URLConnection>(
        std::make_unique<Impl>(std::move(request), std::move(delegate)));
    connection->m_impl->owner = connection.get();
    return connection;
}

URLConnection::URLConnection(std::unique_ptr<Impl> impl) : m_impl(std::move(impl))
{ }

URLConnection::~URLConnection() = default;

void URLConnection::scheduleInRunLoop(const std::shared_ptr<RunLoop> &runLoop,
                                      const RunLoopMode &mode)
{
    if (m_impl->started)
        return;
    m_impl->runLoop = runLoop;
    auto &own = m_impl->ownModes;
    if (!m_impl->modes && mode == kRunLoopCommonModes) {
        m_impl->modes = &RunLoop::commonModesOnly();
        return;
    }
    if (m_impl->modes && m_impl->modes != &own)
        own = *m_impl->modes;
    own.push_back(mode);
    m_impl->modes = &own;
}

void URLConnection::setTrustKey(std::string key)
{
    m_impl->trustKey = std::move(key);
}

void URLConnection::setResourceTimeout(double seconds)
{
    if (!m_impl->started)
        m_impl->resourceTimeout = seconds;
}

void URLConnection::start()
{
    if (!prepareStart())
        return;
    Impl *impl = m_impl.get();
    m_impl->runLoop->perform([impl, keep = shared_from_this()] { impl->begin(); }, *m_impl->modes);
}

void URLConnection::startOnLoopThread()
{
    if (!prepareStart())
        return;
    const auto keep = shared_from_this();
    m_impl->begin();
}

bool URLConnection::prepareStart()
{
    if (m_impl->started.exchange(true))
        return false;
    CurlMultiEngine::loadLibraryFor(m_impl->ownRequest().url());
    if (!m_impl->runLoop)
        m_impl->runLoop = RunLoop::current();
    if (!m_impl->modes) {
        m_impl->ownModes.push_back(kRunLoopDefaultMode);
        m_impl->modes = &m_impl->ownModes;
    }
    m_impl->self = shared_from_this();
    const double limit = m_impl->resourceTimeout;
    if (limit > 0 && limit < 1e9)
        m_impl->resourceDeadline = RunLoopSource::monotonicNow() + std::int64_t(limit * 1e6);
    return true;
}

void URLConnection::cancel()
{
    if (m_impl->cancelled.exchange(true) || !m_impl->started)
        return;
    Impl *impl = m_impl.get();
    m_impl->runLoop->perform(
        [impl, keep = shared_from_this()] {
            impl->endTransfer();
            impl->release();
        },
        *m_impl->modes);
}

void URLConnection::setPaused(bool paused)
{
    if (m_impl->pauseWanted.exchange(paused) == paused || !m_impl->started)
        return;
    Impl *impl = m_impl.get();
    m_impl->runLoop->perform([impl, keep = shared_from_this()] { impl->applyPause(); },
                             *m_impl->modes);
}

const URLRequest &URLConnection::originalRequest() const
{
    return *m_impl->original;
}

URLRequest URLConnection::currentRequest() const
{
    return m_impl->currentRequest();
}

} // namespace pf
