#pragma once

// What every benchmark here shares: medians of turns, wall-clock timing,
// running a whole process (with its CPU time from wait4, or read from its
// CPU clock while it runs), and the goal lines with PASS or FAIL that decide
// the exit status.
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
#include <time.h>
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

// A process started and not yet waited for.
struct StartedProcess
{
    pid_t pid = -1;
    int outputFd = -1;
    Clock::time_point start;
};

// Starts argv[0] (searched in PATH) with stdin from `input` (or /dev/null)
// and stdout captured when `captureOutput`, else sent to /dev/null.
inline StartedProcess startProcess(const std::vector<std::string> &argv,
                                   const char *input = nullptr, bool captureOutput = false)
{
    StartedProcess started;
    int pipeFds[2] = {-1, -1};
    if (captureOutput && ::pipe(pipeFds) != 0)
        return started;
    started.start = Clock::now();
    started.pid = ::fork();
    if (started.pid == 0) {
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
        started.outputFd = pipeFds[0];
    }
    return started;
}

// Reads what the process prints until it ends and waits for it.
inline ProcessRun finishProcess(const StartedProcess &started)
{
    ProcessRun run;
    if (started.outputFd >= 0) {
        char buffer[4096];
        for (ssize_t n; (n = ::read(started.outputFd, buffer, sizeof buffer)) > 0;)
            run.output.append(buffer, static_cast<std::size_t>(n));
        ::close(started.outputFd);
    }
    int status = 0;
    rusage usage {};
    if (started.pid < 0 || ::wait4(started.pid, &status, 0, &usage) != started.pid)
        return run;
    run.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - started.start).count();
    run.cpuMs = (double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec)) * 1e3
        + (double(usage.ru_utime.tv_usec) + double(usage.ru_stime.tv_usec)) / 1e3;
    run.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// Runs a whole process; see startProcess.
inline ProcessRun runProcess(const std::vector<std::string> &argv, const char *input = nullptr,
                             bool captureOutput = false)
{
    return finishProcess(startProcess(argv, input, captureOutput));
}

// CPU time (user plus system, all its threads) a running process has used so
// far, in ms, read from its CPU clock to the nanosecond; negative once it has
// ended.
inline double processCpuMs(pid_t pid)
{
    clockid_t clock;
    timespec used {};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &used) != 0)
        return -1;
    return double(used.tv_sec) * 1e3 + double(used.tv_nsec) / 1e6;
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

// --- Links in a network namespace ------------------------------------------
// The topology the interface benchmarks build, the netlink floor a refresh
// of it is measured against, traffic to make its counters move, and the
// main thread's CPU time that the screens over it are judged by.

#include <arpa/inet.h>
#include <cstdint>
#include <functional>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <time.h>

namespace bench {

// CPU time of the calling thread (CLOCK_THREAD_CPUTIME_ID), in ms.
inline double threadCpuMs()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The calling thread's CPU time spent on the work, in ms.
inline double cpuMsOf(const std::function<void()> &work)
{
    const double start = threadCpuMs();
    work();
    return threadCpuMs() - start;
}

// One datagram of 1,400 bytes to the discard port of an IPv4 neighbour, so
// that the counters shown change between turns as on a machine in use.
inline void sendDatagramTo(const char *address)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = inet_addr(address);
    const char payload[1400] = {};
    ::sendto(fd, payload, sizeof payload, 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
    ::close(fd);
}

// Sends one dump request and receives its answer until NLMSG_DONE; the
// bytes are only counted.
inline std::size_t netlinkDump(int fd, std::uint16_t type, std::uint8_t family)
{
    struct
    {
        nlmsghdr header;
        rtgenmsg message;
        std::uint8_t padding[3];
    } request {};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.message.rtgen_family = family;
    if (::send(fd, &request, request.header.nlmsg_len, 0) < 0)
        return 0;
    static std::uint8_t buffer[64 * 1024];
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return total;
        total += static_cast<std::size_t>(n);
        int left = static_cast<int>(n);
// The kernel's NLMSG_OK compares the unsigned message length with the
// signed count left; clang warns about that inside the macro.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
        for (auto *header = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
#pragma GCC diagnostic pop
            if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR)
                return total;
        }
    }
}

// The floor of an interface refresh: links with statistics, addresses and
// IPv4 routes, received and nothing more. The bytes read; 0 on failure.
inline std::size_t readFloor()
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return 0;
    std::size_t total = netlinkDump(fd, RTM_GETLINK, AF_UNSPEC);
    total += netlinkDump(fd, RTM_GETADDR, AF_UNSPEC);
    total += netlinkDump(fd, RTM_GETROUTE, AF_INET);
    ::close(fd);
    return total;
}

// `links` veth ends (an even number, at most 64), en0 onwards, all up, each
// with an IPv4 /29 of a documentation range and (with `ipv6`) an IPv6
// address, and one default route via en0. Nothing leaves the namespace.
inline std::vector<std::string> vethTopology(int links, bool ipv6 = true)
{
    std::vector<std::string> commands;
    for (int i = 0; i < links; i += 2) {
        commands.push_back("link add en" + std::to_string(i) + " type veth peer name en"
                           + std::to_string(i + 1));
    }
    for (int i = 0; i < links; ++i) {
        const std::string name = "en" + std::to_string(i);
        const std::string network = i < 32 ? "192.0.2." : "198.51.100.";
        commands.push_back("link set " + name + " up");
        commands.push_back("addr add " + network + std::to_string((i % 32) * 8 + 1) + "/29 dev "
                           + name);
        if (ipv6)
            commands.push_back("addr add 2001:db8:" + std::to_string(i) + "::1/64 dev " + name
                               + " nodad");
    }
    commands.push_back("route add default via 192.0.2.2 dev en0");
    return commands;
}

} // namespace bench
