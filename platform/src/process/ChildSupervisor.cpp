#include "ChildSupervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace pf {

namespace {

// A child asked to stop gets this long to go before it is killed.
constexpr auto kTerminationGrace = std::chrono::milliseconds(1000);
// After the child has exited, programs it left behind may still hold its
// output open; their output is awaited this long and then left.
constexpr auto kDrainGrace = std::chrono::milliseconds(500);
// Without a process descriptor the exit is noticed by looking this often.
constexpr int kReapIntervalMs = 20;

void setNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

} // namespace

ChildSupervisor::ChildSupervisor(int pid, int outputFd, int errorFd, int wakeFd,
                                 std::function<bool()> takeTerminationRequest)
    : m_pid(pid)
    , m_outputFd(outputFd)
    , m_errorFd(errorFd)
    , m_wakeFd(wakeFd)
    , m_takeTerminationRequest(std::move(takeTerminationRequest))
{
    // A process descriptor turns the child's exit into a readable event, so
    // the wait needs no periodic look; kernels without one get the look.
    m_pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    setNonBlocking(m_outputFd);
    setNonBlocking(m_errorFd);
}

ChildSupervisor::~ChildSupervisor()
{
    if (m_pidFd >= 0)
        close(m_pidFd);
}

void ChildSupervisor::setTimeout(std::chrono::milliseconds timeout)
{
    if (timeout.count() > 0)
        m_deadline = Clock::now() + timeout;
    else
        m_deadline.reset();
}

void ChildSupervisor::run(ChildProcessResult &result)
{
    for (;;) {
        if (!m_exited)
            reap(false);
        if (m_exited) {
            if (!m_outputOpen && !m_errorOpen)
                break;
            const auto now = Clock::now();
            if (!m_drainDeadline)
                m_drainDeadline = now + kDrainGrace;
            else if (now >= *m_drainDeadline)
                break;
        } else {
            if (m_takeTerminationRequest() && !m_stopping) {
                result.terminated = true;
                stopChild();
            }
            checkDeadlines(result);
        }

        pollfd fds[4];
        nfds_t count = 0;
        if (m_outputOpen)
            fds[count++] = {m_outputFd, POLLIN, 0};
        if (m_errorOpen)
            fds[count++] = {m_errorFd, POLLIN, 0};
        fds[count++] = {m_wakeFd, POLLIN, 0};
        if (!m_exited && m_pidFd >= 0)
            fds[count++] = {m_pidFd, POLLIN, 0};

        const int ready = poll(fds, count, pollTimeoutMs());
        if (ready < 0 && errno != EINTR) {
            signalGroup(SIGKILL);
            reap(true);
            break;
        }
        for (nfds_t i = 0; ready > 0 && i < count; ++i) {
            if (fds[i].revents == 0)
                continue;
            if (fds[i].fd == m_outputFd)
                m_outputOpen = drain(m_outputFd, result.standardOutput, result);
            else if (fds[i].fd == m_errorFd)
                m_errorOpen = drain(m_errorFd, result.standardError, result);
            else if (fds[i].fd == m_wakeFd) {
                std::uint64_t counter;
                [[maybe_unused]] auto ignored = read(m_wakeFd, &counter, sizeof counter);
            }
        }
    }
    finishStatus(result);
}

void ChildSupervisor::checkDeadlines(ChildProcessResult &result)
{
    const auto now = Clock::now();
    if (m_deadline && now >= *m_deadline && !m_stopping) {
        result.timedOut = true;
        stopChild();
    }
    if (m_killDeadline && now >= *m_killDeadline) {
        signalGroup(SIGKILL);
        m_killDeadline.reset();
    }
}

void ChildSupervisor::stopChild()
{
    m_stopping = true;
    signalGroup(SIGTERM);
    m_killDeadline = Clock::now() + kTerminationGrace;
}

void ChildSupervisor::signalGroup(int signal) const
{
    // Only while the child is unreaped: until then its id (and the group
    // it leads) cannot belong to anyone else.
    if (m_exited)
        return;
    if (kill(-m_pid, signal) != 0)
        kill(m_pid, signal);
}

bool ChildSupervisor::reap(bool block)
{
    int status = 0;
    pid_t reaped;
    do {
        reaped = waitpid(m_pid, &status, block ? 0 : WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == m_pid) {
        m_exited = true;
        m_statusKnown = true;
        m_status = status;
    } else if (reaped < 0) {
        // Reaped by someone else (SIGCHLD ignored): gone, status unknown.
        m_exited = true;
    }
    return m_exited;
}

int ChildSupervisor::pollTimeoutMs() const
{
    std::optional<Clock::time_point> next;
    auto consider = [&next](const std::optional<Clock::time_point> &candidate) {
        if (candidate && (!next || *candidate < *next))
            next = candidate;
    };
    if (!m_exited) {
        if (!m_stopping)
            consider(m_deadline);
        consider(m_killDeadline);
    } else {
        consider(m_drainDeadline);
    }
    int timeout = -1;
    if (next) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
        timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
    }
    if (!m_exited && m_pidFd < 0)
        timeout = timeout < 0 ? kReapIntervalMs : std::min(timeout, kReapIntervalMs);
    return timeout;
}

bool ChildSupervisor::drain(int fd, Data &into, ChildProcessResult &result)
{
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            const std::size_t room = m_outputLimit == 0
                ? std::size_t(got)
                : std::min(std::size_t(got), m_outputLimit - std::min(m_outputLimit, into.size()));
            into.insert(into.end(), buffer, buffer + room);
            // Past the limit the child is stopped; what it writes meanwhile
            // is still read, so that it cannot stall on a full pipe.
            if (room < std::size_t(got) && !result.outputLimitReached) {
                result.outputLimitReached = true;
                if (!m_stopping)
                    stopChild();
            }
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        return false; // end of output, or an error that ends it
    }
}

void ChildSupervisor::finishStatus(ChildProcessResult &result) const
{
    if (!m_statusKnown)
        return;
    if (WIFEXITED(m_status))
        result.exitStatus = WEXITSTATUS(m_status);
    else if (WIFSIGNALED(m_status)) {
        result.terminationSignal = WTERMSIG(m_status);
        result.coreDumped = WCOREDUMP(m_status);
    }
}

} // namespace pf
