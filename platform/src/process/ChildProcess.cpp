#include "pf/ChildProcess.h"

#include "ChildSupervisor.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>

extern char **environ;

namespace pf {

namespace {

// Signals whose handling the child must not inherit from this process.
constexpr int kSignalsToReset[]
    = {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM};

// The process groups of the runs under way in this process. A program that
// ends normally (its main returns, exit(), SIGTERM handled) takes them with
// it: left alone, a lookup tool would run on, orphaned, until its own
// time-out.
struct LiveGroups
{
    std::mutex mutex;
    // Read without the mutex at exit: a forked copy may have been made
    // while another thread held it.
    std::atomic<pid_t> owner {0};
    std::set<int> groups;
};

LiveGroups &liveGroups()
{
    // Never destroyed: the exit handler runs after static destructors may
    // have.
    static LiveGroups *instance = new LiveGroups;
    return *instance;
}

void killLiveGroupsAtExit()
{
    LiveGroups &live = liveGroups();
    // A forked copy of this process inherits the handler, not the children
    // (nor a thread that would ever release the mutex).
    if (live.owner.load() != getpid())
        return;
    std::lock_guard lock(live.mutex);
    // Nothing will read their output any more: no grace period.
    for (const int group : live.groups)
        kill(-group, SIGKILL);
}

// Taken before a spawn and held until its group is recorded: a program
// that exits in between still finds the group there.
std::unique_lock<std::mutex> lockLiveGroups()
{
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(killLiveGroupsAtExit); });
    return std::unique_lock(liveGroups().mutex);
}

void addLiveGroup(const std::unique_lock<std::mutex> &, int group)
{
    LiveGroups &live = liveGroups();
    if (live.owner.load() != getpid()) {
        live.owner.store(getpid());
        live.groups.clear();
    }
    live.groups.insert(group);
}

void removeLiveGroup(int group)
{
    LiveGroups &live = liveGroups();
    std::lock_guard lock(live.mutex);
    live.groups.erase(group);
}

void closeFd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

Error launchError(int errnoValue, const std::string &program)
{
    return Error::posix(errnoValue, "Could not launch \u201c" + program + "\u201d")
        .withUserInfoValue(kFilePathErrorKey, program);
}

std::vector<char *> pointersTo(std::vector<std::string> &strings)
{
    std::vector<char *> pointers;
    pointers.reserve(strings.size() + 1);
    for (auto &text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

ChildProcess::ChildProcess(std::string program, std::vector<std::string> arguments)
    : m_program(std::move(program)), m_arguments(std::move(arguments))
{ }

ChildProcess::~ChildProcess()
{
    terminate();
    std::unique_lock lock(m_mutex);
    m_runEnded.wait(lock, [this] { return !m_running; });
}

void ChildProcess::setArguments(std::vector<std::string> arguments)
{
    m_arguments = std::move(arguments);
}

void ChildProcess::setEnvironment(std::optional<Environment> environment)
{
    m_environment = std::move(environment);
}

void ChildProcess::setTimeout(std::chrono::milliseconds timeout)
{
    m_timeout = timeout;
}

void ChildProcess::setOutputLimit(std::size_t bytes)
{
    m_outputLimit = bytes;
}

ChildProcessResult ChildProcess::run()
{
    ChildProcessResult result;
    if (!beginRun(result))
        return result;

    int output[2] = {-1, -1};
    int errors[2] = {-1, -1};
    if (pipe2(output, O_CLOEXEC) != 0 || pipe2(errors, O_CLOEXEC) != 0) {
        result.error
            = Error::posix(errno, "Could not make pipes for \u201c" + m_program + "\u201d");
    } else {
        int pid = 0;
        auto liveGroupsLock = lockLiveGroups();
        const int spawnError = spawn(output[1], errors[1], pid);
        if (spawnError == 0) {
            // The child leads its own group: the group's id is its pid.
            addLiveGroup(liveGroupsLock, pid);
        }
        liveGroupsLock.unlock();
        // Only the child writes: with these ends closed here, the reading
        // ends see the end of output once the child (and what it started)
        // let go of theirs.
        closeFd(output[1]);
        closeFd(errors[1]);
        if (spawnError != 0) {
            result.error = launchError(spawnError, m_program);
        } else {
            {
                std::lock_guard lock(m_mutex);
                m_pid = pid;
            }
            ChildSupervisor supervisor(pid, output[0], errors[0], m_wakeFd,
                                       [this] { return takeTerminationRequest(); });
            supervisor.setTimeout(m_timeout);
            supervisor.setOutputLimit(m_outputLimit);
            supervisor.run(result);
            removeLiveGroup(pid);
        }
    }
    for (int *fd : {&output[0], &output[1], &errors[0], &errors[1]})
        closeFd(*fd);
    endRun();
    return result;
}

void ChildProcess::terminate()
{
    std::lock_guard lock(m_mutex);
    if (!m_running)
        return;
    m_terminateRequested = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto ignored = write(m_wakeFd, &one, sizeof one);
}

bool ChildProcess::isRunning() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

int ChildProcess::processIdentifier() const
{
    std::lock_guard lock(m_mutex);
    return m_pid;
}

bool ChildProcess::beginRun(ChildProcessResult &result)
{
    std::lock_guard lock(m_mutex);
    if (m_running) {
        result.error = Error::posix(EBUSY, "\u201c" + m_program + "\u201d is already running");
        return false;
    }
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        result.error = Error::posix(errno, "Could not launch \u201c" + m_program + "\u201d");
        return false;
    }
    m_running = true;
    m_terminateRequested = false;
    return true;
}

void ChildProcess::endRun()
{
    // Notified under the lock: the destructor may be waiting to free the
    // condition the moment it sees the run ended.
    std::lock_guard lock(m_mutex);
    closeFd(m_wakeFd);
    m_running = false;
    m_pid = 0;
    m_terminateRequested = false;
    m_runEnded.notify_all();
}

bool ChildProcess::takeTerminationRequest()
{
    std::lock_guard lock(m_mutex);
    const bool requested = m_terminateRequested;
    m_terminateRequested = false;
    return requested;
}

int ChildProcess::spawn(int outputFd, int errorFd, int &pid) const
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errorFd, STDERR_FILENO);
    // Descriptors opened elsewhere without close-on-exec stay here.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    for (int signal : kSignalsToReset)
        sigaddset(&signals, signal);
    posix_spawnattr_setsigdefault(&attributes, &signals);

    std::vector<std::string> argumentStrings {m_program};
    argumentStrings.insert(argumentStrings.end(), m_arguments.begin(), m_arguments.end());
    auto argv = pointersTo(argumentStrings);
    std::vector<std::string> environmentStrings;
    std::vector<char *> envp;
    if (m_environment) {
        for (const auto &[name, value] : *m_environment)
            environmentStrings.push_back(name + "=" + value);
        envp = pointersTo(environmentStrings);
    }
    char **environment = m_environment ? envp.data() : environ;

    pid_t child = 0;
    // A bare name is looked up in PATH; anything with a slash is taken as is.
    const int error = m_program.find('/') == std::string::npos
        ? posix_spawnp(&child, m_program.c_str(), &actions, &attributes, argv.data(), environment)
        : posix_spawn(&child, m_program.c_str(), &actions, &attributes, argv.data(), environment);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    pid = child;
    return error;
}

} // namespace pf
