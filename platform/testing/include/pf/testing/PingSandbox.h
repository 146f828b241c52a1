#pragma once

#include "pf/testing/NetworkNamespace.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pf::testing {

// A network namespace with only loopback in it, for tests that send ICMP and
// look up names. Nothing a test does in it can reach the machine's network or
// its configured DNS resolver: code under test runs on a thread inside the
// namespace whose /etc/resolv.conf points at 127.0.0.1 of the namespace,
// where the sandbox may run a DNS server of its own (dnsmasq) that knows the
// names it is given and answers NXDOMAIN for every other one.
//
// Making one needs root. The run() threads may give up root, to show what an
// ordinary user gets.
class PingSandbox
{
public:
    struct Options
    {
        // Admit every group to unprivileged ICMP datagram sockets
        // (net.ipv4.ping_group_range "0 2147483647"); otherwise the kernel's
        // default "1 0" admits nobody.
        bool unprivilegedPing = false;
        // Answer echo requests; false makes every ping go unanswered.
        bool answerEchoRequests = true;
        // Run a DNS server on 127.0.0.1 that resolves these names to these
        // addresses (the name kReadinessName is always there).
        bool dnsServer = false;
        std::vector<std::pair<std::string, std::vector<std::string>>> dnsRecords;
    };

    enum class Privileges { Keep, Drop };

    // A name the sandbox's DNS server always resolves (to 127.0.0.1).
    static constexpr const char *kReadinessName = "sandbox.corvane.test";

    // nullptr when the machine does not allow it, with the reason in whyNot.
    static std::unique_ptr<PingSandbox> create(const Options &options, std::string *whyNot);
    ~PingSandbox();
    PingSandbox(const PingSandbox &) = delete;
    PingSandbox &operator=(const PingSandbox &) = delete;

    // Runs fn on a new thread inside the namespace, with the sandbox's
    // resolver configuration, and waits for it. With Privileges::Drop the
    // thread first becomes user and group 65534 (only that thread: the rest
    // of the process keeps root). False, with the reason in whyNot, when the
    // thread could not be set up; fn has not run then.
    bool run(const std::function<void()> &fn, Privileges privileges = Privileges::Keep,
             std::string *whyNot = nullptr) const;

    // Moves the whole process into the namespace, with the sandbox's
    // resolver configuration, for tests whose code runs on the main thread
    // (a screen and its engine). Call it before Qt or any thread starts:
    // false, with the reason, when the process could not get a mount
    // namespace of its own, and then it must not go on.
    bool enterForProcess(std::string *whyNot) const;

    const NetworkNamespace &networkNamespace() const { return *m_namespace; }

    // Runs the calling thread's run loop in the default mode until the
    // condition holds or the timeout has passed; whether it held.
    static bool runCurrentLoopUntil(const std::function<bool()> &condition, double timeoutSeconds);

private:
    PingSandbox() = default;
    bool setSysctls(const Options &options, std::string *whyNot);
    bool startDnsServer(const Options &options, std::string *whyNot);
    void stopDnsServer();

    std::unique_ptr<NetworkNamespace> m_namespace;
    std::string m_directory;
    int m_dnsServerPid = -1;
};

} // namespace pf::testing
