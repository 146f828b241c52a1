#pragma once

#include <Lumenkit/LMColor.h>
#include <Lumenkit/LMTheme.h>
#include <Lumenkit/LMThemeManager.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

// The program's theme (tint 0xFF8000, background 0x166F9D, foreground
// 0x3984AC), with the primary text colour given, under the name.
inline std::shared_ptr<LMTheme> kitTheme(const std::string &name = "default",
                                         std::uint64_t primaryText = 0xFFFFFF)
{
    return pfui::make<LMTheme>(name, LMColorFromRGB(0xFF8000), LMColorFromRGB(0x166F9D),
                               LMColorFromRGB(0x3984AC), LMColorFromRGB(primaryText));
}

// Tests of themed views: each starts with the program's theme as the only
// and current one.
class ThemedViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto manager = LMThemeManager::defaultManager();
        manager->emptyThemes();
        manager->initDefaults(kitTheme());
    }
};
