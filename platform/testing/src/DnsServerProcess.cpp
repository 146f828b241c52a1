/*
 * Runs dnsmasq as a child process inside a network namespace, by way of `ip netns exec`, and ends
 * it again. Starting returns as soon as the child is spawned, so a caller has to query the server
 * to learn when it answers. The process id is the only link between the two functions: whoever
 * started the server hands it back to have the child stopped and reaped.
 */
#include "DnsServerProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

extern char **environ;

namespace pf::testing {

namespace {

constexpr const char *kDnsServerProgram = "/usr/sbin/dnsmasq";
constexpr const char *kIpProgram = "/usr/sbin/ip";
constexpr auto kStopTimeout = std::chrono::seconds(3);

} // namespace

int startDnsServer(const std::string &namespaceName, const std::vector<std::string> &records,
                   std::string *whyNot)
{
    if (::access(kDnsServerProgram, X_OK) != 0) {
        if (whyNot)
            *whyNot = "dnsmasq is not installed (package dnsmasq-base)";
        return -1;
    }
    std::vector<std::string> args {kIpProgram, "netns", "exec", namespaceName, kDnsServerProgram,
                                   "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv",
                                   "--no-hosts", "--listen-address=127.0.0.1", "--bind-interfaces",
                                   "--port=53", "--pid-file=", "--user=root", "--log-facility=-",
                                   // Every name not listed is unknown.
                                   "--address=/#/"};
    args.insert(args.end(), records.begin(), records.end());
    // The pointers lead into the strings of args, so args must be complete before this loop and
    // stay unchanged until the spawn.
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno. ip replaces itself with the
    // program it runs, so this pid becomes dnsmasq's and signals reach it directly.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        if (whyNot)
            *whyNot = std::string("cannot start dnsmasq: ") + std::strerror(spawned);
        return -1;
    }
    return pid;
}

void stopDnsServer(int pid)
{
    // kill() would take -1, the result of a failed start, as every process it may signal.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace pf::testing
