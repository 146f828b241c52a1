/*
 * Stops a URL operation whose reply grows too large or takes too long, and remembers which limit
 * was hit. The progress block and a delayed block both end in stop, and failure later puts the
 * recorded limit error in place of the error the operation reports. The first limit recorded wins.
 */
#include "LookupGuard.h"

#include <pf/DispatchQueue.h>
#include <pf/URLError.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

pf::Error tooLarge(const NLURLConnectionOperation &operation)
{
    return pf::makeURLError(pf::URLErrorDataLengthExceedsMaximum, operation.request().url(),
                            std::nullopt,
                            "The reply was larger than any reply of the service can be.");
}

} // namespace

void LookupGuard::watch(const std::shared_ptr<NLURLConnectionOperation> &operation)
{
    if (!operation)
        return;
    auto guard = shared_from_this();
    // The operation keeps its progress block, so a strong pointer in there would keep the
    // operation alive through itself.
    std::weak_ptr<NLURLConnectionOperation> weakOperation = operation;
    operation->setDownloadProgressBlock(
        [guard, weakOperation](std::uint64_t, std::int64_t totalBytesRead, std::int64_t) {
            if (totalBytesRead <= kMaxReplyBytes)
                return;
            if (auto operation = weakOperation.lock())
                guard->stop(*operation, tooLarge(*operation));
        });
    pf::DispatchQueue::main()->after(timeLimit(), [guard, weakOperation] {
        if (auto operation = weakOperation.lock(); operation && !operation->isFinished())
            guard->stop(*operation,
                        pf::makeURLError(pf::URLErrorTimedOut, operation->request().url(),
                                         std::nullopt, "The request timed out."));
    });
}

pf::Error LookupGuard::failure(const pf::Error &error) const
{
    std::lock_guard lock(m_mutex);
    return m_limitError.value_or(error);
}

// Checks the total itself, so an oversized reply is caught even if no progress call did; a reply
// of exactly kMaxReplyBytes passes.
std::optional<pf::Error> LookupGuard::limitReached(const NLURLConnectionOperation &operation)
{
    std::lock_guard lock(m_mutex);
    if (!m_limitError && operation.totalBytesRead() > kMaxReplyBytes)
        m_limitError = tooLarge(operation);
    return m_limitError;
}

double LookupGuard::timeLimit()
{
    const char *text = std::getenv("CORVANE_LOOKUP_TIME_LIMIT");
    double seconds = 0;
    // Text after the number is ignored, so "2.5s" gives 2.5; "0", "-3", "inf" and "abc" give the
    // default.
    if (text && std::from_chars(text, text + std::strlen(text), seconds).ec == std::errc()
        && std::isfinite(seconds) && seconds > 0)
        return seconds;
    return kDefaultTimeLimit;
}

void LookupGuard::stop(NLURLConnectionOperation &operation, pf::Error error)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_limitError)
            return;
        m_limitError = std::move(error);
    }
    // The reason is stored before cancelling, and the lock is released so that code run by cancel
    // can call failure.
    operation.cancel();
}
