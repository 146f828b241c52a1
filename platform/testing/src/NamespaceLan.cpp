/*
 * Builds a small Ethernet LAN out of network namespaces: one holds a bridge, one is the scanner's,
 * and each configured host has its own, joined to the bridge by a veth pair. Hosts answer pings
 * through the kernel, late through a responder process, or not at all. A DNS server in the
 * scanner's namespace serves the reverse names, while host names come from a generated hosts file.
 * After create() succeeds, enterScannerForProcess() moves the process into the scanner's place and
 * puts the generated resolver files over those in /etc.
 */
#include "pf/testing/NamespaceLan.h"

#include "DelayedEchoResponder.h"
#include "DnsServerProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

namespace pf::testing {

namespace {

// How long the DNS server may take to answer its first query.
constexpr auto kDnsReadyTimeout = std::chrono::seconds(10);

// Flushes before testing the stream, because a /proc file refuses a bad value only when the write
// reaches the kernel.
bool writeFile(const std::string &path, const std::string &text)
{
    std::ofstream file(path, std::ios::trunc);
    file << text;
    file.flush();
    return bool(file);
}

// IPv6 must be off before links come up, or neighbour discovery and router
// solicitations cross the bridge. A kernel without IPv6 has nothing to turn off.
bool disableIPv6(const NetworkNamespace &space)
{
    // Set inside the callback, so it stays false when the namespace cannot be entered. "all"
    // covers interfaces that exist already, "default" those created later, such as the veth ends.
    bool written = false;
    const bool entered = space.run([&] {
        written = true;
        for (const char *which : {"all", "default"}) {
            const std::string path
                = std::string("/proc/sys/net/ipv6/conf/") + which + "/disable_ipv6";
            if (::access(path.c_str(), F_OK) == 0 && !writeFile(path, "1"))
                written = false;
        }
    });
    return entered && written;
}

// The link's text names the mount namespace by its inode number, so two equal texts mean the same
// namespace. Empty when the link cannot be read; callers must not take that for an identity.
std::string mountNamespaceId()
{
    char link[128] = {};
    // readlink adds no terminating zero, hence the explicit length below.
    const ssize_t length = ::readlink("/proc/self/ns/mnt", link, sizeof link - 1);
    return length > 0 ? std::string(link, std::size_t(length)) : std::string();
}

} // namespace

std::unique_ptr<NamespaceLan> NamespaceLan::create(const Options &options, std::string *whyNot)
{
    std::unique_ptr<NamespaceLan> lan(new NamespaceLan);
    lan->m_options = options;
    // On failure the half-built LAN goes out of scope here, and its destructor removes whatever
    // build() had made so far.
    if (!lan->build(whyNot))
        return nullptr;
    return lan;
}

NamespaceLan::~NamespaceLan()
{
    // The child processes live in, or hold sockets of, the namespaces, so they are stopped before
    // the members that own the namespaces are destroyed.
    pf::testing::stopDnsServer(m_dnsServerPid);
    for (int pid : m_responderPids)
        stopDelayedEchoResponder(pid);
    // Empty when build() failed before mkdtemp. rmdir removes only an empty folder, so a file
    // added by build() has to be listed here as well.
    if (!m_directory.empty()) {
        for (const char *name : {"resolv.conf", "hosts", "nsswitch.conf"})
            std::remove((m_directory + "/" + name).c_str());
        ::rmdir(m_directory.c_str());
    }
}

bool NamespaceLan::build(std::string *whyNot)
{
    const auto fail = [&](const std::string &reason) {
        if (whyNot)
            *whyNot = reason;
        return false;
    };
    m_bridge = NetworkNamespace::create(whyNot);
    if (!m_bridge)
        return false;
    m_scanner = NetworkNamespace::create(whyNot);
    if (!m_scanner)
        return false;
    // Has to come before any link is created, since "default" only shapes interfaces made
    // afterwards.
    if (!disableIPv6(*m_bridge) || !disableIPv6(*m_scanner))
        return fail("cannot turn IPv6 off in the LAN's namespaces");
    std::string failure;
    const std::string bridge = kBridgeName;
    const std::string &scannerName = m_options.scannerInterface;
    // The bridge's commands run first because they create the veth pair and place its far end in
    // the scanner's namespace; only then can the scanner's commands configure that interface. The
    // MAC and the IP address are set before the link goes up.
    if (!m_bridge->setUp(
            {"link add " + bridge + " type bridge", "link set " + bridge + " up",
             "link add port0 type veth peer name " + scannerName + " netns " + m_scanner->name(),
             "link set port0 master " + bridge + " up"},
            &failure)
        || !m_scanner->setUp({"link set " + scannerName + " address " + m_options.scannerMac,
                              "addr add " + m_options.scannerAddress + "/"
                                  + std::to_string(m_options.prefixLength) + " dev " + scannerName,
                              "link set " + scannerName + " up"},
                             &failure))
        return fail(failure);
    for (std::size_t i = 0; i < m_options.hosts.size(); ++i) {
        const Host &host = m_options.hosts[i];
        auto space = NetworkNamespace::create(whyNot);
        if (!space)
            return false;
        if (!disableIPv6(*space))
            return fail("cannot turn IPv6 off in a host's namespace");
        bool written = false;
        // The setting is inverted: "0" lets the kernel answer. A host with answersPing and a delay
        // of 0 gets "0"; with a delay of 0.5 it gets "1" and a responder further down; without
        // answersPing it gets "1" and no responder.
        space->run([&] {
            // A late answer comes from a responder of ours, not the kernel.
            written = writeFile("/proc/sys/net/ipv4/icmp_echo_ignore_all",
                                host.answersPing && host.replyDelay <= 0 ? "0" : "1");
        });
        if (!written)
            return fail("cannot set a host's ICMP settings");
        // port0 is the scanner's, so hosts[0] gets port1. The far end can be eth0 for each host
        // because interface names are unique only within a namespace.
        const std::string port = "port" + std::to_string(i + 1);
        if (!m_bridge->setUp(
                {"link add " + port + " type veth peer name eth0 netns " + space->name(),
                 "link set " + port + " master " + bridge + " up"},
                &failure)
            || !space->setUp({"link set eth0 address " + host.mac,
                              "addr add " + host.address + "/"
                                  + std::to_string(m_options.prefixLength) + " dev eth0",
                              "link set eth0 up"},
                             &failure))
            return fail(failure);
        if (host.answersPing && host.replyDelay > 0
            && !startDelayedResponder(*space, host.replyDelay, whyNot))
            return false;
        // Until this point the local pointer owns the namespace, so an early return above deletes
        // it again.
        m_hosts.push_back(std::move(space));
    }

    // mkdtemp replaces the X's in place, so this must be a writable array and not a literal's
    // pointer.
    char directory[] = "/tmp/corvane-lan-XXXXXX";
    if (!::mkdtemp(directory))
        return fail(std::string("mkdtemp: ") + std::strerror(errno));
    m_directory = directory;
    std::string hosts = "127.0.0.1 localhost\n";
    for (const auto &[address, name] : m_options.hostNames)
        hosts += address + " " + name + "\n";
    // "files dns" makes the hosts file win over the DNS server. One attempt of one second keeps a
    // lookup without an answer short.
    if (!writeFile(m_directory + "/resolv.conf",
                   "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")
        || !writeFile(m_directory + "/hosts", hosts)
        || !writeFile(m_directory + "/nsswitch.conf", "hosts: files dns\n"))
        return fail("cannot write the LAN's resolver files");
    return startDnsServer(whyNot);
}

// Turns each reverse name into a PTR record and starts the server in the scanner's namespace.
// Addresses that are not dotted IPv4 are skipped without an error.
bool NamespaceLan::startDnsServer(std::string *whyNot)
{
    std::vector<std::string> records;
    for (const auto &[address, name] : m_options.reverseNames) {
        in_addr parsed {};
        if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1)
            continue;
        const auto *b = reinterpret_cast<const unsigned char *>(&parsed);
        char reverse[64];
        std::snprintf(reverse, sizeof reverse, "%u.%u.%u.%u.in-addr.arpa", b[3], b[2], b[1], b[0]);
        records.push_back(std::string("--ptr-record=") + reverse + "," + name);
    }
    m_dnsServerPid = pf::testing::startDnsServer(m_scanner->name(), records, whyNot);
    return m_dnsServerPid > 0;
}

bool NamespaceLan::startDelayedResponder(const NetworkNamespace &host, double delay,
                                         std::string *whyNot)
{
    int fd = -1;
    // A socket belongs for life to the namespace it was created in. Opening it there lets the
    // responder serve this host although the process itself never moves.
    host.run([&] { fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP); });
    if (fd < 0) {
        if (whyNot)
            *whyNot = std::string("raw ICMP socket for a late host: ") + std::strerror(errno);
        return false;
    }
    const int pid = startDelayedEchoResponder(fd, delay);
    ::close(fd);
    if (pid < 0) {
        if (whyNot)
            *whyNot = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    // Remembered so that the destructor can stop it.
    m_responderPids.push_back(pid);
    return true;
}

// Moves the calling process for good: nothing here leads back to the old namespaces. Call it
// before any other thread starts, as threads that already run are not moved along.
bool NamespaceLan::enterScannerForProcess(std::string *whyNot)
{
    const auto fail = [&](const std::string &reason) {
        if (whyNot)
            *whyNot = reason;
        return false;
    };
    const std::string before = mountNamespaceId();
    if (!m_scanner->enterForProcess(whyNot))
        return false;
    // Entering succeeds even where the process could not get a mount
    // namespace of its own (it had threads already); mounting over the
    // resolver files there would change them for the whole machine.
    if (before.empty() || mountNamespaceId() == before)
        return fail("the process has no mount namespace of its own (threads started too early?)");
    // Private propagation keeps the bind mounts below from spreading back to the machine's own
    // mount namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return fail(std::string("making mounts private: ") + std::strerror(errno));
    for (const char *name : {"resolv.conf", "hosts", "nsswitch.conf"}) {
        const std::string source = m_directory + "/" + name;
        const std::string target = std::string("/etc/") + name;
        if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return fail("mounting " + target + ": " + std::strerror(errno));
    }
    // Ready once the DNS server answers one of its reverse names.
    if (m_options.reverseNames.empty())
        return true;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, m_options.reverseNames.front().first.c_str(), &address.sin_addr);
    const auto deadline = std::chrono::steady_clock::now() + kDnsReadyTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        char name[NI_MAXHOST] = {};
        // Without NI_NAMEREQD an address with no name would come back as digits and count as
        // success, and the server would look ready too early.
        if (::getnameinfo(reinterpret_cast<sockaddr *>(&address), sizeof address, name, sizeof name,
                          nullptr, 0, NI_NAMEREQD)
            == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fail("the LAN's DNS server did not come up");
}

// Sets which groups may open unprivileged ICMP sockets: the first value admits every group, while
// "1 0" is an empty range, its lower end above its upper, and admits none. It acts on the calling
// thread's network namespace, so the scanner's is changed only after enterScannerForProcess().
bool NamespaceLan::setPingGroupRange(bool everyone)
{
    return writeFile("/proc/sys/net/ipv4/ping_group_range", everyone ? "0 2147483647" : "1 0");
}

// Empties the scanner's ARP cache, so that the next contact with a host has to resolve its MAC
// address again.
bool NamespaceLan::flushNeighbours() const
{
    return m_scanner->ip({"neigh", "flush", "all"});
}

// Returns a non-blocking packet socket the caller must close, or -1. It keeps working after the
// helper thread has ended, because the socket stays in the bridge's namespace.
int NamespaceLan::openBridgeCapture() const
{
    int fd = -1;
    m_bridge->run([&] {
        fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
        if (fd < 0)
            return;
        sockaddr_ll local {};
        local.sll_family = AF_PACKET;
        local.sll_protocol = htons(ETH_P_ALL);
        local.sll_ifindex = static_cast<int>(::if_nametoindex(kBridgeName));
        // Index 0 means the interface was not found; binding to it would capture from every
        // interface in the namespace instead of the bridge alone.
        if (local.sll_ifindex == 0
            || ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
            ::close(fd);
            fd = -1;
        }
    });
    return fd;
}

} // namespace pf::testing
