#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// One reverse name look-up, run on a thread of its own so that its waiter
// can give up: the system's resolver blocks for as long as its servers and
// settings say (ten seconds and more for a server that never answers). The
// waiter takes the name if it comes in time; an answer after that, or after
// abandon(), goes nowhere. At most kMostThreads look-ups run at once, so
// that threads do not pile up behind a silent server: a start past that
// waits for one to end. Each DNS query of a look-up is bounded to one try of
// kQuerySeconds per server, so that threads outlive their waiters briefly
// and names from the hosts file still come while a server is silent.
class ReverseNameLookup : public std::enable_shared_from_this<ReverseNameLookup>
{
public:
    static constexpr int kMostThreads = 64;
    static constexpr int kQuerySeconds = 1;

    // nullptr when no thread could be had by the deadline, or `cancelled`
    // (asked now and then while waiting) said to stop.
    static std::shared_ptr<ReverseNameLookup> start(const std::string &address,
                                                    std::chrono::steady_clock::time_point deadline,
                                                    const std::function<bool()> &cancelled);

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

    struct Slots;
    static Slots &slots();
};
