#pragma once

#include "pf/Value.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class TRLApplicationIdentiferModel;
class TRLClass;
class TRLObject;
class TRLSettingsOnboardingManager;

// What the application hands to the start: kit classes, or kit objects
// that stand for their classes.
using TRLKitEntry = std::variant<std::shared_ptr<TRLClass>, std::shared_ptr<TRLObject>>;
using TRLKitClassList = std::vector<std::shared_ptr<TRLClass>>;

// The SDK core: started once per run with the application's kits, it starts
// each kit and then has the settings downloaded (and the application
// onboarded) in the background. It owns the identifiers both kits send: the
// installation UUID kept across runs, the identifier of this run and the
// build instance identifier.
//
// One object per process, made on first use and never destroyed. The start
// may be called from any thread and runs on the calling one; the fields
// are set once (the API key and debug flag before or during the start, the
// advertising token once by the analytics kit) and then only read.
class Trellis
{
public:
    static Trellis &sharedSDK();
    // Starts the SDK the first time only; later calls log a warning. Throws
    // TRLException for an entry that is no kit or a configuration without
    // an API key.
    static Trellis &with(const std::vector<TRLKitEntry> &kits);

    static TRLKitClassList convertToKitClassesIfNeeded(const std::vector<TRLKitEntry> &kits);
    // Throws TRLException for the first entry that is no kit.
    static void validateTRLKitConformance(const TRLKitClassList &kitClasses);
    static TRLKitClassList kitClassesByAddingSignetIfFound(const TRLKitClassList &kitClasses);
    static TRLKitClassList kitClassesByAddingTallyIfFound(const TRLKitClassList &kitClasses);
    static TRLKitClassList kitClassesByEnsuringViewlensIsFirst(const TRLKitClassList &kitClasses);
    static TRLKitClassList kitClassesByAddingAdRealmIfFound(const TRLKitClassList &kitClasses);
    static void initializeKit(const std::shared_ptr<TRLClass> &kitClass);
    // The kit's "KitInfo" from the configuration: empty when its entry has
    // none, nullopt when no entry names the class.
    static std::optional<pf::Dictionary>
    configurationDictionaryForKitClass(const TRLClass &kitClass);
    std::optional<pf::Dictionary> configurationDictionaryForKit(const TRLObject &kit);
    // The "Trellis" dictionary of the information dictionary (nullopt: there
    // is none). Throws TRLException when it is unusable.
    static pf::Dictionary
    validTrellisConfigFromInfoPlist(const std::optional<pf::Dictionary> &info);

    void onboardAppAndDownloadSettings();
    std::map<std::string, std::string> kitVersionsByKitBundleIdentifier() const;
    std::optional<std::string> readInstallationUUID();
    std::string generateInstallationUUID();
    // Throws TRLException when the configuration is unusable.
    const pf::Dictionary &trellisConfig();

    // The key set, else the configuration's (throws as trellisConfig()).
    std::optional<std::string> APIKey();
    void setAPIKey(const std::string &key);
    // The downloaded settings; null until a settings file exists.
    std::shared_ptr<const pf::Dictionary> settings() const;
    std::string instanceIdentifier() const;

    bool debug() const { return m_debug.load(); }
    void setDebug(bool debug);
    bool isFirstInstall() const { return m_isFirstInstall; }
    const std::string &installID() const { return m_installID; }
    const std::string &executionIdentifier() const { return m_executionIdentifier; }
    std::optional<std::string> advertisingToken() const;
    void setAdvertisingToken(const std::string &token);
    TRLKitClassList kitClasses() const;
    const std::shared_ptr<TRLSettingsOnboardingManager> &settingsAndOnboardingManager() const
    {
        return m_settingsAndOnboardingManager;
    }
    const std::shared_ptr<TRLApplicationIdentiferModel> &applicationIdentifierModel() const
    {
        return m_applicationIdentifierModel;
    }

private:
    Trellis();
    void start(const std::vector<TRLKitEntry> &kits);

    std::atomic<bool> m_debug = false;
    bool m_isFirstInstall = false;
    std::optional<std::string> m_APIKey;
    std::string m_installID;
    std::string m_executionIdentifier;
    std::optional<std::string> m_advertisingToken;
    TRLKitClassList m_kitClasses;
    std::optional<pf::Dictionary> m_trellisConfig;
    std::shared_ptr<TRLSettingsOnboardingManager> m_settingsAndOnboardingManager;
    std::shared_ptr<TRLApplicationIdentiferModel> m_applicationIdentifierModel;
    // Guards the fields set after the object was made.
    mutable std::mutex m_mutex;
    std::recursive_mutex m_startMutex;
    bool m_startEntered = false;
};
