#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// One reverse name look-up, run on a thread of its own so that its waiter
// can give up: the system's resolver blocks for as long as its servers and
// settings say (ten seconds and more for a server that never answers). The
// waiter takes the name if it comes in time; an answer after that, or after
// abandon(), goes nowhere. At most kMostThreads look-ups run at once; past
// that a look-up finds no name at once rather than pile up threads behind a
// silent server.
class ReverseNameLookup : public std::enable_shared_from_this<ReverseNameLookup>
{
public:
    static constexpr int kMostThreads = 64;

    // nullptr when no thread could be had.
    static std::shared_ptr<ReverseNameLookup> start(const std::string &address);

    // The name, once the look-up ends within the timeout and was not
    // abandoned; nullopt otherwise.
    std::optional<std::string> wait(std::chrono::milliseconds timeout);
    // Wakes the waiter, which then takes no name.
    void abandon();

    // Use start().
    ReverseNameLookup() = default;

private:
    void run(const std::string &address);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    bool m_abandoned = false;
    std::optional<std::string> m_name;

    static std::atomic<int> s_threads;
};
