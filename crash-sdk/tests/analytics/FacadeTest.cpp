// The public face: the kit starts once per process, by itself or through
// the crash kit when one is present, and events before the start are
// dropped. The kit is made once per process, so each case runs a test of
// the "TallyFresh" suite in a child process of its own with the XDG
// directories in a temporary tree.

#include "../core/FakeKits.h"
#include "../core/ImageFixtures.h"
#include "TallyRig.h"

#include "Tally/TLYTallyController.h"
#include "Tally/Tally.h"

#include "Trellis/TRLClass.h"
#include "Trellis/TRLClassRegistry.h"

#include "pf/ChildProcess.h"

#include <gtest/gtest.h>

extern char **environ;

using namespace tally_fixtures;

namespace {

constexpr const char *kChildMarker = "TALLY_FRESH_CHILD";

bool runFresh(const std::string &childTest, const std::string &root, std::string *output)
{
    pf::ChildProcess::Environment environment;
    for (char **entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos)
            environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    environment["HOME"] = root;
    environment["XDG_DATA_HOME"] = root + "/data";
    environment["XDG_CACHE_HOME"] = root + "/cache";
    environment["XDG_CONFIG_HOME"] = root + "/config";
    environment[kChildMarker] = "1";
    pf::ChildProcess child("/proc/self/exe", {"--gtest_filter=TallyFresh." + childTest});
    child.setEnvironment(environment);
    child.setTimeout(std::chrono::seconds(30));
    const pf::ChildProcessResult result = child.run();
    *output = pf::stringFromData(result.standardOutput) + pf::stringFromData(result.standardError);
    return result.launched() && result.exitedNormally() && result.exitStatus == 0
        && output->find("[  PASSED  ] 1 test") != std::string::npos;
}

// Every event name in the kit's events directory, log by log.
std::vector<std::vector<std::string>> eventNames(const std::string &directory)
{
    std::vector<std::vector<std::string>> logs;
    for (const std::string &text : allLogsIn(directory)) {
        std::vector<std::string> names;
        for (const LogLine &line : parseLog(text))
            names.push_back(line.name == "custom" ? line.json["custom_type"].toString()
                                                  : line.name);
        logs.push_back(names);
    }
    std::sort(logs.begin(), logs.end());
    return logs;
}

#define SKIP_UNLESS_CHILD()                                                                        \
    if (!std::getenv(kChildMarker))                                                                \
    GTEST_SKIP() << "runs only in a child process"

} // namespace

TEST(TallyFresh, startsByItselfOnce)
{
    SKIP_UNLESS_CHILD();
    // Before the start: dropped, no controller.
    Tally::logCustomEventWithName("early");
    EXPECT_FALSE(Tally::sharedInstance().tallyController());
    Tally::kitClass()->kit()->initializeIfNeeded();
    const auto controller = Tally::sharedInstance().tallyController();
    ASSERT_TRUE(controller);
    Tally::startWithBetaToken(std::string("2:other"));
    EXPECT_EQ(Tally::sharedInstance().tallyController(), controller);
    Tally::logCustomEventWithName("late");
    Tally::logPreviousSessionCrashedOnDate(std::nullopt);
    ASSERT_TRUE(controller->waitUntilIdle(std::chrono::seconds(10)));
    // A fresh installation: its first event flushes a log of its own.
    EXPECT_EQ(eventNames(controller->rootEventDirectory()),
              (std::vector<std::vector<std::string>> {{"metadata", "app_installed"},
                                                      {"metadata", "app_launched", "late"}}));
}

TEST(TallyFresh, waitsForTheCrashKit)
{
    SKIP_UNLESS_CHILD();
    fakes::StartLog starts;
    auto faultline = std::make_shared<TRLClass>(
        "Faultline",
        std::make_shared<fakes::FakeKit>("Faultline", "com.example.faultline", "1.0", &starts));
    fakes::Registered registered({faultline, Tally::kitClass()});
    Tally::kitClass()->kit()->initializeIfNeeded();
    EXPECT_EQ(starts.names(), std::vector<std::string> {"Faultline"});
    EXPECT_FALSE(Tally::sharedInstance().tallyController());
    // The crash kit starts analytics by name, with its token, and reports
    // the previous run's crash.
    const auto &table = TRLClassRegistry::classNamed("Tally")->methodTable();
    using Kind = pfui::MethodTable::Kind;
    ASSERT_TRUE(table.send(nullptr, Kind::Class, "startWithBetaToken:", {std::string("2:tok")}));
    ASSERT_TRUE(
        table.send(nullptr, Kind::Class, "logPreviousSessionCrashedOnDate:", {1600000000.0}));
    const auto controller = Tally::sharedInstance().tallyController();
    ASSERT_TRUE(controller);
    ASSERT_TRUE(controller->waitUntilIdle(std::chrono::seconds(10)));
    EXPECT_EQ(eventNames(controller->rootEventDirectory()),
              (std::vector<std::vector<std::string>> {{"metadata", "app_crashed"},
                                                      {"metadata", "app_installed"},
                                                      {"metadata", "app_launched"}}));
}

TEST(TallyFacade, StartsAloneOrThroughTheCrashKit)
{
    for (const char *child : {"startsByItselfOnce", "waitsForTheCrashKit"}) {
        SCOPED_TRACE(child);
        fixtures::TemporaryDirectory root;
        std::string output;
        EXPECT_TRUE(runFresh(child, root.path(), &output)) << output;
    }
}
