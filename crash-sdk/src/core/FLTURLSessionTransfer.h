#pragma once

#include "pf/Data.h"
#include "pf/Error.h"
#include "pf/HTTPResponseHead.h"
#include "pf/ServerTrustHandshake.h"
#include "pf/URLRequest.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pf {
class InputStream;
class ServerTrust;
class ServerTrustHandshake;
class URLResponse;
} // namespace pf

class FLTURLSession;
class FLTURLSessionTask;

// Cut when a transfer ends, so that a TLS context that outlives its transfer
// in libcurl's connection cache cannot call into a transfer that is gone.
struct FLTURLSessionTrustGate
{
    std::mutex mutex;
    class FLTURLSessionTransfer *transfer = nullptr;
};

// One task's libcurl easy handle and what its callbacks gather. Lives on the
// session engine's thread only; everything it tells the task goes through
// the task's queue.
class FLTURLSessionTransfer
{
public:
    // Takes over the easy handle (a fresh or a reset one).
    FLTURLSessionTransfer(std::shared_ptr<FLTURLSessionTask> task,
                          std::weak_ptr<FLTURLSession> session, double resourceTimeout, CURL *easy);
    ~FLTURLSessionTransfer();
    FLTURLSessionTransfer(const FLTURLSessionTransfer &) = delete;
    FLTURLSessionTransfer &operator=(const FLTURLSessionTransfer &) = delete;

    // Sets up the easy handle; the error when the request cannot be sent.
    pf::OptError prepare();
    CURL *easy() const { return m_easy; }
    // Hands the easy handle back, for another transfer; the transfer is
    // done with it.
    CURL *releaseEasyHandle();
    // Hands the outcome of a finished transfer to the task.
    void end(CURLcode result);

    // The NSURLErrorDomain code for a libcurl failure.
    static long urlErrorCodeForCurl(CURLcode code);

    // When the transfer has been silent (no byte either way, no pending
    // trust decision) for longer than the request's time-out.
    std::chrono::steady_clock::time_point idleDeadline() const
    {
        return m_lastActivity
            + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(m_timeout));
    }

private:
    pf::OptError prepareBody();
    void prepareTLS();
    pf::OptError openDownloadFile();
    std::shared_ptr<const pf::URLResponse> makeResponse() const;
    void deliverResponse();
    bool delegateHearsProgress() const;
    void touch() { m_lastActivity = std::chrono::steady_clock::now(); }
    // Whether the head just read redirects an encrypted load to plain HTTP;
    // then it keeps the refused target.
    bool refusesRedirect();
    pf::ServerTrustDisposition decideTrust(const std::shared_ptr<pf::ServerTrust> &trust,
                                           const std::string &host, int port);

    static std::size_t onHeader(char *buffer, std::size_t size, std::size_t count, void *user);
    static std::size_t onData(char *buffer, std::size_t size, std::size_t count, void *user);
    static std::size_t onRead(char *buffer, std::size_t size, std::size_t count, void *user);
    static int onProgress(void *user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent);
    static CURLcode onSSLContext(CURL *easy, void *context, void *user);

    const std::shared_ptr<FLTURLSessionTask> m_task;
    const std::weak_ptr<FLTURLSession> m_session;
    const pf::URLRequest m_request;
    const double m_resourceTimeout;
    double m_timeout = 0;
    CURL *m_easy = nullptr;
    curl_slist *m_headerList = nullptr;
    char m_errorBuffer[CURL_ERROR_SIZE] {};
    std::chrono::steady_clock::time_point m_lastActivity;
    curl_off_t m_progressReceived = 0;
    curl_off_t m_progressSent = 0;

    // The request body: data, a stream, or a file.
    pf::Data m_body;
    std::shared_ptr<pf::InputStream> m_bodyStream;
    int m_bodyFile = -1;
    pf::OptError m_bodyError;

    // The response: headers of the latest response, the body.
    pf::HTTPResponseHead m_head;
    bool m_responseDelivered = false;
    pf::Data m_received;
    int m_downloadFile = -1;
    std::string m_downloadPath;
    bool m_downloadFailed = false;

    std::shared_ptr<FLTURLSessionTrustGate> m_gate;
    std::shared_ptr<pf::ServerTrustHandshake> m_handshake;
    bool m_trustCancelled = false;
    std::optional<pf::URL> m_refusedRedirect;
};
