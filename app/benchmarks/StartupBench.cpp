// Start-up to the first painted window, offscreen: the program's own entry
// against a minimal Qt Widgets program with one window, both marking their
// first paint on a pipe. Whole processes, turns alternating, medians.
// Beside them the floor: the minimal program with a menu bar, linked to
// the shared libraries that Corvane loads before its first paint; what it
// takes over the minimal program is not Corvane's own work. And the lower
// bound: the floor's window in a program with Corvane's libraries that
// starts as Corvane does before its window (its information and the SDK
// start, which stays counted) but builds no screen. What the goal leaves
// above it is all that building and painting Corvane's window may take.
//
// Exit status: 0 every goal met, 1 a goal missed, 2 could not run.

#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

extern char **environ;

namespace {

constexpr int kRuns = 20;
constexpr double kGoalMilliseconds = 300.0;
constexpr double kGoalRatio = 3.0;
// A start that takes longer is a failure, not a figure.
constexpr int kMarkTimeoutMilliseconds = 10000;

using Clock = std::chrono::steady_clock;

// The environment of a user's start: the caller's, offscreen, with its own
// configuration folders, and the public-address services pointed at a
// closed loopback port so that no start sends anything off the machine.
std::vector<std::string> probeEnvironment(const QTemporaryDir &home)
{
    const std::string root = home.path().toStdString();
    const std::vector<std::pair<std::string, std::string>> overrides = {
        {"QT_QPA_PLATFORM", "offscreen"},
        {"XDG_CONFIG_HOME", root + "/config"},
        {"XDG_CACHE_HOME", root + "/cache"},
        {"XDG_DATA_HOME", root + "/data"},
        {"XDG_RUNTIME_DIR", root + "/runtime"},
        {"CORVANE_IPV4_ADDRESS_URL", "http://127.0.0.1:9/"},
        {"CORVANE_IPV6_ADDRESS_URL", "http://127.0.0.1:9/"},
        {"CORVANE_GEOIP_URL", "http://127.0.0.1:9/"},
        {"CORVANE_IPINFO_API_URL", "http://127.0.0.1:9/"},
        {"CORVANE_API_BASE_URL", "http://127.0.0.1:9/"},
    };
    std::vector<std::string> environment;
    for (char **entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        const bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                          [&](const auto &pair) { return pair.first == name; });
        if (!replaced)
            environment.push_back(text);
    }
    for (const auto &[name, value] : overrides)
        environment.push_back(name + "=" + value);
    return environment;
}

void endChild(pid_t pid)
{
    for (int waited = 0; waited < 100; ++waited) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        ::usleep(50 * 1000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Milliseconds from the spawn to the first-paint mark; nullopt when the
// program ended or timed out without marking.
std::optional<double> timeStart(const std::string &program, std::vector<std::string> environment)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    // Only the write end goes to the child, under a number it is told.
    const int childFd = ::fcntl(fds[1], F_DUPFD, 100);
    ::close(fds[1]);
    environment.push_back("CORVANE_FIRST_PAINT_FD=" + std::to_string(childFd));
    std::vector<char *> envp;
    for (auto &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string arg0 = program;
    char *argv[] = {arg0.data(), nullptr};

    const Clock::time_point start = Clock::now();
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data());
    ::close(childFd);
    if (spawned != 0) {
        ::close(fds[0]);
        std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), std::strerror(spawned));
        return std::nullopt;
    }
    pollfd readable {fds[0], POLLIN, 0};
    std::optional<double> elapsed;
    char byte = 0;
    if (::poll(&readable, 1, kMarkTimeoutMilliseconds) == 1 && ::read(fds[0], &byte, 1) == 1)
        elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ::close(fds[0]);
    endChild(pid);
    if (!elapsed)
        std::fprintf(stderr, "%s did not mark a first paint\n", program.c_str());
    return elapsed;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

} // namespace

int main()
{
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    for (const char *folder : {"config", "cache", "data", "runtime"})
        ::mkdir((home.path().toStdString() + "/" + folder).c_str(), 0700);
    const std::vector<std::string> environment = probeEnvironment(home);
    const std::string corvane = CORVANE_STARTUP_PROBE;
    const std::string minimal = MINIMAL_STARTUP_PROBE;
    const std::string floor = FLOOR_STARTUP_PROBE;
    const std::string lowerBound = LOWER_BOUND_STARTUP_PROBE;

    std::printf("start-up to the first painted window, offscreen, %d runs each, alternating\n",
                kRuns);
    std::printf("goals: Corvane's median under %.0f ms; at most %.0f times the minimal "
                "program's\n",
                kGoalMilliseconds, kGoalRatio);
    // One unmeasured start each, so that no side pays for a cold cache.
    constexpr int kPrograms = 4;
    const std::string programs[kPrograms] = {corvane, minimal, floor, lowerBound};
    for (const std::string &program : programs) {
        if (!timeStart(program, environment))
            return 2;
    }
    std::vector<double> times[kPrograms];
    for (int run = 0; run < kRuns; ++run) {
        for (int k = 0; k < kPrograms; ++k) {
            const int which = (run + k) % kPrograms;
            const auto elapsed = timeStart(programs[which], environment);
            if (!elapsed)
                return 2;
            times[which].push_back(*elapsed);
        }
    }
    const double corvaneMedian = median(times[0]);
    const double minimalMedian = median(times[1]);
    const double floorMedian = median(times[2]);
    const double lowerBoundMedian = median(times[3]);
    const double ratio = corvaneMedian / minimalMedian;
    const bool fastEnough = corvaneMedian < kGoalMilliseconds;
    const bool ratioMet = ratio <= kGoalRatio;
    const char *names[kPrograms]
        = {"Corvane:", "minimal Qt Widgets program:", "floor (menu bar, same libraries):",
           "lower bound (floor + SDK start):"};
    for (int k = 0; k < kPrograms; ++k) {
        std::printf("%-34s median %7.1f ms (min %.1f, max %.1f)\n", names[k], median(times[k]),
                    *std::min_element(times[k].begin(), times[k].end()),
                    *std::max_element(times[k].begin(), times[k].end()));
    }
    std::printf("ratio: %.2f\n", ratio);
    std::printf("floor: the minimal program with a menu bar, linked to the libraries Corvane "
                "has loaded on its main thread at its first paint (libcurl and OpenSSL are opened "
                "by the network thread meanwhile), %.2f times the minimal program's; Corvane %.2f "
                "times the floor\n",
                floorMedian / minimalMedian, corvaneMedian / floorMedian);
    const double allowed = kGoalRatio * minimalMedian;
    std::printf("lower bound: Corvane's libraries, information and SDK start with the floor's "
                "window and no screen, %.2f times the minimal program's; the goal's %.1f ms "
                "leave %.1f ms above it to build and paint Corvane's window, which takes %.1f\n",
                lowerBoundMedian / minimalMedian, allowed, allowed - lowerBoundMedian,
                corvaneMedian - lowerBoundMedian);
    std::printf("%s: Corvane under %.0f ms\n", fastEnough ? "PASS" : "FAIL", kGoalMilliseconds);
    std::printf("%s: ratio at most %.0f\n", ratioMet ? "PASS" : "FAIL", kGoalRatio);
    return fastEnough && ratioMet ? 0 : 1;
}
