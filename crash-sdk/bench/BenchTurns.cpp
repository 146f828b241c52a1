/*
 * Helpers for benchmarks that time child processes and compare several sides fairly. runChild()
 * spawns a program and times it until it has been reaped; runChildValues() builds on it, sending
 * the output through a temporary file and parsing it. alternate() orders the turns, median()
 * condenses the samples, and the two /proc helpers read and reset memory figures.
 */
#include "BenchTurns.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace benchturns {

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // For an even number of values this is the upper of the middle two: 1, 2, 3, 4 gives 3.
    return values[values.size() / 2];
}

long statusKiB(const char *field)
{
    FILE *status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long value = -1;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status)) {
        // This is a prefix match, so `field` should include the colon. strtol then skips the
        // blanks before the number and stops at the unit.
        if (std::strncmp(line, field, length) == 0) {
            value = std::strtol(line + length, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return value;
}

bool resetPeakResidentSet()
{
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, "5", 1) == 1;
    ::close(fd);
    return written;
}

ChildRun runChild(const std::vector<std::string> &argv, const std::string &stdoutPath)
{
    ChildRun run;
    std::vector<char *> arguments;
    // The pointers borrow the strings of `argv`, which must outlive the spawn and hold at least
    // the program's name. The closing null marks the end of the list.
    for (const std::string &argument : argv)
        arguments.push_back(const_cast<char *>(argument.c_str()));
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = -1;
    const int spawned
        = posix_spawnp(&child, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // waitpid runs only after a successful spawn, as `child` holds no process otherwise. The time
    // is taken right after it, so it covers starting, running and reaping.
    const bool waited = spawned == 0 && ::waitpid(child, &status, 0) == child;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.ok = waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

std::vector<std::pair<std::string, double>> runChildValues(const std::vector<std::string> &argv)
{
    std::vector<std::pair<std::string, double>> values;
    char path[] = "/tmp/bench-child-out-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0)
        return values;
    ::close(fd);
    // mkstemp has only reserved the name; the child's output is opened again by path and truncates
    // the file.
    if (runChild(argv, path).ok) {
        FILE *out = std::fopen(path, "r");
        char line[256];
        while (out && std::fgets(line, sizeof line, out)) {
            // The first '=' splits the line, and lines without one are skipped. "ms=1.5" gives
            // "ms" and 1.5.
            const char *equals = std::strchr(line, '=');
            if (equals)
                values.emplace_back(std::string(line, static_cast<std::size_t>(equals - line)),
                                    std::strtod(equals + 1, nullptr));
        }
        if (out)
            std::fclose(out);
    }
    ::unlink(path);
    return values;
}

bool alternate(int turns, int sides, const std::function<bool(int side)> &turn)
{
    // With 3 sides, round 0 runs 0, 1, 2 and round 1 runs 1, 2, 0. Zero turns call nothing and
    // return true.
    for (int round = 0; round < turns; ++round)
        for (int k = 0; k < sides; ++k)
            if (!turn((round + k) % sides))
                return false;
    return true;
}

} // namespace benchturns
