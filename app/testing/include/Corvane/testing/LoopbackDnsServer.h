#pragma once

#include <pf/ChildProcess.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// dnsmasq on a free loopback port, answering the .test names it is given
// and NXDOMAIN for every other .test name; it asks no one else. Records are
// dnsmasq's "--host-record=" values; further dnsmasq options (MX, TXT, SRV
// records) go in extraArguments.
class LoopbackDnsServer
{
public:
    explicit LoopbackDnsServer(const std::vector<std::string> &records,
                               const std::vector<std::string> &extraArguments = {});
    ~LoopbackDnsServer();
    LoopbackDnsServer(const LoopbackDnsServer &) = delete;
    LoopbackDnsServer &operator=(const LoopbackDnsServer &) = delete;

    // Valid once waitUntilListening() answered true.
    int port() const { return m_port; }
    // Up once it answers a query on its port (a port merely taken may be
    // another program's). When dnsmasq gave up because another program
    // took the port in the meantime, it starts again on another one, a few
    // times; false when it never answered, after 5 s for each start.
    bool waitUntilListening();

    // A free loopback port of the socket type (SOCK_DGRAM, SOCK_STREAM).
    static int freeLoopbackPort(int type);
    // A loopback port free for UDP and TCP alike: dnsmasq listens on both
    // and gives up when either is taken.
    static int freeDnsPort();

private:
    void start();
    void stop();

    std::vector<std::string> m_records;
    std::vector<std::string> m_extraArguments;
    int m_port = 0;
    std::unique_ptr<pf::ChildProcess> m_process;
    std::atomic<bool> m_exited {false};
    std::thread m_runner;
};
