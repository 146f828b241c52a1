#pragma once

#include "Faultline/FLTCrashReportingControllerDelegate.h"
#include "Faultline/FLTSettings.h"

#include "pf/Value.h"

#include <memory>
#include <string>
#include <utility>

// A crash-reporting controller delegate for tests with the four answers every
// controller asks for: the API key given, the install ID "install", never a
// first install, and fresh settings of the dictionary given (none by
// default) on every call. Tests derive from it for the optional answers.
class FakeReportingControllerDelegate : public FLTCrashReportingControllerDelegate
{
public:
    explicit FakeReportingControllerDelegate(std::string apiKey = "key",
                                             std::shared_ptr<const pf::Dictionary> settings
                                             = nullptr)
        : m_apiKey(std::move(apiKey)), m_settings(std::move(settings))
    { }

    std::string APIKeyForCrashReportingController(FLTCrashReportingController &) override
    {
        return m_apiKey;
    }
    std::string installIDForCrashReportingController(FLTCrashReportingController &) override
    {
        return "install";
    }
    bool isFirstInstallForCrashReportingController(FLTCrashReportingController &) override
    {
        return false;
    }
    std::shared_ptr<FLTSettings>
    settingsForCrashReportingController(FLTCrashReportingController &) override
    {
        return std::make_shared<FLTSettings>(m_settings);
    }

private:
    std::string m_apiKey;
    std::shared_ptr<const pf::Dictionary> m_settings;
};
