#pragma once

// What every benchmark here shares: medians of turns, wall-clock timing,
// running a whole process (with its CPU time from wait4), and the goal
// lines with PASS or FAIL that decide the exit status.
//
// Exit status: 0 when every goal was met, 1 when one was missed, 2 when a
// comparison could not run (no root, a tool missing), so that a skipped
// benchmark is never silent.

#include <pf/Strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

// Turns per figure: each figure is the median of at least this many.
inline constexpr int kTurns = 11;

enum ExitStatus { kAllMet = 0, kGoalMissed = 1, kCouldNotRun = 2 };

using Clock = std::chrono::steady_clock;

inline double median(std::vector<double> samples)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    return n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

template<typename Work>
double timeMs(Work work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One run of a whole process.
struct ProcessRun
{
    bool succeeded = false;
    double wallMs = 0;
    // User plus system time of the process, from wait4.
    double cpuMs = 0;
    std::string output;
};

// Runs argv[0] (searched in PATH) with stdin from `input` (or /dev/null)
// and stdout captured when `captureOutput`, else sent to /dev/null.
inline ProcessRun runProcess(const std::vector<std::string> &argv, const char *input = nullptr,
                             bool captureOutput = false)
{
    ProcessRun run;
    int pipeFds[2] = {-1, -1};
    if (captureOutput && ::pipe(pipeFds) != 0)
        return run;
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open(input ? input : "/dev/null", O_RDONLY);
        const int out = captureOutput ? pipeFds[1] : ::open("/dev/null", O_WRONLY);
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        std::vector<char *> args;
        for (const std::string &arg : argv)
            args.push_back(const_cast<char *>(arg.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    if (captureOutput) {
        ::close(pipeFds[1]);
        char buffer[4096];
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
            run.output.append(buffer, static_cast<std::size_t>(n));
        ::close(pipeFds[0]);
    }
    int status = 0;
    rusage usage {};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    run.cpuMs = (double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec)) * 1e3
        + (double(usage.ru_utime.tv_usec) + double(usage.ru_stime.tv_usec)) / 1e3;
    run.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// The directory of the running program, where the probes are built.
inline std::string programDirectory()
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    std::string text(path, static_cast<std::size_t>(n));
    return text.substr(0, text.rfind('/'));
}

// Collects the goal lines and gives the exit status.
class Verdicts
{
public:
    explicit Verdicts(std::string name) : m_name(std::move(name)) { }

    void goal(bool met, const std::string &line)
    {
        std::printf("%s %s %s\n", m_name.c_str(), line.c_str(), met ? "PASS" : "FAIL");
        m_missed = m_missed || !met;
    }
    // A comparison that could not be made; the reason says what it needs.
    int couldNotRun(const std::string &reason)
    {
        std::printf("%s SKIPPED: %s\n", m_name.c_str(), reason.c_str());
        return kCouldNotRun;
    }
    int status() const { return m_missed ? kGoalMissed : kAllMet; }

private:
    std::string m_name;
    bool m_missed = false;
};

} // namespace bench
