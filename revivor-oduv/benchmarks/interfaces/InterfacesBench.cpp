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

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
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

// Sends one dump request and receives its answer until NLMSG_DONE; the
// bytes are only counted.
std::size_t dump(int fd, std::uint16_t type, std::uint8_t family)
{
    struct
    {
        nlmsghdr header;
        rtgenmsg message;
        std::uint8_t padding[3];
    } request {};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.message.rtgen_family = family;
    if (::send(fd, &request, request.header.nlmsg_len, 0) < 0)
        return 0;
    static std::uint8_t buffer[64 * 1024];
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return total;
        total += static_cast<std::size_t>(n);
        int left = static_cast<int>(n);
// The kernel's NLMSG_OK compares the unsigned message length with the
// signed count left; clang warns about that inside the macro.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
        for (auto *header = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
#pragma GCC diagnostic pop
            if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR)
                return total;
        }
    }
}

// The floor: links with statistics, addresses and IPv4 routes, received.
std::size_t readFloor()
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return 0;
    std::size_t total = dump(fd, RTM_GETLINK, AF_UNSPEC);
    total += dump(fd, RTM_GETADDR, AF_UNSPEC);
    total += dump(fd, RTM_GETROUTE, AF_INET);
    ::close(fd);
    return total;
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
    if (!ns->setUp(topology(), &whyNot))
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
            floorTimes.push_back(timeMs([&] { floorBytes = readFloor(); }));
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
