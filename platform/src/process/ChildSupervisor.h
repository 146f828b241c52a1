#pragma once

#include "pf/ChildProcessResult.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

namespace pf {

// Watches one spawned child until it has ended and been reaped: reads its
// standard output and standard error as they fill, wakes when another
// thread asks to stop it, enforces the time limit, and escalates from
// SIGTERM to SIGKILL when the child does not go.
class ChildSupervisor
{
public:
    using Clock = std::chrono::steady_clock;

    ChildSupervisor(int pid, int outputFd, int errorFd, int wakeFd,
                    std::function<bool()> takeTerminationRequest);
    ~ChildSupervisor();
    ChildSupervisor(const ChildSupervisor &) = delete;
    ChildSupervisor &operator=(const ChildSupervisor &) = delete;

    void setTimeout(std::chrono::milliseconds timeout);
    void setOutputLimit(std::size_t bytes) { m_outputLimit = bytes; }
    void run(ChildProcessResult &result);

private:
    void checkDeadlines(ChildProcessResult &result);
    void stopChild();
    void signalGroup(int signal) const;
    bool reap(bool block);
    int pollTimeoutMs() const;
    bool drain(int fd, Data &into, ChildProcessResult &result);
    void finishStatus(ChildProcessResult &result) const;

    const int m_pid;
    const int m_outputFd;
    const int m_errorFd;
    const int m_wakeFd;
    int m_pidFd = -1;
    std::function<bool()> m_takeTerminationRequest;

    bool m_outputOpen = true;
    bool m_errorOpen = true;
    bool m_exited = false;
    bool m_statusKnown = false;
    int m_status = 0;
    std::size_t m_outputLimit = 0;
    std::optional<Clock::time_point> m_deadline;
    std::optional<Clock::time_point> m_killDeadline;
    std::optional<Clock::time_point> m_drainDeadline;
    bool m_stopping = false;
};

} // namespace pf
