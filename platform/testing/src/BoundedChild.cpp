#include "pf/testing/BoundedChild.h"

#include "pf/testing/ChildLifetime.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace pf::testing {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
void capAddressSpace(std::size_t)
{ }
#else
void capAddressSpace(std::size_t extra)
{
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t cap = pages * std::size_t(::sysconf(_SC_PAGESIZE)) + extra;
    const struct rlimit limit = {cap, cap};
    ::setrlimit(RLIMIT_AS, &limit);
}
#endif

std::optional<int> exitCode(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return std::nullopt;
}

} // namespace

std::optional<int> runInBoundedChild(const std::function<int()> &body,
                                     std::chrono::milliseconds limit, std::size_t memoryLimit)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's run-time keeps locks of its own that a fork copies as
    // other threads held them: a child could wait on them for ever. Here the
    // body runs in this process; the test's own time limit bounds a hang.
    (void)limit;
    (void)memoryLimit;
    try {
        return body() & 0xFF;
    } catch (...) {
        return std::nullopt;
    }
#endif
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0) {
        endWithParent(parent);
        capAddressSpace(memoryLimit);
        // An exception must not unwind into the test framework, which
        // would run the remaining tests a second time in the child.
        try {
            ::_exit(body() & 0xFF);
        } catch (...) {
            std::abort();
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child)
            return exitCode(status);
        if (ended < 0 && errno != EINTR)
            return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

} // namespace pf::testing
