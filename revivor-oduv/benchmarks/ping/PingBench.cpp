// What a user waits for and pays in CPU when pinging: Pinger against the
// system's ping (iputils) on 127.0.0.1, both as whole processes that print
// only their summary (iputils with -q; ours through kestrane_ping_probe,
// only the library's code). They take turns in blocks of 20 requests, 0.1 s
// apart, with a 56-byte payload.
//
//  - Reply time: each block's average reply time from its summary line;
//    the figure is the median over the blocks. Goal: at most 1.1 times
//    iputils'.
//  - CPU: each process's user plus system time, from wait4, start-up and
//    all; the median over the blocks. Goal: no more than iputils'.
//
// Sends nothing but loopback traffic. Needs root (or a ping group range
// that allows the datagram socket); see BenchSupport.h for the exit status.

#include "../BenchSupport.h"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kBlock = 20;
constexpr const char *kInterval = "0.1";
constexpr const char *kPayload = "56";
constexpr const char *kHost = "127.0.0.1";
constexpr const char *kSystemPing = "/usr/bin/ping";
constexpr double kReplyGoal = 1.1;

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
    if (::access(kSystemPing, X_OK) != 0)
        return verdicts.couldNotRun("the system ping (/usr/bin/ping, iputils-ping) is missing");
    const std::string probe = bench::programDirectory() + "/kestrane_ping_probe";
    if (::access(probe.c_str(), X_OK) != 0)
        return verdicts.couldNotRun("the probe " + probe + " was not built");
    std::printf("ping goals: median reply time <= %.1fx iputils'; CPU (user + system, whole "
                "process) <= iputils'; %d blocks of %d requests each, alternated\n",
                kReplyGoal, bench::kTurns, kBlock);

    const std::string count = std::to_string(kBlock);
    std::vector<double> oursReply, theirsReply, oursCpu, theirsCpu;
    for (int turn = 0; turn < bench::kTurns; ++turn) {
        bench::ProcessRun runs[2];
        const bool systemFirst = turn % 2;
        runs[systemFirst ? 0 : 1] = bench::runProcess(
            {kSystemPing, "-q", "-n", "-c", count, "-i", kInterval, "-s", kPayload, kHost}, nullptr,
            true);
        runs[systemFirst ? 1 : 0]
            = bench::runProcess({probe, count, kInterval, kPayload, kHost}, nullptr, true);
        const bench::ProcessRun &theirs = runs[systemFirst ? 0 : 1];
        const bench::ProcessRun &ours = runs[systemFirst ? 1 : 0];
        const double ourAverage = averageReply(ours.output);
        const double theirAverage = averageReply(theirs.output);
        if (!ours.succeeded || ourAverage < 0)
            return verdicts.couldNotRun("the probe's run failed");
        if (!theirs.succeeded || theirAverage < 0)
            return verdicts.couldNotRun("the system ping's run failed");
        oursReply.push_back(ourAverage);
        theirsReply.push_back(theirAverage);
        oursCpu.push_back(ours.cpuMs);
        theirsCpu.push_back(theirs.cpuMs);
    }
    const double ourReply = bench::median(oursReply);
    const double theirReply = bench::median(theirsReply);
    verdicts.goal(ourReply <= kReplyGoal * theirReply,
                  pf::str::format("reply pinger_ms=%.4f iputils_ms=%.4f ratio=%.2f (goal <= %.1f)",
                                  ourReply, theirReply, ourReply / theirReply, kReplyGoal));
    const double ourCpu = bench::median(oursCpu);
    const double theirCpu = bench::median(theirsCpu);
    verdicts.goal(ourCpu <= theirCpu,
                  pf::str::format("cpu pinger_ms=%.2f iputils_ms=%.2f (per block of %d; goal: "
                                  "pinger <= iputils)",
                                  ourCpu, theirCpu, kBlock));
    return verdicts.status();
}
