// What logging analytics costs the program: each turn is a process of its
// own (this program run with a turn argument), alternating sides.
//
// 1. Events: 200,000 custom events of five attributes from one thread, with
//    a 64 MiB size limit (no rotation): events/s until the last line is on
//    disk, the caller's latency (p50, p99, p99.9, max), and log bytes per
//    event against the mean JSON bytes. Beside it, in alternated turns, the
//    floors: the caller's (building the event and the simplest hand-off,
//    with a drain that keeps up and with one at the goal rate) and the
//    drain's (pf::json lines from one thread); then one more turn of the
//    kit and of the floor sorting the calls over the goal by what happened
//    during them (page fault, preemption, sleep).
// 2. Compression: the compress step on a turn's log against `gzip -6 -c`
//    of the same file: time, size, and the step's peak resident growth
//    (VmHWM reset through /proc/self/clear_refs).
// 3. Upload: events/s with 8000-byte logs sent to a loopback peer answering
//    202; printed only.

#include "BenchTurns.h"

#include "Tally/TLYCompressLogOperation.h"
#include "Tally/TLYCustomEvent.h"
#include "Tally/TLYFileUtils.h"
#include "Tally/TLYMetadata.h"
#include "Tally/TLYPowerMonitor.h"
#include "Tally/TLYTallyController.h"

#include "pf/Files.h"
#include "pf/Json.h"
#include "pf/NotificationCenter.h"
#include "pf/testing/TestHTTPServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEvents = 200000;
constexpr int kTurns = 10;
constexpr double kLatencyGoalMicros = 5.0;
constexpr double kThroughputGoal = 200000;
constexpr double kCompressTimeGoal = 1.2;
constexpr double kCompressSizeGoal = 1.02;
constexpr long kGrowthGoalKiB = 4 * 1024;

class StillPower : public TLYPowerMonitor
{
public:
    bool powerSaverEnabled() const override { return false; }
    void setChangeHandler(std::function<void()>) override { }
};

TLYMetadata::Fields benchMetadata()
{
    TLYMetadata::Fields fields;
    fields.APIKey = "0123456789abcdef0123456789abcdef01234567";
    fields.executionIdentifier = "EXEC";
    fields.installationId = "INSTALL";
    fields.bundleIdentifier = "net.brantwell.corvane";
    return fields;
}

std::shared_ptr<TLYTallyController> makeController(const std::string &root,
                                                   const std::string &settingsJson,
                                                   pf::NotificationCenter &center)
{
    TLYTallyController::Options options;
    options.rootDirectory = root;
    options.metadata = TLYMetadata(benchMetadata());
    options.isFirstInstall = false;
    options.notificationCenter = &center;
    options.powerMonitor = std::make_shared<StillPower>();
    options.ignoreTrellisSettings = true;
    const auto settings = pf::json::parse(settingsJson);
    options.settings = std::make_shared<const pf::Dictionary>(*settings->dictionaryIf());
    return TLYTallyController::create(std::nullopt, options);
}

pf::Dictionary fiveAttributes(int i)
{
    return pf::Dictionary {
        {"screen", "Ping"}, {"host", "127.0.0.1"}, {"count", i}, {"ratio", 0.25}, {"result", "ok"}};
}

// ---- turns, each in a child process ------------------------------------------

// Times `call(i)` for every event of a turn and prints the latency figures
// for the parent. With `explain`, the calling thread's page faults and
// context switches are read around every call (outside the timed span),
// and the calls over the latency goal are counted by what happened during
// them.
template<typename Call>
void timeCalls(Call &&call, bool explain)
{
    std::vector<double> latencies;
    latencies.reserve(kEvents);
    int slow = 0, faulted = 0, slept = 0, preempted = 0, unexplained = 0;
    double worstUnexplained = 0;
    rusage before {}, after {};
    for (int i = 0; i < kEvents; ++i) {
        if (explain)
            ::getrusage(RUSAGE_THREAD, &before);
        const auto start = Clock::now();
        call(i);
        const double micros
            = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        latencies.push_back(micros);
        if (!explain || micros < kLatencyGoalMicros)
            continue;
        ::getrusage(RUSAGE_THREAD, &after);
        ++slow;
        const bool fault = after.ru_minflt + after.ru_majflt > before.ru_minflt + before.ru_majflt;
        const bool sleep = after.ru_nvcsw > before.ru_nvcsw;
        const bool preempt = after.ru_nivcsw > before.ru_nivcsw;
        faulted += fault;
        slept += sleep;
        preempted += preempt;
        if (!fault && !sleep && !preempt) {
            ++unexplained;
            worstUnexplained = std::max(worstUnexplained, micros);
        }
    }
    std::sort(latencies.begin(), latencies.end());
    auto at = [&](double q) {
        return latencies[static_cast<std::size_t>(q * (latencies.size() - 1))];
    };
    std::printf("p50=%f\np99=%f\np999=%f\nmax=%f\n", at(0.5), at(0.99), at(0.999),
                latencies.back());
    if (explain)
        std::printf("slow=%d\nfaulted=%d\nslept=%d\npreempted=%d\nunexplained=%d\nworst=%f\n", slow,
                    faulted, slept, preempted, unexplained, worstUnexplained);
}

int eventsTurn(const std::string &root, const std::string &keepLog, bool explain)
{
    pf::NotificationCenter center;
    auto controller
        = makeController(root, R"({"analytics":{"max_byte_size_per_file":67108864}})", center);
    if (!controller->waitUntilIdle(std::chrono::seconds(30)))
        return 2;
    const auto start = Clock::now();
    timeCalls(
        [&](int i) {
            controller->logEvent(std::make_shared<TLYCustomEvent>("Button", fiveAttributes(i)));
        },
        explain);
    if (!controller->waitUntilIdle(std::chrono::seconds(120)))
        return 2;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto logs = TLYFileUtils::filesWithExtension("log", root + "/events");
    if (logs.size() != 1)
        return 2;
    const std::string log = *logs.begin();
    const auto text = pf::files::readFile(log);
    std::uint64_t jsonBytes = 0;
    std::uint64_t lines = 0;
    for (std::size_t startOfLine = 0; text && startOfLine < text->size();) {
        const auto *begin = reinterpret_cast<const char *>(text->data()) + startOfLine;
        const auto *end
            = static_cast<const char *>(std::memchr(begin, '\n', text->size() - startOfLine));
        const std::string line(begin, end ? end : begin + (text->size() - startOfLine));
        const auto tab3 = line.find('\t', line.find('\t', line.find('\t') + 1) + 1);
        jsonBytes += line.size() - tab3 - 1;
        ++lines;
        startOfLine += line.size() + 1;
    }
    std::printf("rate=%f\nlogbytes=%f\njsonbytes=%f\n", kEvents / seconds,
                static_cast<double>(text->size()) / kEvents,
                static_cast<double>(jsonBytes)
                    / static_cast<double>(std::max<std::uint64_t>(lines, 1)));
    if (!keepLog.empty())
        (void)pf::files::moveItem(log, keepLog);
    return 0;
}

// The least a caller can do per event: build it, then hand it to another
// thread through a slot made and touched before the turn (one store, one
// release of the count: no lock, no allocation, no system call), while that
// thread stays awake reading the count. It then lets the events go either
//  - at once ("keeping up"): the caller's memory is reused at once; or
//  - at the goal rate ("at 200k/s"), as a drain that writes 200,000 events
//    a second would: while the caller outruns it, the events wait and the
//    heap grows, so the caller meets fresh pages, as it does with the kit.
int handOffTurn(bool paced, bool explain)
{
    std::vector<std::shared_ptr<const TLYEvent>> slots(kEvents);
    std::atomic<int> published {0};
    std::atomic<bool> done {false};
    std::thread consumer([&] {
        const auto start = Clock::now();
        int released = 0;
        while (released < kEvents && !done.load(std::memory_order_relaxed)) {
            const int ready = published.load(std::memory_order_acquire);
            int until = ready;
            if (paced) {
                const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
                until = std::min(ready, static_cast<int>(seconds * kThroughputGoal));
            }
            if (until == released) {
                std::this_thread::yield();
                continue;
            }
            for (; released < until; ++released)
                slots[static_cast<std::size_t>(released)].reset();
        }
    });
    const auto start = Clock::now();
    timeCalls(
        [&](int i) {
            slots[static_cast<std::size_t>(i)]
                = std::make_shared<TLYCustomEvent>("Button", fiveAttributes(i));
            published.store(i + 1, std::memory_order_release);
        },
        explain);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    done = true;
    consumer.join();
    std::printf("rate=%f\n", kEvents / seconds);
    return 0;
}

// The least a drain must do per event: one thread turns the same events
// into lines with pf::json and writes them 64 KiB at a time.
int jsonTurn(const std::string &root)
{
    std::vector<std::shared_ptr<const TLYEvent>> events;
    events.reserve(kEvents);
    for (int i = 0; i < kEvents; ++i)
        events.push_back(std::make_shared<TLYCustomEvent>("Button", fiveAttributes(i)));
    if (pf::files::createDirectory(root))
        return 2;
    const int fd
        = ::open((root + "/json.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return 2;
    std::string pending;
    bool written = true;
    const auto start = Clock::now();
    for (const auto &event : events) {
        auto representation = event->dictionaryRepresentation();
        const auto json = pf::json::serialize(pf::Value(std::move(*representation)));
        pending += std::to_string(static_cast<std::uint64_t>(event->timestamp() * 1000));
        pending += "\tcustom\t";
        pending += std::to_string(json ? json->size() : 0);
        pending += '\t';
        pending += json.value_or("");
        pending += '\n';
        if (pending.size() >= 64 * 1024 || &event == &events.back()) {
            written &= ::write(fd, pending.data(), pending.size())
                == static_cast<ssize_t>(pending.size());
            pending.clear();
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fd);
    if (!written)
        return 2;
    std::printf("rate=%f\n", kEvents / seconds);
    return 0;
}

int compressTurn(const std::string &log, const std::string &output)
{
    (void)pf::files::removeItem(output);
    if (!benchturns::resetPeakResidentSet())
        return 2;
    const long before = benchturns::statusKiB("VmRSS:");
    const auto start = Clock::now();
    TLYCompressLogOperation operation(log, output);
    operation.start();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!operation.succeeded())
        return 2;
    std::printf("seconds=%f\nsize=%llu\ngrowth=%ld\n", seconds,
                static_cast<unsigned long long>(TLYFileUtils::fileSizeAtURL(output)),
                benchturns::statusKiB("VmHWM:") - before);
    return 0;
}

int uploadTurn(const std::string &root)
{
    pf::testing::TestHTTPServer server;
    pf::testing::TestHTTPRoute accepted = pf::testing::TestHTTPRoute::text("");
    accepted.status = 202;
    server.route("/spi/v2/events", accepted);
    pf::NotificationCenter center;
    auto controller = makeController(
        root, R"({"analytics":{"url":")" + server.url("/spi/v2/events") + R"("}})", center);
    constexpr int kUploadEvents = 20000;
    const auto start = Clock::now();
    for (int i = 0; i < kUploadEvents; ++i)
        controller->logEvent(std::make_shared<TLYCustomEvent>("Button", fiveAttributes(i)));
    const auto deadline = start + std::chrono::seconds(120);
    while (Clock::now() < deadline) {
        if (controller->waitUntilIdle(std::chrono::seconds(1))
            && TLYFileUtils::filesWithExtension("multipartmime", root + "/events").empty()
            && TLYFileUtils::filesWithExtension("gz", root + "/events").empty())
            break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("rate=%f\nrequests=%zu\n", kUploadEvents / seconds, server.requests().size());
    return 0;
}

// ---- the parent ------------------------------------------------------------------

std::map<std::string, double> runChild(const std::vector<std::string> &arguments)
{
    std::map<std::string, double> values;
    for (auto &[key, value] : benchturns::runChildValues(arguments))
        values[key] = value;
    return values;
}

double timeGzip(const std::string &log, const std::string &output, std::uint64_t *size)
{
    const benchturns::ChildRun run = benchturns::runChild({"gzip", "-6", "-c", log}, output);
    if (!run.ok)
        return -1;
    *size = TLYFileUtils::fileSizeAtURL(output);
    return run.seconds;
}

bool goal(const char *name, bool met)
{
    std::printf("%s: %s\n", name, met ? "PASS" : "FAIL");
    return met;
}

} // namespace

int main(int argc, char **argv)
{
    const bool explain = std::strcmp(argv[argc - 1], "--explain") == 0;
    if (argc >= 3 && std::strcmp(argv[1], "--events-turn") == 0)
        return eventsTurn(argv[2], argc >= 4 && !explain ? argv[3] : "", explain);
    if (argc >= 4 && std::strcmp(argv[1], "--compress-turn") == 0)
        return compressTurn(argv[2], argv[3]);
    if (argc >= 3 && std::strcmp(argv[1], "--upload-turn") == 0)
        return uploadTurn(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "--handoff-turn") == 0)
        return handOffTurn(std::strcmp(argv[2], "paced") == 0, explain);
    if (argc >= 3 && std::strcmp(argv[1], "--json-turn") == 0)
        return jsonTurn(argv[2]);

    char pattern[] = "/tmp/tally-bench-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::printf("SKIPPED: no temporary directory\n");
        return 2;
    }
    const std::string work = pattern;
    const std::string self = argv[0];
    const std::string keptLog = work + "/turn.log";
    std::printf("goals: caller p99 < %.1f us; >= %.0f events/s; compression within %.1fx gzip -6 "
                "time and %.0f%% of its size, growth < %ld KiB\n",
                kLatencyGoalMicros, kThroughputGoal, kCompressTimeGoal,
                (kCompressSizeGoal - 1) * 100, kGrowthGoalKiB);

    // Sides: the kit, the two hand-off floors, the JSON floor.
    std::map<std::string, std::vector<double>> sides[4];
    int eventsTurns = 0;
    const bool eventsRan = benchturns::alternate(kTurns, 4, [&](int side) {
        const std::string root = work + "/events-" + std::to_string(side);
        std::map<std::string, double> values;
        if (side == 0)
            values = runChild(
                {self, "--events-turn", root, eventsTurns++ == 0 ? keptLog : std::string()});
        else if (side == 3)
            values = runChild({self, "--json-turn", root});
        else
            values = runChild({self, "--handoff-turn", side == 1 ? "at-once" : "paced"});
        for (const auto &[key, value] : values)
            sides[side][key].push_back(value);
        (void)pf::files::removeItem(root);
        return !values.empty();
    });
    // One more turn of the kit and of the floor with a drain at the goal
    // rate, the slow calls sorted by what happened during them.
    std::map<std::string, double> why[2]
        = {runChild({self, "--events-turn", work + "/explain", "--explain"}),
           runChild({self, "--handoff-turn", "paced", "--explain"})};
    (void)pf::files::removeItem(work + "/explain");
    if (!eventsRan || why[0].empty() || why[1].empty()) {
        std::printf("SKIPPED: an events turn failed\n");
        (void)pf::files::removeItem(work);
        return 2;
    }
    auto &events = sides[0];
    std::printf("events: %.0f events/s; caller p50 %.2f us, p99 %.2f us, p99.9 %.2f us, max "
                "%.1f us; %.1f log bytes per event, %.1f JSON bytes (medians of %d turns)\n",
                benchturns::median(events["rate"]), benchturns::median(events["p50"]),
                benchturns::median(events["p99"]), benchturns::median(events["p999"]),
                benchturns::median(events["max"]), benchturns::median(events["logbytes"]),
                benchturns::median(events["jsonbytes"]), kTurns);
    const char *floorNames[] = {"", "drain keeping up", "drain at the goal rate"};
    for (int side = 1; side <= 2; ++side)
        std::printf("caller floor, same turns (building the event, one hand-off without a lock "
                    "or system call, %s): p50 %.2f us, p99 %.2f us, p99.9 %.2f us\n",
                    floorNames[side], benchturns::median(sides[side]["p50"]),
                    benchturns::median(sides[side]["p99"]),
                    benchturns::median(sides[side]["p999"]));
    std::printf("drain floor, same turns: pf::json lines written by one thread: %.0f events/s\n",
                benchturns::median(sides[3]["rate"]));
    for (int side = 0; side < 2; ++side)
        std::printf("calls over %.0f us in one more turn, %s: %.0f; during them the caller took "
                    "a page fault in %.0f, was preempted in %.0f, slept in %.0f, none of these "
                    "in %.0f (worst of those %.1f us)\n",
                    kLatencyGoalMicros, side == 0 ? "the kit" : "the floor at the goal rate",
                    why[side].at("slow"), why[side].at("faulted"), why[side].at("preempted"),
                    why[side].at("slept"), why[side].at("unexplained"), why[side].at("worst"));
    const double floorP99 = benchturns::median(sides[2]["p99"]);
    if (floorP99 >= kLatencyGoalMicros)
        std::printf("the caller floor with a drain at the goal rate has p99 %.2f us, over the "
                    "%.1f us goal on this machine: the latency goal cannot be met here\n",
                    floorP99, kLatencyGoalMicros);

    std::vector<double> oursTime, gzipTime, oursSize, gzipSize, growth;
    const bool compressed = benchturns::alternate(kTurns, 2, [&](int side) {
        if (side == 1) {
            std::uint64_t size = 0;
            const double gzipSeconds = timeGzip(keptLog, work + "/gzip.gz", &size);
            gzipTime.push_back(gzipSeconds);
            gzipSize.push_back(static_cast<double>(size));
            return gzipSeconds >= 0;
        }
        const auto ours = runChild({self, "--compress-turn", keptLog, work + "/ours.gz"});
        if (ours.empty())
            return false;
        oursTime.push_back(ours.at("seconds"));
        oursSize.push_back(ours.at("size"));
        growth.push_back(ours.at("growth"));
        return true;
    });
    if (!compressed) {
        std::printf("SKIPPED: a compression turn failed (is gzip installed?)\n");
        (void)pf::files::removeItem(work);
        return 2;
    }
    std::printf("compression of %.1f MB: ours %.3f s, %.0f bytes; gzip -6 %.3f s, %.0f bytes; "
                "growth %.0f KiB\n",
                static_cast<double>(TLYFileUtils::fileSizeAtURL(keptLog)) / 1e6,
                benchturns::median(oursTime), benchturns::median(oursSize),
                benchturns::median(gzipTime), benchturns::median(gzipSize),
                benchturns::median(growth));

    const auto upload = runChild({self, "--upload-turn", work + "/upload"});
    if (!upload.empty())
        std::printf("upload (printed only): %.0f events/s with 8000-byte logs, %.0f requests\n",
                    upload.at("rate"), upload.at("requests"));
    (void)pf::files::removeItem(work);

    bool met = true;
    met &= goal("caller p99", benchturns::median(events["p99"]) < kLatencyGoalMicros);
    met &= goal("events per second", benchturns::median(events["rate"]) >= kThroughputGoal);
    met &= goal("compression time",
                benchturns::median(oursTime) <= kCompressTimeGoal * benchturns::median(gzipTime));
    met &= goal("compression size",
                benchturns::median(oursSize) <= kCompressSizeGoal * benchturns::median(gzipSize));
    met &= goal("compression memory", benchturns::median(growth) < kGrowthGoalKiB);
    return met ? 0 : 1;
}
