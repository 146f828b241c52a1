// The crash kit's settings: local configuration in its order of precedence,
// downloaded values with their defaults.

#include "Faultline/FLTSettings.h"

#include "pf/Json.h"
#include "pf/MainBundle.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Turns JSON text into the dictionary FLTSettings takes. Text that does not parse, or whose top
// level is not an object, gives null, which the settings treat as nothing downloaded, so a typo in
// a test's JSON shows up as default values. The dictionary is copied because the parsed value ends
// with this function.
std::shared_ptr<const pf::Dictionary> downloaded(const std::string &json)
{
    const std::optional<pf::Value> value = pf::json::parse(json);
    const pf::Dictionary *dictionary = value ? value->dictionaryIf() : nullptr;
    return dictionary ? std::make_shared<const pf::Dictionary>(*dictionary) : nullptr;
}

TEST(CrashSettings, withoutDownloadedSettingsEveryValueHasItsDefault)
{
    // A missing download and an empty one must behave alike.
    for (const auto &settings : {FLTSettings(nullptr), FLTSettings(downloaded("{}"))}) {
        EXPECT_TRUE(settings.crashReportingEnabled());
        EXPECT_TRUE(settings.errorReportingEnabled());
        EXPECT_TRUE(settings.customExceptionsEnabled());
        EXPECT_FALSE(settings.userPromptEnabled());
        EXPECT_EQ(settings.logBufferSize(), 65536u);
        EXPECT_EQ(settings.errorLogBufferSize(), 65536u);
        EXPECT_EQ(settings.maxCustomExceptions(), 16u);
        EXPECT_EQ(settings.maxCustomKeys(), 16u);
        EXPECT_EQ(settings.betaSuspendDuration().toInteger(), 3600);
        EXPECT_EQ(settings.interactivePromptTitle(), "Send Crash Report?");
        EXPECT_EQ(settings.interactivePromptCancelTitle(), "Don't Send");
        EXPECT_EQ(settings.interactivePromptAlwaysSendTitle(), "Always Send");
        // The top-level domain .invalid is reserved and never resolves, so a default endpoint
        // reaches no server.
        EXPECT_TRUE(settings.reportsEndpoint().ends_with(".invalid"));
        EXPECT_TRUE(settings.betaEndpoint().ends_with(".invalid"));
    }
}

TEST(CrashSettings, downloadedValuesReplaceTheDefaults)
{
    const FLTSettings settings(downloaded(R"({
        "features": {"collect_logged_exceptions": false, "prompt_enabled": true},
        "session": {"log_buffer_size": 32768, "max_custom_key_value_pairs": 4},
        "beta": {"update_suspend_duration": 60},
        "prompt": {"title": "Report?"}})"));
    EXPECT_TRUE(settings.crashReportingEnabled()) << "features without collect_reports";
    // The single key collect_logged_exceptions switches off both error reporting and custom
    // exceptions.
    EXPECT_FALSE(settings.errorReportingEnabled());
    EXPECT_FALSE(settings.customExceptionsEnabled());
    EXPECT_TRUE(settings.userPromptEnabled());
    // One downloaded size likewise sets both log buffers.
    EXPECT_EQ(settings.logBufferSize(), 32768u);
    EXPECT_EQ(settings.errorLogBufferSize(), 32768u);
    EXPECT_EQ(settings.maxCustomKeys(), 4u);
    // Defaults apply key by key: the session object is present but lacks this key, so 16 stays.
    EXPECT_EQ(settings.maxCustomExceptions(), 16u);
    EXPECT_EQ(settings.betaSuspendDuration().toInteger(), 60);
    EXPECT_EQ(settings.interactivePromptTitle(), "Report?");
    EXPECT_EQ(settings.interactivePromptSendTitle(), "Send");
}

TEST(CrashSettings, theEnvironmentComesBeforeTheInfoDictionaryBeforeTheDefaults)
{
    // The info dictionary is shared by the whole process, so it is saved here and put back at the
    // end. The checks in between are EXPECTs, which do not return early and skip the cleanup.
    const pf::Dictionary saved = pf::MainBundle::infoDictionary();
    pf::Dictionary info = saved;
    pf::Dictionary faultline;
    faultline.set("SubmitReports", false);
    faultline.set("ReportsEndpoint", "http://127.0.0.1:9/reports");
    info.set("Faultline", faultline);
    pf::MainBundle::setInfoDictionary(info);
    struct Case
    {
        const char *packageVariable; // FaultlinePackageReports, or null
        bool package;
    };
    // The info dictionary has no packaging entry, so the unset row shows the default, true. The
    // other rows cover word and digit forms in either letter case.
    const Case cases[] = {{nullptr, true}, {"NO", false}, {"yes", true}, {"0", false}, {"1", true}};
    for (const Case &row : cases) {
        SCOPED_TRACE(row.packageVariable ? row.packageVariable : "(unset)");
        // The variable is removed explicitly, so a value inherited from the shell cannot decide
        // the first row.
        if (row.packageVariable)
            setenv("FaultlinePackageReports", row.packageVariable, 1);
        else
            unsetenv("FaultlinePackageReports");
        const FLTSettings settings(nullptr);
        EXPECT_EQ(settings.shouldPackageReports(), row.package);
        EXPECT_FALSE(settings.shouldSubmitReports());
        // Stays true in each row, even with submitting off and packaging off.
        EXPECT_TRUE(settings.canProcessUrgentReports());
        EXPECT_EQ(settings.reportsEndpoint(), "http://127.0.0.1:9/reports");
    }
    // The info dictionary still holds its own endpoint, so this result shows the environment
    // winning over it.
    setenv("FaultlineReportsEndpoint", "http://127.0.0.1:8/other", 1);
    EXPECT_EQ(FLTSettings(nullptr).reportsEndpoint(), "http://127.0.0.1:8/other");
    unsetenv("FaultlineReportsEndpoint");
    unsetenv("FaultlinePackageReports");
    pf::MainBundle::setInfoDictionary(saved);
}

} // namespace
