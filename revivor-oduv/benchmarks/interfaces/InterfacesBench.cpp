// What a user waits for when the interface list refreshes, over 64 links
// in a network namespace of the benchmark's own, under glibc's default heap.
//
//  - In process: KRInterfaceManager::refresh() against the physical floor,
//    the same three netlink dumps (links with statistics, addresses, IPv4
//    routes) read by a minimal loop that only receives the bytes. Goal: a
//    refresh takes at most 3 times the floor.
//  - Whole process: kestrane_interfaces_probe (one refresh, only the
//    library's code) against `ip -s addr show`, both started inside the
//    namespace. Goal: at most 1.5 times ip's time. Beside them the probe
//    with --load-only, which loads the same libraries and stops: the part
//    of the probe's time that is the dynamic loader's, before any of the
//    library's code runs.
//
// Each figure is the median of alternated turns. Needs root for the
// namespace; see BenchSupport.h for the exit status.

#include "../BenchSupport.h"

#include <Kestrane/KRInterfaceManager.h>

#include <pf/testing/NetworkNamespace.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kLinks = 64;
constexpr int kInProcessTurns = 31;
constexpr double kFloorGoal = 3.0;
constexpr double kWholeProcessGoal = 1.5;

using bench::median;
using bench::timeMs;

} // namespace

int main()
{
    bench::Verdicts verdicts("interfaces");
    if (::geteuid() != 0)
        return verdicts.couldNotRun("needs root to build its network namespace of 64 links");
    const std::string probe = bench::programDirectory() + "/kestrane_interfaces_probe";
    if (::access(probe.c_str(), X_OK) != 0)
        return verdicts.couldNotRun("the probe " + probe + " was not built");
    std::string whyNot;
    auto ns = pf::testing::NetworkNamespace::create(&whyNot);
    if (!ns)
        return verdicts.couldNotRun("no network namespace: " + whyNot);
    if (!ns->setUp(bench::vethTopology(kLinks), &whyNot))
        return verdicts.couldNotRun("cannot build the namespace: " + whyNot);
    // The whole process moves into the namespace, so the refresh runs on
    // the main thread as the shared manager's does, sysfs shows the
    // namespace's links, and the processes started below run inside it.
    if (!ns->enterForProcess(&whyNot))
        return verdicts.couldNotRun("cannot enter the namespace: " + whyNot);
    std::printf("interfaces goals: refresh <= %.0fx the netlink floor; whole process <= %.1fx "
                "ip -s addr show; %d links; glibc's default heap; medians of alternated turns\n",
                kFloorGoal, kWholeProcessGoal, kLinks);

    KRInterfaceManager manager;
    std::vector<double> refreshTimes, floorTimes;
    std::size_t floorBytes = 0;
    for (int turn = 0; turn < kInProcessTurns; ++turn) {
        auto refresh = [&] {
            refreshTimes.push_back(timeMs([&] { manager.refresh(); }));
        };
        auto floor = [&] {
            floorTimes.push_back(timeMs([&] { floorBytes = bench::readFloor(); }));
        };
        if (turn % 2) {
            floor();
            refresh();
        } else {
            refresh();
            floor();
        }
    }
    const std::size_t listed = manager.allInterfaces().size();
    if (floorBytes == 0 || listed < kLinks)
        return verdicts.couldNotRun("the namespace's links could not be read");
    const double refreshMs = median(refreshTimes);
    const double floorMs = median(floorTimes);
    verdicts.goal(refreshMs <= kFloorGoal * floorMs,
                  pf::str::format("in_process links=%d listed=%zu turns=%d refresh_ms=%.3f "
                                  "floor_ms=%.3f floor_bytes=%zu ratio=%.2f (goal <= %.0f)",
                                  kLinks, listed, kInProcessTurns, refreshMs, floorMs, floorBytes,
                                  refreshMs / floorMs, kFloorGoal));

    std::vector<double> probeTimes, ipTimes, loadTimes;
    for (int turn = 0; turn < bench::kTurns; ++turn) {
        const std::vector<std::string> commands[3]
            = {{"ip", "-s", "addr", "show"}, {probe}, {probe, "--load-only"}};
        bench::ProcessRun runs[3];
        for (int k = 0; k < 3; ++k) {
            const int which = (turn + k) % 3;
            runs[which] = bench::runProcess(commands[which]);
        }
        if (!runs[0].succeeded || !runs[1].succeeded || !runs[2].succeeded)
            return verdicts.couldNotRun(runs[0].succeeded ? "the probe failed" : "ip failed");
        ipTimes.push_back(runs[0].wallMs);
        probeTimes.push_back(runs[1].wallMs);
        loadTimes.push_back(runs[2].wallMs);
    }
    const double probeMs = median(probeTimes);
    const double ipMs = median(ipTimes);
    const double loadMs = median(loadTimes);
    std::printf("interfaces floor: loading the probe's libraries alone load_only_ms=%.3f "
                "ratio=%.2f to ip\n",
                loadMs, loadMs / ipMs);
    verdicts.goal(probeMs <= kWholeProcessGoal * ipMs,
                  pf::str::format("whole_process turns=%d probe_ms=%.3f ip_s_addr_show_ms=%.3f "
                                  "ratio=%.2f (goal <= %.1f)",
                                  bench::kTurns, probeMs, ipMs, probeMs / ipMs, kWholeProcessGoal));
    return verdicts.status();
}
