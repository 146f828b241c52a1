/*
 * Holds the SDK's single shared object, which starts the kits an app passes in and then has the
 * settings downloaded. The first call to with() does the work: it turns the entries into classes,
 * validates them, adds kits found in the class registry, initializes them in order and hands their
 * versions to the onboarding manager. Configuration comes from the program's information
 * dictionary and is validated on first use, which can throw. Two locks are in play: m_startMutex
 * covers the whole start, while m_mutex guards single fields and is not held while kits run.
 */
#include "Trellis/Trellis.h"

#include "Trellis/AdRealmKit.h"
#include "Trellis/FLTUserDefaults.h"
#include "Trellis/TRLAppIconUtility.h"
#include "Trellis/TRLApplicationIdentiferModel.h"
#include "Trellis/TRLClass.h"
#include "Trellis/TRLClassRegistry.h"
#include "Trellis/TRLDebugMode.h"
#include "Trellis/TRLException.h"
#include "Trellis/TRLHelpers.h"
#include "Trellis/TRLKit.h"
#include "Trellis/TRLLog.h"
#include "Trellis/TRLNetworkOperation.h"
#include "Trellis/TRLObject.h"
#include "Trellis/TRLSettings.h"
#include "Trellis/TRLSettingsOnboardingManager.h"

#include "pf/MainBundle.h"
#include "pf/Strings.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr const char *kLogCategory = "Trellis";
constexpr const char *kCoreClassName = "Trellis";
constexpr const char *kInstallationUUIDKey = "com.faultline.iuuid";
constexpr const char *kConfigurationKey = "Trellis";
constexpr const char *kKitsKey = "Kits";
constexpr const char *kKitNameKey = "KitName";
constexpr const char *kKitInfoKey = "KitInfo";
constexpr const char *kAPIKeyKey = "APIKey";
constexpr const char *kSharedInstanceSelector = "sharedInstance";
constexpr const char *kLegacyKitSelectors[] = {"start", "bundleIdentifier", "version"};

// Compares pointers, not names, so a kit counts as present only if the list holds the very same
// TRLClass object.
bool contains(const TRLKitClassList &kitClasses, const std::shared_ptr<TRLClass> &kitClass)
{
    return std::find(kitClasses.begin(), kitClasses.end(), kitClass) != kitClasses.end();
}

bool isLegacyKit(const TRLClass &kitClass)
{
    return !kitClass.conformsToTRLKit() && kitClass.respondsToSelector(kSharedInstanceSelector);
}

// Null entries survive conversion, so the exception text needs a name for them.
std::string className(const std::shared_ptr<TRLClass> &kitClass)
{
    return kitClass ? kitClass->name() : "(null)";
}

// Accepts a kit, and a legacy kit whose instances answer what the start and
// the kit versions send them.
bool isAcceptedKit(const std::shared_ptr<TRLClass> &kitClass)
{
    if (!kitClass)
        return false;
    if (kitClass->conformsToTRLKit())
        return true;
    if (!kitClass->respondsToSelector(kSharedInstanceSelector))
        return false;
    TRLLog(TRLLogLevel::Warning, kLogCategory, "Please upgrade to the latest version of \"%s\"",
           kitClass->name().c_str());
    return std::all_of(
        std::begin(kLegacyKitSelectors), std::end(kLegacyKitSelectors),
        [&](const char *selector) { return kitClass->instancesRespondToSelector(selector); });
}

std::string describe(const std::map<std::string, std::string> &versions)
{
    std::string text = "{";
    for (const auto &[identifier, version] : versions) {
        // The text is longer than one character once an entry follows the brace, so the separator
        // goes between entries only: {"a": "1", "b": "2"}. An empty map gives {}.
        text += text.size() > 1 ? ", " : "";
        text += "\"" + identifier + "\": \"" + version + "\"";
    }
    return text + "}";
}

// A fresh identifier for each run: a UUID such as "AB12-CD" (shortened here) becomes "ab12cd".
std::string newExecutionIdentifier()
{
    std::string identifier = TRLGenerateUUIDString();
    std::erase(identifier, '-');
    return pf::str::asciiLower(identifier);
}

// Fills in the first "%s" only, and an argument that itself contains "%s" is not expanded again. A
// text without a placeholder just gets the prefix, as in "[Trellis] Cannot find Info.plist."
std::string raised(const char *format, const std::string &argument = {})
{
    std::string text = "[" + std::string(kCoreClassName) + "] " + format;
    const std::size_t placeholder = text.find("%s");
    if (placeholder != std::string::npos)
        text.replace(placeholder, 2, argument);
    return text;
}

} // namespace

Trellis &Trellis::sharedSDK()
{
    // Initialization of a function's static is thread-safe, but the constructor must not call
    // sharedSDK() itself, since re-entering that initialization is undefined.
    static Trellis *shared = new Trellis();
    return *shared;
}

Trellis::Trellis()
{
    // A run counts as the first install when no usable identifier is stored. The installation
    // identifier is then kept for later runs, while the execution identifier below is made anew
    // each time.
    if (std::optional<std::string> stored = readInstallationUUID()) {
        m_installID = std::move(*stored);
    } else {
        m_isFirstInstall = true;
        m_installID = generateInstallationUUID();
    }
    m_executionIdentifier = newExecutionIdentifier();
    m_applicationIdentifierModel = TRLApplicationIdentiferModel::initWithInstallID(
        m_installID, [] { return TRLAppIconUtility().applicationIcon(); });
    // Without the executable's identifiers the services cannot tell which
    // build asks: no settings are fetched in this run.
    if (m_applicationIdentifierModel) {
        m_settingsAndOnboardingManager
            = TRLSettingsOnboardingManager::initWithApplicationIdentifierModel(
                m_applicationIdentifierModel);
        // The token is read when the manager asks, not now, so one set later is used by the next
        // download.
        m_settingsAndOnboardingManager->setAdvertisingTokenSource(
            [this] { return advertisingToken(); });
    } else {
        TRLLog(TRLLogLevel::Error, kLogCategory,
               "Unable to read the executable; settings are not downloaded in this run");
    }
    // The object is never destroyed, so the connections may ask it for as
    // long as the process runs.
    TRLSetSDKDebugModeProvider([this] { return debug(); });
}

Trellis &Trellis::with(const std::vector<TRLKitEntry> &kits)
{
    Trellis &sdk = sharedSDK();
    // Recursive: a kit's start that calls here again gets the warning, not a
    // deadlock.
    std::lock_guard lock(sdk.m_startMutex);
    if (sdk.m_startEntered) {
        TRLLog(TRLLogLevel::Warning, kLogCategory,
               "[Trellis +with] called multiple times. Only the first call is honored, please "
               "pass all kits you wish to initialize");
        return sdk;
    }
    // Set before start(), so that a nested call from a kit sees it. It stays set if start()
    // throws, and later calls then only log the warning.
    sdk.m_startEntered = true;
    sdk.start(kits);
    return sdk;
}

void Trellis::start(const std::vector<TRLKitEntry> &kits)
{
    // APIKey() may read the information dictionary and throws if that is invalid, so a bad
    // configuration stops the start before any kit is touched.
    if (!APIKey())
        return;
    TRLKitClassList kitClasses = convertToKitClassesIfNeeded(kits);
    // Checks the caller's list before any kit starts, so one bad entry means none is initialized.
    // The kits added below are not checked by it. With Signet, Tally and ARMMobileAds registered,
    // {Faultline, Viewlens} grows to {Faultline, Viewlens, Signet, Tally}, is reordered to
    // {Viewlens, Faultline, Signet, Tally}, and gets the AdRealm kit at the end.
    validateTRLKitConformance(kitClasses);
    kitClasses = kitClassesByAddingSignetIfFound(kitClasses);
    kitClasses = kitClassesByAddingTallyIfFound(kitClasses);
    kitClasses = kitClassesByEnsuringViewlensIsFirst(kitClasses);
    kitClasses = kitClassesByAddingAdRealmIfFound(kitClasses);
    {
        // The list is stored before the first kit starts, so a kit that asks for kitClasses()
        // while it initializes sees the full list. The lock ends here because kits may call back
        // into this object.
        std::lock_guard lock(m_mutex);
        m_kitClasses = kitClasses;
    }
    for (const std::shared_ptr<TRLClass> &kitClass : kitClasses)
        initializeKit(kitClass);
    // Comes last, since the kit versions it sends are collected from the stored list.
    onboardAppAndDownloadSettings();
}

TRLKitClassList Trellis::convertToKitClassesIfNeeded(const std::vector<TRLKitEntry> &kits)
{
    TRLKitClassList kitClasses;
    kitClasses.reserve(kits.size());
    for (const TRLKitEntry &entry : kits) {
        // An entry that is not a class has to be an object, as std::get throws for any other
        // alternative. Null entries are kept as null classes, so that validation can reject them.
        if (const auto *kitClass = std::get_if<std::shared_ptr<TRLClass>>(&entry))
            kitClasses.push_back(*kitClass);
        else if (const auto &object = std::get<std::shared_ptr<TRLObject>>(entry))
            kitClasses.push_back(object->objectClass());
        else
            kitClasses.push_back(nullptr);
    }
    return kitClasses;
}

void Trellis::validateTRLKitConformance(const TRLKitClassList &kitClasses)
{
    // Stops at the first entry that is not accepted. Legacy kits that pass leave an upgrade
    // warning in the log.
    for (const std::shared_ptr<TRLClass> &kitClass : kitClasses) {
        if (!isAcceptedKit(kitClass))
            throw TRLException(raised("It appears that \"%s\" is not a valid Trellis Kit. Please "
                                      "make sure you only pass Trellis Kits to [Trellis with:].",
                                      className(kitClass)));
    }
}

TRLKitClassList Trellis::kitClassesByAddingSignetIfFound(const TRLKitClassList &kitClasses)
{
    TRLKitClassList result = kitClasses;
    const std::shared_ptr<TRLClass> signet = TRLClassRegistry::classNamed("Signet");
    // The check keeps a Signet passed by the caller from being listed, and so initialized, twice.
    if (signet && !contains(result, signet))
        result.push_back(signet);
    return result;
}

TRLKitClassList Trellis::kitClassesByAddingTallyIfFound(const TRLKitClassList &kitClasses)
{
    TRLKitClassList result = kitClasses;
    const std::shared_ptr<TRLClass> faultline = TRLClassRegistry::classNamed("Faultline");
    const std::shared_ptr<TRLClass> tally = TRLClassRegistry::classNamed("Tally");
    // Tally joins only when the caller passed Faultline. Its conformance is tested here because
    // validation of the list has already run.
    if (faultline && tally && contains(result, faultline) && tally->conformsToTRLKit()
        && !contains(result, tally))
        result.push_back(tally);
    return result;
}

TRLKitClassList Trellis::kitClassesByEnsuringViewlensIsFirst(const TRLKitClassList &kitClasses)
{
    TRLKitClassList result = kitClasses;
    const std::shared_ptr<TRLClass> viewlens = TRLClassRegistry::classNamed("Viewlens");
    const auto found = viewlens ? std::find(result.begin(), result.end(), viewlens) : result.end();
    // Rotating moves one element to the front and keeps the order of the rest: {A, Viewlens, B}
    // becomes {Viewlens, A, B}. A list without it is returned unchanged.
    if (found != result.end())
        std::rotate(result.begin(), found, found + 1);
    return result;
}

TRLKitClassList Trellis::kitClassesByAddingAdRealmIfFound(const TRLKitClassList &kitClasses)
{
    TRLKitClassList result = kitClasses;
    // ARMMobileAds serves as a marker that the ads library is present; the class added to the list
    // is the one AdRealmKit provides.
    if (TRLClassRegistry::classNamed("ARMMobileAds"))
        result.push_back(AdRealmKit::kitClass());
    return result;
}

void Trellis::initializeKit(const std::shared_ptr<TRLClass> &kitClass)
{
    if (!kitClass)
        return;
    // Kits with a TRLKit interface may leave out the initializer. Legacy kits have no such
    // interface and are started by message through their shared instance.
    if (TRLKit *kit = kitClass->kit()) {
        if (kit->implementsInitializeIfNeeded())
            kit->initializeIfNeeded();
    } else if (isLegacyKit(*kitClass)) {
        if (const std::shared_ptr<TRLObject> instance = kitClass->sharedInstance())
            instance->send("start");
    }
}

// Nullopt means that the configuration has no entry for the kit, while an empty dictionary means
// an entry without a KitInfo dictionary. The first entry with the class's name wins. Throws like
// trellisConfig() if the configuration is invalid.
std::optional<pf::Dictionary> Trellis::configurationDictionaryForKitClass(const TRLClass &kitClass)
{
    const pf::Array *kits = sharedSDK().trellisConfig().get(kKitsKey).arrayIf();
    if (!kits)
        return std::nullopt;
    for (const pf::Value &entry : *kits) {
        const std::string *name = entry[kKitNameKey].stringIf();
        if (!name || *name != kitClass.name())
            continue;
        const pf::Dictionary *info = entry[kKitInfoKey].dictionaryIf();
        return info ? *info : pf::Dictionary {};
    }
    return std::nullopt;
}

std::optional<pf::Dictionary> Trellis::configurationDictionaryForKit(const TRLObject &kit)
{
    if (!kit.objectClass())
        return std::nullopt;
    return configurationDictionaryForKitClass(*kit.objectClass());
}

pf::Dictionary Trellis::validTrellisConfigFromInfoPlist(const std::optional<pf::Dictionary> &info)
{
    if (!info)
        throw TRLException(raised("Cannot find Info.plist."));
    const pf::Dictionary *config = info->get(kConfigurationKey).dictionaryIf();
    if (!config)
        throw TRLException(
            raised("Value of Info.plist key \"%s\" must be a NSDictionary.", kConfigurationKey));
    // A missing kits array is worth only a warning, because a kit without an entry simply gets no
    // configuration. A missing API key below is an error.
    if (!config->get(kKitsKey).isArray())
        TRLLog(TRLLogLevel::Warning, kLogCategory,
               "[%s] Value of Info.plist[%s][%s] should be a NSArray.", kCoreClassName,
               kConfigurationKey, kKitsKey);
    if (!config->get(kAPIKeyKey).isString())
        throw TRLException(raised(
            "Value of Info.plist[Trellis][APIKey] must contain your %s API Key.", kCoreClassName));
    return *config;
}

void Trellis::onboardAppAndDownloadSettings()
{
    if (!m_settingsAndOnboardingManager)
        return;
    m_settingsAndOnboardingManager->beginSettingsAndOnboardingOperations(
        APIKey().value_or(std::string()), kitVersionsByKitBundleIdentifier());
}

std::map<std::string, std::string> Trellis::kitVersionsByKitBundleIdentifier() const
{
    std::map<std::string, std::string> versions;
    for (const std::shared_ptr<TRLClass> &kitClass : kitClasses()) {
        if (!kitClass)
            continue;
        if (const TRLKit *kit = kitClass->kit()) {
            versions[kit->bundleIdentifier()] = kit->kitDisplayVersion();
        } else if (const std::shared_ptr<TRLObject> instance = kitClass->sharedInstance()) {
            const std::optional<std::string> identifier
                = instance->sendForString("bundleIdentifier");
            // A legacy kit is listed only if it answers both questions; a partial answer leaves it
            // out.
            const std::optional<std::string> version = instance->sendForString("version");
            if (identifier && version)
                versions[*identifier] = *version;
        }
    }
    // Written last, so the SDK's own version replaces that of a kit reporting the same identifier.
    versions[kTRLSDKIdentifier] = kTRLSDKDisplayVersion;
    if (debug())
        TRLLog(TRLLogLevel::Debug, kLogCategory, "Initialized with kit versions: %s",
               describe(versions).c_str());
    return versions;
}

std::optional<std::string> Trellis::readInstallationUUID()
{
    const pf::Value stored
        = FLTUserDefaults::standardUserDefaults().objectForKeyByMigratingFromNSUserDefaults(
            kInstallationUUIDKey);
    // An empty or non-text value counts as missing, which makes the constructor generate a new
    // identifier.
    if (const std::string *uuid = stored.stringIf(); uuid && !uuid->empty())
        return *uuid;
    return std::nullopt;
}

std::string Trellis::generateInstallationUUID()
{
    std::string uuid = TRLGenerateUUIDString();
    FLTUserDefaults &defaults = FLTUserDefaults::standardUserDefaults();
    // Saved under the key that readInstallationUUID() reads, so the next run is not taken for a
    // first install.
    defaults.setString(uuid, kInstallationUUIDKey);
    defaults.synchronize();
    return uuid;
}

// The reference stays valid after the lock is released, because the dictionary is filled once and
// not replaced. If validation throws, nothing is stored and the next call tries again.
const pf::Dictionary &Trellis::trellisConfig()
{
    std::lock_guard lock(m_mutex);
    if (!m_trellisConfig) {
        pf::Dictionary info = pf::MainBundle::infoDictionary();
        // A program that handed over no information dictionary has none.
        m_trellisConfig = validTrellisConfigFromInfoPlist(
            info.empty() ? std::nullopt : std::optional<pf::Dictionary>(std::move(info)));
    }
    return *m_trellisConfig;
}

std::optional<std::string> Trellis::APIKey()
{
    {
        // A key set through setAPIKey() is returned without reading the information dictionary.
        // The lock ends before trellisConfig(), which takes m_mutex itself.
        std::lock_guard lock(m_mutex);
        if (m_APIKey)
            return m_APIKey;
    }
    const std::string *configured = trellisConfig().get(kAPIKeyKey).stringIf();
    std::lock_guard lock(m_mutex);
    // Checked again because setAPIKey() may have run while the lock was free; the key set there
    // wins over the configured one.
    if (!m_APIKey && configured)
        m_APIKey = *configured;
    return m_APIKey;
}

// The onboarding manager gets its own copy of the key during the start, so a key set after that
// does not reach it.
void Trellis::setAPIKey(const std::string &key)
{
    std::lock_guard lock(m_mutex);
    m_APIKey = key;
}

// Null when there is no manager, which is the case when the executable's identifiers could not be
// read.
std::shared_ptr<const pf::Dictionary> Trellis::settings() const
{
    if (!m_settingsAndOnboardingManager)
        return nullptr;
    return m_settingsAndOnboardingManager->settingsModel()->settingsDictionary();
}

std::string Trellis::instanceIdentifier() const
{
    return m_applicationIdentifierModel ? m_applicationIdentifierModel->instanceIdentifier()
                                        : std::string();
}

void Trellis::setDebug(bool debug)
{
    m_debug.store(debug);
    TRLLogSetDebugMode(debug);
}

std::optional<std::string> Trellis::advertisingToken() const
{
    std::lock_guard lock(m_mutex);
    return m_advertisingToken;
}

void Trellis::setAdvertisingToken(const std::string &token)
{
    std::lock_guard lock(m_mutex);
    m_advertisingToken = token;
}

// Returns a copy, so callers can walk the list without holding the lock.
TRLKitClassList Trellis::kitClasses() const
{
    std::lock_guard lock(m_mutex);
    return m_kitClasses;
}
