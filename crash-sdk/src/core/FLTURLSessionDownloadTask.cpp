/*
 * Holds the path of a downloaded file and deletes the file once the handler or delegate has had
 * its turn. The path is stored before complete() runs, which reports the result, cleans up and
 * informs the session.
 */
#include "Trellis/FLTURLSessionDownloadTask.h"

#include "Trellis/FLTURLSession.h"

#include "pf/URLError.h"

#include <unistd.h>

FLTURLSessionDownloadTask::FLTURLSessionDownloadTask(pf::URLRequest request,
                                                     const std::shared_ptr<FLTURLSession> &session,
                                                     CompletionHandler handler)
    : FLTURLSessionTask(Kind::Download, std::move(request), session, !handler)
    , m_completionHandler(std::move(handler))
{ }

FLTURLSessionDownloadTask::~FLTURLSessionDownloadTask()
{
    cleanup();
}

std::string FLTURLSessionDownloadTask::targetURL() const
{
    std::lock_guard lock(m_mutex);
    return m_targetURL;
}

void FLTURLSessionDownloadTask::setTargetURL(std::string path)
{
    std::lock_guard lock(m_mutex);
    m_targetURL = std::move(path);
}

void FLTURLSessionDownloadTask::cleanup()
{
    const std::string path = targetURL();
    // The result of unlink() is ignored: a file the receiver has already moved away is no error.
    if (!path.empty())
        ::unlink(path.c_str());
}

void FLTURLSessionDownloadTask::complete(Outcome outcome)
{
    // A file that cannot be made or written is this task's own failure.
    if (outcome.error && outcome.error->domain() == pf::kURLErrorDomain
        && (outcome.error->code() == pf::URLErrorCannotCreateFile
            || outcome.error->code() == pf::URLErrorCannotWriteToFile))
        outcome.error = pf::Error(kErrorDomain, -1).withUnderlyingError(*outcome.error);
    // After an error the handler gets no location, even if a path is known.
    const std::optional<std::string> location = outcome.error || outcome.location.empty()
        ? std::nullopt
        : std::optional<std::string>(outcome.location);
    auto owner = session();
    if (auto handler = std::exchange(m_completionHandler, nullptr)) {
        // The file exists only during this call; cleanup() follows.
        handler(location, outcome.response, outcome.error);
        cleanup();
    } else {
        // The delegate heard of the file already, before the end.
        cleanup();
    }
    if (owner)
        owner->taskDidComplete(shared_from_this(), outcome.error);
}
