#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pf::testing {

// A raw TCP server on 127.0.0.1 that answers every request with bytes the
// test scripts, HTTP or not: for malformed replies and peers that stall.
// Each connection reads the request head, then writes the steps in order,
// each after its delay, then either closes or holds the connection open
// (silent) until the server is destroyed. Every wait is bounded.
class ScriptedReplyServer
{
public:
    struct Step
    {
        double delaySeconds = 0; // before these bytes
        std::string bytes;
    };

    // `holdOpen`: keep the connection, silent, after the last step.
    ScriptedReplyServer(std::vector<Step> steps, bool holdOpen);
    ~ScriptedReplyServer();
    ScriptedReplyServer(const ScriptedReplyServer &) = delete;
    ScriptedReplyServer &operator=(const ScriptedReplyServer &) = delete;

    int port() const { return m_port; }
    std::string url(const std::string &path) const;
    // When the last step's bytes were written on the latest connection;
    // nullopt before that.
    std::optional<std::chrono::steady_clock::time_point> lastWrite() const;
    int connectionCount() const { return m_connections.load(); }

private:
    void acceptLoop();
    void serve(int fd);
    bool sleepUnlessStopped(double seconds);

    const std::vector<Step> m_steps;
    const bool m_holdOpen;
    int m_listenFd = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping {false};
    std::atomic<int> m_connections {0};
    mutable std::mutex m_mutex;
    std::optional<std::chrono::steady_clock::time_point> m_lastWrite;
    std::vector<int> m_open;
    std::vector<std::thread> m_threads;
    std::thread m_acceptThread;
};

} // namespace pf::testing
