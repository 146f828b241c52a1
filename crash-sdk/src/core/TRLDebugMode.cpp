/*
 * Asks a replaceable provider whether debug mode is on, and answers false while none is set. The
 * lock covers just the copy, so a provider may itself install another without deadlock.
 */
#include "Trellis/TRLDebugMode.h"

#include <mutex>

namespace {

std::mutex &providerMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<bool()> &provider()
{
    static std::function<bool()> value;
    return value;
}

} // namespace

bool TRLSDKDebugModeEnabled()
{
    std::function<bool()> current;
    {
        std::lock_guard lock(providerMutex());
        current = provider();
    }
    return current && current();
}

void TRLSetSDKDebugModeProvider(std::function<bool()> value)
{
    std::lock_guard lock(providerMutex());
    provider() = std::move(value);
}
