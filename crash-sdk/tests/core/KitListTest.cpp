// The SDK start's kit list: conversion of kit objects to their classes, the
// kit check with its texts, completion by classes present by name, kit
// starts, and the check of the configuration dictionary. None of these
// touch the SDK's shared object.

#include "FakeKits.h"

#include "Trellis/AdRealmKit.h"
#include "Trellis/TRLException.h"
#include "Trellis/TRLLog.h"
#include "Trellis/Trellis.h"

#include <gtest/gtest.h>

#include <functional>

using namespace fakes;

namespace {

// Collects the kit's log lines for one test.
class CapturedLog
{
public:
    // The callback keeps `this`, so the object has to stay at one address while it is installed.
    // The mutex member already rules out copying.
    CapturedLog()
    {
        // The level is dropped and the category put in front in brackets. A warning logged under
        // "Trellis" as "Please upgrade ..." is therefore stored as "[Trellis] Please upgrade ...",
        // the form the expected texts below use.
        TRLLogSetCapture([this](TRLLogLevel, std::string_view category, std::string_view text) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back("[" + std::string(category) + "] " + std::string(text));
        });
    }
    // Clearing the capture in the destructor body comes before the members are destroyed. Without
    // it the next log line would be written into a dead object.
    ~CapturedLog() { TRLLogSetCapture({}); }
    // Hands out a copy made under the lock, so a comparison can go on while other threads still
    // log.
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    // Mutable because the const lines() has to lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Turns a list into names so that a failed comparison prints readable text. A null entry becomes
// "(null)" instead of being dereferenced.
std::vector<std::string> names(const TRLKitClassList &classes)
{
    std::vector<std::string> result;
    for (const auto &objectClass : classes)
        result.push_back(objectClass ? objectClass->name() : "(null)");
    return result;
}

// Expected text of the exception, not of a log line: the leading "[Trellis]" is part of what()
// itself.
std::string rejection(const std::string &name)
{
    return "[Trellis] It appears that \"" + name
        + "\" is not a valid Trellis Kit. Please make sure you only pass Trellis Kits to "
          "[Trellis with:].";
}

// Expected log line. Here the leading "[Trellis]" is the category that CapturedLog puts in front,
// not part of the logged text.
std::string upgradeWarning(const std::string &name)
{
    return "[Trellis] Please upgrade to the latest version of \"" + name + "\"";
}

// The list mixes classes with an instance and names one class twice. Conversion replaces the
// instance by its class and keeps both order and duplicates, so three entries go in and three come
// out.
TEST(KitList, kitObjectsBecomeTheirClassesInOrder)
{
    const auto first = kit("First", "com.example.first", "1");
    const auto second = kit("Second", "com.example.second", "2");
    const auto instance = pfui::make<TRLObject>(second);
    const TRLKitClassList converted
        = Trellis::convertToKitClassesIfNeeded({first, instance, first});
    ASSERT_EQ(converted.size(), 3u);
    EXPECT_EQ(converted[0], first);
    EXPECT_EQ(converted[1], second);
    EXPECT_EQ(converted[2], first);
}

// Each row checks a list of one entry, for the verdict as well as for the log. The upgrade warning
// does not depend on the verdict: a legacy kit lacking an operation is warned about and then
// rejected, while a plain class is rejected without a log line.
TEST(KitList, onlyKitsAndCompleteLegacyKitsPassTheCheck)
{
    const LegacyKit complete = legacyKit("OldKit", kAllLegacyOperations);
    // The two incomplete kits differ in what they lack: this one has no "version", the next one no
    // "start". Either gap is enough for rejection.
    const LegacyKit noVersion = legacyKit("NoVersion", {"start", "bundleIdentifier"});
    const LegacyKit noStart = legacyKit("NoStart", {"bundleIdentifier", "version"});
    const struct
    {
        const char *name;
        std::shared_ptr<TRLClass> objectClass;
        bool accepted;
        std::vector<std::string> log;
    } cases[] = {
        {"kit", kit("Kit", "com.example.kit", "1"), true, {}},
        {"legacy kit", complete.objectClass, true, {upgradeWarning("OldKit")}},
        {"legacy kit without version", noVersion.objectClass, false, {upgradeWarning("NoVersion")}},
        {"legacy kit without start", noStart.objectClass, false, {upgradeWarning("NoStart")}},
        {"plain class", plainClass("Plain"), false, {}},
        {"no class", nullptr, false, {}},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        // Created anew for each row, so lines of an earlier row cannot leak into the comparison.
        CapturedLog log;
        // A null entry has no class to ask for a name, and the rejection text is expected to call
        // it "(null)".
        const std::string name = row.objectClass ? row.objectClass->name() : "(null)";
        if (row.accepted) {
            EXPECT_NO_THROW(Trellis::validateTRLKitConformance({row.objectClass}));
        } else {
            // A try block rather than EXPECT_THROW, because the text has to be compared too.
            // ADD_FAILURE reports the case where the call returns normally.
            try {
                Trellis::validateTRLKitConformance({row.objectClass});
                ADD_FAILURE() << "accepted";
            } catch (const TRLException &exception) {
                EXPECT_EQ(exception.what(), rejection(name));
            }
        }
        // Compared for accepted and rejected rows alike, so an unexpected extra line fails a row
        // even when the verdict is right.
        EXPECT_EQ(log.lines(), row.log);
    }
}

TEST(KitList, firstRejectedEntryEndsTheCheck)
{
    CapturedLog log;
    // A complete legacy kit serves as the probe because even an accepted one logs an upgrade
    // warning. An empty log thus shows that the check stopped at "Plain", the second of three
    // entries.
    const LegacyKit later = legacyKit("Later", kAllLegacyOperations);
    try {
        Trellis::validateTRLKitConformance(
            {kit("Kit", "com.example.kit", "1"), plainClass("Plain"), later.objectClass});
        ADD_FAILURE() << "accepted";
    } catch (const TRLException &exception) {
        EXPECT_EQ(exception.what(), rejection("Plain"));
        EXPECT_STREQ(TRLException::name(), "TRLException");
    }
    // The entry after the rejected one was never looked at.
    EXPECT_TRUE(log.lines().empty());
}

// Which classes exist by name, the list handed in, and the list after all
// four completion steps in the start's order.
TEST(KitList, listIsCompletedByTheClassesPresent)
{
    const auto faultline = kit("Faultline", "com.trellis.faultline.mac", "3.8.6");
    const auto tally = kit("Tally", "com.trellis.tally.mac", "1.3.6");
    // Bears the name the Tally step looks for but is no kit. The row that registers it expects the
    // list to stay as it was.
    const auto plainTally = plainClass("Tally");
    const auto signet = kit("Signet", "com.example.signet", "1");
    const auto viewlens = kit("Viewlens", "com.example.viewlens", "1");
    const auto other = kit("Other", "com.example.other", "1");
    // An ordinary class, not a kit. Its presence by name is what makes the last step append
    // AdRealmKit.
    const auto ads = plainClass("ARMMobileAds");
    const auto adRealm = AdRealmKit::kitClass();
    const struct
    {
        const char *name;
        std::vector<std::shared_ptr<TRLClass>> present;
        TRLKitClassList given;
        std::vector<std::string> expected;
    } cases[] = {
        {"nothing present", {}, {faultline}, {"Faultline"}},
        {"tally follows faultline", {faultline, tally}, {faultline}, {"Faultline", "Tally"}},
        {"tally already listed", {faultline, tally}, {tally, faultline}, {"Tally", "Faultline"}},
        {"tally that is no kit", {faultline, plainTally}, {faultline}, {"Faultline"}},
        {"faultline present but not listed", {faultline, tally}, {other}, {"Other"}},
        {"faultline listed but not present", {tally}, {faultline}, {"Faultline"}},
        {"signet appended", {signet}, {other}, {"Other", "Signet"}},
        {"signet not twice", {signet}, {signet, other}, {"Signet", "Other"}},
        {"viewlens moved first",
         {viewlens},
         {other, faultline, viewlens},
         {"Viewlens", "Other", "Faultline"}},
        {"viewlens present but not listed", {viewlens}, {other}, {"Other"}},
        {"ads add their kit", {ads}, {other}, {"Other", "AdRealmKit"}},
        {"ads kit without duplicate test", {ads}, {adRealm}, {"AdRealmKit", "AdRealmKit"}},
        {"all steps",
         {faultline, tally, signet, viewlens, ads},
         {faultline, viewlens},
         {"Viewlens", "Faultline", "Signet", "Tally", "AdRealmKit"}},
    };
    // For "all steps" the list grows from Faultline, Viewlens by Signet and then Tally, after
    // which Viewlens moves to the front and AdRealmKit goes to the end. The result is Viewlens,
    // Faultline, Signet, Tally, AdRealmKit. Another order of calls could give another list, for
    // example Tally before Signet.
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        // Has to be in place before the first step, since the steps look for classes by name, and
        // has to live until the last one.
        Registered present(row.present);
        TRLKitClassList list = Trellis::kitClassesByAddingSignetIfFound(row.given);
        list = Trellis::kitClassesByAddingTallyIfFound(list);
        list = Trellis::kitClassesByEnsuringViewlensIsFirst(list);
        list = Trellis::kitClassesByAddingAdRealmIfFound(list);
        EXPECT_EQ(names(list), row.expected);
    }
}

TEST(KitList, classesAreComparedByIdentityNotByName)
{
    // Another class that happens to bear the name is not the one present.
    Registered present({kit("Faultline", "com.trellis.faultline.mac", "3.8.6"),
                        kit("Tally", "com.trellis.tally.mac", "1.3.6")});
    // Same name as the registered Faultline but another object. Tally is registered as well, so a
    // comparison by name would give Faultline, Tally instead of the single entry expected.
    const auto impostor = kit("Faultline", "com.example.other", "1");
    EXPECT_EQ(names(Trellis::kitClassesByAddingTallyIfFound({impostor})),
              std::vector<std::string> {"Faultline"});
}

// Only "Starting" and "OldKit" are handed the start log. For the silent kit, the plain class,
// AdRealmKit and the null entry the loop shows that the call returns without throwing.
TEST(KitList, eachKindOfKitIsStartedItsOwnWay)
{
    StartLog starts;
    const LegacyKit legacy = legacyKit("OldKit", kAllLegacyOperations, &starts);
    // The null entry is spelled as a typed pointer because the elements of a braced list in a
    // range-for must all have one type. A bare nullptr would not compile.
    for (const auto &objectClass :
         {kit("Starting", "com.example.starting", "1", &starts),
          kit("Silent", "com.example.silent", "1"), legacy.objectClass, plainClass("Plain"),
          AdRealmKit::kitClass(), std::shared_ptr<TRLClass>()})
        Trellis::initializeKit(objectClass);
    // The order counts as well: starts are recorded as the loop makes them.
    EXPECT_EQ(starts.names(), (std::vector<std::string> {"Starting", "OldKit"}));
}

TEST(KitList, adRealmKitIsAKitWithASharedInstanceAndNoStart)
{
    const auto &adRealm = AdRealmKit::kitClass();
    // Fatal on failure, because the lines below go through kit().
    ASSERT_TRUE(adRealm->conformsToTRLKit());
    EXPECT_EQ(adRealm->name(), "AdRealmKit");
    EXPECT_EQ(adRealm->kit()->bundleIdentifier(), "com.adrealm.ios");
    EXPECT_EQ(adRealm->kit()->kitDisplayVersion(), "0.0.0");
    EXPECT_FALSE(adRealm->kit()->implementsInitializeIfNeeded());
    EXPECT_EQ(adRealm->kit()->kitBuildVersion(), std::nullopt);
    ASSERT_NE(adRealm->sharedInstance(), nullptr);
    EXPECT_EQ(adRealm->sharedInstance(), AdRealmKit::sharedInstance());
    EXPECT_EQ(adRealm->sharedInstance()->objectClass(), adRealm);
    // A second call gives the same class object, which matters as the kit list compares classes by
    // identity.
    EXPECT_EQ(AdRealmKit::kitClass(), adRealm);
}

TEST(KitList, registryFindsClassesByNameUntilRemoved)
{
    // Two distinct classes under one name, so a lookup can tell which registration it found.
    const auto first = plainClass("RegistryProbe");
    const auto second = plainClass("RegistryProbe");
    // The name has to be unused at the outset, so no other test should leave a class registered
    // under it.
    EXPECT_EQ(TRLClassRegistry::classNamed("RegistryProbe"), nullptr);
    TRLClassRegistry::registerClass(first);
    EXPECT_EQ(TRLClassRegistry::classNamed("RegistryProbe"), first);
    // A later registration under the same name replaces the earlier one.
    TRLClassRegistry::registerClass(second);
    EXPECT_EQ(TRLClassRegistry::classNamed("RegistryProbe"), second);
    // Removal goes by name and does not bring the first class back. The second removal finds
    // nothing and returns false.
    EXPECT_TRUE(TRLClassRegistry::unregisterClass("RegistryProbe"));
    EXPECT_FALSE(TRLClassRegistry::unregisterClass("RegistryProbe"));
    EXPECT_EQ(TRLClassRegistry::classNamed("RegistryProbe"), nullptr);
}

// A bad Kits value is only logged, while a bad key or dictionary throws. The row with neither
// shows the order: the kits warning is logged first, then the missing key is raised.
TEST(TrellisConfiguration, dictionaryIsCheckedWithTheseTexts)
{
    // The prefix appears twice because the first comes from CapturedLog's category and the second
    // is part of the logged text.
    const std::string kitsWarning
        = "[Trellis] [Trellis] Value of Info.plist[Trellis][Kits] should be a NSArray.";
    const std::string noKey
        = "[Trellis] Value of Info.plist[Trellis][APIKey] must contain your Trellis API Key.";
    const std::string noDictionary
        = "[Trellis] Value of Info.plist key \"Trellis\" must be a NSDictionary.";
    const pf::Array kits {pf::Value(pf::Dictionary {{"KitName", "Faultline"}})};
    const struct
    {
        const char *name;
        // Empty when there is no Info.plist at all, which has a text of its own, unlike a plist
        // without usable "Trellis" contents.
        std::optional<pf::Dictionary> info;
        // Empty when the call is expected to return.
        std::optional<std::string> raised;
        std::vector<std::string> log;
    } cases[] = {
        {"no dictionary", std::nullopt, "[Trellis] Cannot find Info.plist.", {}},
        {"no configuration", pf::Dictionary {{"CFBundleIdentifier", "a.b"}}, noDictionary, {}},
        {"configuration not a dictionary", pf::Dictionary {{"Trellis", "key"}}, noDictionary, {}},
        {"complete",
         pf::Dictionary {{"Trellis", pf::Dictionary {{"APIKey", "key"}, {"Kits", kits}}}},
         std::nullopt,
         {}},
        {"no kits",
         pf::Dictionary {{"Trellis", pf::Dictionary {{"APIKey", "key"}}}},
         std::nullopt,
         {kitsWarning}},
        {"kits not an array",
         pf::Dictionary {{"Trellis", pf::Dictionary {{"APIKey", "key"}, {"Kits", "Faultline"}}}},
         std::nullopt,
         {kitsWarning}},
        {"no key", pf::Dictionary {{"Trellis", pf::Dictionary {{"Kits", kits}}}}, noKey, {}},
        {"key not a string",
         pf::Dictionary {{"Trellis", pf::Dictionary {{"APIKey", 42}, {"Kits", kits}}}},
         noKey,
         {}},
        {"neither kits nor key",
         pf::Dictionary {{"Trellis", pf::Dictionary {}}},
         noKey,
         {kitsWarning}},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        CapturedLog log;
        try {
            const pf::Dictionary config = Trellis::validTrellisConfigFromInfoPlist(row.info);
            EXPECT_FALSE(row.raised) << "nothing raised";
            // What comes back is the inner "Trellis" dictionary unchanged, even when its Kits
            // entry drew a warning.
            EXPECT_EQ(config, *row.info->get("Trellis").dictionaryIf());
        } catch (const TRLException &exception) {
            // An empty `raised` equals no text, so an exception in a row that expects none fails
            // here.
            EXPECT_EQ(row.raised, exception.what());
        }
        EXPECT_EQ(log.lines(), row.log);
    }
}

} // namespace
