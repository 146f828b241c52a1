/*
 * Runs a group of operations on a private queue and finishes once they have all reported. main()
 * wraps two callbacks of each sub-operation: the async completion records its result, and the
 * completion block then checks whether the group is done. The counts, the error list and
 * m_completed share m_countingMutex, while m_callbackMutex keeps the sub-operations' original
 * callbacks from running at the same time.
 */
#include "Trellis/TRLCompoundOperation.h"

TRLCompoundOperation::TRLCompoundOperation() = default;

// To be called before the operation starts: completion is judged by comparing the counts with the
// size of this list.
void TRLCompoundOperation::setOperations(std::vector<std::shared_ptr<TRLAsyncOperation>> operations)
{
    std::lock_guard guard(m_countingMutex);
    m_operations = std::move(operations);
}

std::vector<std::shared_ptr<TRLAsyncOperation>> TRLCompoundOperation::operations() const
{
    std::lock_guard guard(m_countingMutex);
    return m_operations;
}

std::uint64_t TRLCompoundOperation::completedOperations() const
{
    std::lock_guard guard(m_countingMutex);
    return m_completedOperations;
}

std::vector<pf::Error> TRLCompoundOperation::errors() const
{
    std::lock_guard guard(m_countingMutex);
    return m_errors;
}

// The wrapped callbacks hold this weakly because m_operations owns the sub-operations; a strong
// reference would form a cycle.
std::weak_ptr<TRLCompoundOperation> TRLCompoundOperation::weakSelf()
{
    return std::static_pointer_cast<TRLCompoundOperation>(shared_from_this());
}

void TRLCompoundOperation::main()
{
    const auto subOperations = operations();
    if (subOperations.empty()) {
        // Nothing would ever complete it otherwise.
        attemptCompoundCompletion();
        return;
    }
    for (const auto &operation : subOperations) {
        // Both callbacks must be in place before the operation is queued, as it may finish at once
        // and its result would go uncounted.
        injectCompoundAsyncCompletion(operation);
        injectCompoundSyncCompletion(operation);
        m_compoundQueue.addOperation(operation);
    }
}

void TRLCompoundOperation::injectCompoundAsyncCompletion(
    const std::shared_ptr<TRLAsyncOperation> &operation)
{
    auto previous = operation->asyncCompletion();
    operation->setAsyncCompletion(
        [self = weakSelf(), previous = std::move(previous)](const pf::OptError &error) {
            const auto compound = self.lock();
            if (previous) {
                if (compound) {
                    std::lock_guard guard(compound->m_callbackMutex);
                    previous(error);
                } else {
                    // The original callback still runs when the compound operation is gone; there
                    // is just nothing left to count for.
                    previous(error);
                }
            }
            if (compound)
                compound->updateCompletionCounts(error);
        });
}

void TRLCompoundOperation::injectCompoundSyncCompletion(
    const std::shared_ptr<TRLAsyncOperation> &operation)
{
    auto previous = operation->completionBlock();
    operation->setCompletionBlock([self = weakSelf(), previous = std::move(previous)] {
        const auto compound = self.lock();
        if (previous) {
            if (compound) {
                std::lock_guard guard(compound->m_callbackMutex);
                previous();
            } else {
                previous();
            }
        }
        if (compound)
            compound->attemptCompoundCompletion();
    });
}

void TRLCompoundOperation::updateCompletionCounts(const pf::OptError &error)
{
    std::lock_guard guard(m_countingMutex);
    if (error)
        m_errors.push_back(*error);
    else
        ++m_completedOperations;
}

// May be called from several threads; m_completed lets one of them through. With three
// sub-operations, one success and one error make 2, so it returns; another success makes 3 and it
// finishes with the failure error.
void TRLCompoundOperation::attemptCompoundCompletion()
{
    pf::OptError outcome;
    {
        std::lock_guard guard(m_countingMutex);
        if (m_completed)
            return;
        // Tested before the counts, so a cancelled group reports cancellation even when its
        // sub-operations have all reported.
        if (isCancelled()) {
            outcome = pf::Error(kTRLCompoundOperationErrorDomain,
                                kTRLCompoundOperationErrorCodeCancelled,
                                {{pf::kLocalizedDescriptionKey, name() + " cancelled"}});
        } else if (m_completedOperations + m_errors.size() == m_operations.size()) {
            if (!m_errors.empty())
                outcome
                    = pf::Error(kTRLCompoundOperationErrorDomain,
                                kTRLCompoundOperationErrorCodeFailedSubOperations)
                          .withUserInfoObject(kTRLCompoundOperationUnderlyingErrorsKey, m_errors);
        } else {
            return;
        }
        m_completed = true;
    }
    // Called with the mutex released, since the completion may well ask for errors() or
    // completedOperations(), which lock it.
    finishWithError(outcome);
}

void TRLCompoundOperation::cancel()
{
    {
        std::lock_guard guard(m_countingMutex);
        if (m_completed)
            return;
    }
    // Comes before the sub-operations are cancelled, so that the checks they set off already see
    // the cancelled state.
    pf::Operation::cancel();
    if (m_compoundQueue.operationCount() == 0) {
        // Not started: each sub-operation starts, sees its cancellation and
        // finishes.
        for (const auto &operation : operations()) {
            operation->cancel();
            m_compoundQueue.addOperation(operation);
        }
    } else {
        m_compoundQueue.cancelAllOperations();
    }
    // Only a running compound operation finishes here; one that has not
    // started finishes through start() without running main().
    if (isExecuting())
        attemptCompoundCompletion();
}
