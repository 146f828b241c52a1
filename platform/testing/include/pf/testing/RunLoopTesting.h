#pragma once

#include "pf/RunLoop.h"

#include <functional>

// Test support: run the main run loop, on the main thread, for a bounded time.
namespace pf {

// Runs the main run loop in `mode` until `condition` holds or `timeoutSeconds`
// have passed; returns whether the condition held. The condition is checked
// before the first run and after every handled source, and at least every
// 10 ms, so it may also depend on work done on other threads.
bool runMainLoopUntil(const std::function<bool()> &condition, double timeoutSeconds,
                      const RunLoopMode &mode = kRunLoopDefaultMode);

// Runs the main run loop in `mode` for the given time, e.g. to show that
// something does not happen.
void runMainLoopFor(double seconds, const RunLoopMode &mode = kRunLoopDefaultMode);

} // namespace pf
