#pragma once

#include "Faultline/FLTApplication.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// Keeps the process from being ended while analytics work is pending:
// while it runs, its option bits (0x4000 sudden, 0x8000 automatic
// termination) count as "termination disabled". Ended once, by end() or
// when dropped. Safe from any thread.
class TLYActivity
{
public:
    static constexpr std::uint64_t kRecordOptions = 0xC000;
    static constexpr std::uint64_t kRotateOptions = 0xC0FF;

    TLYActivity(std::uint64_t options, std::string reason);
    ~TLYActivity();
    TLYActivity(const TLYActivity &) = delete;
    TLYActivity &operator=(const TLYActivity &) = delete;

    static std::unique_ptr<TLYActivity> beginActivity(const std::string &reason,
                                                      std::uint64_t options);
    void end();
    std::uint64_t options() const { return m_options; }
    const std::string &reason() const { return m_reason; }

    // Waits, at most `timeout`, until no activity disables sudden
    // termination; false on time-out.
    static bool waitUntilSuddenTerminationAllowed(std::chrono::milliseconds timeout);

private:
    std::uint64_t m_options;
    std::string m_reason;
    std::mutex m_mutex;
    std::shared_ptr<FLTActivityToken> m_token;
};
