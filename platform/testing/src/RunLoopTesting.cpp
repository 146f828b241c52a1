/*
 * Drives the main run loop from a test until a condition holds or a time limit passes.
 */
#include "pf/testing/RunLoopTesting.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace pf {

bool runMainLoopUntil(const std::function<bool()> &condition, double timeoutSeconds,
                      const RunLoopMode &mode)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
    const auto loop = RunLoop::main();
    for (;;) {
        // Tested before the deadline is looked at, so a zero timeout still tests once and the last
        // slice is followed by a final test.
        if (condition())
            return true;
        const double remaining = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (remaining <= 0)
            return false;
        // A timeout of 0.025 s gives slices of at most 0.01, 0.01 and about 0.005 s when nothing
        // ends them early.
        const double slice = std::min(remaining, 0.01);
        // A mode without sources returns at once; wait a little instead of spinning.
        if (loop->runMode(mode, slice, true) == RunLoopResult::Finished)
            std::this_thread::sleep_for(std::chrono::duration<double>(std::min(slice, 0.001)));
    }
}

void runMainLoopFor(double seconds, const RunLoopMode &mode)
{
    runMainLoopUntil([] { return false; }, seconds, mode);
}

} // namespace pf
