/*
 * Downloads the app's settings and, where they call for it, follows up with an app create or app
 * update operation. The key and kit versions are stored first, then a download starts, and its
 * completion callback picks the next step. A successful create leads to a second download, while
 * an update is the last step of a run. State shared by callers and callbacks sits behind m_mutex,
 * which is released before an operation starts. Operations get a weak reference to the manager, so
 * it has to be owned by a shared_ptr, as the factories arrange.
 */
#include "Trellis/TRLSettingsOnboardingManager.h"

#include "Trellis/TRLApplicationIdentiferModel.h"
#include "Trellis/TRLIcon.h"
#include "Trellis/TRLLog.h"
#include "Trellis/TRLNetworkClient.h"
#include "Trellis/TRLPinnedCertificates.h"
#include "Trellis/TRLSettings.h"

#include "pf/MainBundle.h"
#include "pf/NotificationCenter.h"
#include "pf/StandardPaths.h"

#include <cstdlib>

namespace {

constexpr const char *kLogCategory = "Trellis";

// Reserved names (RFC 6761) that never resolve: a build without configured
// endpoints sends nothing.
constexpr const char *kDefaultSettingsEndpoint = "https://settings.trellis.invalid";
constexpr const char *kDefaultConfigureEndpoint = "https://configure.trellis.invalid";

} // namespace

std::shared_ptr<TRLSettingsOnboardingManager>
TRLSettingsOnboardingManager::initWithApplicationIdentifierModel(
    std::shared_ptr<TRLApplicationIdentiferModel> model)
{
    return initWithApplicationIdentifierModel(
        std::move(model), TRLNetworkClient::create(nullptr, TRLMakePinnedRootsPinner()));
}

// The manager calls invalidateAndCancel() on this client when its work ends, so a client passed in
// here should not be one that other code still needs.
std::shared_ptr<TRLSettingsOnboardingManager>
TRLSettingsOnboardingManager::initWithApplicationIdentifierModel(
    std::shared_ptr<TRLApplicationIdentiferModel> model,
    std::shared_ptr<TRLNetworkClient> networkClient)
{
    return std::make_shared<TRLSettingsOnboardingManager>(std::move(model),
                                                          std::move(networkClient));
}

TRLSettingsOnboardingManager::TRLSettingsOnboardingManager(
    std::shared_ptr<TRLApplicationIdentiferModel> model,
    std::shared_ptr<TRLNetworkClient> networkClient)
    : m_appIdentifierModel(std::move(model)), m_networkClient(std::move(networkClient))
{ }

void TRLSettingsOnboardingManager::beginSettingsAndOnboardingOperations(
    std::string apiKey, KitVersions kitVersionsByKitBundleIdentifier)
{
    {
        // Stored before the download starts, because the operations are built from what APIKey()
        // and kitVersionsByKitBundleIdentifier() return. The inner scope ends the lock first, as
        // those getters take m_mutex again.
        std::lock_guard lock(m_mutex);
        m_apiKey = std::move(apiKey);
        m_kitVersions = std::move(kitVersionsByKitBundleIdentifier);
    }
    beginSettingsDownload();
}

// Runs at the start and once more after a successful app create.
void TRLSettingsOnboardingManager::beginSettingsDownload()
{
    const std::optional<pf::URL> url = settingsURL();
    const std::optional<std::string> directory = settingsDirectoryPath();
    std::shared_ptr<TRLDownloadAndSaveSettingsOperation> operation;
    // Dereferencing settingsPath() relies on the directory check: the path is derived from that
    // directory and is empty only when the directory is.
    if (url && directory && m_appIdentifierModel)
        operation = TRLDownloadAndSaveSettingsOperation::create(
            APIKey(), weak_from_this(), *url, *directory, *settingsPath(),
            m_appIdentifierModel->installID(), advertisingToken(), m_networkClient);
    // Reached when the URL, the directory or the model is missing, or when create() returned null.
    // The session ends and no settings notification is posted.
    if (!operation) {
        TRLLog(TRLLogLevel::Error, kLogCategory, "failed to download settings %s",
               "(no settings URL)");
        finishNetworkingSession();
        return;
    }
    {
        // Kept as a member before start(). The lock is not held across start(), since the
        // completion callback takes m_mutex through settingsModel().
        std::lock_guard lock(m_mutex);
        m_downloadOperation = operation;
    }
    operation->start();
}

// Passing true for create asks for an app create, false for an app update.
void TRLSettingsOnboardingManager::beginOnboarding(bool create, const std::string &endpointString)
{
    std::shared_ptr<TRLOnboardingOperation> previous;
    {
        // The old operation is copied out under the lock and cancelled outside it, so cancel()
        // never runs with m_mutex held. One can still be here after a failure, because the
        // completion callbacks clear it only on success.
        std::lock_guard lock(m_mutex);
        previous = m_onboardingOperation;
    }
    if (previous)
        previous->cancel();
    auto operation = TRLOnboardingOperation::create(
        weak_from_this(), create, APIKey(), kitVersionsByKitBundleIdentifier(),
        m_appIdentifierModel, endpointString, m_networkClient);
    if (!operation) {
        finishNetworkingSession();
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_onboardingOperation = operation;
    }
    operation->start();
}

// Looks in three places, and the first hit wins: the environment, the app's own configuration,
// then the built-in defaults. The two endpoint keys therefore always give a value, while another
// key may give nullopt.
std::optional<std::string>
TRLSettingsOnboardingManager::valueForConfigurationKey(const std::string &key) const
{
    // The key itself is the variable's name. A variable that is set but empty still counts, and
    // hides the other two sources.
    if (const char *value = std::getenv(key.c_str()))
        return std::string(value);
    for (const pf::Dictionary &source : {configuration(), defaultConfiguration()}) {
        const pf::Value *value = source.find(key);
        // A value of another type is passed over, not converted: a number stored under an endpoint
        // key leaves the default endpoint in force.
        if (value && value->isString())
            return *value->stringIf();
    }
    return std::nullopt;
}

pf::Dictionary TRLSettingsOnboardingManager::configuration()
{
    const pf::Dictionary info = pf::MainBundle::infoDictionary();
    const pf::Value *faultline = info.find(kConfigurationKey);
    // A missing or mistyped entry counts as an empty configuration, so lookups go on to the
    // defaults.
    if (!faultline || !faultline->isDictionary())
        return {};
    return *faultline->dictionaryIf();
}

pf::Dictionary TRLSettingsOnboardingManager::defaultConfiguration()
{
    return {{kSettingsEndpointKey, kDefaultSettingsEndpoint},
            {kConfigureEndpointKey, kDefaultConfigureEndpoint}};
}

std::optional<pf::URL> TRLSettingsOnboardingManager::settingsURL()
{
    const std::optional<std::string> endpoint = valueForConfigurationKey(kSettingsEndpointKey);
    if (!endpoint || !m_appIdentifierModel)
        return std::nullopt;
    return settingsModel()->settingsURLForEndpoint(
        *endpoint, m_appIdentifierModel->instanceIdentifier(), appIconHash());
}

std::optional<std::string> TRLSettingsOnboardingManager::appIconHash() const
{
    const std::shared_ptr<TRLIcon> icon
        = m_appIdentifierModel ? m_appIdentifierModel->icon() : nullptr;
    // An empty hash is reported as no hash, so the URL is built as for an app without an icon.
    if (!icon || icon->dataHash().empty())
        return std::nullopt;
    return icon->dataHash();
}

void TRLSettingsOnboardingManager::setAdvertisingTokenSource(AdvertisingTokenSource source)
{
    std::lock_guard lock(m_mutex);
    m_advertisingTokenSource = std::move(source);
}

std::optional<std::string> TRLSettingsOnboardingManager::advertisingToken() const
{
    AdvertisingTokenSource source;
    {
        // The source is copied so that it runs without m_mutex: it is foreign code that may take
        // locks of its own or call back into the manager.
        std::lock_guard lock(m_mutex);
        source = m_advertisingTokenSource;
    }
    return source ? source() : std::nullopt;
}

// Called once the settings are final for this run: after the second download that follows a
// create, or straight after the first when the app needs no create. A failed download or create
// posts nothing.
void TRLSettingsOnboardingManager::postSettingsDownloadCompletedNotification()
{
    TRLLog(TRLLogLevel::Debug, kLogCategory, "Settings are available for consumption");
    pf::NotificationCenter::defaultCenter().post(TRLSettingsAvailableNotification);
}

void TRLSettingsOnboardingManager::finishNetworkingSession()
{
    if (m_networkClient)
        m_networkClient->invalidateAndCancel();
}

std::optional<std::string> TRLSettingsOnboardingManager::settingsDirectoryPath()
{
    const pf::str::OptString bundleIdentifier = pf::MainBundle::bundleIdentifier();
    // The directory is emptied before each store: an identifier that would
    // name another directory ("..", a path) gets no settings at all.
    if (!bundleIdentifier || bundleIdentifier->empty() || *bundleIdentifier == "."
        || *bundleIdentifier == ".." || bundleIdentifier->find('/') != std::string::npos)
        return std::nullopt;
    // With a cache home of /home/u/.cache and the bundle identifier com.example.app, the result is
    // /home/u/.cache/, then kTRLSDKIdentifier, then .data/com.example.app.
    return pf::paths::cacheHome() + "/" + kTRLSDKIdentifier + ".data/" + *bundleIdentifier;
}

std::optional<std::string> TRLSettingsOnboardingManager::settingsPath()
{
    const std::optional<std::string> directory = settingsDirectoryPath();
    if (!directory)
        return std::nullopt;
    return *directory + "/settings.json";
}

std::shared_ptr<TRLSettings> TRLSettingsOnboardingManager::settingsModel()
{
    // Creation happens under the lock, so threads that race for the first call share one model.
    // settingsPath() takes no lock and may be called here. The path is fixed at that first call.
    std::lock_guard lock(m_mutex);
    if (!m_settingsModel)
        m_settingsModel = std::make_shared<TRLSettings>(settingsPath().value_or(std::string()));
    return m_settingsModel;
}

bool TRLSettingsOnboardingManager::hasAttemptedAppConfigure() const
{
    std::lock_guard lock(m_mutex);
    return m_hasAttemptedAppConfigure;
}

std::shared_ptr<TRLOnboardingOperation> TRLSettingsOnboardingManager::onboardingOperation() const
{
    std::lock_guard lock(m_mutex);
    return m_onboardingOperation;
}

std::optional<std::string> TRLSettingsOnboardingManager::APIKey() const
{
    std::lock_guard lock(m_mutex);
    return m_apiKey;
}

TRLSettingsOnboardingManager::KitVersions
TRLSettingsOnboardingManager::kitVersionsByKitBundleIdentifier() const
{
    std::lock_guard lock(m_mutex);
    return m_kitVersions;
}

void TRLSettingsOnboardingManager::operationDidDownloadAndSaveSettings(
    TRLDownloadAndSaveSettingsOperation &, const pf::OptError &error)
{
    if (error) {
        TRLLog(TRLLogLevel::Error, kLogCategory, "failed to download settings %s",
               error->localizedDescription().c_str());
        finishNetworkingSession();
        return;
    }
    TRLLog(TRLLogLevel::Debug, kLogCategory, "settings downloaded successfully");
    // Comes before settingsDownloaded(), which bases its choice on the model's answers; they have
    // to reflect the file just saved, not a dictionary held from before.
    settingsModel()->clearSettingsDictionary();
    settingsDownloaded();
}

void TRLSettingsOnboardingManager::settingsDownloaded()
{
    // True on the pass after a create. Without this check, settings that still asked for
    // onboarding would start create and download over and over.
    if (hasAttemptedAppConfigure()) {
        TRLLog(TRLLogLevel::Debug, kLogCategory, "App already onboarded in this run of the app");
        postSettingsDownloadCompletedNotification();
        finishNetworkingSession();
        return;
    }
    if (settingsModel()->appNeedsOnboarding()) {
        TRLLog(TRLLogLevel::Debug, kLogCategory, "Starting onboarding with app create");
        // The flag is set before the operation starts, because its completion leads back to this
        // method. No notification goes out yet: it waits for the settings fetched after the
        // create.
        markAppConfigureAttempted();
        beginOnboarding(true, valueForConfigurationKey(kConfigureEndpointKey).value_or(""));
        return;
    }
    // The app already exists, so its settings can be used at once, whether or not an update
    // follows. The session stays open if one does, since the update uses the same client.
    postSettingsDownloadCompletedNotification();
    if (!settingsModel()->appUpdateRequired()) {
        finishNetworkingSession();
        return;
    }
    TRLLog(TRLLogLevel::Debug, kLogCategory, "Starting onboarding with app update");
    markAppConfigureAttempted();
    beginOnboarding(false, valueForConfigurationKey(kConfigureEndpointKey).value_or(""));
}

void TRLSettingsOnboardingManager::markAppConfigureAttempted()
{
    std::lock_guard lock(m_mutex);
    m_hasAttemptedAppConfigure = true;
}

void TRLSettingsOnboardingManager::onboardingOperationDidCompleteAppCreation(
    TRLOnboardingOperation &, const pf::OptError &error)
{
    if (error) {
        TRLLog(TRLLogLevel::Error, kLogCategory, "unable to complete application configure: %s",
               error->localizedDescription().c_str());
        finishNetworkingSession();
        return;
    }
    // The session is left open on this path, because the download started below uses the same
    // client.
    clearOnboardingOperation();
    TRLLog(TRLLogLevel::Debug, kLogCategory, "completed configure");
    beginSettingsDownload();
}

void TRLSettingsOnboardingManager::onboardingOperationDidCompleteAppUpdate(
    TRLOnboardingOperation &, const pf::OptError &error)
{
    // Nothing follows an update, so the session ends on success and failure alike. The
    // notification was already posted before the update began.
    finishNetworkingSession();
    if (error) {
        TRLLog(TRLLogLevel::Error, kLogCategory, "unable to complete application update: %s",
               error->localizedDescription().c_str());
        return;
    }
    clearOnboardingOperation();
    TRLLog(TRLLogLevel::Debug, kLogCategory, "completed application update");
}

// Drops the manager's share of the operation, which may be the last one, so a callback must not
// touch its operation argument after this call.
void TRLSettingsOnboardingManager::clearOnboardingOperation()
{
    std::lock_guard lock(m_mutex);
    m_onboardingOperation.reset();
}
