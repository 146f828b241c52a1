// What a user waits for and pays in CPU when pinging: Pinger against the
// system's ping (iputils) on 127.0.0.1, both as whole processes that print
// only their summary (iputils with -q; ours through kestrane_ping_probe,
// only the library's code), with a 56-byte payload, turns alternated.
//
//  - Reply time: blocks of 20 requests 0.1 s apart; each block's average
//    reply time from its summary line, the median over the blocks. Goal: at
//    most 1.1 times iputils'.
//  - CPU per echo of a running pinger: each side runs 1,000 requests 0.1 s
//    apart (the shortest interval Pinger allows), and its CPU clock (user
//    plus system, every thread, to the nanosecond) is read 3 s and 97 s
//    after it was started: the CPU of the echoes between, with starting and
//    ending the process (which the start-up benchmark measures) left out.
//    A run takes 100 s, so the turns' runs of all sides go at once, each in
//    a network namespace of its own with only its loopback (an ICMP socket
//    sees every echo of its namespace and would otherwise pay for the
//    others'). They are started a thirty-third of an interval apart, each
//    turn in another order: started together, the runs of one program would
//    send in the same instant every time and share their wake-ups, which
//    made a program's figure swing by half between runs of the benchmark.
//    Goal: no more than iputils'. The whole-process CPU of a 20-request
//    block is printed beside it.
//  - The lower bound beside it, run and measured the same way with the
//    others: kestrane_ping_floor makes the hand-offs a running pinger must
//    make (a repeating timer that sends, a watch on the socket that reads
//    and keeps the statistics) on a bare GLib loop, what our run loops are
//    built on, with nothing else. Where it needs more CPU per echo than
//    iputils, no pinger on a run loop can meet the goal here.
//
// Sends nothing but loopback traffic. Needs root (or a ping group range
// that allows the datagram socket); see BenchSupport.h for the exit status.

#include "../BenchSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kBlock = 20;
constexpr const char *kInterval = "0.1";
constexpr int kLongRun = 1000;
constexpr const char *kPayload = "56";
constexpr const char *kHost = "127.0.0.1";
constexpr const char *kSystemPing = "/usr/bin/ping";
constexpr double kReplyGoal = 1.1;
// The CPU-per-echo window, from a long run's start: past its start-up and
// 30 requests, and ended 30 requests before its last.
constexpr std::chrono::seconds kWindowStart {3};
constexpr std::chrono::seconds kWindowEnd {97};

// The average of "rtt min/avg/max[/mdev] = a/b/c[/d] ms", or a negative
// number when the line is missing.
double averageReply(const std::string &output)
{
    const std::size_t at = output.find("rtt min/avg/max");
    if (at == std::string::npos)
        return -1;
    const std::size_t equals = output.find('=', at);
    double minimum = 0, average = 0;
    if (equals == std::string::npos
        || std::sscanf(output.c_str() + equals + 1, " %lf/%lf", &minimum, &average) != 2)
        return -1;
    return average;
}

} // namespace

int main()
{
    bench::Verdicts verdicts("ping");
    if (::geteuid() != 0)
        return verdicts.couldNotRun("needs root: both programs open ICMP sockets");
    if (::access("/usr/bin/unshare", X_OK) != 0)
        return verdicts.couldNotRun("unshare (util-linux) is missing");
    if (::access(kSystemPing, X_OK) != 0)
        return verdicts.couldNotRun("the system ping (/usr/bin/ping, iputils-ping) is missing");
    const std::string probe = bench::programDirectory() + "/kestrane_ping_probe";
    if (::access(probe.c_str(), X_OK) != 0)
        return verdicts.couldNotRun("the probe " + probe + " was not built");
    const std::string floorProgram = bench::programDirectory() + "/kestrane_ping_floor";
    if (::access(floorProgram.c_str(), X_OK) != 0)
        return verdicts.couldNotRun("the lower bound " + floorProgram + " was not built");
    std::printf("ping goals: median reply time <= %.1fx iputils'; CPU (user + system) per echo "
                "of a running pinger (over %lld s of a %d-request run) <= iputils'; %d turns\n",
                kReplyGoal, static_cast<long long>((kWindowEnd - kWindowStart).count()), kLongRun,
                bench::kTurns);

    auto ourCommand = [&](int count) {
        return std::vector<std::string> {probe, std::to_string(count), kInterval, kPayload, kHost};
    };
    auto floorCommand = [&](int count) {
        return std::vector<std::string> {floorProgram, std::to_string(count), kInterval, kPayload,
                                         kHost};
    };
    auto theirCommand = [&](int count) {
        return std::vector<std::string> {
            kSystemPing, "-q",      "-n", "-c",     std::to_string(count),
            "-i",        kInterval, "-s", kPayload, kHost};
    };
    // A run that failed or printed no summary, named, or empty.
    auto failure = [](const bench::ProcessRun &ours, const bench::ProcessRun &theirs) {
        if (!ours.succeeded || averageReply(ours.output) < 0)
            return std::string("the probe's run failed");
        if (!theirs.succeeded || averageReply(theirs.output) < 0)
            return std::string("the system ping's run failed");
        return std::string();
    };

    std::vector<double> oursReply, theirsReply, oursBlockCpu, theirsBlockCpu;
    for (int turn = 0; turn < bench::kTurns; ++turn) {
        bench::ProcessRun runs[2];
        const bool systemFirst = turn % 2;
        runs[systemFirst ? 0 : 1] = bench::runProcess(theirCommand(kBlock), nullptr, true);
        runs[systemFirst ? 1 : 0] = bench::runProcess(ourCommand(kBlock), nullptr, true);
        const bench::ProcessRun &theirs = runs[systemFirst ? 0 : 1];
        const bench::ProcessRun &ours = runs[systemFirst ? 1 : 0];
        if (const std::string why = failure(ours, theirs); !why.empty())
            return verdicts.couldNotRun(why);
        oursReply.push_back(averageReply(ours.output));
        theirsReply.push_back(averageReply(theirs.output));
        oursBlockCpu.push_back(ours.cpuMs);
        theirsBlockCpu.push_back(theirs.cpuMs);
    }

    // Per turn a run of each side, all at once, slots kSides * turn + side.
    enum Side { Ours, Theirs, Floor, kSides };
    const int runs = kSides * bench::kTurns;
    const double interval = std::strtod(kInterval, nullptr);
    const auto stagger = std::chrono::duration_cast<bench::Clock::duration>(
        std::chrono::duration<double>(interval / runs));
    std::vector<bench::ProcessRun> longRuns(runs);
    std::vector<double> cpuPerEcho(runs, -1);
    std::vector<std::thread> threads;
    const bench::Clock::time_point first = bench::Clock::now() + std::chrono::milliseconds(50);
    for (int turn = 0; turn < bench::kTurns; ++turn) {
        for (int k = 0; k < kSides; ++k) {
            const int side = (k + turn) % kSides;
            const std::size_t slot = std::size_t(kSides * turn + side);
            std::vector<std::string> command
                = {"unshare", "--net", "sh", "-c", "ip link set lo up && exec \"$@\"", "sh"};
            for (std::string &word : side == Ours ? ourCommand(kLongRun)
                     : side == Theirs             ? theirCommand(kLongRun)
                                                  : floorCommand(kLongRun))
                command.push_back(std::move(word));
            const bench::Clock::time_point launch = first + (kSides * turn + k) * stagger;
            threads.emplace_back([&longRuns, &cpuPerEcho, slot, command, launch, interval] {
                std::this_thread::sleep_until(launch);
                const bench::StartedProcess started = bench::startProcess(command, nullptr, true);
                std::this_thread::sleep_until(launch + kWindowStart);
                const double cpuBefore = bench::processCpuMs(started.pid);
                const auto windowStart = bench::Clock::now();
                std::this_thread::sleep_until(launch + kWindowEnd);
                const double cpuAfter = bench::processCpuMs(started.pid);
                const std::chrono::duration<double> window = bench::Clock::now() - windowStart;
                longRuns[slot] = bench::finishProcess(started);
                const double echoes = window.count() / interval;
                if (cpuBefore >= 0 && cpuAfter >= cpuBefore)
                    cpuPerEcho[slot] = (cpuAfter - cpuBefore) / echoes * 1000.0;
            });
        }
    }
    for (std::thread &thread : threads)
        thread.join();
    std::vector<double> oursEcho, theirsEcho, floorEcho;
    for (int turn = 0; turn < bench::kTurns; ++turn) {
        const std::size_t ours = std::size_t(kSides * turn), theirs = ours + Theirs,
                          floor = ours + Floor;
        std::string why = failure(longRuns[ours], longRuns[theirs]);
        if (why.empty() && !longRuns[floor].succeeded)
            why = "the lower bound's run failed";
        if (why.empty()
            && (cpuPerEcho[ours] < 0 || cpuPerEcho[theirs] < 0 || cpuPerEcho[floor] < 0))
            why = "a run ended before its CPU was read";
        if (!why.empty())
            return verdicts.couldNotRun(why);
        oursEcho.push_back(cpuPerEcho[ours]);
        theirsEcho.push_back(cpuPerEcho[theirs]);
        floorEcho.push_back(cpuPerEcho[floor]);
    }
    const double ourReply = bench::median(oursReply);
    const double theirReply = bench::median(theirsReply);
    verdicts.goal(ourReply <= kReplyGoal * theirReply,
                  pf::str::format("reply pinger_ms=%.4f iputils_ms=%.4f ratio=%.2f (goal <= %.1f)",
                                  ourReply, theirReply, ourReply / theirReply, kReplyGoal));
    std::printf("ping beside: whole-process CPU of a block of %d, start-up included: "
                "pinger_ms=%.2f iputils_ms=%.2f\n",
                kBlock, bench::median(oursBlockCpu), bench::median(theirsBlockCpu));
    const double ourEcho = bench::median(oursEcho);
    const double theirEcho = bench::median(theirsEcho);
    verdicts.goal(ourEcho <= theirEcho,
                  pf::str::format("cpu_per_echo pinger_us=%.2f iputils_us=%.2f ratio=%.2f (goal: "
                                  "pinger <= iputils)",
                                  ourEcho, theirEcho, ourEcho / theirEcho));
    const double floorPerEcho = bench::median(floorEcho);
    std::printf("ping lower bound: the hand-offs alone on a bare GLib loop floor_us=%.2f, "
                "ratio to iputils %.2f, pinger to floor %.2f%s\n",
                floorPerEcho, floorPerEcho / theirEcho, ourEcho / floorPerEcho,
                floorPerEcho > theirEcho ? ": above iputils, so no pinger on a run loop can meet "
                                           "the CPU goal on this machine"
                                         : "");
    return verdicts.status();
}
