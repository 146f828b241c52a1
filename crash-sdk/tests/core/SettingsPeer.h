/*
 * Gives a settings test surroundings of its own and lets it watch what happens there. The classes
 * work by scope: a constructor sets the environment, takes over the log or registers an observer,
 * so each object has to exist before the code under test runs. Log lines and notifications can
 * come from other threads, so the collectors guard their state with a mutex and hand out copies or
 * plain results. A collector can serve as the condition of waitUntil, which bounds the wait.
 */
#pragma once

#include "Trellis/TRLLog.h"
#include "Trellis/TRLSettingsOnboardingManager.h"

#include "pf/Files.h"
#include "pf/NotificationCenter.h"
#include "pf/testing/ScopedEnvironment.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What the settings tests share: a temporary XDG tree, the SDK's log lines,
// the settings notifications and a bounded wait.

// A temporary directory that holds the user's cache and data directories
// for one test, removed afterwards.
class SettingsTree
{
public:
    SettingsTree()
        : m_root(makeRoot())
        , m_cache("XDG_CACHE_HOME", (m_root + "/cache").c_str())
        , m_data("XDG_DATA_HOME", (m_root + "/data").c_str())
    { }
    ~SettingsTree() { pf::files::removeItem(m_root); }
    SettingsTree(const SettingsTree &) = delete;
    SettingsTree &operator=(const SettingsTree &) = delete;

    const std::string &root() const { return m_root; }

private:
    static std::string makeRoot()
    {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/trellis-settings-XXXXXX";
        return ::mkdtemp(pattern) ? pattern : "";
    }

    // Declared first because members are initialised in this order and both variables below are
    // given paths built from it.
    std::string m_root;
    pf::testing::ScopedEnvironment m_cache;
    pf::testing::ScopedEnvironment m_data;
};

// Every "[Trellis]" line, debug lines included, for one scope.
class TrellisLines
{
public:
    TrellisLines()
    {
        TRLLogSetDebugMode(true);
        TRLLogSetCapture([this](TRLLogLevel, std::string_view category, std::string_view text) {
            if (category != "Trellis")
                return;
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(text);
        });
    }
    // The capture holds a pointer to this object, so it is replaced before the members go away.
    // Debug mode ends up off, whatever it was before.
    ~TrellisLines()
    {
        TRLLogSetCapture({});
        TRLLogSetDebugMode(false);
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    // Matches the start of a line only; text further along does not count.
    bool contains(std::string_view prefix) const
    {
        std::lock_guard lock(m_mutex);
        for (const auto &line : m_lines) {
            if (line.starts_with(prefix))
                return true;
        }
        return false;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Counts the settings notifications posted while it lives.
class SettingsNotifications
{
public:
    SettingsNotifications()
        : m_token(pf::NotificationCenter::defaultCenter().addObserver(
            TRLSettingsAvailableNotification, nullptr, nullptr, [this](const pf::Notification &) {
                std::lock_guard lock(m_mutex);
                ++m_count;
            }))
    { }
    int count() const
    {
        std::lock_guard lock(m_mutex);
        return m_count;
    }

private:
    mutable std::mutex m_mutex;
    int m_count = 0;
    // Declared last, so the mutex and the count exist before a notification can reach the
    // observer, and the token is destroyed before them.
    pf::NotificationToken m_token;
};

// Polls until the condition holds, at most `seconds`.
inline bool waitUntil(const std::function<bool()> &condition, double seconds = 10.0)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline std::string fileText(const std::string &path)
{
    const auto data = pf::files::readFile(path);
    return data ? std::string(data->begin(), data->end()) : std::string("<none>");
}
