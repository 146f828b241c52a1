#pragma once

#include "pf/PlatformExport.h"

#include "pf/ChildProcessResult.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pf {

// Runs a program as a child process, directly (never through a shell), and
// collects what it writes. Standard input is /dev/null; standard output and
// standard error are read side by side as they arrive, so a program that
// fills one of them never stalls waiting for the other to be read.
//
// The child leads a process group of its own, so that stopping it also
// stops whatever it started (a shell's commands, for instance). When this
// process exits normally, the groups of runs still under way are killed.
class PF_EXPORT ChildProcess
{
public:
    using Environment = std::map<std::string, std::string>;

    // `program` is a path, or a bare name looked up in PATH.
    explicit ChildProcess(std::string program, std::vector<std::string> arguments = {});
    // Terminates a run under way on another thread and waits for it to end.
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    const std::string &program() const { return m_program; }
    void setArguments(std::vector<std::string> arguments);
    const std::vector<std::string> &arguments() const { return m_arguments; }
    // The child's whole environment; without one it inherits this process's.
    void setEnvironment(std::optional<Environment> environment);
    // Ends the child (as terminate() does) once this much time has passed;
    // zero means no limit.
    void setTimeout(std::chrono::milliseconds timeout);
    // Ends the child (as terminate() does) once its standard output or its
    // standard error holds this many bytes; zero means no limit.
    void setOutputLimit(std::size_t bytes);

    // Starts the program and blocks until it has ended and its output is
    // read. One run at a time per object; a second concurrent run reports
    // EBUSY.
    ChildProcessResult run();

    // From any thread: asks the child to stop (SIGTERM to its group, then
    // SIGKILL if it lingers). The run then ends promptly, reaped, with
    // `terminated` set. Does nothing when no run is under way.
    void terminate();
    bool isRunning() const;
    // The process id of the child of the run under way, for signals a test
    // sends it; 0 before it started and once the run has ended.
    int processIdentifier() const;

private:
    bool beginRun(ChildProcessResult &result);
    void endRun();
    int spawn(int outputFd, int errorFd, int &pid) const;
    bool takeTerminationRequest();

    std::string m_program;
    std::vector<std::string> m_arguments;
    std::optional<Environment> m_environment;
    std::chrono::milliseconds m_timeout {0};
    std::size_t m_outputLimit = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_runEnded;
    bool m_running = false;
    bool m_terminateRequested = false;
    int m_pid = 0;
    int m_wakeFd = -1;
};

} // namespace pf
