#pragma once

#include <cstddef>
#include <functional>
#include <string>

// The analytics kit's clock and identifier source. Tests fix both so that
// whole log files can be compared byte for byte; the program uses the
// system clock and random UUIDs. Safe from any thread; replace them only
// while no kit work runs.
using TLYClock = std::function<double()>;
using TLYUUIDSource = std::function<std::string()>;

// Seconds since 1970-01-01 UTC, with a fraction.
double TLYNow();
// A new UUID, 36 upper-case characters.
std::string TLYNewUUID();
constexpr std::size_t kTLYUUIDLength = 36;
// The same into `text`, without allocating; returns the length written (a
// test source's text is cut at kTLYUUIDLength).
std::size_t TLYNewUUID(char *text);

// An empty function restores the default.
void TLYSetClockForTesting(TLYClock clock);
void TLYSetUUIDSourceForTesting(TLYUUIDSource source);
