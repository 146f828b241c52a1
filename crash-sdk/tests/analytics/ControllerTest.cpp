// The analytics controller end to end on a temporary directory: the
// settings gate, sampling, rotation by size, by flush events and by timer,
// the previous run's crash, many threads at once, and what stays on disk
// while settings are unknown.

#include "TallyRig.h"

#include "Tally/TLYActivity.h"
#include "Tally/TLYCrashEvent.h"
#include "Tally/TLYCustomEvent.h"
#include "Tally/TLYEventFilter.h"
#include "Tally/TLYLifecycleEvent.h"
#include "Tally/TLYLogFile.h"
#include "Tally/TLYTimer.h"

#include "Faultline/FLTApplication.h"

#include "pf/OperationQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <thread>

using namespace tally_fixtures;

namespace {

constexpr const char *kBecameActive = "NSApplicationDidBecomeActiveNotification";

std::vector<std::string> names(const std::vector<LogLine> &lines)
{
    std::vector<std::string> result;
    for (const LogLine &line : lines)
        result.push_back(line.name == "custom" ? line.json["custom_type"].toString() : line.name);
    return result;
}

} // namespace

TEST(TallyController, WithoutSettingsLogsArePackagedAndKept)
{
    TallyRig rig;
    rig.start();
    rig.controller->logEvent(std::make_shared<TLYCustomEvent>("one"));
    rig.controller->logEvent(std::make_shared<TLYCustomEvent>("two"));
    rig.center.post(kBecameActive);
    ASSERT_TRUE(rig.idle());
    // The flush event closes the log; its upload is cancelled, so the
    // package stays, and nothing else is left.
    EXPECT_TRUE(rig.files("log").empty());
    EXPECT_TRUE(rig.files("gz").empty());
    ASSERT_EQ(rig.files("multipartmime").size(), 1u);
    const std::string expected = line("1700000000123", "metadata", metadataJson(1700000000))
        + line("1700000000123", "app_launched", "{\"eventId\":\"" + uuid(2) + "\"}")
        + line("1700000000123", "custom",
               "{\"eventId\":\"" + uuid(3) + "\",\"custom_type\":\"one\",\"custom_attributes\":{}}")
        + line("1700000000123", "custom",
               "{\"eventId\":\"" + uuid(4) + "\",\"custom_type\":\"two\",\"custom_attributes\":{}}")
        + line("1700000000123", "app_became_active", "{\"eventId\":\"" + uuid(5) + "\"}");
    EXPECT_EQ(rig.allLogs(), std::vector<std::string> {expected});
    // No activity is left open once the work is done.
    EXPECT_EQ(FLTApplicationSuddenTerminationDisabledCount(), 0);
}

TEST(TallyController, AnalyticsSwitchedOffEmptiesTheDirectory)
{
    TallyRig rig;
    ASSERT_FALSE(pf::files::createDirectory(rig.events()));
    std::ofstream(rig.events() + "/AAAAAAAA-0000-4000-8000-000000000009.log") << "old\n";
    rig.start(settingsFrom(R"({"features":{"collect_analytics":false}})"));
    ASSERT_TRUE(rig.idle());
    rig.controller->logEvent(std::make_shared<TLYCustomEvent>("dropped"));
    rig.center.post(kBecameActive);
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(pf::files::contentsOfDirectory(rig.events())->size(), 0u);
}

TEST(TallyController, SizeLimitRotatesAfterTheCrossingEvent)
{
    TallyRig rig;
    // Without a usable URL nothing is sent; the package stays.
    rig.start(settingsFrom(R"({"analytics":{"max_byte_size_per_file":600,
                                            "url":"http://127.0.0.1:9/spi/v2/events"}})"));
    ASSERT_TRUE(rig.idle());
    for (int i = 0; i < 6; ++i)
        rig.controller->logEvent(std::make_shared<TLYCustomEvent>("e" + std::to_string(i)));
    ASSERT_TRUE(rig.idle());
    // Metadata ~530 bytes + launch line: over 600 before e0, so e0 still
    // goes into the first log, which then rotates.
    std::vector<std::vector<std::string>> logs;
    for (const std::string &text : rig.allLogs())
        logs.push_back(names(parseLog(text)));
    std::sort(logs.begin(), logs.end());
    const std::vector<std::vector<std::string>> expected = {
        {"metadata", "app_launched", "e0"},
        {"metadata", "e1", "e2"},
        {"metadata", "e3", "e4"},
        {"metadata", "e5"},
    };
    EXPECT_EQ(logs.size(), 4u) << ::testing::PrintToString(
        logs) << ::testing::PrintToString(pf::files::contentsOfDirectory(rig.events()));
    for (const auto &log : expected)
        EXPECT_NE(std::find(logs.begin(), logs.end(), log), logs.end()) << log[1];
}

TEST(TallyController, CrashEventGetsALogOfItsOwnEvenWithAWriteQueued)
{
    TallyRig rig;
    ASSERT_FALSE(pf::files::createDirectory(rig.root.path()));
    std::ofstream(rig.root.path() + "/crash_metadata") << R"({"session_id":"OLD"})";
    rig.start();
    // In one drain: a write for the current log, then the crash.
    rig.controller->eventQueue()->setSuspended(true);
    rig.controller->logEvent(std::make_shared<TLYCustomEvent>("before"));
    rig.controller->logCrashEvent(std::make_shared<TLYCrashEvent>(1600000000.25, 0));
    rig.controller->logEvent(std::make_shared<TLYCustomEvent>("after"));
    rig.controller->eventQueue()->setSuspended(false);
    ASSERT_TRUE(rig.idle());
    const std::vector<std::string> logs = rig.allLogs();
    // Log path, launch, "before", then the crash: the fourth identifier.
    const std::string crashLog = line("1600000000250", "metadata", R"({"session_id":"OLD"})")
        + line("1600000000250", "app_crashed",
               "{\"eventId\":\"" + uuid(4) + "\",\"crash_state\":\"unknown\"}");
    EXPECT_NE(std::find(logs.begin(), logs.end(), crashLog), logs.end());
    std::vector<std::vector<std::string>> all;
    for (const std::string &text : logs)
        all.push_back(names(parseLog(text)));
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all,
              (std::vector<std::vector<std::string>> {{"metadata", "after"},
                                                      {"metadata", "app_crashed"},
                                                      {"metadata", "app_launched", "before"}}));
}

namespace {

std::atomic<bool> s_diskFull {false};

ssize_t writeUnlessFull(int fd, const void *bytes, std::size_t count)
{
    if (s_diskFull) {
        errno = ENOSPC;
        return -1;
    }
    return ::write(fd, bytes, count);
}

} // namespace

// The disk is full when the previous run's crash is recorded, and has room
// again later. The lines that waited meanwhile must still each come under
// their own run's record: the crash under the crashed run's, the events
// around it under the current run's.
TEST(TallyController, AFullDiskMixesNoLineIntoTheOtherRunsLog)
{
    TallyRig rig;
    ASSERT_FALSE(pf::files::createDirectory(rig.root.path()));
    std::ofstream(rig.root.path() + "/crash_metadata") << R"({"session_id":"OLD"})";
    rig.start();
    ASSERT_TRUE(rig.idle());
    const auto previous = TLYLogFile::setWriteFunctionForTesting(&writeUnlessFull);
    s_diskFull = true;
    rig.controller->logEvent(std::make_shared<TLYCustomEvent>("before"));
    ASSERT_TRUE(rig.idle());
    rig.controller->logCrashEvent(std::make_shared<TLYCrashEvent>(1600000000.25, 0));
    ASSERT_TRUE(rig.idle());
    s_diskFull = false;
    rig.controller->logEvent(std::make_shared<TLYCustomEvent>("after"));
    ASSERT_TRUE(rig.idle());
    TLYLogFile::setWriteFunctionForTesting(previous);
    // By the record heading its log: the events, in the order written.
    std::map<std::string, std::vector<std::string>> byRun;
    for (const std::string &text : allLogsInOpeningOrder(rig.events())) {
        const std::vector<LogLine> lines = parseLog(text);
        if (lines.empty())
            continue;
        ASSERT_EQ(lines.front().name, "metadata") << text;
        std::vector<std::string> &events = byRun[lines.front().json["session_id"].toString()];
        const std::vector<std::string> logged = names(lines);
        events.insert(events.end(), logged.begin() + 1, logged.end());
    }
    EXPECT_EQ(byRun,
              (std::map<std::string, std::vector<std::string>> {
                  {"EXEC", {"app_launched", "before", "after"}}, {"OLD", {"app_crashed"}}}));
}

// While the disk is full the lines wait in memory and nothing reaches the
// log: a rotation then has nothing to submit. Each one used to leave an
// empty log behind, to be compressed, packaged and sent at the next start.
TEST(TallyController, AFullDiskRotatesNoEmptyLogs)
{
    // Without settings: packages are kept, and the size limit is 8,000 bytes.
    TallyRig rig;
    rig.start();
    ASSERT_TRUE(rig.idle());
    constexpr int kEvents = 400;
    const auto previous = TLYLogFile::setWriteFunctionForTesting(&writeUnlessFull);
    s_diskFull = true;
    // Taken in few drains: each crosses the size limit several times.
    rig.controller->eventQueue()->setSuspended(true);
    for (int i = 0; i < kEvents; ++i)
        rig.controller->logEvent(std::make_shared<TLYCustomEvent>("t", pf::Dictionary {{"i", i}}));
    rig.controller->eventQueue()->setSuspended(false);
    ASSERT_TRUE(rig.idle());
    s_diskFull = false;
    rig.controller->logEvent(
        std::make_shared<TLYCustomEvent>("t", pf::Dictionary {{"i", kEvents}}));
    ASSERT_TRUE(rig.idle());
    TLYLogFile::setWriteFunctionForTesting(previous);
    std::vector<long long> seen;
    std::size_t empty = 0;
    for (const std::string &text : allLogsInOpeningOrder(rig.events())) {
        empty += text.empty() ? 1 : 0;
        for (const LogLine &entry : parseLog(text))
            if (entry.name == "custom")
                seen.push_back(entry.json["custom_attributes"]["i"].toInteger());
    }
    EXPECT_EQ(empty, 0u);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kEvents + 1));
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

TEST(TallyController, SamplingKeepsOnlyMultiplesOfTheRate)
{
    const TLYEventFilter filter;
    const TLYLifecycleEvent launched("app_launched");
    const TLYCustomEvent custom("c");
    // "INSTALL" hashes to a number that is a multiple of 7 only by chance:
    // compute what the rule says and check the filter follows it.
    struct Row
    {
        std::string installation;
        std::int64_t rate;
        bool discarded;
    };
    const std::int32_t hash = TLYEventFilter::javaHashCodeForString("polygenelubricants");
    EXPECT_EQ(hash, static_cast<std::int32_t>(0x80000000)); // INT32_MIN: a negative hash
    EXPECT_EQ(TLYEventFilter::javaHashCodeForString(""), 0);
    EXPECT_EQ(TLYEventFilter::javaHashCodeForString("a"), 97);
    EXPECT_EQ(TLYEventFilter::javaHashCodeForString("ab"), 97 * 31 + 98);
    const std::vector<Row> rows = {
        {"ab", 0, false},
        {"ab", 1, false},
        {"ab", -3, false},
        {"ab", 2, true},
        {"ab", 7, (97 * 31 + 98) % 7 != 0},
        {"polygenelubricants", 2, false}, // -2^31 is a multiple of 2
        {"polygenelubricants", 7, (-2147483648LL % 7) != 0},
        {"a", 97, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.installation + " rate " + std::to_string(row.rate));
        EXPECT_EQ(filter.shouldDiscardEvent(&launched, std::nullopt, row.installation, row.rate),
                  row.discarded);
        // Custom events and beta testers are never sampled out.
        EXPECT_FALSE(filter.shouldDiscardEvent(&custom, std::nullopt, row.installation, row.rate));
        EXPECT_FALSE(
            filter.shouldDiscardEvent(&launched, std::string("tok"), row.installation, row.rate));
    }
    EXPECT_TRUE(filter.shouldDiscardEvent(nullptr, std::nullopt, "ab", 1));
    EXPECT_FALSE(filter.shouldDiscardEvent(&launched, std::nullopt, std::nullopt, 7));
}

TEST(TallyController, SampledOutInstallationsKeepTheirCustomEvents)
{
    TallyRig rig;
    // "INSTALL" with rate 2: its hash is odd or even; pick the rate that
    // drops it.
    const std::int64_t hash = TLYEventFilter::javaHashCodeForString("INSTALL");
    const std::int64_t rate = hash % 2 != 0 ? 2 : (hash % 3 != 0 ? 3 : 5);
    ASSERT_NE(hash % rate, 0);
    rig.start(settingsFrom(R"({"analytics":{"sampling_rate":)" + std::to_string(rate)
                           + R"(,"url":"http://127.0.0.1:9/x"}})"));
    ASSERT_TRUE(rig.idle());
    rig.controller->logEvent(std::make_shared<TLYCustomEvent>("kept"));
    rig.controller->enqueueEvent(
        TLYLifecycleEvent::eventWithNotification("NSApplicationWillResignActiveNotification"));
    ASSERT_TRUE(rig.idle());
    // The launch ran before settings were known, so it was kept; the
    // inactive event was sampled out and so flushed nothing.
    ASSERT_EQ(rig.files("log").size(), 1u);
    EXPECT_EQ(names(parseLog(readFile(*rig.files("log").begin()))),
              (std::vector<std::string> {"metadata", "app_launched", "kept"}));
}

// A controller's options on the rig's folder and centre, whose timers wait
// on `clock` and whose settings are given, not read from Trellis.
TLYTallyController::Options heldClockOptions(TallyRig &rig,
                                             const std::shared_ptr<VirtualClock> &clock,
                                             const std::string &settings)
{
    TLYTallyController::Options options;
    options.rootDirectory = rig.root.path();
    options.metadata = TLYMetadata(metadataFields());
    options.isFirstInstall = false;
    options.notificationCenter = &rig.center;
    options.scheduler = sharedScheduler(clock);
    options.powerMonitor = rig.power;
    options.ignoreTrellisSettings = true;
    options.settings = settingsFrom(settings);
    return options;
}

TEST(TallyController, FlushTimerRunsInVirtualTime)
{
    TallyRig rig;
    auto timer = TLYTimer::create(60, nullptr, "t", [] {});
    EXPECT_DOUBLE_EQ(timer->tolerance(), 6);
    timer.reset();

    // A held clock: the timer's waits are recorded and run by hand.
    const auto held = std::make_shared<VirtualClock>(true);
    const auto options = heldClockOptions(rig, held, R"({"analytics":{"flush_interval_secs":60,
        "max_byte_size_per_file":900,"url":"http://127.0.0.1:9/x"}})");
    auto controller = TLYTallyController::create(std::nullopt, options);
    ASSERT_TRUE(controller->waitUntilIdle(std::chrono::seconds(10)));
    EXPECT_EQ(held->waits(), std::vector<double> {60});
    // Under the limit: a firing rotates nothing, and the timer re-arms.
    held->runHeld();
    ASSERT_TRUE(controller->waitUntilIdle(std::chrono::seconds(10)));
    EXPECT_EQ(rig.files("log").size(), 1u);
    EXPECT_EQ(held->waits(), (std::vector<double> {60, 60}));
    // Over the limit: the next firing rotates.
    controller->logEvent(std::make_shared<TLYCustomEvent>(
        "big", pf::Dictionary {{"a", std::string(100, 'a')}, {"b", std::string(100, 'b')}}));
    ASSERT_TRUE(controller->waitUntilIdle(std::chrono::seconds(10)));
    EXPECT_EQ(rig.files("log").size(), 1u);
    held->runHeld();
    ASSERT_TRUE(controller->waitUntilIdle(std::chrono::seconds(10)));
    EXPECT_TRUE(rig.files("log").empty());
}

TEST(TallyController, FlushIntervalsTheTimerCannotKeepAreTamed)
{
    // The server's settings decide the interval: NaN means no timer, and a
    // tiny one would fire back to back.
    const struct
    {
        const char *interval;
        std::vector<double> waits;
    } cases[] = {
        {"\"nan\"", {}},
        {"-5", {}},
        {"1e-7", {1}},
        {"2.5", {2.5}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.interval);
        TallyRig rig;
        const auto held = std::make_shared<VirtualClock>(true);
        const auto options
            = heldClockOptions(rig, held,
                               std::string(R"({"analytics":{"flush_interval_secs":)") + c.interval
                                   + R"(,"url":"http://127.0.0.1:9/x"}})");
        auto controller = TLYTallyController::create(std::nullopt, options);
        ASSERT_TRUE(controller->waitUntilIdle(std::chrono::seconds(10)));
        EXPECT_EQ(held->waits(), c.waits);
    }
}

TEST(TallyController, EightThreadsKeepEveryEventInOrder)
{
    TallyRig rig;
    rig.start(settingsFrom(R"({"analytics":{"max_byte_size_per_file":300}})"));
    constexpr int kThreads = 8;
    constexpr int kEach = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                rig.controller->logEvent(std::make_shared<TLYCustomEvent>(
                    "t" + std::to_string(t), pf::Dictionary {{"i", i}}));
                if (i % 40 == 0)
                    rig.center.post(kBecameActive);
            }
        });
    for (auto &thread : threads)
        thread.join();
    // Nearly every event ends a log: hundreds of compressions and packages,
    // slow under a sanitizer on a loaded machine.
    ASSERT_TRUE(rig.controller->waitUntilIdle(std::chrono::seconds(120)));
    // Per thread, across the logs in the order they were opened, the events
    // must come out in the order they were logged, none missing.
    std::vector<int> next(kThreads, 0);
    std::set<std::string> ids;
    for (const std::string &text : allLogsInOpeningOrder(rig.events())) {
        bool wellFormed = false;
        for (const LogLine &entry : parseLog(text, &wellFormed)) {
            if (entry.name != "custom")
                continue;
            ids.insert(entry.json["eventId"].toString());
            const auto thread = static_cast<std::size_t>(
                std::stoi(entry.json["custom_type"].toString().substr(1)));
            const int index = static_cast<int>(entry.json["custom_attributes"]["i"].toInteger());
            EXPECT_EQ(index, next[thread]) << "thread " << thread;
            next[thread] = index + 1;
        }
        EXPECT_TRUE(wellFormed);
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kEach));
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[static_cast<std::size_t>(t)], kEach);
}

TEST(TallyController, TerminationWaitsBoundedForPendingWork)
{
    TallyRig rig;
    rig.start();
    ASSERT_TRUE(rig.idle());
    rig.controller->eventQueue()->setSuspended(true);
    const auto before = std::chrono::steady_clock::now();
    std::thread resume([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        rig.controller->eventQueue()->setSuspended(false);
    });
    rig.center.post("NSApplicationWillTerminateNotification");
    const auto waited = std::chrono::steady_clock::now() - before;
    resume.join();
    // The observer returned once the line was written, well before 2 s.
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    EXPECT_LT(waited, std::chrono::milliseconds(1900));
    ASSERT_EQ(rig.files("log").size(), 1u);
    EXPECT_EQ(names(parseLog(readFile(*rig.files("log").begin()))).back(), "app_terminated");
}
