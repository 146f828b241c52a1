#pragma once

#include "Trellis/TRLDownloadAndSaveSettingsOperation.h"
#include "Trellis/TRLOnboardingOperation.h"

#include "pf/URL.h"
#include "pf/Value.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class TRLApplicationIdentiferModel;
class TRLNetworkClient;
class TRLSettings;

// Posted on the default notification centre, without object or user info,
// once the settings of this run are stored; observers run on the network
// client's callback thread.
inline constexpr const char *TRLSettingsAvailableNotification = "TRLSettingsAvailableNotification";

// Runs one settings cycle per process: download the settings; when the
// service does not know the application, register it and download again;
// when its record is out of date, announce the settings, then update it.
// The settings notification is posted at most once, never after a failed
// download or a failed registration. Once the cycle ends the network client
// is invalidated and no further network work is done in this run.
//
// The endpoints come from the environment variable named by the key
// ("SettingsEndpoint", "ConfigureEndpoint"), else from the information
// dictionary's "Faultline" dictionary, else from the built-in defaults,
// which are placeholders under ".invalid": without configured endpoints
// nothing is sent.
class TRLSettingsOnboardingManager
    : public TRLDownloadAndSaveSettingsOperationDelegate,
      public TRLOnboardingOperationDelegate,
      public std::enable_shared_from_this<TRLSettingsOnboardingManager>
{
public:
    using KitVersions = TRLOnboardingOperation::KitVersions;
    using AdvertisingTokenSource = std::function<std::optional<std::string>()>;

    static constexpr const char *kSettingsEndpointKey = "SettingsEndpoint";
    static constexpr const char *kConfigureEndpointKey = "ConfigureEndpoint";
    static constexpr const char *kConfigurationKey = "Faultline";

    // With a network client of its own that trusts the pinned roots.
    static std::shared_ptr<TRLSettingsOnboardingManager>
    initWithApplicationIdentifierModel(std::shared_ptr<TRLApplicationIdentiferModel> model);
    // With the given client (tests hand in one with their own seams).
    static std::shared_ptr<TRLSettingsOnboardingManager>
    initWithApplicationIdentifierModel(std::shared_ptr<TRLApplicationIdentiferModel> model,
                                       std::shared_ptr<TRLNetworkClient> networkClient);

    TRLSettingsOnboardingManager(std::shared_ptr<TRLApplicationIdentiferModel> model,
                                 std::shared_ptr<TRLNetworkClient> networkClient);

    // Stores the key and the kit versions, then starts the download.
    void beginSettingsAndOnboardingOperations(std::string apiKey,
                                              KitVersions kitVersionsByKitBundleIdentifier);
    void beginSettingsDownload();
    void beginOnboarding(bool create, const std::string &endpointString);

    // The environment, else the "Faultline" dictionary, else the default.
    std::optional<std::string> valueForConfigurationKey(const std::string &key) const;
    static pf::Dictionary configuration();
    static pf::Dictionary defaultConfiguration();

    std::optional<pf::URL> settingsURL();
    std::optional<std::string> appIconHash() const;
    // Where the advertising token comes from (the SDK core hands it in).
    void setAdvertisingTokenSource(AdvertisingTokenSource source);
    std::optional<std::string> advertisingToken() const;

    void postSettingsDownloadCompletedNotification();
    // Invalidates the client and cancels what it still runs.
    void finishNetworkingSession();

    // <cache home>/io.trellis.sdk.mac.data/<bundle id>; nullopt without a
    // bundle identifier, or for one that is "." or ".." or holds a "/".
    static std::optional<std::string> settingsDirectoryPath();
    static std::optional<std::string> settingsPath();

    std::shared_ptr<TRLSettings> settingsModel();
    bool hasAttemptedAppConfigure() const;
    std::shared_ptr<TRLOnboardingOperation> onboardingOperation() const;
    const std::shared_ptr<TRLApplicationIdentiferModel> &appIdentifierModel() const
    {
        return m_appIdentifierModel;
    }
    const std::shared_ptr<TRLNetworkClient> &networkClient() const { return m_networkClient; }
    std::optional<std::string> APIKey() const;
    KitVersions kitVersionsByKitBundleIdentifier() const;

    void operationDidDownloadAndSaveSettings(TRLDownloadAndSaveSettingsOperation &operation,
                                             const pf::OptError &error) override;
    void onboardingOperationDidCompleteAppCreation(TRLOnboardingOperation &operation,
                                                   const pf::OptError &error) override;
    void onboardingOperationDidCompleteAppUpdate(TRLOnboardingOperation &operation,
                                                 const pf::OptError &error) override;

private:
    void settingsDownloaded();
    void markAppConfigureAttempted();
    void clearOnboardingOperation();

    mutable std::mutex m_mutex;
    bool m_hasAttemptedAppConfigure = false;
    std::shared_ptr<TRLApplicationIdentiferModel> m_appIdentifierModel;
    std::shared_ptr<TRLSettings> m_settingsModel;
    std::shared_ptr<TRLOnboardingOperation> m_onboardingOperation;
    std::optional<std::string> m_apiKey;
    KitVersions m_kitVersions;
    AdvertisingTokenSource m_advertisingTokenSource;
    std::shared_ptr<TRLNetworkClient> m_networkClient;
    // Keeps the running download alive until it reports.
    std::shared_ptr<TRLDownloadAndSaveSettingsOperation> m_downloadOperation;
};
