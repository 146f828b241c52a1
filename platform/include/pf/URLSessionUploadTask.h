#pragma once

#include "pf/URLSessionDataTask.h"

namespace pf {

// A data task that sends a body from data, a file or a stream.
class PF_EXPORT URLSessionUploadTask : public URLSessionDataTask
{
public:
    explicit URLSessionUploadTask(std::unique_ptr<Impl> impl);
};

} // namespace pf
