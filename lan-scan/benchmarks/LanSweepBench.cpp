// Sweeps a /24 LAN of network namespaces (the scanner at 192.0.2.1, five
// hosts answering ping, one that ignores it, and two that answer late, after
// 0.9 s and 1.5 s, as slow devices of a real LAN do) with LNLANScanner, and with
// fping and arp-scan under the same conditions: the neighbour table is
// emptied before every run, the tools take turns in alternating order, and
// the medians of ten turns are compared. Then three sweeps in a row show
// whether memory and descriptors stay put. Sends nothing outside the LAN.
// Exits 1 when a goal is missed, 2 when the benchmark cannot run.

#include <LanScan/LNLANScanner.h>

#include <pf/ChildProcess.h>
#include <pf/testing/NamespaceLan.h>
#include <pf/testing/RunLoopTesting.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using pf::testing::NamespaceLan;

namespace {

using Clock = std::chrono::steady_clock;

// An even number, so the forward and the reversed order of tools in main get five turns each, and
// each median is the mean of the two middle times.
constexpr int kTurns = 10;
constexpr const char *kSubnet = "192.0.2.0/24";
constexpr const char *kSilentHost = "192.0.2.7";
constexpr const char *kLateHost = "192.0.2.8";
constexpr const char *kLaterHost = "192.0.2.9";
constexpr double kLateDelay = 0.9;
constexpr double kLaterDelay = 1.5;
// Enters only the floor computed in main; it does not configure the scanner. The fping run with
// "-t 1000" uses the same length, written there in milliseconds.
constexpr double kReplyWait = 1.0;
constexpr double kSweepTimeout = 120.0;
constexpr long kRssToleranceKiB = 2048;

// Gathers what one sweep reports. Either way of ending sets the same flag, so the wait in
// sweepOnce stops as soon as the sweep is over instead of running to its timeout.
class Collector : public LNLANScannerDelegate
{
public:
    // A set drops repeated reports of one address and keeps the sorted order that std::includes
    // needs in main.
    std::set<std::string> found;
    bool ended = false;
    void lanScanDidFindNewDevice(const LNDevicePtr &device) override
    {
        found.insert(device->ipAddress().value_or(""));
    }
    void lanScanDidFinishScanningWithStatus(std::int32_t) override { ended = true; }
    void lanScanDidFailedToScan() override { ended = true; }
};

struct Run
{
    double seconds = 0;
    std::set<std::string> found;
    bool ok = false;
};

// Takes a copy, so the caller's list keeps its turn order. The list must not be empty, as n / 2 -
// 1 would wrap around. With ten values the result is the mean of values[4] and values[5] after
// sorting.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// The collector must be the delegate the scanner was created with; otherwise ended is never set
// and the wait lasts until kSweepTimeout.
Run sweepOnce(const std::shared_ptr<LNLANScanner> &scanner,
              const std::shared_ptr<Collector> &collector)
{
    auto device = std::make_shared<LNDevice>();
    device->setIpAddress(std::string("192.0.2.1"));
    device->setSubnetMask(std::string("255.255.255.0"));
    // The collector is reused from sweep to sweep. Both fields are reset before the start, because
    // a leftover ended would stop the wait at once and old addresses would count as found again.
    collector->found.clear();
    collector->ended = false;
    Run run;
    const auto start = Clock::now();
    scanner->startWithLocalDevice(device);
    run.ok = pf::runMainLoopUntil([&] { return collector->ended; }, kSweepTimeout);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.found = collector->found;
    return run;
}

// Runs a tool; every line's first word that is an address of the LAN counts.
Run runTool(const std::string &program, const std::vector<std::string> &arguments)
{
    pf::ChildProcess process(program, arguments);
    process.setTimeout(std::chrono::seconds(120));
    // The time covers the tool's whole run, its process start and exit included.
    const auto start = Clock::now();
    const pf::ChildProcessResult result = process.run();
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // fping ends with 1 when some target did not answer: not a failure.
    run.ok = result.exitedNormally() && result.exitStatus <= 1;
    std::istringstream lines(
        std::string(result.standardOutput.begin(), result.standardOutput.end()));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first.rfind("192.0.2.", 0) == 0)
            run.found.insert(first);
    }
    return run;
}

// The kernel writes a line like "VmRSS:     5120 kB". Skipping the six characters of the label
// leaves the number, and std::stol ignores the spaces before it and stops at the unit. The result
// is -1 when there is no such line.
long residentKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

int openDescriptors()
{
    int count = 0;
    if (DIR *directory = ::opendir("/proc/self/fd")) {
        // Entries are named by descriptor number, so the dot test leaves out just "." and "..".
        // With 0, 1 and 2 open and the directory on 3, the count is 4 and the result 3.
        while (const dirent *entry = ::readdir(directory))
            count += entry->d_name[0] != '.';
        ::closedir(directory);
    }
    return count - 1; // the directory's own descriptor
}

std::string list(const std::set<std::string> &addresses)
{
    std::string text;
    for (const std::string &address : addresses)
        text += (text.empty() ? "" : " ") + address;
    return text;
}

const char *verdict(bool pass)
{
    return pass ? "PASS" : "FAIL";
}

} // namespace

int main()
{
    NamespaceLan::Options options;
    options.scannerAddress = "192.0.2.1";
    options.prefixLength = 24;
    options.scannerMac = "02:4c:41:00:01:01";
    // Hosts 2 to 9 get their number as the last octet of both addresses. Host 7 is the one that
    // does not answer ping, 8 and 9 answer late, and the others have no delay.
    for (int host = 2; host <= 9; ++host) {
        char mac[32];
        std::snprintf(mac, sizeof mac, "02:4c:41:00:01:%02x", host);
        const std::string address = "192.0.2." + std::to_string(host);
        const double delay
            = address == kLateHost ? kLateDelay : (address == kLaterHost ? kLaterDelay : 0.0);
        options.hosts.push_back({address, mac, address != kSilentHost, delay});
    }
    // Checked before the LAN is built, so a missing tool ends the run early. The paths must match
    // those that measure runs.
    const bool haveFping = ::access("/usr/bin/fping", X_OK) == 0;
    const bool haveArpScan = ::access("/usr/sbin/arp-scan", X_OK) == 0;
    if (!haveFping || !haveArpScan) {
        std::printf("lan_sweep_bench: SKIPPED: fping or arp-scan is missing: install them "
                    "(scripts/install-deps)\n");
        return 2;
    }
    std::string whyNot;
    auto lan = NamespaceLan::create(options, &whyNot);
    // Comes before the scanner is created and any tool is started, since child processes inherit
    // the network namespace of this one.
    if (!lan || !lan->enterScannerForProcess(&whyNot)) {
        std::printf("lan_sweep_bench: SKIPPED: %s\n", whyNot.c_str());
        return 2;
    }
    NamespaceLan::setPingGroupRange(true);

    auto collector = std::make_shared<Collector>();
    auto scanner = LNLANScanner::create(collector);
    // A /24 has 256 addresses, less the network and broadcast ones. With 50 operations at once,
    // 254 / 50 is 5.08, rounded up to 6 rounds of 1.0 s, so the floor is 6 s. The cast to double
    // keeps the fraction that the rounding needs.
    const std::size_t hosts = 254;
    const double floorSeconds
        = std::ceil(double(hosts) / LNLANScanner::kMaxConcurrentOperations) * kReplyWait;

    // Times are kept per configuration, but the found sets are unions over the turns, and both
    // fping configurations share one. A host seen in a single turn therefore counts as found.
    std::vector<double> ours, fpingOnce, fpingDefaults, arpScan;
    std::set<std::string> oursFound, fpingFound, arpFound;
    bool allRan = true;
    // Runs one program, chosen by number, and files its time and addresses. The neighbour table is
    // flushed outside the timed part, so no run profits from entries an earlier one left.
    const auto measure = [&](int which) {
        lan->flushNeighbours();
        Run run;
        switch (which) {
        case 0:
            run = sweepOnce(scanner, collector);
            ours.push_back(run.seconds);
            oursFound.insert(run.found.begin(), run.found.end());
            break;
        case 1:
            // One echo per host with no retry; the next case leaves retries and timeouts to
            // fping's defaults, and that one is the speed goal.
            run = runTool("/usr/bin/fping", {"-a", "-q", "-r", "0", "-t", "1000", "-g", kSubnet});
            fpingOnce.push_back(run.seconds);
            fpingFound.insert(run.found.begin(), run.found.end());
            break;
        case 2:
            run = runTool("/usr/bin/fping", {"-a", "-q", "-g", kSubnet});
            fpingDefaults.push_back(run.seconds);
            fpingFound.insert(run.found.begin(), run.found.end());
            break;
        default:
            run = runTool("/usr/sbin/arp-scan", {"-I", "en0", kSubnet});
            arpScan.push_back(run.seconds);
            arpFound.insert(run.found.begin(), run.found.end());
            break;
        }
        allRan = allRan && run.ok;
    };
    // Even turns run 0, 1, 2, 3 and odd turns the reverse, so a slow drift of the machine weighs
    // on the programs alike.
    for (int turn = 0; turn < kTurns; ++turn) {
        const std::vector<int> order
            = turn % 2 ? std::vector<int> {3, 2, 1, 0} : std::vector<int> {0, 1, 2, 3};
        for (int which : order)
            measure(which);
    }

    // Memory and descriptors over three sweeps in a row.
    std::vector<long> rss;
    // Taken after the measured turns, so what the first sweeps set up once is not counted as
    // growth.
    const int descriptorsBefore = openDescriptors();
    int descriptorsAfter = 0;
    for (int sweep = 0; sweep < 3; ++sweep) {
        lan->flushNeighbours();
        // The sweep stands left of && so that it runs even when allRan is already false; the other
        // order would skip it and leave the memory reading without a sweep behind it.
        allRan = sweepOnce(scanner, collector).ok && allRan;
        // Lets operations still in the queue finish, for ten seconds at most, so that their memory
        // and descriptors do not enter the readings.
        scanner->queue()->waitUntilAllOperationsAreFinishedFor(std::chrono::seconds(10));
        rss.push_back(residentKiB());
    }
    descriptorsAfter = openDescriptors();

    const double oursMedian = median(ours);
    const double fpingOnceMedian = median(fpingOnce);
    const double fpingDefaultsMedian = median(fpingDefaults);
    const double arpMedian = median(arpScan);
    const bool fasterThanFping = oursMedian <= fpingDefaultsMedian;
    // With a floor of 6 s the limit is 7.2 s.
    const bool nearFloor = oursMedian <= 1.2 * floorSeconds;
    // Compares the first and third readings in both directions, so a large drop misses the goal as
    // well.
    const bool memoryKept = std::labs(rss[2] - rss[0]) <= kRssToleranceKiB;
    const bool descriptorsKept = descriptorsAfter <= descriptorsBefore;
    std::printf("sweep of %s, %d turns, medians:\n", kSubnet, kTurns);
    std::printf("  LNLANScanner (50 operations)     %6.2f s  found %zu: %s\n", oursMedian,
                oursFound.size(), list(oursFound).c_str());
    std::printf("  fping -r 0 -t 1000               %6.2f s  found %zu: %s\n", fpingOnceMedian,
                fpingFound.size(), list(fpingFound).c_str());
    std::printf("  fping (its defaults)             %6.2f s\n", fpingDefaultsMedian);
    std::printf("  arp-scan -I en0                  %6.2f s  found %zu: %s\n", arpMedian,
                arpFound.size(), list(arpFound).c_str());
    std::printf("  ratio ours / fping one echo:     %.2f\n", oursMedian / fpingOnceMedian);
    std::printf("  ratio ours / fping defaults:     %.2f (goal: at most 1.0) %s\n",
                oursMedian / fpingDefaultsMedian, verdict(fasterThanFping));
    std::printf("  floor of 50 operations:          %6.2f s (ceil(%zu / 50) x %.1f s); "
                "ours / floor %.2f (goal: at most 1.2) %s\n",
                floorSeconds, hosts, kReplyWait, oursMedian / floorSeconds, verdict(nearFloor));

    // The hosts the scanner must have found: what the tools saw, plus the silent and the two late
    // ones, which are added by name because a ping tool can miss them. Further addresses that only
    // the scanner reports do not fail the test.
    std::set<std::string> live = fpingFound;
    live.insert(arpFound.begin(), arpFound.end());
    for (const char *host : {kSilentHost, kLateHost, kLaterHost})
        live.insert(host);
    const bool foundAll
        = std::includes(oursFound.begin(), oursFound.end(), live.begin(), live.end());
    std::printf("  every host fping or arp-scan found, %s (ICMP-silent), %s (%.1f s late) and "
                "%s (%.1f s late): %s\n",
                kSilentHost, kLateHost, kLateDelay, kLaterHost, kLaterDelay, verdict(foundAll));
    std::printf("  RSS after sweeps 1, 2, 3: %ld, %ld, %ld KiB (goal: third within %ld KiB of "
                "the first) %s\n",
                rss[0], rss[1], rss[2], kRssToleranceKiB, verdict(memoryKept));
    std::printf("  descriptors before / after: %d / %d %s\n", descriptorsBefore, descriptorsAfter,
                verdict(descriptorsKept));
    if (!allRan)
        std::printf("  some run failed or timed out: FAIL\n");
    return fasterThanFping && nearFloor && foundAll && memoryKept && descriptorsKept && allRan ? 0
                                                                                               : 1;
}
