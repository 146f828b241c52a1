// Times a full KRInterfaceManager refresh with 64 links in a namespace of
// its own, and `ip -s addr show` listing the same namespace, in one run.
// Each prints one line; a last line compares the two medians with the goal
// that a refresh takes at most a tenth of the command's time.
//
// A long-running program refreshes into a warm heap. By default glibc hands
// the memory of every refresh (the netlink dumps, getifaddrs' block) back to
// the kernel and faults it in again on the next one, which on a virtual
// machine costs more than reading the links; the benchmark keeps the heap
// as a long-running program's is, as the dig-parser benchmark does. Set
// INTERFACES_BENCH_COLD_HEAP=1 to measure with glibc's defaults instead.
// The `ip` command runs as its own process and keeps glibc's defaults.

#include <Kestrane/KRInterfaceManager.h>

#include <pf/testing/NetworkNamespace.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kLinks = 64;
constexpr int kRefreshRuns = 300;
constexpr int kCommandRuns = 30;
constexpr double kGoal = 0.10;

using Clock = std::chrono::steady_clock;

double medianMs(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    return n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

template<typename Work>
double timeMs(Work work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// 64 veth ends, en0 to en63, all up, each with an IPv4 /29 of a
// documentation range and an IPv6 address, and one default route.
std::vector<std::string> topology()
{
    std::vector<std::string> commands;
    for (int i = 0; i < kLinks; i += 2) {
        commands.push_back("link add en" + std::to_string(i) + " type veth peer name en"
                           + std::to_string(i + 1));
    }
    for (int i = 0; i < kLinks; ++i) {
        const std::string name = "en" + std::to_string(i);
        const std::string network = i < 32 ? "192.0.2." : "198.51.100.";
        commands.push_back("link set " + name + " up");
        commands.push_back("addr add " + network + std::to_string((i % 32) * 8 + 1) + "/29 dev "
                           + name);
        commands.push_back("addr add 2001:db8:" + std::to_string(i) + "::1/64 dev " + name
                           + " nodad");
    }
    commands.push_back("route add default via 192.0.2.2 dev en0");
    return commands;
}

} // namespace

int main()
{
    const bool coldHeap = std::getenv("INTERFACES_BENCH_COLD_HEAP") != nullptr;
    if (!coldHeap) {
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    }
    std::string whyNot;
    auto ns = pf::testing::NetworkNamespace::create(&whyNot);
    if (!ns) {
        std::printf("interfaces skipped: %s\n", whyNot.c_str());
        return 0;
    }
    std::string failure;
    if (!ns->setUp(topology(), &failure)) {
        std::printf("interfaces skipped: cannot build the namespace: %s\n", failure.c_str());
        return 0;
    }

    // The whole process moves into the namespace, so the refresh runs on
    // the main thread as the shared manager's does, and sysfs shows the
    // namespace's links, as it would the machine's own.
    if (!ns->enterForProcess(&whyNot)) {
        std::printf("interfaces skipped: cannot enter the namespace: %s\n", whyNot.c_str());
        return 0;
    }
    // The two are timed in turns, so that whatever else the machine is
    // doing weighs on both alike.
    KRInterfaceManager manager;
    for (int i = 0; i < 10; ++i)
        manager.refresh();
    std::vector<double> refreshTimes;
    std::vector<double> commandTimes;
    std::string output;
    for (int round = 0; round < kCommandRuns; ++round) {
        commandTimes.push_back(timeMs([&] { ns->ip({"-s", "addr", "show"}, &output); }));
        for (int i = 0; i < kRefreshRuns / kCommandRuns; ++i)
            refreshTimes.push_back(timeMs([&] { manager.refresh(); }));
    }
    const std::size_t listed = manager.allInterfaces().size();

    const double refresh = medianMs(refreshTimes);
    const double command = medianMs(commandTimes);
    const double ratio = refresh / command;
    std::printf("interfaces case=refresh links=%d listed=%zu runs=%zu heap=%s median_ms=%.3f\n",
                kLinks, listed, refreshTimes.size(), coldHeap ? "cold" : "warm", refresh);
    std::printf("interfaces case=ip_s_addr_show links=%d runs=%d median_ms=%.3f\n", kLinks,
                kCommandRuns, command);
    std::printf("interfaces refresh/ip ratio=%.3f goal<=%.2f %s\n", ratio, kGoal,
                ratio <= kGoal ? "met" : "missed");
    return 0;
}
