#include "pf/testing/VirtualDisplay.h"

#include "pf/testing/ChildLifetime.h"

#include <pf/ChildProcess.h>
#include <pf/Data.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pf::testing {

namespace {

// Bounds for the server and the manager to come up, and to go.
constexpr auto StartBound = std::chrono::seconds(5);
constexpr auto StopBound = std::chrono::seconds(5);
constexpr auto PollStep = std::chrono::milliseconds(50);

// The program's path in PATH; empty when it is not installed.
std::string findProgram(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string dir = rest.substr(0, colon);
        rest = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Starts the program with standard input and output on /dev/null, on the
// display when one is given, keeping the descriptor `keep` open in the
// child (-1: none); -1 when fork fails. Everything the child needs is made
// before the fork: only async-signal-safe calls follow it. The child ends
// with the test process.
pid_t spawn(const std::vector<std::string> &argv, const std::string &display, int keep)
{
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> environment;
    for (char **entry = environ; *entry; ++entry) {
        if (display.empty() || std::string_view(*entry).substr(0, 8) != "DISPLAY=")
            environment.emplace_back(*entry);
    }
    if (!display.empty())
        environment.push_back("DISPLAY=" + display);
    std::vector<char *> envp;
    for (std::string &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    endWithParent(parent);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd : {0, 1, 2})
        ::dup2(null, fd);
    if (keep >= 0)
        ::fcntl(keep, F_SETFD, 0);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
}

void stop(pid_t &pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + StopBound;
    while (::waitpid(pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(PollStep);
    }
    pid = -1;
}

} // namespace

VirtualDisplay::VirtualDisplay(const Options &options)
{
    startServer(options);
    if (m_problem.empty() && options.windowManager)
        startManager();
}

VirtualDisplay::~VirtualDisplay()
{
    stop(m_manager);
    stop(m_server);
}

void VirtualDisplay::startServer(const Options &options)
{
    const std::string xvfb = findProgram("Xvfb");
    if (xvfb.empty()) {
        m_problem = "Xvfb is not installed (scripts/install-deps installs it)";
        return;
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        m_problem = "no pipe for Xvfb's display number";
        return;
    }
    const std::string screen
        = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
    m_server = spawn({xvfb, "-displayfd", std::to_string(pipeFds[1]), "-screen", "0", screen,
                      "-nolisten", "tcp", "-noreset"},
                     {}, pipeFds[1]);
    ::close(pipeFds[1]);
    // The number, then a newline, once the server takes connections.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + StartBound;
    while (m_server > 0 && number.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable {pipeFds[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[16];
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        number.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);
    if (number.find('\n') == std::string::npos) {
        m_problem = "Xvfb did not start";
        return;
    }
    m_display = ":" + number.substr(0, number.find('\n'));
}

void VirtualDisplay::startManager()
{
    const std::string openbox = findProgram("openbox");
    if (openbox.empty()) {
        m_problem = "openbox is not installed (scripts/install-deps installs it)";
        return;
    }
    m_manager = spawn({openbox, "--sm-disable"}, m_display, -1);
    // The manager is up once it has named itself on the root window.
    const auto deadline = std::chrono::steady_clock::now() + StartBound;
    while (!rootHas("_NET_SUPPORTING_WM_CHECK")) {
        if (std::chrono::steady_clock::now() >= deadline) {
            m_problem = "openbox did not take the display";
            return;
        }
        std::this_thread::sleep_for(PollStep);
    }
}

bool VirtualDisplay::rootHas(const char *property) const
{
    ChildProcess xprop("xprop", {"-display", m_display, "-root", property});
    xprop.setTimeout(std::chrono::duration_cast<std::chrono::milliseconds>(StartBound));
    const auto result = xprop.run();
    const std::string text = stringFromData(result.standardOutput);
    return result.exitStatus == 0 && text.find("window id") != std::string::npos;
}

} // namespace pf::testing
