#include "LookupGuard.h"

#include <pf/DispatchQueue.h>
#include <pf/URLError.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

void LookupGuard::watch(const std::shared_ptr<NLURLConnectionOperation> &operation)
{
    if (!operation)
        return;
    auto guard = shared_from_this();
    std::weak_ptr<NLURLConnectionOperation> weakOperation = operation;
    operation->setDownloadProgressBlock(
        [guard, weakOperation](std::uint64_t, std::int64_t totalBytesRead, std::int64_t) {
            if (totalBytesRead <= kMaxReplyBytes)
                return;
            if (auto operation = weakOperation.lock())
                guard->stop(*operation, pf::URLErrorDataLengthExceedsMaximum,
                            "The reply was larger than any reply of the service can be.");
        });
    pf::DispatchQueue::main()->after(timeLimit(), [guard, weakOperation] {
        if (auto operation = weakOperation.lock(); operation && !operation->isFinished())
            guard->stop(*operation, pf::URLErrorTimedOut, "The request timed out.");
    });
}

pf::Error LookupGuard::failure(const pf::Error &error) const
{
    std::lock_guard lock(m_mutex);
    return m_limitError.value_or(error);
}

double LookupGuard::timeLimit()
{
    const char *text = std::getenv("CORVANE_LOOKUP_TIME_LIMIT");
    double seconds = 0;
    if (text && std::from_chars(text, text + std::strlen(text), seconds).ec == std::errc()
        && std::isfinite(seconds) && seconds > 0)
        return seconds;
    return kDefaultTimeLimit;
}

void LookupGuard::stop(NLURLConnectionOperation &operation, long code,
                       const std::string &description)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_limitError)
            return;
        m_limitError = pf::makeURLError(code, operation.request().url(), std::nullopt, description);
    }
    operation.cancel();
}
