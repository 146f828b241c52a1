// The SDK core's start and identifiers. The core is made once per process,
// so each case runs a test of the "TrellisFresh" suite in a child process of
// its own, with the XDG directories in a temporary tree; settings are served
// by a loopback server inside the child. The child prints "@@ name=value"
// lines for what the parent compares across runs.

#include "../support/FreshChild.h"
#include "FakeKits.h"
#include "ImageFixtures.h"

#include "Trellis/FLTUserDefaults.h"
#include "Trellis/TRLApplicationIdentiferModel.h"
#include "Trellis/TRLException.h"
#include "Trellis/TRLHelpers.h"
#include "Trellis/TRLIcon.h"
#include "Trellis/TRLLog.h"
#include "Trellis/TRLSettingsOnboardingManager.h"
#include "Trellis/Trellis.h"

#include "pf/Bundle.h"
#include "pf/MainBundle.h"
#include "pf/NotificationCenter.h"
#include "pf/UserDefaults.h"
#include "pf/testing/TestHTTPServer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <regex>
#include <thread>

using namespace fakes;
using fixtures::TemporaryDirectory;
using pf::testing::TestHTTPRoute;
using pf::testing::TestHTTPServer;

namespace {

// The environment variable that separates the two sides: the parent hands its name to
// runFreshChild, and the TrellisFresh tests skip themselves when it is not set.
constexpr const char *kChildMarker = "TRELLIS_FRESH_SDK_CHILD";
constexpr const char *kBundleIdentifier = "com.example.fresh";
// Contains kBundleIdentifier spelled out, so the two have to change together; otherwise the SDK
// would ask for a path the loopback server has no route for.
constexpr const char *kSettingsPath = "/spi/v2/platforms/mac/apps/com.example.fresh/settings";
// The same key is used in the platform defaults and in the SDK's own store, which lets a case
// follow the identifier from one to the other.
constexpr const char *kInstallationUUIDKey = "com.faultline.iuuid";

// ---- parent side --------------------------------------------------------

using ChildRun = FreshChildRun;

// Turns a bare test name into the full one, for example "reportsIdentifiers" into
// "TrellisFresh.reportsIdentifiers". The names are plain strings, so renaming a child test means
// changing its parent as well.
ChildRun runFresh(const std::string &childTest, const std::string &root)
{
    return runFreshChild("TrellisFresh." + childTest, root, kChildMarker);
}

#define EXPECT_CHILD_PASSES(run) EXPECT_TRUE((run).passed) << (run).output

TEST(TrellisStart, installationIsKeptAcrossRunsAndEachRunHasItsOwnIdentifier)
{
    // Both runs get the same root: what the first child stores is what the second one finds. With
    // a root for each, the second would look like another first install.
    TemporaryDirectory root;
    const ChildRun first = runFresh("reportsIdentifiers", root.path());
    EXPECT_CHILD_PASSES(first);
    const ChildRun second = runFresh("reportsIdentifiers", root.path());
    EXPECT_CHILD_PASSES(second);

    // The two identifiers differ in form: the installation is an upper-case UUID with dashes, the
    // execution 32 lower-case hexadecimal digits without them.
    const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    const std::regex execution("[0-9a-f]{32}");
    // at() throws when the child did not print the name, so a child that stopped early fails the
    // test here instead of comparing empty strings.
    EXPECT_EQ(first.values.at("firstInstall"), "1");
    EXPECT_EQ(second.values.at("firstInstall"), "0");
    EXPECT_TRUE(std::regex_match(first.values.at("installID"), uuid));
    EXPECT_EQ(second.values.at("installID"), first.values.at("installID"));
    for (const ChildRun *run : {&first, &second})
        EXPECT_TRUE(std::regex_match(run->values.at("execution"), execution));
    // The installation above has to be equal and the execution different; together they show that
    // one is stored and the other made anew in each process.
    EXPECT_NE(second.values.at("execution"), first.values.at("execution"));
}

TEST(TrellisStart, identifierInThePlatformDefaultsIsTakenOver)
{
    TemporaryDirectory root;
    EXPECT_CHILD_PASSES(runFresh("takesOverTheInstallation", root.path()));
}

TEST(TrellisStart, kitsStartOnceAndSettingsAreFetchedOnce)
{
    TemporaryDirectory root;
    EXPECT_CHILD_PASSES(runFresh("startsKitsAndFetchesSettings", root.path()));
}

TEST(TrellisStart, callsFromManyThreadsStartOnce)
{
    TemporaryDirectory root;
    EXPECT_CHILD_PASSES(runFresh("startsOnceFromManyThreads", root.path()));
}

TEST(TrellisStart, legacyKitIsStartedWithAWarning)
{
    TemporaryDirectory root;
    EXPECT_CHILD_PASSES(runFresh("startsALegacyKit", root.path()));
}

TEST(TrellisStart, misconfigurationRaisesAndStartsNothing)
{
    TemporaryDirectory root;
    // Each refusal needs its own process, because a start that raised is not tried again and the
    // first case would decide the outcome of the second.
    for (const char *childTest : {"rejectsANonKit", "rejectsAMissingConfiguration"}) {
        SCOPED_TRACE(childTest);
        EXPECT_CHILD_PASSES(runFresh(childTest, root.path()));
    }
}

TEST(TrellisStart, explicitKeyNeedsNoConfiguration)
{
    TemporaryDirectory root;
    EXPECT_CHILD_PASSES(runFresh("startsWithAnExplicitKey", root.path()));
}

// ---- child side ---------------------------------------------------------

#define SKIP_UNLESS_CHILD()                                                                        \
    if (!std::getenv(kChildMarker))                                                                \
    GTEST_SKIP() << "runs inside a TrellisStart test"

// std::endl flushes each line, so values already printed are not lost if the child ends abnormally
// later. A value has to stay on one line to fit the format.
void print(const std::string &name, const std::string &value)
{
    std::cout << "@@ " << name << "=" << value << std::endl;
}

// Keeps lines of every category, with the category put in front in brackets. Category "Trellis"
// and text "[Trellis +with] called" are stored as "[Trellis] [Trellis +with] called", which is why
// the expected strings below often begin with two brackets.
class CapturedLog
{
public:
    CapturedLog()
    {
        TRLLogSetCapture([this](TRLLogLevel, std::string_view category, std::string_view text) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back("[" + std::string(category) + "] " + std::string(text));
        });
    }
    // The capture refers to this object, so it is taken out before the lines and the mutex are
    // destroyed.
    ~CapturedLog() { TRLLogSetCapture({}); }
    // Compares whole lines, so an expected string has to match the complete text, not just its
    // beginning.
    std::size_t count(const std::string &line) const
    {
        std::lock_guard lock(m_mutex);
        return static_cast<std::size_t>(std::count(m_lines.begin(), m_lines.end(), line));
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Waits, bounded, for the settings notification.
class SettingsAvailable
{
public:
    SettingsAvailable()
        : m_token(pf::NotificationCenter::defaultCenter().addObserver(
            TRLSettingsAvailableNotification, nullptr, nullptr, [this](const pf::Notification &) {
                std::lock_guard lock(m_mutex);
                ++m_count;
                m_changed.notify_all();
            }))
    { }
    // Returns at once if the notification came before the call, since the predicate looks at the
    // count and not at the wake-up itself. It also ignores spurious wake-ups, and gives false when
    // ten seconds pass without a notification.
    bool wait()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_count > 0; });
    }
    int count()
    {
        std::lock_guard lock(m_mutex);
        return m_count;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
    // Last on purpose: the observer uses the mutex, the condition and the count, so these are
    // built before it is registered and outlive the token.
    pf::NotificationToken m_token;
};

// Without a configuration the "Trellis" key is left out altogether, which is a different case from
// an empty dictionary under that key.
pf::Dictionary bundleInfo(std::optional<pf::Dictionary> configuration)
{
    pf::Dictionary info {{"CFBundleIdentifier", kBundleIdentifier},
                         {"CFBundleVersion", "7"},
                         {"CFBundleShortVersionString", "1.2"}};
    if (configuration)
        info.set("Trellis", *configuration);
    return info;
}

// A settings service on loopback that knows the application.
class SettingsService
{
public:
    // Create this before the SDK starts, as the endpoint is passed through the environment. The
    // variable is not restored afterwards; the change stays within the child process.
    SettingsService()
    {
        m_server.route(
            kSettingsPath,
            TestHTTPRoute::text(R"({"app": {"status": "activated"}})", "application/json"));
        ::setenv("SettingsEndpoint", m_server.baseURL().c_str(), 1);
    }
    TestHTTPServer &server() { return m_server; }

private:
    TestHTTPServer m_server;
};

// Keeps the order of the list, so the tests that compare the result check the order of the kits
// too.
std::vector<std::string> names(const TRLKitClassList &classes)
{
    std::vector<std::string> result;
    for (const auto &objectClass : classes)
        result.push_back(objectClass->name());
    return result;
}

const std::string kMultipleWarning = "[Trellis] [Trellis +with] called multiple times. Only the "
                                     "first call is honored, please pass all kits you wish to "
                                     "initialize";

TEST(TrellisFresh, reportsIdentifiers)
{
    // The skip returns from the test function, so in an ordinary run of the whole program nothing
    // below it touches the SDK's single instance.
    SKIP_UNLESS_CHILD();
    // No "Trellis" configuration is needed here: the case reads identifiers from the shared
    // instance and never calls Trellis::with.
    pf::MainBundle::setInfoDictionary(bundleInfo(std::nullopt));
    Trellis &sdk = Trellis::sharedSDK();
    print("firstInstall", sdk.isFirstInstall() ? "1" : "0");
    print("installID", sdk.installID());
    print("execution", sdk.executionIdentifier());
    // Written at once, not only when the process ends.
    FLTUserDefaults stored(FLTUserDefaults::generateDirectoryURL());
    EXPECT_EQ(stored.stringForKey(kInstallationUUIDKey), sdk.installID());
    // Compares addresses, so it checks that a later call gives the very same object and not an
    // equal one.
    EXPECT_EQ(&Trellis::sharedSDK(), &sdk);
    // The build instance comes from this program's build-id.
    EXPECT_EQ(sdk.instanceIdentifier().size(), 40u);
}

TEST(TrellisFresh, takesOverTheInstallation)
{
    SKIP_UNLESS_CHILD();
    pf::MainBundle::setInfoDictionary(bundleInfo(std::nullopt));
    const std::string older = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    pf::UserDefaults &platform = pf::UserDefaults::standardUserDefaults();
    // The older identifier has to be in place before the first call of sharedSDK below, because
    // the core is made once and would otherwise settle on an identifier of its own.
    platform.setObject(kInstallationUUIDKey, pf::Value(older));
    ASSERT_TRUE(platform.synchronize());

    Trellis &sdk = Trellis::sharedSDK();
    EXPECT_EQ(sdk.installID(), older);
    // Taking over an identifier counts as an existing installation. The checks that follow show a
    // move, not a copy: the key is gone from the platform defaults and present in the SDK's store.
    EXPECT_FALSE(sdk.isFirstInstall());
    EXPECT_TRUE(platform.objectForKey(kInstallationUUIDKey).isNull());
    FLTUserDefaults stored(FLTUserDefaults::generateDirectoryURL());
    EXPECT_EQ(stored.stringForKey(kInstallationUUIDKey), older);
}

TEST(TrellisFresh, startsKitsAndFetchesSettings)
{
    SKIP_UNLESS_CHILD();
    SettingsService service;
    // Faultline is listed twice with different modes and Tally has no "KitInfo"; the configuration
    // checks at the end of the case depend on both.
    const pf::Array kits {
        pf::Value(pf::Dictionary {{"KitName", "Faultline"},
                                  {"KitInfo", pf::Dictionary {{"Mode", "first"}}}}),
        pf::Value(pf::Dictionary {{"KitName", "Tally"}}),
        pf::Value(pf::Dictionary {{"KitName", "Faultline"},
                                  {"KitInfo", pf::Dictionary {{"Mode", "second"}}}}),
    };
    pf::Dictionary info = bundleInfo(pf::Dictionary {{"APIKey", "fresh-key"}, {"Kits", kits}});
    info.set("CFBundleIconFile", "AppIcon");
    pf::MainBundle::setInfoDictionary(info);
    // The bundle's icon, made once with the identifier model.
    TemporaryDirectory resources;
    const fixtures::Bytes icon {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0,  0, 0,
                                13,   'I', 'H', 'D', 'R',  0,    0,    0,    64, 0, 0,
                                0,    64,  8,   6,   0,    0,    0,    1,    2,  3, 4};
    // The file name is the "CFBundleIconFile" value "AppIcon" plus an extension. File and resource
    // directory have to be ready before the SDK is first used, since the icon is not read again.
    resources.write("AppIcon.png", icon);
    pf::Bundle::mainBundle().setResourceDirectory(resources.path());
    StartLog starts;
    const auto faultline = kit("Faultline", "com.trellis.faultline.mac", "3.8.6", &starts);
    const auto tally = kit("Tally", "com.trellis.tally.mac", "1.3.6", &starts);
    // Trellis::with is handed Faultline alone below, so Tally can join the start only by way of
    // this registration and its "Kits" entry.
    Registered present({faultline, tally});
    // Both collectors are made before the start, so a line logged or a notification posted during
    // it is not missed.
    CapturedLog log;
    SettingsAvailable available;

    Trellis &sdk = Trellis::with({faultline});
    // A second call, even with an entry that is no kit, changes nothing.
    Trellis &again = Trellis::with({faultline, plainClass("NotAKit")});
    EXPECT_EQ(&again, &sdk);
    EXPECT_EQ(log.count(kMultipleWarning), 1u);
    // Faultline is expected once although it is passed in and listed twice in "Kits", and ahead of
    // Tally.
    EXPECT_EQ(names(sdk.kitClasses()), (std::vector<std::string> {"Faultline", "Tally"}));
    EXPECT_EQ(starts.names(), (std::vector<std::string> {"Faultline", "Tally"}));
    EXPECT_EQ(sdk.APIKey(), "fresh-key");
    ASSERT_NE(sdk.applicationIdentifierModel(), nullptr);
    ASSERT_NE(sdk.applicationIdentifierModel()->icon(), nullptr);
    EXPECT_EQ(sdk.applicationIdentifierModel()->icon()->dataHash(), TRLSHA1HexStringFromData(icon));
    // The SDK reports itself beside the kits, so two kits give three entries.
    EXPECT_EQ(sdk.kitVersionsByKitBundleIdentifier(),
              (std::map<std::string, std::string> {{"com.trellis.faultline.mac", "3.8.6"},
                                                   {"com.trellis.tally.mac", "1.3.6"},
                                                   {"io.trellis.sdk.mac", "1.6.13"}}));

    ASSERT_TRUE(available.wait());
    // Success here is a wait that runs out: a second request gets 0.3 seconds to show up, and none
    // may.
    EXPECT_FALSE(service.server().waitForRequests(2, 0.3));
    const auto requests = service.server().requests();
    // An assertion that ends the test, because the lines below index the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path(), kSettingsPath);
    EXPECT_EQ(requests[0].header("X-Faultline-API-Key"), "fresh-key");
    EXPECT_EQ(requests[0].header("X-Faultline-Installation-ID"), sdk.installID());
    // The ampersands on both sides make this match the complete value, not the start of a longer
    // one. They also mean the parameter may be neither the first nor the last of the query.
    EXPECT_NE(requests[0].target.find("&icon_hash=" + TRLSHA1HexStringFromData(icon) + "&"),
              std::string::npos)
        << requests[0].target;
    EXPECT_EQ(available.count(), 1);
    const auto settings = sdk.settings();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->get("app")["status"].toString(), "activated");

    // The first entry of a name wins; an entry without information gives an
    // empty dictionary, a kit without an entry nothing.
    EXPECT_EQ(Trellis::configurationDictionaryForKitClass(*faultline),
              (pf::Dictionary {{"Mode", "first"}}));
    // An instance is looked up by its class, so it gives the same dictionary as the class did.
    EXPECT_EQ(sdk.configurationDictionaryForKit(*pfui::make<TRLObject>(faultline)),
              (pf::Dictionary {{"Mode", "first"}}));
    EXPECT_EQ(Trellis::configurationDictionaryForKitClass(*tally), pf::Dictionary {});
    EXPECT_EQ(Trellis::configurationDictionaryForKitClass(*plainClass("Other")), std::nullopt);
    // Still two starts: neither the second call of Trellis::with nor the lookups above, one of
    // which made a Faultline instance, started a kit again.
    EXPECT_EQ(starts.names().size(), 2u);
}

TEST(TrellisFresh, startsOnceFromManyThreads)
{
    SKIP_UNLESS_CHILD();
    SettingsService service;
    pf::MainBundle::setInfoDictionary(bundleInfo(pf::Dictionary {{"APIKey", "key"}}));
    StartLog starts;
    const auto faultline = kit("Faultline", "com.trellis.faultline.mac", "3.8.6", &starts);
    CapturedLog log;
    SettingsAvailable available;
    constexpr int kCallers = 4;
    // Sized up front, so each thread writes to a slot of its own and no lock is needed. Everything
    // else is captured by reference, but the index by value, since the loop goes on changing it.
    std::vector<Trellis *> results(kCallers);
    std::vector<std::thread> callers;
    for (int caller = 0; caller < kCallers; ++caller)
        callers.emplace_back([&, caller] { results[caller] = &Trellis::with({faultline}); });
    // Joining comes before any result is read; it makes the threads' writes visible here.
    for (std::thread &caller : callers)
        caller.join();
    for (Trellis *result : results)
        EXPECT_EQ(result, &Trellis::sharedSDK());
    EXPECT_EQ(starts.names(), std::vector<std::string> {"Faultline"});
    // One caller performs the start and each of the others gets the warning: with four callers,
    // three lines.
    EXPECT_EQ(log.count(kMultipleWarning), std::size_t(kCallers - 1));
    ASSERT_TRUE(available.wait());
    EXPECT_EQ(service.server().requests().size(), 1u);
}

TEST(TrellisFresh, startsALegacyKit)
{
    SKIP_UNLESS_CHILD();
    SettingsService service;
    // No "Kits": one line, then an ordinary start.
    pf::MainBundle::setInfoDictionary(bundleInfo(pf::Dictionary {{"APIKey", "legacy-key"}}));
    StartLog starts;
    const LegacyKit legacy = legacyKit("OldKit", kAllLegacyOperations, &starts);
    CapturedLog log;
    SettingsAvailable available;
    // Set before the start, because the versions are logged during it only in debug mode. Using
    // the shared instance here does not count as a start, so the call below is still the first.
    Trellis::sharedSDK().setDebug(true);

    // A legacy kit is passed as an instance; the start log and the class list are still expected
    // to show its name.
    Trellis &sdk = Trellis::with({legacy.instance});
    EXPECT_EQ(log.count("[Trellis] Please upgrade to the latest version of \"OldKit\""), 1u);
    EXPECT_EQ(log.count("[Trellis] [Trellis] Value of Info.plist[Trellis][Kits] should be a "
                        "NSArray."),
              1u);
    EXPECT_EQ(starts.names(), std::vector<std::string> {"OldKit"});
    EXPECT_EQ(names(sdk.kitClasses()), std::vector<std::string> {"OldKit"});
    const std::map<std::string, std::string> versions {{"com.example.legacy.OldKit", "2.0"},
                                                       {"io.trellis.sdk.mac", "1.6.13"}};
    // This call logs a line of its own in debug mode. The count of two below is one for the start
    // plus one for this call, so another call placed before that check would raise it to three.
    EXPECT_EQ(sdk.kitVersionsByKitBundleIdentifier(), versions);
    // In debug mode the versions are logged, once for the start and once
    // for the call above.
    EXPECT_EQ(log.count("[Trellis] Initialized with kit versions: "
                        "{\"com.example.legacy.OldKit\": \"2.0\", \"io.trellis.sdk.mac\": "
                        "\"1.6.13\"}"),
              2u);
    EXPECT_TRUE(available.wait());
}

TEST(TrellisFresh, rejectsANonKit)
{
    SKIP_UNLESS_CHILD();
    SettingsService service;
    pf::MainBundle::setInfoDictionary(bundleInfo(pf::Dictionary {{"APIKey", "key"}}));
    StartLog starts;
    const auto faultline = kit("Faultline", "com.trellis.faultline.mac", "3.8.6", &starts);
    CapturedLog log;
    try {
        // The valid kit comes first in the list and still must not start, which shows that the
        // whole list is checked before any kit is started.
        Trellis::with({faultline, plainClass("NotAKit")});
        // Reached only when the call returns normally. An exception of another type is not caught
        // here and fails the test through the framework.
        ADD_FAILURE() << "nothing raised";
    } catch (const TRLException &exception) {
        EXPECT_STREQ(exception.what(),
                     "[Trellis] It appears that \"NotAKit\" is not a valid Trellis Kit. Please "
                     "make sure you only pass Trellis Kits to [Trellis with:].");
    }
    // The start ended there, and is not tried again.
    Trellis &sdk = Trellis::with({faultline});
    EXPECT_EQ(log.count(kMultipleWarning), 1u);
    EXPECT_TRUE(starts.names().empty());
    EXPECT_TRUE(sdk.kitClasses().empty());
    // Gives a stray settings request 0.3 seconds to arrive before concluding that none was sent.
    EXPECT_FALSE(service.server().waitForRequests(1, 0.3));
}

TEST(TrellisFresh, rejectsAMissingConfiguration)
{
    SKIP_UNLESS_CHILD();
    SettingsService service;
    // With neither a "Trellis" dictionary nor a key set in code, the start has to raise.
    // startsWithAnExplicitKey uses the same bundle information and differs by setting the key
    // first.
    pf::MainBundle::setInfoDictionary(bundleInfo(std::nullopt));
    StartLog starts;
    const auto faultline = kit("Faultline", "com.trellis.faultline.mac", "3.8.6", &starts);
    try {
        Trellis::with({faultline});
        ADD_FAILURE() << "nothing raised";
    } catch (const TRLException &exception) {
        EXPECT_STREQ(exception.what(),
                     "[Trellis] Value of Info.plist key \"Trellis\" must be a NSDictionary.");
    }
    EXPECT_TRUE(starts.names().empty());
    EXPECT_FALSE(service.server().waitForRequests(1, 0.3));
}

TEST(TrellisFresh, startsWithAnExplicitKey)
{
    SKIP_UNLESS_CHILD();
    SettingsService service;
    pf::MainBundle::setInfoDictionary(bundleInfo(std::nullopt));
    StartLog starts;
    const auto faultline = kit("Faultline", "com.trellis.faultline.mac", "3.8.6", &starts);
    SettingsAvailable available;
    // The key has to be set before Trellis::with: the bundle has no configuration, and without a
    // key the start would raise as in rejectsAMissingConfiguration.
    Trellis::sharedSDK().setAPIKey("explicit-key");
    // Passes an instance where the other cases pass the class; the start log is expected to hold
    // the same name.
    Trellis::with({pfui::make<TRLObject>(faultline)});
    EXPECT_EQ(starts.names(), std::vector<std::string> {"Faultline"});
    ASSERT_TRUE(available.wait());
    const auto requests = service.server().requests();
    ASSERT_EQ(requests.size(), 1u);
    // The header shows that the key set in code is the one that reaches the service.
    EXPECT_EQ(requests[0].header("X-Faultline-API-Key"), "explicit-key");
}

} // namespace
