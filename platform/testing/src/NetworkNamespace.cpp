/*
 * Creates named network namespaces with the ip tool, configures them and runs code inside them. An
 * object owns both the name, which ip commands use, and an open descriptor, which setns() needs;
 * its destructor gives up both. Code can enter in two ways: run() moves a short-lived thread and
 * leaves the caller where it was, while enterForProcess() moves the calling thread permanently.
 * Configuration commands go through ip(), which starts the tool as a child and gathers its output
 * for error messages.
 */
#include "pf/testing/NetworkNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

extern char **environ;

namespace pf::testing {

namespace {

// Where `ip netns exec` finds the files it puts in place of /etc's.
constexpr const char *kEtcFolder = "/etc/netns";

std::string findIpTool()
{
    for (const char *candidate : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (::access(candidate, X_OK) == 0)
            return candidate;
    }
    return {};
}

// Runs a program with its output gathered; the exit status, or -1 when it
// could not be started.
int runTool(const std::vector<std::string> &argv, std::string *output)
{
    int pipeFds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child; the dup2 copies on stdout
    // and stderr do not inherit the flag.
    if (::pipe2(pipeFds, O_CLOEXEC) < 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // The parent's write end is closed by now, so the read loop sees end of file once the child's
    // copies are gone, or at once if the spawn failed. Reading comes before waitpid because a
    // child blocked on a full pipe would never exit.
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof(buffer));
        if (n > 0)
            text.append(buffer, std::size_t(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(pipeFds[0]);
    if (output)
        *output = text;
    if (spawned != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    // A child ended by a signal has no exit status and counts as -1, like one that never started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string randomName()
{
    std::random_device device;
    std::uniform_int_distribution<std::uint32_t> distribution;
    char text[32];
    // Always eight digits, so 0x2a becomes 0000002a. Should a name be taken already, `ip netns
    // add` fails and create() reports it.
    std::snprintf(text, sizeof(text), "corvane-%08x", distribution(device));
    return text;
}

// Splits at whitespace and knows no quoting, so a command's argument cannot itself contain a
// space.
std::vector<std::string> splitWords(const std::string &line)
{
    std::vector<std::string> words;
    std::istringstream stream(line);
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

} // namespace

std::unique_ptr<NetworkNamespace> NetworkNamespace::create(std::string *whyNot)
{
    auto fail = [&](std::string reason) -> std::unique_ptr<NetworkNamespace> {
        if (whyNot)
            *whyNot = std::move(reason);
        return nullptr;
    };
    if (::geteuid() != 0)
        return fail("making a network namespace needs root");
    const std::string tool = findIpTool();
    if (tool.empty())
        return fail("the ip tool (iproute2) is not installed");
    const std::string name = randomName();
    std::string output;
    if (runTool({tool, "netns", "add", name}, &output) != 0)
        return fail("ip netns add failed: " + output);
    // ip leaves a handle for the namespace under /run/netns. Once opened, the descriptor keeps the
    // namespace alive and serves setns() later.
    const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        runTool({tool, "netns", "del", name}, nullptr);
        return fail("cannot open the new namespace: " + std::string(std::strerror(errno)));
    }
    std::unique_ptr<NetworkNamespace> created(new NetworkNamespace(name, fd));
    // Loopback starts down in a new namespace; tests expect it up.
    created->ip({"link", "set", "lo", "up"});
    return created;
}

NetworkNamespace::NetworkNamespace(std::string name, int fd) : m_name(std::move(name)), m_fd(fd)
{ }

NetworkNamespace::~NetworkNamespace()
{
    ::close(m_fd);
    // Removes the name; the kernel frees the namespace itself only when no process, socket or
    // descriptor uses it any more.
    runTool({findIpTool(), "netns", "del", m_name}, nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(kEtcFolder) / m_name, ignored);
}

// Affects only programs started through `ip netns exec`, which mounts these files over /etc. Code
// in run() changes its network namespace alone and still sees the machine's files.
bool NetworkNamespace::setResolverConfiguration(const std::string &resolvConf,
                                                const std::string &nsswitchConf,
                                                std::string *whyNot) const
{
    const std::filesystem::path folder = std::filesystem::path(kEtcFolder) / m_name;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    bool written = !error;
    for (const auto &[file, text] :
         {std::pair {"resolv.conf", &resolvConf}, std::pair {"nsswitch.conf", &nsswitchConf}}) {
        std::ofstream stream(folder / file, std::ios::trunc);
        stream << *text;
        written = written && stream.flush().good();
    }
    if (!written && whyNot)
        *whyNot = "cannot write the resolver configuration in " + folder.string();
    return written;
}

bool NetworkNamespace::ip(const std::vector<std::string> &args, std::string *output) const
{
    std::vector<std::string> argv {findIpTool(), "-n", m_name};
    argv.insert(argv.end(), args.begin(), args.end());
    return runTool(argv, output) == 0;
}

// Stops at the first command that fails; those before it stay in effect.
bool NetworkNamespace::setUp(const std::vector<std::string> &commands, std::string *failure) const
{
    for (const std::string &command : commands) {
        std::string output;
        if (!ip(splitWords(command), &output)) {
            if (failure)
                *failure = "ip " + command + ": " + output;
            return false;
        }
    }
    return true;
}

// setns() moves just the calling thread, so a throwaway thread enters and the caller stays put.
// The call blocks until fn returns, which is why callers may capture locals by reference. True
// means fn was run, not that its work succeeded; an exception leaving fn would end the program.
bool NetworkNamespace::run(const std::function<void()> &fn) const
{
    bool entered = false;
    std::thread worker([&] {
        entered = ::setns(m_fd, CLONE_NEWNET) == 0;
        if (entered)
            fn();
    });
    worker.join();
    return entered;
}

bool NetworkNamespace::runInUntouchedNamespace(const std::function<void()> &fn, std::string *whyNot)
{
    int failure = 0;
    std::thread worker([&] {
        // Only this thread moves; the namespace ends with it.
        if (::unshare(CLONE_NEWNET) != 0) {
            // errno is per thread, so it is copied here for the caller to read after the join.
            failure = errno;
            return;
        }
        fn();
    });
    worker.join();
    if (failure != 0 && whyNot)
        *whyNot = std::string("unshare(CLONE_NEWNET): ") + std::strerror(failure);
    return failure == 0;
}

// Must be called before other threads exist: those already running stay behind, later ones inherit
// the new namespace. True promises the network namespace only, so a caller that needs a private
// mount namespace has to check for itself.
bool NetworkNamespace::enterForProcess(std::string *whyNot) const
{
    if (::setns(m_fd, CLONE_NEWNET) != 0) {
        if (whyNot)
            *whyNot = std::string("setns: ") + std::strerror(errno);
        return false;
    }
    // /sys shows the links of the namespace it was mounted in; a private
    // mount made now shows ours. Only a single-threaded process may take a
    // mount namespace of its own, so this is best effort.
    if (::unshare(CLONE_NEWNS) == 0
        && ::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) == 0) {
        ::umount2("/sys", MNT_DETACH);
        ::mount(m_name.c_str(), "/sys", "sysfs", 0, nullptr);
    }
    return true;
}

} // namespace pf::testing
