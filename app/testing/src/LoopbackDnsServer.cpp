/*
 * Runs dnsmasq as a child process for tests and finds out by real DNS queries when it is ready.
 * The constructor starts it on a port that was free a moment before; a runner thread blocks in the
 * child's run() and sets m_exited when that returns. waitUntilListening() polls the port and
 * watches that flag to tell a slow start from a child that gave up. stop() ends the child and
 * joins the thread, and must come before another start().
 */
#include <Corvane/testing/LoopbackDnsServer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

using namespace std::chrono_literals;

namespace {

std::vector<std::string> dnsmasqArguments(int port, const std::vector<std::string> &records,
                                          const std::vector<std::string> &extra)
{
    // The machine's own configuration, hosts file and upstream servers are shut out, so answers
    // come from these arguments alone. Without a daemon fork, run() lasts as long as the server,
    // which m_exited relies on.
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

// How long one readiness query waits for its answer before the next.
constexpr int kReadinessAnswerMs = 100;
// Ports tried for one free for UDP and TCP.
constexpr int kPortAttempts = 50;
// Starts of dnsmasq when it found its port taken.
constexpr int kStartAttempts = 3;

// A query for the A record of "ready.test" with the identifier.
std::vector<std::uint8_t> readinessQuery(std::uint16_t identifier)
{
    // The 12-byte DNS header: the identifier, high byte first, flags asking for recursion, one
    // question and no other records. Identifier 0x5e01 gives the bytes 0x5e, 0x01.
    std::vector<std::uint8_t> query = {static_cast<std::uint8_t>(identifier >> 8),
                                       static_cast<std::uint8_t>(identifier & 0xff),
                                       0x01,
                                       0x00,
                                       0,
                                       1,
                                       0,
                                       0,
                                       0,
                                       0,
                                       0,
                                       0};
    // Each label is sent as its length and then its letters: 5 "ready", 4 "test".
    for (const char *label : {"ready", "test"}) {
        const std::string text(label);
        query.push_back(static_cast<std::uint8_t>(text.size()));
        query.insert(query.end(), text.begin(), text.end());
    }
    // A zero length ends the name; then come type 1 (A) and class 1 (IN), which makes 28 bytes in
    // all.
    query.insert(query.end(), {0, 0, 1, 0, 1});
    return query;
}

sockaddr_in loopback(int port)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Whether a server on the port answered one query within the bound.
bool answersQuery(int port, std::uint16_t identifier)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const auto query = readinessQuery(identifier);
    const sockaddr_in address = loopback(port);
    bool answered = false;
    if (::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<const sockaddr *>(&address),
                 sizeof address)
        == static_cast<ssize_t>(query.size())) {
        pollfd ready = {fd, POLLIN, 0};
        std::uint8_t reply[512];
        // A refused port reports ECONNREFUSED here: not an answer.
        if (::poll(&ready, 1, kReadinessAnswerMs) == 1) {
            // An answer needs a whole header, the query's identifier and the response bit. The
            // result code is not looked at, so NXDOMAIN for ready.test counts as ready too.
            const ssize_t got = ::recv(fd, reply, sizeof reply, 0);
            answered = got >= 12 && reply[0] == query[0] && reply[1] == query[1]
                && (reply[2] & 0x80) != 0;
        }
    }
    ::close(fd);
    return answered;
}

} // namespace

int LoopbackDnsServer::freeDnsPort()
{
    // The system picks a free UDP port, and a TCP bind then tries the same number. Both sockets
    // are closed again, so another program can still take the port before dnsmasq does.
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        const int port = freeLoopbackPort(SOCK_DGRAM);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback(port);
        const bool free
            = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
        ::close(fd);
        if (free)
            return port;
    }
    return freeLoopbackPort(SOCK_DGRAM);
}

int LoopbackDnsServer::freeLoopbackPort(int type)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    // Port 0 lets the system choose; getsockname() then tells which one it took.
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
    : m_records(records), m_extraArguments(extraArguments)
{
    start();
}

LoopbackDnsServer::~LoopbackDnsServer()
{
    stop();
}

void LoopbackDnsServer::start()
{
    // Needs the previous runner joined: replacing m_process would destroy a child still in run(),
    // and assigning to a joinable std::thread ends the program. m_exited is cleared before the new
    // thread can set it.
    m_port = freeDnsPort();
    m_exited = false;
    m_process = std::make_unique<pf::ChildProcess>(
        "/usr/sbin/dnsmasq", dnsmasqArguments(m_port, m_records, m_extraArguments));
    m_process->setTimeout(std::chrono::minutes(2));
    m_runner = std::thread([this] {
        m_process->run();
        m_exited = true;
    });
}

void LoopbackDnsServer::stop()
{
    // A request made before the runner's run began does nothing: ask again
    // until it ends (dnsmasq's own time-out bounds the rest).
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (m_process && !m_exited && std::chrono::steady_clock::now() < deadline) {
        m_process->terminate();
        std::this_thread::sleep_for(10ms);
    }
    if (m_runner.joinable())
        m_runner.join();
}

bool LoopbackDnsServer::waitUntilListening()
{
    std::uint16_t identifier = 0x5e00;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        // The constructor made the first start, so three attempts mean at most two restarts.
        if (attempt > 0) {
            stop();
            start();
        }
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!m_exited && std::chrono::steady_clock::now() < deadline) {
            if (answersQuery(m_port, ++identifier))
                return true;
            // A refused query comes back at once: do not spin.
            std::this_thread::sleep_for(20ms);
        }
        // A child still running but silent after 5 s means giving up at once; only one that exited
        // is started again.
        if (!m_exited)
            return false;
    }
    return false;
}
