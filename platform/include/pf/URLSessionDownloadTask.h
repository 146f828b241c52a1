#pragma once

#include "pf/Data.h"
#include "pf/URLSessionTask.h"

#include <functional>
#include <optional>

namespace pf {

// The user-info key under which an error of a cancelled download carries
// its resume data (a data value).
inline constexpr const char *kURLSessionDownloadTaskResumeData = "URLSessionDownloadTaskResumeData";

// A task whose body goes to a temporary file. The delegate hears of the
// file once the download is complete; the file is deleted as soon as that
// callback returns, so it must be moved or read there.
class PF_EXPORT URLSessionDownloadTask : public URLSessionTask
{
public:
    explicit URLSessionDownloadTask(std::unique_ptr<Impl> impl);

    // Cancels the task, keeping what it received. The handler (on the
    // delegate queue, before the task completes) receives the data to
    // continue with, or nothing when there is nothing to continue.
    void cancelByProducingResumeData(std::function<void(std::optional<Data> resumeData)> handler);
};

} // namespace pf
