#pragma once

#include "Trellis/FLTURLSessionDelegate.h"

#include "pf/Error.h"
#include "pf/URLRequest.h"
#include "pf/URLResponse.h"

#include <functional>
#include <memory>
#include <string>

class FLTURLSession;
class TLYUploader;

// What the uploader asks of its owner, on the uploader's queue.
class TLYUploaderDelegate
{
public:
    using RetryCompletion = std::function<void(bool retry, const pf::OptError &error)>;

    virtual ~TLYUploaderDelegate() = default;
    // The package path for a unique name.
    virtual std::string uploaderFilePathForUniqueName(TLYUploader &uploader,
                                                      const std::string &uniqueName)
        = 0;
    // The final outcome of a name (no error: delivered).
    virtual void uploaderDidFinishUpload(TLYUploader &uploader, const std::string &uniqueName,
                                         const pf::OptError &error)
        = 0;
    // After every finished task: retry or not, and with which error.
    virtual void uploaderCompletedRequest(TLYUploader &uploader, const pf::URLRequest &request,
                                          const std::shared_ptr<const pf::URLResponse> &response,
                                          const std::string &uniqueName, const pf::OptError &error,
                                          RetryCompletion completion)
        = 0;
    // Optional: server-trust challenges.
    virtual bool implementsChallenge() const { return false; }
    virtual void
    uploaderDidReceiveChallenge(TLYUploader &uploader, FLTURLSession &session,
                                const std::shared_ptr<pf::URLAuthenticationChallenge> &challenge,
                                const FLTURLSessionDelegate::ChallengeCompletion &completion);
};
