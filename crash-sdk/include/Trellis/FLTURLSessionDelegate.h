#pragma once

#include "pf/Data.h"
#include "pf/Error.h"

#include <functional>
#include <memory>
#include <string>

namespace pf {
class URLAuthenticationChallenge;
class URLCredential;
class URLResponse;
} // namespace pf

class FLTURLSession;
class FLTURLSessionTask;
class FLTURLSessionDataTask;
class FLTURLSessionDownloadTask;

// How a delegate answers a challenge, numbered as callers store them.
enum class FLTURLSessionAuthChallengeDisposition : long {
    UseCredential = 0,
    PerformDefaultHandling = 1,
    CancelAuthenticationChallenge = 2,
    RejectProtectionSpace = 3,
};

enum class FLTURLSessionResponseDisposition : long {
    Cancel = 0,
    Allow = 1,
    BecomeDownload = 2,
};

// What a session tells its delegate, always on the session's delegate queue.
// Every call has a default, so a delegate overrides only what it needs (and
// adds `using FLTURLSessionDelegate::URLSession;` so the other overloads stay
// visible).
//
// Server-trust challenges reach the delegate for every task, also for tasks
// made with a completion handler; HTTP authentication challenges never do
// (the task ends with the server's 401). The other task calls come only for
// tasks made without a handler.
// A challenge must be answered within the request's time-out, else the
// server is refused.
class FLTURLSessionDelegate
{
public:
    using ChallengeCompletion = std::function<void(FLTURLSessionAuthChallengeDisposition,
                                                   const std::shared_ptr<pf::URLCredential> &)>;
    using ResponseCompletion = std::function<void(FLTURLSessionResponseDisposition)>;

    virtual ~FLTURLSessionDelegate();

    // Never sent by this session; kept for delegates that also serve others.
    virtual void URLSession(FLTURLSession &session, const pf::OptError &error);
    // A server-trust challenge, asked inside the TLS handshake. By default:
    // PerformDefaultHandling (the system's roots and the host name).
    virtual void URLSession(FLTURLSession &session,
                            const std::shared_ptr<pf::URLAuthenticationChallenge> &challenge,
                            const ChallengeCompletion &completion);
    virtual void URLSession(FLTURLSession &session, FLTURLSessionTask &task,
                            const pf::OptError &error);
    // By default: Allow. The answer is not used.
    virtual void URLSession(FLTURLSession &session, FLTURLSessionDataTask &task,
                            const std::shared_ptr<const pf::URLResponse> &response,
                            const ResponseCompletion &completion);
    virtual void URLSession(FLTURLSession &session, FLTURLSessionDataTask &task,
                            const pf::Data &data);
    // The file exists during the call and is removed after it.
    virtual void URLSession(FLTURLSession &session, FLTURLSessionDownloadTask &task,
                            const std::string &location);
};
