#pragma once

#include "CurlEasyHandle.h"
#include "pf/HTTPHeaderFields.h"
#include "pf/RunLoop.h"
#include "pf/URL.h"

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pf {

class FileDescriptorSource;
class CurlTimerSource;
class IdleWatch;

// One libcurl multi handle per run-loop thread: an epoll descriptor over its
// sockets and its timer are sources of that thread's run loop, in the common
// modes. Transfers run on CurlEasyHandles (CURLOPT_PRIVATE points at the
// handle, the handle at its CurlTransfer); when one ends, the engine takes
// it out of the multi handle and tells the transfer.
//
// Only ever used on its own thread.
class CurlTransfer
{
public:
    virtual ~CurlTransfer() = default;
    virtual void transferDidEnd(CURLcode result) = 0;
    // The deadline armed through the engine's idle watch has passed.
    virtual void idleDeadlinePassed() { }
};

class CurlMultiEngine
{
public:
    // The engine of the calling thread, made on first use.
    static CurlMultiEngine &forCurrentThread();
    // Initialises libcurl (and the TLS and SSH libraries under it) once per
    // process.
    static void initializeLibrary();
    // Opens and sets libcurl up on the calling thread: request starts call
    // it before handing over to the network thread, which would otherwise
    // do it there, possibly while the exit handlers clean OpenSSL up. A
    // request for a name under ".invalid" fails before libcurl is asked
    // anything, so it costs no loading (a program whose only request at
    // start is such a one starts without libcurl).
    static void loadLibraryFor(const std::optional<URL> &url);
    // Names under the reserved ".invalid" domain never resolve (RFC 6761),
    // so they fail without asking a resolver.
    static bool isReservedInvalidHost(std::string host);

    ~CurlMultiEngine();
    CurlMultiEngine(const CurlMultiEngine &) = delete;
    CurlMultiEngine &operator=(const CurlMultiEngine &) = delete;

    // Adds a transfer; the caller calls driveAdded() once it has set the
    // transfer up, and before it returns to the loop.
    bool add(CurlEasyHandle &handle);
    // Lets libcurl start what add() gave it, now rather than in a queued
    // call: the request goes out before this thread does anything else.
    void driveAdded();
    void remove(CURL *easy);
    // Easy handles of ended transfers, for the next ones: making one
    // allocates its buffers afresh. nullptr when libcurl cannot make one.
    std::unique_ptr<CurlEasyHandle> takeEasyHandle();
    // Takes back a handle no longer in the multi handle; one handed back on
    // another thread is freed instead.
    void keepEasyHandle(std::unique_ptr<CurlEasyHandle> handle);

    // The header list libcurl sends for a request's header fields: the
    // request's own fields but Content-Length (libcurl writes that from the
    // body), and libcurl's default Expect, Content-Type and Accept kept off
    // the wire. The list for the last fields asked for is kept: a client's
    // requests mostly send the same fields, and a list costs two
    // allocations a line.
    std::shared_ptr<curl_slist> headerListFor(const HTTPHeaderFields &fields);

    // The trust key of the loads that may reuse live TLS connections to an
    // endpoint ("host:port"); the first load to an endpoint claims it.
    // Returns whether `key` may reuse them.
    bool claimReuse(const std::string &endpoint, const std::string &key);

    // The idle deadlines of this thread's transfers.
    IdleWatch &idleWatch() { return *m_idleWatch; }
    // While the engine tells transfers that they ended, keeps what one of
    // them lets go of until the engine is back out of their call stacks,
    // and returns true; elsewhere returns false, and the caller sees to it.
    bool releaseAfterEndings(std::shared_ptr<void> &keep);

    void handleTimeout();

private:
    friend class CurlTimerSource;

    CurlMultiEngine();
    static int socketCallback(CURL *easy, curl_socket_t fd, int what, void *engine, void *socketp);
    static curl_socket_t openSocket(void *engine, curlsocktype purpose, curl_sockaddr *address);
    static int closeSocket(void *engine, curl_socket_t fd);
    // Takes a socket out of the epoll set and forgets it.
    void unwatch(int fd);
    static int timerCallback(CURLM *multi, long timeoutMs, void *engine);
    // Hands libcurl the sockets the epoll descriptor reports ready.
    void handleReadySockets();
    void handleReadySocket(int fd, std::uint32_t events);
    void drainMessages();
    // libcurl asks for a call at once after a transfer is added: it runs as
    // the loop's next piece of performed work, in the same turn of the loop
    // when that is where the transfer was added, instead of one turn later
    // through the timer.
    void handleTimeoutSoon();

    CURLM *m_multi;
    std::shared_ptr<RunLoop> m_runLoop;
    // The epoll descriptor over libcurl's sockets (-1 once the engine is
    // going), and what each is watched for.
    std::shared_ptr<FileDescriptorSource> m_sockets;
    int m_epoll = -1;
    struct Watch
    {
        std::uint32_t events = 0;
        // libcurl stopped watching it between transfers but keeps the
        // connection: it stays in the epoll set for the next transfer.
        bool parked = false;
    };
    std::unordered_map<int, Watch> m_watched;
    // Connection sockets this engine opened and libcurl has not closed:
    // their closing goes through closeSocket(), so they may be parked.
    // libcurl closes others (a resolver's wake-up pair) right after it
    // stops watching them, without telling.
    std::unordered_set<int> m_ownSockets;
    std::shared_ptr<CurlTimerSource> m_timer;
    std::shared_ptr<IdleWatch> m_idleWatch;
    // How soon a timeout libcurl refused as a recursive call is tried again.
    static constexpr long kRecursiveCallRetryMs = 1;
    bool m_timeoutQueued = false;
    // Set while add() is in libcurl; libcurl asking to be driven at once
    // meanwhile is kept for driveAdded().
    bool m_adding = false;
    bool m_addedWantsDrive = false;
    std::unordered_map<std::string, std::string> m_reuseOwners;
    std::vector<std::unique_ptr<CurlEasyHandle>> m_idleHandles;
    std::vector<HTTPHeaderFields::Field> m_listedFields;
    std::shared_ptr<curl_slist> m_headerList;
    // Ended transfers being told, nested calls included, and what they let go.
    int m_endingDepth = 0;
    std::vector<std::shared_ptr<void>> m_released;
    const std::thread::id m_thread = std::this_thread::get_id();
};

} // namespace pf
