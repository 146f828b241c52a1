#pragma once

#include "pf/Data.h"
#include "pf/Error.h"
#include "pf/URL.h"
#include "pf/Value.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

// The application's settings as the settings service last sent them: a
// JSON object stored in the user's cache directory, parsed on first read
// and kept until clearSettingsDictionary().
//
// Safe from any thread: the parsed dictionary is handed out as a shared,
// unchanging snapshot, and the cache is replaced under a lock.
class TRLSettings
{
public:
    explicit TRLSettings(std::string settingsPath);

    // The parsed file; nullptr without a file. A file that is no JSON
    // object is logged and removed.
    std::shared_ptr<const pf::Dictionary> settingsDictionary();
    void clearSettingsDictionary();

    // The "app" object; JSON null counts as absent.
    std::optional<pf::Dictionary> appSettings();
    std::optional<std::string> appStatus();
    // The status is "new": the service does not know the application yet.
    bool appNeedsOnboarding();
    // "update_required" is true.
    bool appUpdateRequired();

    static std::optional<std::string> appBundleIdentifier();
    static std::string appPlatform() { return "mac"; }
    static std::optional<std::string> appBuildVersion();
    static std::optional<std::string> appDisplayVersion();
    static int appSource();

    // <endpoint>/spi/v2/platforms/mac/apps/<bundle id>/settings with the
    // versions, the instance, the icon hash (when there is one) and the
    // installation source as query; nullopt without a bundle identifier or
    // when the result is no URL.
    std::optional<pf::URL> settingsURLForEndpoint(const std::string &endpoint,
                                                  const std::string &appInstanceIdentifier,
                                                  const std::optional<std::string> &appIconHash);

    const std::string &settingsPath() const { return m_settingsPath; }

    // The body of a settings file: a JSON object, else nullopt and the
    // reason in *error.
    static std::optional<pf::Dictionary> parseSettings(const pf::Data &data, pf::OptError *error);

private:
    std::shared_ptr<const pf::Dictionary> readSettingsFile() const;

    std::mutex m_mutex;
    std::shared_ptr<const pf::Dictionary> m_settingsDictionary;
    std::string m_settingsPath;
};
