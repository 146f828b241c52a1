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

// A numeric locale with a decimal comma, as a user's environment may hand
// the GUI program (the toolkit adopts it at start-up). Built from the
// system's locale sources when none is installed; null when neither works.
class CommaLocale
{
public:
    CommaLocale()
    {
        m_locale = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", nullptr);
        if (m_locale)
            return;
        m_folder = std::filesystem::path(::testing::TempDir())
            / ("corvane-locale-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_folder);
        pf::ChildProcess localedef(
            "localedef", {"-i", "de_DE", "-f", "UTF-8", (m_folder / "de_DE.UTF-8").string()});
        localedef.setTimeout(std::chrono::seconds(60));
        // Warnings end it with a non-zero status and a usable locale all the same.
        localedef.run();
        const ScopedEnvironment path("LOCPATH", m_folder.c_str());
        m_locale = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", nullptr);
    }
    ~CommaLocale()
    {
        if (m_locale)
            freelocale(m_locale);
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder);
    }
    CommaLocale(const CommaLocale &) = delete;
    CommaLocale &operator=(const CommaLocale &) = delete;

    locale_t get() const { return m_locale; }

private:
    locale_t m_locale = nullptr;
    std::filesystem::path m_folder;
};

} // namespace pf::testing
