#include "Trellis/TRLAsyncOperation.h"

TRLAsyncOperation::TRLAsyncOperation() = default;

void TRLAsyncOperation::setAsyncCompletion(AsyncCompletion completion)
{
    std::lock_guard guard(m_lock);
    m_asyncCompletion = std::move(completion);
}

TRLAsyncOperation::AsyncCompletion TRLAsyncOperation::asyncCompletion() const
{
    std::lock_guard guard(m_lock);
    return m_asyncCompletion;
}

void TRLAsyncOperation::finishWithError(const pf::OptError &error)
{
    // Only the first call reports: a second one would run the completion
    // of a finished operation.
    if (m_reported.exchange(true))
        return;
    if (AsyncCompletion completion = asyncCompletion())
        completion(error);
    finish();
}

void TRLAsyncOperation::lock(const std::function<void()> &block) const
{
    std::lock_guard guard(m_lock);
    block();
}
