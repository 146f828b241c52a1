#include "EchoIdentifiers.h"

#include <cstdlib>
#include <mutex>
#include <unordered_set>

namespace {

// Neither is ever destroyed: a sweep's last engines may be let go by an
// operation-queue thread while the process exits and runs static
// destructors.
std::mutex &identifiersMutex()
{
    static std::mutex &mutex = *new std::mutex;
    return mutex;
}

std::unordered_set<std::uint16_t> &heldIdentifiers()
{
    static auto &held = *new std::unordered_set<std::uint16_t>;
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
