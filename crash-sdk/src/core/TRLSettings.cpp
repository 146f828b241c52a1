/*
 * Reads the downloaded settings from a JSON file, caches them, and answers questions about the app
 * from them. Lookups go through the cached dictionary, which is loaded on demand under a mutex and
 * read again after it has been cleared. A missing file, key or value of the wrong type gives an
 * empty or false answer instead of an error. It also builds the URL that the settings are fetched
 * from.
 */
#include "Trellis/TRLSettings.h"

#include "Trellis/FLTURLSession.h"
#include "Trellis/TRLHelpers.h"
#include "Trellis/TRLLog.h"
#include "Trellis/TRLURLBuilder.h"

#include "pf/Files.h"
#include "pf/Json.h"
#include "pf/SerializationErrors.h"

#include <cerrno>

namespace {

constexpr const char *kLogCategory = "Trellis";

// Treats a JSON null like a missing key, so callers have one case to test.
const pf::Value *nonNull(const pf::Value *value)
{
    return value && !value->isNull() ? value : nullptr;
}

} // namespace

TRLSettings::TRLSettings(std::string settingsPath) : m_settingsPath(std::move(settingsPath))
{ }

std::shared_ptr<const pf::Dictionary> TRLSettings::settingsDictionary()
{
    // Held while reading, so a first read and a concurrent store never
    // leave a dictionary of the old file in the cache.
    std::lock_guard lock(m_mutex);
    // A failed read leaves the cache empty, so the next call tries the file again.
    if (!m_settingsDictionary)
        m_settingsDictionary = readSettingsFile();
    // Callers share ownership, so a dictionary they hold stays valid after the cache is cleared.
    return m_settingsDictionary;
}

void TRLSettings::clearSettingsDictionary()
{
    std::lock_guard lock(m_mutex);
    // Drops only the copy in memory. The file stays, and the next lookup reads it afresh.
    m_settingsDictionary.reset();
}

std::shared_ptr<const pf::Dictionary> TRLSettings::readSettingsFile() const
{
    pf::OptError error;
    // Never more than a download may bring: a longer file, kept from before
    // downloads were bounded, would be read whole at every start.
    const std::optional<pf::Data> data
        = pf::files::readRegularFile(m_settingsPath, FLTURLSession::kMaximumResponseLength, &error);
    if (!data) {
        // Only an oversized file is logged and removed. Other failures, such as a file that does
        // not exist yet, just mean there are no settings.
        if (error && error->code() == EFBIG) {
            TRLLog(TRLLogLevel::Error, kLogCategory, "Could not load settings with error: %s",
                   error->localizedDescription().c_str());
            pf::files::removeItem(m_settingsPath);
        }
        return nullptr;
    }
    std::optional<pf::Dictionary> settings = parseSettings(*data, &error);
    if (!settings) {
        TRLLog(TRLLogLevel::Error, kLogCategory, "Could not load settings with error: %s",
               error->localizedDescription().c_str());
        // Removing the file keeps the same bad content from being parsed and logged again on the
        // next lookup.
        pf::files::removeItem(m_settingsPath);
        return nullptr;
    }
    return std::make_shared<const pf::Dictionary>(std::move(*settings));
}

std::optional<pf::Dictionary> TRLSettings::parseSettings(const pf::Data &data, pf::OptError *error)
{
    pf::OptError parseError;
    std::optional<pf::Value> value = pf::json::parse(data, 0, &parseError);
    if (value && value->isDictionary())
        return std::move(*value->dictionaryIf());
    // Valid JSON of another kind, such as "[1]", fails without a parse error, so one is made here.
    // readSettingsFile relies on this: it dereferences the error whenever no dictionary comes
    // back.
    if (!parseError)
        parseError
            = pf::Error(pf::kCocoaErrorDomain, pf::kPropertyListReadCorruptError,
                        {{pf::kLocalizedDescriptionKey, "The settings are not a JSON object."}});
    if (error)
        *error = std::move(parseError);
    return std::nullopt;
}

std::optional<pf::Dictionary> TRLSettings::appSettings()
{
    const auto settings = settingsDictionary();
    if (!settings)
        return std::nullopt;
    const pf::Value *app = nonNull(settings->find("app"));
    if (!app || !app->isDictionary())
        return std::nullopt;
    // Returns a copy, so the result does not depend on the cached dictionary staying alive.
    return *app->dictionaryIf();
}

std::optional<std::string> TRLSettings::appStatus()
{
    const auto app = appSettings();
    // The pointer leads into the local copy held by app, so the string must be copied out before
    // this method returns.
    const pf::Value *status = app ? nonNull(app->find("status")) : nullptr;
    if (!status || !status->isString())
        return std::nullopt;
    return *status->stringIf();
}

bool TRLSettings::appNeedsOnboarding()
{
    // An absent status compares unequal to "new", so an app without settings is not reported as
    // needing onboarding.
    return appStatus() == "new";
}

bool TRLSettings::appUpdateRequired()
{
    const auto app = appSettings();
    const pf::Value *required = app ? nonNull(app->find("update_required")) : nullptr;
    // Missing settings, a missing key and a null all mean that no update is required.
    return required && required->toBool();
}

std::optional<std::string> TRLSettings::appBundleIdentifier()
{
    return TRLEscapedBundleIdentifier();
}

std::optional<std::string> TRLSettings::appBuildVersion()
{
    return TRLApplicationBuildVersion();
}

std::optional<std::string> TRLSettings::appDisplayVersion()
{
    return TRLApplicationDisplayVersion();
}

int TRLSettings::appSource()
{
    return TRLApplicationInstallationSource();
}

std::optional<pf::URL>
TRLSettings::settingsURLForEndpoint(const std::string &endpoint,
                                    const std::string &appInstanceIdentifier,
                                    const std::optional<std::string> &appIconHash)
{
    const std::optional<std::string> bundleIdentifier = appBundleIdentifier();
    // The identifier is part of the path, so no URL can be built without it. The versions and the
    // icon hash are only query values and may be absent.
    if (!bundleIdentifier)
        return std::nullopt;
    auto optionalValue = [](const std::optional<std::string> &text) -> std::optional<pf::Value> {
        if (!text)
            return std::nullopt;
        return pf::Value(*text);
    };
    TRLURLBuilder builder = TRLURLBuilder::URL(endpoint);
    // For a bundle "com.example.app" the path becomes
    // "/spi/v2/platforms/<platform>/apps/com.example.app/settings", followed by the query values.
    builder.appendComponent("/spi/v2/platforms/");
    builder.escapeAndAppendComponent(appPlatform());
    builder.appendComponent("/apps/");
    builder.escapeAndAppendComponent(*bundleIdentifier);
    builder.appendComponent("/settings");
    builder.appendValue(optionalValue(appBuildVersion()), "build_version");
    builder.appendValue(optionalValue(appDisplayVersion()), "display_version");
    builder.appendValue(pf::Value(appInstanceIdentifier), "instance");
    builder.appendValue(optionalValue(appIconHash), "icon_hash");
    builder.appendValue(pf::Value(std::to_string(appSource())), "source");
    return builder.URL();
}
