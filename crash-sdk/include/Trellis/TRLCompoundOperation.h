#pragma once

#include "Trellis/TRLAsyncOperation.h"

#include "pf/OperationQueue.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

inline constexpr const char *kTRLCompoundOperationErrorDomain
    = "com.trellis.TRLCompoundOperation.error";
inline constexpr const char *kTRLCompoundOperationUnderlyingErrorsKey
    = "com.trellis.TRLCompoundOperation.error.user-info-key.underlying-errors";
// The 32-bit patterns of -2 and -3, carried as unsigned values.
inline constexpr long kTRLCompoundOperationErrorCodeCancelled = 0xFFFFFFFEL;
inline constexpr long kTRLCompoundOperationErrorCodeFailedSubOperations = 0xFFFFFFFDL;

// Runs asynchronous sub-operations on a queue of its own and finishes once
// all of them finished, with no error, the cancelled error, or one error
// carrying the sub-operations' errors (under
// kTRLCompoundOperationUnderlyingErrorsKey, as a std::vector<pf::Error>).
//
// It finishes exactly once: an empty one at start, a later cancel does
// nothing. The counts are kept under m_countingMutex, which is never held
// while a completion of ours or of the caller runs.
class TRLCompoundOperation : public TRLAsyncOperation
{
public:
    TRLCompoundOperation();

    // Set before the operation starts.
    void setOperations(std::vector<std::shared_ptr<TRLAsyncOperation>> operations);
    std::vector<std::shared_ptr<TRLAsyncOperation>> operations() const;

    void cancel() override;

    std::uint64_t completedOperations() const;
    std::vector<pf::Error> errors() const;
    pf::OperationQueue &compoundQueue() { return m_compoundQueue; }

protected:
    void main() override;

private:
    void injectCompoundAsyncCompletion(const std::shared_ptr<TRLAsyncOperation> &operation);
    void injectCompoundSyncCompletion(const std::shared_ptr<TRLAsyncOperation> &operation);
    void updateCompletionCounts(const pf::OptError &error);
    void attemptCompoundCompletion();
    std::weak_ptr<TRLCompoundOperation> weakSelf();

    pf::OperationQueue m_compoundQueue;
    mutable std::mutex m_countingMutex;
    // Serialises the sub-operations' own completions, as they would run on
    // one queue.
    std::mutex m_callbackMutex;
    std::vector<std::shared_ptr<TRLAsyncOperation>> m_operations;
    std::uint64_t m_completedOperations = 0;
    std::vector<pf::Error> m_errors;
    bool m_completed = false;
};
