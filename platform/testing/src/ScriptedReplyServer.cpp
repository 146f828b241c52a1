/*
 * Plays a fixed list of delayed byte strings to whoever connects on the loopback address, whatever
 * the request says. The constructor binds and listens before it starts the accept thread, which
 * gives each connection a thread of its own running the same steps. Those threads share the open
 * descriptors and the time of the last full reply under one mutex, and poll the stopping flag
 * while they sleep. The destructor sets that flag, shuts the sockets down to wake blocked calls,
 * and joins the accept thread before the connection threads.
 */
#include "pf/testing/ScriptedReplyServer.h"

#include "pf/Log.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pf::testing {

namespace {

// A request head that never ends is answered anyway after this long.
constexpr int kRequestReadMilliseconds = 2000;
// Never hold a connection longer than this, even if the test forgets it.
constexpr double kLongestHoldSeconds = 60;
constexpr double kSleepSliceSeconds = 0.01;

// Reads until the end of the request head, the peer closing, or the bound.
void readRequestHead(int fd)
{
    std::string head;
    char buffer[4096];
    const auto deadline
        = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestReadMilliseconds);
    // The bound covers the whole head, not each read: every pass polls only for the time still
    // left.
    while (head.find("\r\n\r\n") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wait {fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&wait, 1, int(left.count())) <= 0)
            return;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        head.append(buffer, std::size_t(n));
    }
}

bool sendAll(int fd, const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A call may take only part of the bytes, so done advances by what went out. MSG_NOSIGNAL
        // turns a closed peer into an error instead of a SIGPIPE.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

} // namespace

ScriptedReplyServer::ScriptedReplyServer(std::vector<Step> steps, bool holdOpen)
    : m_steps(std::move(steps)), m_holdOpen(holdOpen)
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    PF_CHECK(m_listenFd >= 0, "ScriptedReplyServer", "socket: %s", std::strerror(errno));
    // The port stays zero, so the kernel picks a free one, which is read back below.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    PF_CHECK(::bind(m_listenFd, reinterpret_cast<sockaddr *>(&address), length) == 0
                 && ::listen(m_listenFd, 16) == 0,
             "ScriptedReplyServer", "bind/listen: %s", std::strerror(errno));
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

ScriptedReplyServer::~ScriptedReplyServer()
{
    m_stopping = true;
    ::shutdown(m_listenFd, SHUT_RDWR);
    m_acceptThread.join();
    ::close(m_listenFd);
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        for (int fd : m_open)
            ::shutdown(fd, SHUT_RDWR);
        // Taken out under the lock but joined without it, since a finishing serve() needs m_mutex
        // to remove its descriptor.
        threads.swap(m_threads);
    }
    for (auto &thread : threads)
        thread.join();
}

std::string ScriptedReplyServer::url(const std::string &path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::optional<std::chrono::steady_clock::time_point> ScriptedReplyServer::lastWrite() const
{
    std::lock_guard lock(m_mutex);
    return m_lastWrite;
}

void ScriptedReplyServer::acceptLoop()
{
    while (!m_stopping) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        ++m_connections;
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            ::close(fd);
            return;
        }
        m_open.push_back(fd);
        m_threads.emplace_back([this, fd] { serve(fd); });
    }
}

void ScriptedReplyServer::serve(int fd)
{
    readRequestHead(fd);
    bool written = true;
    for (const Step &step : m_steps) {
        if (!sleepUnlessStopped(step.delaySeconds) || !sendAll(fd, step.bytes)) {
            written = false;
            break;
        }
    }
    // A reply cut short by the peer or by the destructor leaves m_lastWrite as it was. With
    // several connections the latest complete reply wins.
    if (written) {
        std::lock_guard lock(m_mutex);
        m_lastWrite = std::chrono::steady_clock::now();
    }
    if (written && m_holdOpen)
        sleepUnlessStopped(kLongestHoldSeconds);
    std::lock_guard lock(m_mutex);
    // Removal and close share one lock, so the destructor cannot shut down a descriptor number
    // that has since been reused.
    std::erase(m_open, fd);
    ::close(fd);
}

bool ScriptedReplyServer::sleepUnlessStopped(double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // A stop is noticed after about one slice. Zero seconds skips the loop and just reports
    // whether the server is stopping.
    while (std::chrono::steady_clock::now() < until) {
        if (m_stopping)
            return false;
        std::this_thread::sleep_for(std::chrono::duration<double>(kSleepSliceSeconds));
    }
    return !m_stopping;
}

} // namespace pf::testing
