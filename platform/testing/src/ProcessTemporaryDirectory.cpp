#include <pf/testing/ProcessTemporaryDirectory.h>

#include <pf/UserDefaults.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace pf::testing {

namespace {

struct Made
{
    std::mutex mutex;
    pid_t owner = 0;
    std::vector<std::string> paths;
};

// Never destroyed: the removal runs after static destructors.
Made &made()
{
    static Made *instance = new Made;
    return *instance;
}

std::atomic<bool> anyMade {false};

// A destructor function, run once the exit handlers registered in main()
// are done. The shared defaults write their changes at exit too, possibly
// later (their handler may belong to the library's own finalisation), and
// would make a removed directory again: their changes are written first,
// which leaves that last write nothing to do.
[[gnu::destructor]] void removeMadeAtExit()
{
    if (!anyMade.load())
        return;
    Made &state = made();
    std::lock_guard guard(state.mutex);
    if (state.owner != ::getpid())
        return;
    pf::UserDefaults::standardUserDefaults().synchronize();
    for (const std::string &path : state.paths) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

} // namespace

std::string makeProcessTemporaryDirectory(const std::string &prefix)
{
    std::error_code error;
    const auto folder = std::filesystem::temp_directory_path(error);
    std::string pattern = (error ? std::filesystem::path("/tmp") : folder) / (prefix + "-XXXXXX");
    if (!::mkdtemp(pattern.data())) {
        ADD_FAILURE() << "cannot make a temporary directory " << pattern << ": "
                      << std::strerror(errno);
        return {};
    }
    Made &state = made();
    std::lock_guard guard(state.mutex);
    if (state.owner != ::getpid()) {
        // The first in this process, or the first in a forked child: what
        // the parent made stays the parent's to remove.
        state.owner = ::getpid();
        state.paths.clear();
    }
    state.paths.push_back(pattern);
    anyMade.store(true);
    return pattern;
}

} // namespace pf::testing
