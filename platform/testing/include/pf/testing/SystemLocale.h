#pragma once

#include "pf/ChildProcess.h"
#include "pf/testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <locale.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace pf::testing {

// A locale of the system's, such as a user's environment may hand the GUI
// program (the toolkit adopts it at start-up), for the categories in
// `mask`. Built from the system's locale sources when it is not installed;
// null when neither works.
class SystemLocale
{
public:
    SystemLocale(const std::string &source, int mask)
    {
        m_name = source + ".UTF-8";
        m_locale = newlocale(mask, m_name.c_str(), nullptr);
        if (m_locale)
            return;
        m_folder = std::filesystem::path(::testing::TempDir())
            / ("corvane-locale-" + source + "-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_folder);
        pf::ChildProcess localedef("localedef",
                                   {"-i", source, "-f", "UTF-8", (m_folder / m_name).string()});
        localedef.setTimeout(std::chrono::seconds(60));
        // Warnings end it with a non-zero status and a usable locale all the same.
        localedef.run();
        const ScopedEnvironment path("LOCPATH", m_folder.c_str());
        m_locale = newlocale(mask, m_name.c_str(), nullptr);
    }
    ~SystemLocale()
    {
        if (m_adoptedCategory)
            setlocale(*m_adoptedCategory, m_previousName.c_str());
        if (m_locale)
            freelocale(m_locale);
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder);
    }
    SystemLocale(const SystemLocale &) = delete;
    SystemLocale &operator=(const SystemLocale &) = delete;

    locale_t get() const { return m_locale; }

    // Makes the locale the whole process's for `category`, as the toolkit's
    // setlocale at start-up does, for code that asks the process's locale
    // rather than the thread's; undone when the object goes. False when the
    // locale cannot be loaded.
    bool adopt(int category)
    {
        if (!m_locale)
            return false;
        const std::string previous = setlocale(category, nullptr);
        std::optional<ScopedEnvironment> path;
        if (!m_folder.empty())
            path.emplace("LOCPATH", m_folder.c_str());
        if (!setlocale(category, m_name.c_str()))
            return false;
        m_previousName = previous;
        m_adoptedCategory = category;
        return true;
    }

private:
    locale_t m_locale = nullptr;
    std::string m_name;
    std::filesystem::path m_folder;
    std::optional<int> m_adoptedCategory;
    std::string m_previousName;
};

} // namespace pf::testing
