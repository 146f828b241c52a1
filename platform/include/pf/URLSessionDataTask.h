#pragma once

#include "pf/URLSessionTask.h"

namespace pf {

// A task whose body arrives through the delegate's data callbacks.
class PF_EXPORT URLSessionDataTask : public URLSessionTask
{
public:
    explicit URLSessionDataTask(std::unique_ptr<Impl> impl);
};

} // namespace pf
