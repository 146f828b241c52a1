/*
 * Checks the German string table twice: entry by entry through a QTranslator, then through
 * installTranslations and localizedString under several locales. The second test changes
 * process-wide state, so its order of steps matters.
 */
#include <CorvaneCommon/ProgramStart.h>
#include <CorvaneCommon/Texts.h>

#include <pf/testing/ScopedEnvironment.h>
#include <pfui/Application.h>

#include <QTranslator>

#include <gtest/gtest.h>

#include <string>

namespace {

// Every text the widget looks up in its string table: the row labels, the
// reachability texts and the tray menu's entries.
const char *const LocalizedTexts[] = {
    "ISP",  "IP",        "IPv6",           "DNS",     "SSID",    "GW",
    "MASK", "BSD",       "TYPE",           "MAC",     "Unknown", "Not Reachable",
    "WWAN", "Reachable", "Open Tidewatch", "Refresh", "Quit",
};

TEST(TranslationsTest, EveryLookedUpTextHasAGermanEntry)
{
    pfui::Application::ensureQtApplication();
    QTranslator german;
    ASSERT_TRUE(german.load("tidewatch_de", ":/i18n"));
    for (const char *text : LocalizedTexts) {
        SCOPED_TRACE(text);
        // A missing entry comes back empty here, whereas localizedString falls back to the key
        // itself and would hide the gap.
        EXPECT_FALSE(german.translate(DefaultStringTable, text).isEmpty());
    }
}

TEST(TranslationsTest, TheUsersLanguageChoosesTheTable)
{
    pfui::Application::ensureQtApplication();
    struct Row
    {
        const char *locale;
        const char *language; // installed; empty for none
        const char *mask;
        const char *unreachable;
    };
    // Order matters: en_GB follows de_AT, so a German table left installed would yield "MASKE" and
    // fail that row.
    const Row rows[] = {
        {"de_DE.UTF-8", "de", "MASKE", "Nicht erreichbar"},
        {"de_AT.UTF-8", "de", "MASKE", "Nicht erreichbar"},
        {"en_GB.UTF-8", "", "MASK", "Not Reachable"},
        {"fr_FR.UTF-8", "", "MASK", "Not Reachable"},
    };
    // LANGUAGE can take precedence over LC_ALL, so a value from the developer's shell could
    // override the rows.
    pf::testing::ScopedEnvironment noLanguage("LANGUAGE", nullptr);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.locale);
        pf::testing::ScopedEnvironment locale("LC_ALL", row.locale);
        EXPECT_EQ(installTranslations("tidewatch_"), row.language);
        EXPECT_EQ(localizedString("MASK"), row.mask);
        EXPECT_EQ(localizedString("Not Reachable"), row.unreachable);
    }
    // LC_ALL has its earlier value again here, so later tests don't inherit the fr_FR result.
    installTranslations("tidewatch_");
}

} // namespace
