#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

namespace pf::testing {

// Runs `body` in a forked child, for code that, when broken, waits forever
// (on a FIFO) or eats memory until it aborts (reading /dev/zero): the child
// is killed once `limit` has passed, and may map no more than `memoryLimit`
// bytes beyond what it starts with (uncapped in sanitizer builds, which
// reserve far more). What `body` returned (0 to 255); nullopt when the
// child ran out of time, crashed, aborted or let an exception escape.
// Sanitizer builds run `body` in this process instead (see the source).
std::optional<int> runInBoundedChild(const std::function<int()> &body,
                                     std::chrono::milliseconds limit = std::chrono::seconds(30),
                                     std::size_t memoryLimit = std::size_t(2) << 30);

} // namespace pf::testing
