/*
 * Gives ping tests a network namespace with chosen ICMP settings and, on request, a DNS server of
 * its own. create() prepares the namespace, the resolver files and the server; run() then executes
 * a function on a helper thread that sees the sandbox's network and resolver files, optionally
 * without root. enterForProcess() moves the process itself there instead. The settings and files
 * must be in place before the DNS server starts, because its readiness check already goes through
 * run().
 */
#include "pf/testing/PingSandbox.h"

#include "DnsServerProcess.h"

#include "pf/RunLoop.h"
#include "pf/RunLoopSource.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netdb.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace pf::testing {

namespace {

constexpr unsigned kNobody = 65534;

bool writeFile(const std::string &path, const std::string &text)
{
    std::ofstream file(path, std::ios::trunc);
    file << text;
    file.flush();
    return bool(file);
}

std::string errnoText(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Gives up root on the calling thread only. The C library's set*id calls
// would change every thread of the process; the raw system calls do not.
bool dropThreadPrivileges(std::string *whyNot)
{
    // The order matters: groups and group id go first, since a thread that has given up its root
    // user id may no longer change them. Setting the real, effective and saved ids together leaves
    // no way back to root.
    if (::syscall(SYS_setgroups, 0, nullptr) != 0
        || ::syscall(SYS_setresgid, kNobody, kNobody, kNobody) != 0
        || ::syscall(SYS_setresuid, kNobody, kNobody, kNobody) != 0) {
        if (whyNot)
            *whyNot = errnoText("dropping privileges");
        return false;
    }
    return true;
}

} // namespace

std::unique_ptr<PingSandbox> PingSandbox::create(const Options &options, std::string *whyNot)
{
    // Each early return below destroys this object, which cleans up what has been made so far.
    std::unique_ptr<PingSandbox> sandbox(new PingSandbox);
    sandbox->m_namespace = NetworkNamespace::create(whyNot);
    if (!sandbox->m_namespace)
        return nullptr;
    char directory[] = "/tmp/corvane-ping-sandbox-XXXXXX";
    if (!::mkdtemp(directory)) {
        if (whyNot)
            *whyNot = errnoText("mkdtemp");
        return nullptr;
    }
    sandbox->m_directory = directory;
    // The resolver gives up quickly when nobody listens, and only ever asks
    // the namespace's own loopback.
    if (!writeFile(sandbox->m_directory + "/resolv.conf",
                   "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")
        || !writeFile(sandbox->m_directory + "/nsswitch.conf", "hosts: files dns\n")) {
        if (whyNot)
            *whyNot = "cannot write the sandbox's resolver configuration";
        return nullptr;
    }
    if (!sandbox->setSysctls(options, whyNot))
        return nullptr;
    if (options.dnsServer && !sandbox->startDnsServer(options, whyNot))
        return nullptr;
    return sandbox;
}

PingSandbox::~PingSandbox()
{
    stopDnsServer();
    if (!m_directory.empty()) {
        std::remove((m_directory + "/resolv.conf").c_str());
        std::remove((m_directory + "/nsswitch.conf").c_str());
        ::rmdir(m_directory.c_str());
    }
}

bool PingSandbox::setSysctls(const Options &options, std::string *whyNot)
{
    // /proc/sys/net shows the namespace of the thread that opens it.
    const std::string echoIgnore = options.answerEchoRequests ? "0" : "1";
    bool written = false;
    const bool entered = m_namespace->run([&] {
        // When unprivilegedPing is off the group range is not written and keeps the new
        // namespace's default. The chain stops at the first write that fails.
        written = (!options.unprivilegedPing
                   || writeFile("/proc/sys/net/ipv4/ping_group_range", "0 2147483647"))
            && writeFile("/proc/sys/net/ipv4/icmp_echo_ignore_all", echoIgnore)
            && writeFile("/proc/sys/net/ipv6/icmp/echo_ignore_all", echoIgnore);
    });
    if (!entered || !written) {
        if (whyNot)
            *whyNot = "cannot set the sandbox's ICMP settings";
        return false;
    }
    return true;
}

bool PingSandbox::startDnsServer(const Options &options, std::string *whyNot)
{
    // This extra record exists for the readiness check, which therefore works even when the
    // options hold no records.
    std::vector<std::string> records {std::string("--host-record=") + kReadinessName
                                      + ",127.0.0.1"};
    for (const auto &[name, addresses] : options.dnsRecords) {
        std::string record = "--host-record=" + name;
        for (const std::string &address : addresses)
            record += "," + address;
        records.push_back(record);
    }
    m_dnsServerPid = pf::testing::startDnsServer(m_namespace->name(), records, whyNot);
    if (m_dnsServerPid <= 0)
        return false;

    // Ready once it answers; until then the query is refused at once.
    bool ready = false;
    // The lookups go through run() so that they use the sandbox's resolv.conf; from the caller's
    // own thread they would ask the machine's DNS server.
    run([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ready && std::chrono::steady_clock::now() < deadline) {
            addrinfo hints {};
            // Naming one socket type avoids getting each address once per type.
            hints.ai_socktype = SOCK_DGRAM;
            addrinfo *list = nullptr;
            ready = ::getaddrinfo(kReadinessName, nullptr, &hints, &list) == 0;
            if (list)
                ::freeaddrinfo(list);
            if (!ready)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    if (!ready) {
        if (whyNot)
            *whyNot = "the sandbox's DNS server did not come up";
        stopDnsServer();
        return false;
    }
    return true;
}

void PingSandbox::stopDnsServer()
{
    pf::testing::stopDnsServer(m_dnsServerPid);
    // Forgetting the pid makes a second call harmless, as when the destructor follows a failed
    // start; the kernel may have given the number to another process by then.
    m_dnsServerPid = -1;
}

// Returns true only if fn was run; when any preparation fails, fn is skipped and whyNot has the
// reason. Blocks until fn returns. The mounts vanish with the last thread that shares the mount
// namespace.
bool PingSandbox::run(const std::function<void()> &fn, Privileges privileges,
                      std::string *whyNot) const
{
    bool ready = false;
    std::string failure;
    const bool entered = m_namespace->run([&] {
        // A mount namespace of this thread's own, where /etc/resolv.conf is
        // the sandbox's; threads it starts (name lookups) share it.
        if (::unshare(CLONE_NEWNS) != 0) {
            // The text is made on this thread, because errno is not visible to the caller's.
            failure = errnoText("unshare(CLONE_NEWNS)");
            return;
        }
        // Propagation is cut first, or the two bind mounts could reach the machine's own /etc.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount((m_directory + "/resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND,
                       nullptr)
                != 0
            || ::mount((m_directory + "/nsswitch.conf").c_str(), "/etc/nsswitch.conf", nullptr,
                       MS_BIND, nullptr)
                != 0) {
            failure = errnoText("mounting the sandbox's resolver configuration");
            return;
        }
        // Comes after the mounts, which need root.
        if (privileges == Privileges::Drop && !dropThreadPrivileges(&failure))
            return;
        ready = true;
        fn();
    });
    if (!entered)
        failure = "cannot enter the network namespace";
    if (!ready && whyNot)
        *whyNot = failure;
    return ready;
}

// Moves the whole process for good, so call it before any other thread starts. Unlike run(), it
// never drops privileges.
bool PingSandbox::enterForProcess(std::string *whyNot) const
{
    const auto fail = [&](const std::string &reason) {
        if (whyNot)
            *whyNot = reason;
        return false;
    };
    const auto mountNamespace = [] {
        char link[128] = {};
        const ssize_t length = ::readlink("/proc/self/ns/mnt", link, sizeof link - 1);
        return length > 0 ? std::string(link, std::size_t(length)) : std::string();
    };
    // Taken before entering, as the comparison below is the only sign that the mount namespace
    // really changed: the call in between returns true either way.
    const std::string before = mountNamespace();
    if (!m_namespace->enterForProcess(whyNot))
        return false;
    // Mounting over the resolver files outside a mount namespace of the
    // process's own would change them for the whole machine.
    if (before.empty() || mountNamespace() == before)
        return fail("the process has no mount namespace of its own (threads started too early?)");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return fail(errnoText("making mounts private"));
    for (const char *name : {"resolv.conf", "nsswitch.conf"}) {
        const std::string source = m_directory + "/" + name;
        const std::string target = std::string("/etc/") + name;
        if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return fail(errnoText(("mounting " + target).c_str()));
    }
    return true;
}

// Works on the calling thread's run loop, which must be the one that delivers the awaited events.
// The condition is tested before the deadline, so with a timeout of 0 a condition that already
// holds gives true, and otherwise false comes back without running the loop.
bool PingSandbox::runCurrentLoopUntil(const std::function<bool()> &condition, double timeoutSeconds)
{
    const auto runLoop = RunLoop::current();
    const auto deadline
        = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // The short limit brings control back regularly, so that the condition and the deadline
        // are looked at again even when no event arrives.
        runLoop->runMode(kRunLoopDefaultMode, 0.01, true);
    }
    return true;
}

} // namespace pf::testing
