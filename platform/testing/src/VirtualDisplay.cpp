#include "pf/testing/VirtualDisplay.h"

#include "pf/testing/ChildLifetime.h"

#include <pf/ChildProcess.h>
#include <pf/Data.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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
// Clear of the numbers desktops and remote sessions usually take.
constexpr int FirstDisplayNumber = 100;
constexpr int DisplayNumbersTried = 200;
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
    if (m_numberLock >= 0)
        ::close(m_numberLock);
}

namespace {
// Whether a server answers on the socket file: one left by a killed server
// does not, and the next server replaces it.
bool answersOn(const std::string &path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return true;
    path.copy(address.sun_path, path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true;
    const bool answered
        = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return answered;
}

// The server's abstract socket keeps two servers of one network namespace
// apart, but tests run servers and clients in namespaces of their own, where
// a second server would take the same number and replace the first one's
// socket file. So the number is claimed by a lock on a file, which every
// namespace sees, and numbers where another server answers or keeps a lock
// file are passed over.
int claimDisplayNumber(int number)
{
    const std::string claim = "/tmp/.corvane-test-display-" + std::to_string(number) + ".lock";
    const int fd = ::open(claim.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat status;
    const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::stat(lock.c_str(), &status) == 0
        || answersOn("/tmp/.X11-unix/X" + std::to_string(number))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

void VirtualDisplay::startServer(const Options &options)
{
    const std::string xvfb = findProgram("Xvfb");
    if (xvfb.empty()) {
        m_problem = "Xvfb is not installed (scripts/install-deps installs it)";
        return;
    }
    for (int number = FirstDisplayNumber; number < FirstDisplayNumber + DisplayNumbersTried;
         ++number) {
        m_numberLock = claimDisplayNumber(number);
        if (m_numberLock < 0)
            continue;
        if (runServer(xvfb, number, options))
            return;
        stop(m_server);
        ::close(std::exchange(m_numberLock, -1));
        if (!m_problem.empty())
            return;
    }
    m_problem = "no free display number for Xvfb";
}

// True once the server takes connections on `number`; false, with no
// problem noted, when the number turned out to be taken.
bool VirtualDisplay::runServer(const std::string &xvfb, int number, const Options &options)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        m_problem = "no pipe for Xvfb's display number";
        return false;
    }
    const std::string screen
        = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
    m_server = spawn({xvfb, ":" + std::to_string(number), "-displayfd", std::to_string(pipeFds[1]),
                      "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
                     {}, pipeFds[1]);
    ::close(pipeFds[1]);
    // The number, then a newline, once the server takes connections; the
    // pipe closes without it when the server gives up on a taken number.
    std::string written;
    const auto deadline = std::chrono::steady_clock::now() + StartBound;
    while (m_server > 0 && written.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable {pipeFds[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
            m_problem = "Xvfb did not start";
            break;
        }
        char buffer[16];
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        written.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);
    if (written.find('\n') == std::string::npos)
        return false;
    m_display = ":" + std::to_string(number);
    return true;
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
