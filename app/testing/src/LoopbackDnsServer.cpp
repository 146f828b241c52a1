#include <Corvane/testing/LoopbackDnsServer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

std::vector<std::string> dnsmasqArguments(int port, const std::vector<std::string> &records,
                                          const std::vector<std::string> &extra)
{
    std::vector<std::string> args = {"--no-daemon",
                                     "--conf-file=/dev/null",
                                     "--no-resolv",
                                     "--no-hosts",
                                     "--no-poll",
                                     "--pid-file=",
                                     "--user=root",
                                     "--group=root",
                                     "--port=" + std::to_string(port),
                                     "--listen-address=127.0.0.1",
                                     "--bind-interfaces",
                                     "--local=/test/",
                                     "--log-facility=-"};
    for (const std::string &record : records)
        args.push_back("--host-record=" + record);
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

} // namespace

int LoopbackDnsServer::freeLoopbackPort(int type)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

LoopbackDnsServer::LoopbackDnsServer(const std::vector<std::string> &records,
                                     const std::vector<std::string> &extraArguments)
    : m_port(freeLoopbackPort(SOCK_DGRAM))
    , m_process("/usr/sbin/dnsmasq", dnsmasqArguments(m_port, records, extraArguments))
{
    m_process.setTimeout(std::chrono::minutes(2));
    m_runner = std::thread([this] { m_process.run(); });
}

LoopbackDnsServer::~LoopbackDnsServer()
{
    m_process.terminate();
    if (m_runner.joinable())
        m_runner.join();
}

bool LoopbackDnsServer::waitUntilListening() const
{
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(m_port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool taken = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0;
        ::close(fd);
        if (taken)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}
