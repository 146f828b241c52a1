/*
 * Answers the library's questions about its configuration from two separate sources. Endpoints and
 * the switches for packaging, submitting and urgent reports come from the environment, the main
 * bundle or built-in defaults, and are looked up anew at each call. Features, limits and prompt
 * texts come from the downloaded dictionary given to the constructor. Every downloaded value has a
 * fallback, so an object built with a null dictionary is fully usable.
 */
#include "Faultline/FLTSettings.h"

#include "pf/LocalizedStrings.h"
#include "pf/Log.h"
#include "pf/MainBundle.h"

#include <cstdlib>

namespace {

// Names the section in the bundle's dictionary and is also the prefix of the environment
// variables.
constexpr const char *kConfigurationKey = "Faultline";
// Under the reserved ".invalid" domain: nothing is sent anywhere until the
// program names its own services.
constexpr const char *kDefaultReportsEndpoint = "https://reports.faultline.invalid";
constexpr const char *kDefaultBetaEndpoint = "https://configure.trellis.invalid";

// The platform's reading of a text as a flag: "Y", "y", "T", "t" or a
// non-zero digit at the start.
bool flagOf(const pf::Value &value, bool fallback)
{
    // A text is decided here without the fallback: "yes", "true" and "1" are true, while "no",
    // "0", "on" and an empty text are false.
    if (const std::string *text = value.stringIf()) {
        if (text->empty())
            return false;
        const char first = (*text)[0];
        return first == 'Y' || first == 'y' || first == 'T' || first == 't'
            || (first >= '1' && first <= '9');
    }
    // Only null means "not set" and takes the fallback as it is.
    return value.isNull() ? fallback : value.toBool(fallback);
}

} // namespace

FLTSettings::FLTSettings(std::shared_ptr<const pf::Dictionary> settingsDictionary)
    : m_settingsDictionary(std::move(settingsDictionary))
{ }

// Gives no value when the bundle has no such section or when the entry is not a dictionary; the
// lookup then moves on to the defaults.
std::optional<pf::Dictionary> FLTSettings::configuration()
{
    const pf::Dictionary info = pf::MainBundle::infoDictionary();
    if (const pf::Dictionary *faultline = info.get(kConfigurationKey).dictionaryIf())
        return *faultline;
    return std::nullopt;
}

pf::Dictionary FLTSettings::defaultConfiguration()
{
    pf::Dictionary defaults;
    defaults.set("ReportsEndpoint", kDefaultReportsEndpoint);
    defaults.set("BetaEndpoint", kDefaultBetaEndpoint);
    defaults.set("PackageReports", true);
    defaults.set("SubmitReports", true);
    defaults.set("UrgentReports", true);
    return defaults;
}

// The first source that has the key wins: environment, then bundle, then defaults; an unknown key
// gives a null value. For "SubmitReports" the variable is "FaultlineSubmitReports", and setting it
// to "NO" stops submission even if the bundle says true.
pf::Value FLTSettings::valueForConfigurationKey(const std::string &key)
{
    const std::string variable = std::string(kConfigurationKey) + key;
    // A variable that is set but empty still counts as an override, and as a flag it reads as
    // false.
    if (const char *value = getenv(variable.c_str())) {
        pf::log::info("Faultline:Crash", "override: '%s' => '%s'", key.c_str(), value);
        return pf::Value(std::string(value));
    }
    if (const auto config = configuration()) {
        if (const pf::Value *value = config->find(key))
            return *value;
    }
    const pf::Dictionary defaults = defaultConfiguration();
    const pf::Value *value = defaults.find(key);
    return value ? *value : pf::Value();
}

std::string FLTSettings::betaEndpoint() const
{
    return valueForConfigurationKey("BetaEndpoint").toString(kDefaultBetaEndpoint);
}

std::string FLTSettings::reportsEndpoint() const
{
    return valueForConfigurationKey("ReportsEndpoint").toString(kDefaultReportsEndpoint);
}

bool FLTSettings::shouldPackageReports() const
{
    return flagOf(valueForConfigurationKey("PackageReports"), true);
}

bool FLTSettings::shouldSubmitReports() const
{
    return flagOf(valueForConfigurationKey("SubmitReports"), true);
}

bool FLTSettings::canProcessUrgentReports() const
{
    return flagOf(valueForConfigurationKey("UrgentReports"), true);
}

// A missing dictionary, a missing section, a section of another type, a missing key and a null
// value all come back as nullptr, so callers need a single test before using their fallback.
const pf::Value *FLTSettings::downloaded(const char *section, const char *key) const
{
    if (!m_settingsDictionary)
        return nullptr;
    const pf::Dictionary *part = m_settingsDictionary->get(section).dictionaryIf();
    if (!part)
        return nullptr;
    const pf::Value *value = part->find(key);
    return value && !value->isNull() ? value : nullptr;
}

// The fallback is used for a missing value. A downloaded text such as "0" is read by the same
// rules as a local flag.
bool FLTSettings::downloadedFlag(const char *section, const char *key, bool fallback) const
{
    const pf::Value *value = downloaded(section, key);
    return value ? flagOf(*value, fallback) : fallback;
}

uint32_t FLTSettings::downloadedNumber(const char *section, const char *key,
                                       uint32_t fallback) const
{
    const pf::Value *value = downloaded(section, key);
    return value ? static_cast<uint32_t>(value->toInteger(fallback)) : fallback;
}

// Hands on the downloaded value with whatever type it has; 3600 applies only when there is none.
pf::Value FLTSettings::betaSuspendDuration() const
{
    const pf::Value *value = downloaded("beta", "update_suspend_duration");
    return value ? *value : pf::Value(3600);
}

bool FLTSettings::errorReportingEnabled() const
{
    return downloadedFlag("features", "collect_logged_exceptions", true);
}

bool FLTSettings::customExceptionsEnabled() const
{
    // Has no key of its own: turning off "collect_logged_exceptions" turns off both kinds.
    return errorReportingEnabled();
}

bool FLTSettings::crashReportingEnabled() const
{
    return downloadedFlag("features", "collect_reports", true);
}

bool FLTSettings::userPromptEnabled() const
{
    // Off unless the downloaded settings ask for it, unlike the two collecting switches, which are
    // on by default.
    return downloadedFlag("features", "prompt_enabled", false);
}

uint32_t FLTSettings::errorLogBufferSize() const
{
    // Both logs share the one downloaded size, so changing "log_buffer_size" resizes the two
    // together.
    return logBufferSize();
}

uint32_t FLTSettings::logBufferSize() const
{
    return downloadedNumber("session", "log_buffer_size", 65536);
}

uint32_t FLTSettings::maxCustomExceptions() const
{
    return downloadedNumber("session", "max_custom_exception_events", 16);
}

uint32_t FLTSettings::maxCustomKeys() const
{
    // Independent of the limit for custom exceptions, though both fall back to 16.
    return downloadedNumber("session", "max_custom_key_value_pairs", 16);
}

// Chooses the downloaded text, or the built-in one if the entry is missing or not a string, and
// passes it to the localisation lookup together with the localised key. A number stored under
// "title", for example, is ignored and "Send Crash Report?" is passed on.
std::string FLTSettings::promptValueForSettingsKey(const std::string &settingsKey,
                                                   const std::string &localizedKey,
                                                   const std::string &defaultValue) const
{
    const pf::Value *value = downloaded("prompt", settingsKey.c_str());
    const std::string text = value && value->isString() ? *value->stringIf() : defaultValue;
    return pf::LocalizedStrings::localizedString(localizedKey, text, "Faultline");
}

std::string FLTSettings::interactivePromptTitle() const
{
    return promptValueForSettingsKey("title", "FaultlineCrashSubmissionPromptTitle",
                                     "Send Crash Report?");
}

std::string FLTSettings::interactivePromptMessage() const
{
    return promptValueForSettingsKey(
        "message", "FaultlineCrashSubmissionPromptMessage",
        "Looks like we crashed! Please help us fix the problem by sending a crash report.");
}

std::string FLTSettings::interactivePromptCancelTitle() const
{
    return promptValueForSettingsKey("cancel_button_title", "FaultlineCrashSubmissionCancelTitle",
                                     "Don't Send");
}

std::string FLTSettings::interactivePromptSendTitle() const
{
    return promptValueForSettingsKey("send_button_title", "FaultlineCrashSubmissionSendTitle",
                                     "Send");
}

// Follows the same path as the other prompt texts, so without downloaded settings the lookup
// receives "Always Send".
std::string FLTSettings::interactivePromptAlwaysSendTitle() const
{
    return promptValueForSettingsKey("always_send_button_title",
                                     "FaultlineCrashSubmissionAlwaysSendTitle", "Always Send");
}
