#include "EchoIdentifiers.h"

#include <cstdlib>
#include <mutex>
#include <unordered_set>

namespace {

std::mutex &identifiersMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::unordered_set<std::uint16_t> &heldIdentifiers()
{
    static std::unordered_set<std::uint16_t> held;
    return held;
}

} // namespace

namespace EchoIdentifiers {

std::uint16_t claim()
{
    std::lock_guard lock(identifiersMutex());
    auto &held = heldIdentifiers();
    // At most 65,535 can be held; a full set would mean a leak of engines,
    // and then sharing one beats spinning for ever.
    for (int draw = 0; draw < 65536; ++draw) {
        const auto identifier = static_cast<std::uint16_t>(::arc4random());
        if (identifier != 0 && held.insert(identifier).second)
            return identifier;
    }
    return static_cast<std::uint16_t>(::arc4random() | 1u);
}

void release(std::uint16_t identifier)
{
    std::lock_guard lock(identifiersMutex());
    heldIdentifiers().erase(identifier);
}

bool isHeld(std::uint16_t identifier)
{
    std::lock_guard lock(identifiersMutex());
    return heldIdentifiers().count(identifier) != 0;
}

} // namespace EchoIdentifiers
