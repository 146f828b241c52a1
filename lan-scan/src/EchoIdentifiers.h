#pragma once

#include <cstdint>

// The echo identifiers that this process's engines hold. Safe from any thread.
namespace EchoIdentifiers {

// A random identifier that is neither 0 nor held already, now held.
std::uint16_t claim();
void release(std::uint16_t identifier);
bool isHeld(std::uint16_t identifier);

} // namespace EchoIdentifiers
