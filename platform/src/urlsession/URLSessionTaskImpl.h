#pragma once

#include "pf/Data.h"
#include "pf/URLResponse.h"
#include "pf/URLSession.h"
#include "pf/URLSessionTask.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace pf {

class SessionTaskLoader;

// Where an upload task's body comes from.
enum class SessionTaskBody { None, Data, File, Stream };

struct URLSessionTask::Impl
{
    URLSessionTaskKind kind = URLSessionTaskKind::Data;
    std::uint64_t identifier = 0;
    std::optional<URLRequest> original;
    std::weak_ptr<URLSession> session;

    SessionTaskBody body = SessionTaskBody::None;
    Data bodyData;
    std::string bodyFile;
    // A download made from resume data goes on from here.
    std::string resumePath;
    std::int64_t resumeOffset = 0;
    std::string resumeValidator;
    // A task with a handler reports only through it (session thread).
    URLSession::DataCompletionHandler dataHandler;
    URLSession::DownloadCompletionHandler downloadHandler;
    bool hasHandler() const { return dataHandler || downloadHandler; }

    mutable std::mutex mutex;
    URLRequest current;
    std::shared_ptr<const URLResponse> response;
    std::string description;
    URLSessionTaskState state = URLSessionTaskState::Suspended;
    OptError error;
    bool started = false;
    // Lives on the session thread from the start until the task completes.
    std::shared_ptr<SessionTaskLoader> loader;

    std::atomic<std::int64_t> sent {0};
    std::atomic<std::int64_t> expectedToSend {0};
    std::atomic<std::int64_t> received {0};
    std::atomic<std::int64_t> expectedToReceive {kURLSessionTransferSizeUnknown};

    void setCurrentRequest(URLRequest request)
    {
        std::lock_guard lock(mutex);
        current = std::move(request);
    }
    void setResponse(std::shared_ptr<const URLResponse> r)
    {
        std::lock_guard lock(mutex);
        response = std::move(r);
    }
};

} // namespace pf
