#pragma once

// The kit's log lines for one scope, "[category] text" each, with a
// bounded wait for one to appear. With progress on, the analytics
// logger's debug lines are written too (and switched off again at the
// end of the scope).

#include "Tally/TLYLogger.h"
#include "Trellis/TRLLog.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace tally_fixtures {

class KitLines
{
public:
    enum class Progress { Off, On };

    explicit KitLines(Progress progress = Progress::Off) : m_progress(progress)
    {
        if (m_progress == Progress::On)
            TLYLogger::sharedLogger().setDebugMode(true);
        TRLLogSetCapture([this](TRLLogLevel, std::string_view category, std::string_view text) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back("[" + std::string(category) + "] " + std::string(text));
            m_changed.notify_all();
        });
    }
    ~KitLines()
    {
        TRLLogSetCapture({});
        if (m_progress == Progress::On)
            TLYLogger::sharedLogger().setDebugMode(false);
    }
    KitLines(const KitLines &) = delete;
    KitLines &operator=(const KitLines &) = delete;

    std::vector<std::string> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    // Every line, one a row: for a failure's message.
    std::string text() const
    {
        std::string joined;
        for (const std::string &line : lines())
            joined += line + "\n";
        return joined;
    }
    bool waitFor(const std::string &text, double seconds = 20)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            return std::any_of(m_lines.begin(), m_lines.end(), [&](const std::string &line) {
                return line.find(text) != std::string::npos;
            });
        });
    }
    // The lines containing `text`.
    std::vector<std::string> matching(const std::string &text) const
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> found;
        for (const std::string &line : m_lines)
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        return found;
    }

private:
    const Progress m_progress;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

} // namespace tally_fixtures
