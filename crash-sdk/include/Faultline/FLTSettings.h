#pragma once

#include "pf/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The crash kit's configuration, a cheap read-only view over three
// sources: endpoints and the pipeline switches from the environment
// ("Faultline<Key>"), then the Info.plist dictionary "Faultline", then the
// built-in defaults; features, sizes, limits and prompt texts from the
// downloaded settings dictionary, with built-in defaults.
class FLTSettings
{
public:
    explicit FLTSettings(std::shared_ptr<const pf::Dictionary> settingsDictionary);

    // The Info.plist dictionary "Faultline", when there is one.
    static std::optional<pf::Dictionary> configuration();
    static pf::Dictionary defaultConfiguration();
    // Environment first (logged as an override), then Info.plist, then the
    // defaults; null when none has the key.
    static pf::Value valueForConfigurationKey(const std::string &key);

    std::string betaEndpoint() const;
    pf::Value betaSuspendDuration() const;
    std::string reportsEndpoint() const;
    bool shouldPackageReports() const;
    bool shouldSubmitReports() const;
    bool canProcessUrgentReports() const;
    bool errorReportingEnabled() const;
    bool customExceptionsEnabled() const;
    bool crashReportingEnabled() const;
    bool userPromptEnabled() const;
    uint32_t errorLogBufferSize() const;
    uint32_t logBufferSize() const;
    uint32_t maxCustomExceptions() const;
    uint32_t maxCustomKeys() const;
    std::string promptValueForSettingsKey(const std::string &settingsKey,
                                          const std::string &localizedKey,
                                          const std::string &defaultValue) const;
    std::string interactivePromptTitle() const;
    std::string interactivePromptMessage() const;
    std::string interactivePromptCancelTitle() const;
    std::string interactivePromptSendTitle() const;
    std::string interactivePromptAlwaysSendTitle() const;
    const std::shared_ptr<const pf::Dictionary> &settingsDictionary() const
    {
        return m_settingsDictionary;
    }

private:
    const pf::Value *downloaded(const char *section, const char *key) const;
    bool downloadedFlag(const char *section, const char *key, bool fallback) const;
    uint32_t downloadedNumber(const char *section, const char *key, uint32_t fallback) const;

    std::shared_ptr<const pf::Dictionary> m_settingsDictionary;
};
