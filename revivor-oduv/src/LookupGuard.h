#pragma once

#include <Kestrane/NLURLConnectionOperation.h>

#include <pf/Error.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

// Bounds one lookup of the remote services, whose replies are a few
// hundred bytes of JSON. A reply past kMaxReplyBytes is cancelled as soon
// as it gets there and fails with URLErrorDataLengthExceedsMaximum: a
// server that sends without end would otherwise fill memory. A lookup
// still running after the time limit is cancelled and fails with
// URLErrorTimedOut: a server that sends a byte now and then keeps the
// connection's idle timer from ever firing, and the screens wait for every
// lookup to end. The limit is CORVANE_LOOKUP_TIME_LIMIT seconds when that
// variable holds a positive number, else kDefaultTimeLimit.
//
// Its reports come on the main queue, as the operations' do; failure() may
// be asked from any thread.
class LookupGuard : public std::enable_shared_from_this<LookupGuard>
{
public:
    static constexpr std::int64_t kMaxReplyBytes = 1024 * 1024;
    static constexpr double kDefaultTimeLimit = 60.0;

    // Made before the lookup, for its failure block to hold.
    static std::shared_ptr<LookupGuard> create() { return std::make_shared<LookupGuard>(); }
    // Watches the started lookup until it ends.
    void watch(const std::shared_ptr<NLURLConnectionOperation> &operation);

    // The error a failed lookup reports: the limit's when one ended it,
    // else the operation's own.
    pf::Error failure(const pf::Error &error) const;
    // The error a lookup that ended with a whole reply reports instead of
    // its result: a fast server can send all of a reply past the limit
    // before the cancel, which waits for a turn of the main queue, lands.
    std::optional<pf::Error> limitReached(const NLURLConnectionOperation &operation);

    static double timeLimit();

private:
    void stop(NLURLConnectionOperation &operation, pf::Error error);

    mutable std::mutex m_mutex;
    std::optional<pf::Error> m_limitError;
};
