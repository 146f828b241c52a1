#pragma once

#include "Trellis/FLTURLSessionTask.h"

// A task that writes the response body to a new temporary file (in $TMPDIR,
// made with mkostemp when the response arrives). The file is removed once
// the completion handler, or the delegate's download call, has returned.
class FLTURLSessionDownloadTask : public FLTURLSessionTask
{
public:
    // Location of the file (nullopt on failure), response, error: called
    // once, on the task's queue.
    using CompletionHandler
        = std::function<void(const std::optional<std::string> &location,
                             const std::shared_ptr<const pf::URLResponse> &, const pf::OptError &)>;

    static constexpr const char *kErrorDomain = "FLTURLSessionDownloadTaskError";

    ~FLTURLSessionDownloadTask() override;

    // The file that receives the body; empty before the load started.
    std::string targetURL() const;
    // Removes the file; errors are ignored.
    void cleanup();

private:
    friend class FLTURLSession;
    friend class FLTURLSessionBridge;
    FLTURLSessionDownloadTask(pf::URLRequest request, const std::shared_ptr<FLTURLSession> &session,
                              CompletionHandler handler);
    void complete(Outcome outcome) override;
    void setTargetURL(std::string path);

    CompletionHandler m_completionHandler;
    std::string m_targetURL;
};
