#pragma once

#include "pf/ChildProcess.h"
#include "pf/testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <locale.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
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
        const std::string name = source + ".UTF-8";
        m_locale = newlocale(mask, name.c_str(), nullptr);
        if (m_locale)
            return;
        m_folder = std::filesystem::path(::testing::TempDir())
            / ("corvane-locale-" + source + "-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_folder);
        pf::ChildProcess localedef("localedef",
                                   {"-i", source, "-f", "UTF-8", (m_folder / name).string()});
        localedef.setTimeout(std::chrono::seconds(60));
        // Warnings end it with a non-zero status and a usable locale all the same.
        localedef.run();
        const ScopedEnvironment path("LOCPATH", m_folder.c_str());
        m_locale = newlocale(mask, name.c_str(), nullptr);
    }
    ~SystemLocale()
    {
        if (m_locale)
            freelocale(m_locale);
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder);
    }
    SystemLocale(const SystemLocale &) = delete;
    SystemLocale &operator=(const SystemLocale &) = delete;

    locale_t get() const { return m_locale; }

private:
    locale_t m_locale = nullptr;
    std::filesystem::path m_folder;
};

} // namespace pf::testing
