#pragma once

#include <pf/ChildProcess.h>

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

    int port() const { return m_port; }
    // Up once its port is taken; false after 5 s.
    bool waitUntilListening() const;

    // A free loopback port of the socket type (SOCK_DGRAM, SOCK_STREAM).
    static int freeLoopbackPort(int type);

private:
    int m_port;
    pf::ChildProcess m_process;
    std::thread m_runner;
};
