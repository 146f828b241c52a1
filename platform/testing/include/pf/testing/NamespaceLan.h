#pragma once

#include "pf/testing/NetworkNamespace.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pf::testing {

// A small Ethernet LAN of network namespaces, for tests and benchmarks that
// sweep a subnet: a bridge in a namespace of its own; the scanner's
// namespace, joined to the bridge by a veth link; and one namespace per host,
// each joined the same way. IPv6 is off in all of them before any link comes
// up, so nothing but IPv4 and ARP crosses the bridge. The scanner's
// namespace has no default route and its own DNS server (dnsmasq on its
// loopback) that answers the reverse names it is given.
//
// Making one needs root. Nothing in it reaches the machine's network.
class NamespaceLan
{
public:
    struct Host
    {
        std::string address;
        std::string mac;
        bool answersPing = true;
        // Seconds an answer to an echo request waits; 0 answers at once.
        double replyDelay = 0;
    };
    struct Options
    {
        std::string scannerInterface = "en0";
        std::string scannerAddress;
        int prefixLength = 24;
        std::string scannerMac;
        std::vector<Host> hosts;
        // Lines of the hosts file the scanner's process reads: address, name.
        std::vector<std::pair<std::string, std::string>> hostNames;
        // Reverse names the DNS server answers: address, name.
        std::vector<std::pair<std::string, std::string>> reverseNames;
    };

    static constexpr const char *kBridgeName = "br0";

    // nullptr when the machine does not allow it, with the reason in whyNot.
    static std::unique_ptr<NamespaceLan> create(const Options &options, std::string *whyNot);
    ~NamespaceLan();
    NamespaceLan(const NamespaceLan &) = delete;
    NamespaceLan &operator=(const NamespaceLan &) = delete;

    const NetworkNamespace &scanner() const { return *m_scanner; }
    const NetworkNamespace &bridge() const { return *m_bridge; }
    const Options &options() const { return m_options; }

    // Moves the whole process into the scanner's namespace (call it before
    // any thread exists, so that threads made later are there too), gives it
    // a mount namespace of its own and mounts the LAN's resolv.conf, hosts
    // and nsswitch.conf over the system's. False, with the reason, when any
    // of it fails; a process that could not get a mount namespace of its own
    // must not go on (it would change the machine's files).
    bool enterScannerForProcess(std::string *whyNot);

    // Admits every group to unprivileged ICMP sockets in the scanner's
    // namespace, or nobody (the default "1 0"); the process must be in it.
    static bool setPingGroupRange(bool everyone);
    // Empties the scanner's neighbour table.
    bool flushNeighbours() const;
    // A packet socket on the bridge that sees every frame crossing it;
    // non-blocking, -1 on failure. The caller closes it.
    int openBridgeCapture() const;

private:
    NamespaceLan() = default;
    bool build(std::string *whyNot);
    bool startDnsServer(std::string *whyNot);
    bool startDelayedResponder(const NetworkNamespace &host, double delay, std::string *whyNot);

    Options m_options;
    std::unique_ptr<NetworkNamespace> m_bridge;
    std::unique_ptr<NetworkNamespace> m_scanner;
    std::vector<std::unique_ptr<NetworkNamespace>> m_hosts;
    std::string m_directory;
    int m_dnsServerPid = -1;
    std::vector<int> m_responderPids;
};

} // namespace pf::testing
