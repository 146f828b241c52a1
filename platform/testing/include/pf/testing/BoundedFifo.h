#pragma once

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace pf::testing {

// A named pipe for tests of code that must never wait on one. Should that
// code open it for reading and wait anyway, a watchdog opens it for writing
// once `limit` has passed (and again every few milliseconds), so the reader
// sees an empty pipe at its end and the test fails on released() instead of
// hanging.
class BoundedFifo
{
public:
    explicit BoundedFifo(std::string path,
                         std::chrono::milliseconds limit = std::chrono::seconds(5))
        : m_path(std::move(path))
        , m_made(::mkfifo(m_path.c_str(), 0600) == 0)
        , m_watchdog([this, limit] { watch(limit); })
    { }
    ~BoundedFifo()
    {
        m_done = true;
        m_watchdog.join();
    }
    BoundedFifo(const BoundedFifo &) = delete;
    BoundedFifo &operator=(const BoundedFifo &) = delete;

    const std::string &path() const { return m_path; }
    bool made() const { return m_made; }
    // Someone was still reading the pipe when the limit had passed.
    bool released() const { return m_released; }

private:
    void watch(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!m_done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (std::chrono::steady_clock::now() < deadline)
                continue;
            // Opening for writing succeeds only while a reader has it open.
            const int fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                m_released = true;
                ::close(fd);
            }
        }
    }

    std::string m_path;
    bool m_made;
    std::atomic<bool> m_done {false};
    std::atomic<bool> m_released {false};
    std::thread m_watchdog;
};

} // namespace pf::testing
