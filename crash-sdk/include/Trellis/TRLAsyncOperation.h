#pragma once

#include "pf/Error.h"
#include "pf/Operation.h"

#include <atomic>
#include <functional>
#include <mutex>

// An operation whose work ends later, in a callback, by finishWithError().
//
// Subclasses override main() and call finishWithError() exactly once when
// their work is done; later calls do nothing. An operation cancelled before
// start() finishes at once without running main() or the async completion.
// The async completion is kept under the operation's recursive lock, so it
// may be set from any thread.
class TRLAsyncOperation : public pf::Operation
{
public:
    using AsyncCompletion = std::function<void(const pf::OptError &)>;

    TRLAsyncOperation();

    bool isAsynchronous() const override { return true; }

    void setAsyncCompletion(AsyncCompletion completion);
    AsyncCompletion asyncCompletion() const;

    // Hands the error to the async completion (when set), then finishes.
    void finishWithError(const pf::OptError &error);

    // Runs `block` holding the operation's lock.
    void lock(const std::function<void()> &block) const;

private:
    mutable std::recursive_mutex m_lock;
    std::atomic<bool> m_reported {false};
    AsyncCompletion m_asyncCompletion;
};
