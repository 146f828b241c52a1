/*
 * Keeps an application activity open from construction until end() or destruction, and can poll
 * until sudden termination is allowed again.
 */
#include "Tally/TLYActivity.h"

#include <thread>

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(5);

} // namespace

TLYActivity::TLYActivity(std::uint64_t options, std::string reason)
    : m_options(options)
    , m_reason(std::move(reason))
    , m_token(FLTApplicationBeginActivity(options, m_reason))
{ }

TLYActivity::~TLYActivity()
{
    end();
}

std::unique_ptr<TLYActivity> TLYActivity::beginActivity(const std::string &reason,
                                                        std::uint64_t options)
{
    return std::make_unique<TLYActivity>(options, reason);
}

void TLYActivity::end()
{
    std::shared_ptr<FLTActivityToken> token;
    {
        std::lock_guard lock(m_mutex);
        // Moving the token out empties the member, so repeated or concurrent calls end the
        // activity once.
        token = std::move(m_token);
    }
    if (token)
        FLTApplicationEndActivity(token);
}

bool TLYActivity::waitUntilSuddenTerminationAllowed(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The count is checked before the deadline, so a zero timeout still succeeds if termination is
    // already allowed.
    while (FLTApplicationSuddenTerminationDisabledCount() > 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}
