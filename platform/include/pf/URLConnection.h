#pragma once

#include "pf/PlatformExport.h"
#include "pf/RunLoop.h"
#include "pf/URLRequest.h"

#include <memory>
#include <string>

namespace pf {

class URLConnectionDelegate;

// Loads one URL request over HTTP or HTTPS with libcurl and reports to its
// delegate.
//
// Threading: every run loop that connections are scheduled on drives one
// libcurl multi handle, whose sockets and timer are sources of that loop
// (in the common modes); the delegate is called on that loop's thread only.
// start() and cancel() may be called from any thread. The connection keeps
// itself and its delegate alive until the load has ended or is cancelled,
// then lets the delegate go.
//
// Wire: libcurl follows no redirect by itself (the delegate decides each
// one), adds no "Expect", "Accept" or form "Content-Type" of its own, uses
// no proxy for loopback hosts and installs no signal handler. Server trust
// is decided inside the TLS handshake through the delegate's challenge, so
// no request byte reaches a server that is not accepted.
//
// Live connections are kept for reuse. A TLS connection is reused only by a
// connection with the same trust key as the one that opened it (the caller
// gives equal keys to loads whose trust decisions are equal); other loads
// get a connection of their own.
class PF_EXPORT URLConnection : public std::enable_shared_from_this<URLConnection>
{
public:
    // A connection that is not started yet.
    static std::shared_ptr<URLConnection> create(URLRequest request,
                                                 std::shared_ptr<URLConnectionDelegate> delegate);
    ~URLConnection();

    // The run loop whose thread drives the load; the current thread's loop
    // when none is given before start(). The mode is where start() and
    // cancel() are carried to that thread.
    void scheduleInRunLoop(const std::shared_ptr<RunLoop> &runLoop, const RunLoopMode &mode);
    void setTrustKey(std::string key);
    // The longest the whole load may take, redirects included, counted from
    // start(); it then fails with URLErrorTimedOut. Set before start().
    void setResourceTimeout(double seconds);

    void start();
    // start() for a caller on the thread of the run loop the connection is
    // scheduled in, running in one of its modes: the load begins before
    // this returns, and the delegate may hear of it (even of its end)
    // within the call.
    void startOnLoopThread();
    // Stops the load; the delegate hears nothing more.
    void cancel();
    // Holds the transfer's bytes back in both directions until unpaused; a
    // paused load never times out for being idle. Any thread.
    void setPaused(bool paused);

    const URLRequest &originalRequest() const;
    // The request being sent now (after redirects).
    URLRequest currentRequest() const;

    struct Impl;
    explicit URLConnection(std::unique_ptr<Impl> impl);

private:
    // What both starts do first; false when the connection was started.
    bool prepareStart();

    std::unique_ptr<Impl> m_impl;
};

} // namespace pf
