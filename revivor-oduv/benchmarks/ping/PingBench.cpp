// Side by side on 127.0.0.1: a Pinger run of 200 requests, 0.1 s apart, with
// a 56-byte payload, and the system's ping with the same settings. Reports
// both medians and minimums of the reply time, their ratio, and the CPU time
// each used. Sends nothing but loopback traffic.

#include <Kestrane/Pinger.h>

#include <pf/RunLoop.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr int kCount = 200;
constexpr double kWait = 0.1;
constexpr int kPayload = 56;
constexpr const char *kHost = "127.0.0.1";
constexpr const char *kSystemPing = "/usr/bin/ping";

struct Figures
{
    std::vector<double> replyMilliseconds;
    double cpuSeconds = 0.0;
    std::string failure;

    double median() const
    {
        std::vector<double> sorted = replyMilliseconds;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
    }
    double minimum() const
    {
        return *std::min_element(replyMilliseconds.begin(), replyMilliseconds.end());
    }
};

double cpuSeconds(const rusage &usage)
{
    return double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6
        + double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
}

class Collector : public PingerDelegate
{
public:
    std::vector<double> replyMilliseconds;
    bool finished = false;
    std::string failure;

    void pingerDidFinish(Pinger &) override
    {
        finished = true;
        pf::RunLoop::current()->stop();
    }
    void didFailWithError(Pinger &, const pf::Error &error) override
    {
        failure = error.localizedDescription();
    }
    void didReceivePingResponsePacket(Pinger &, const std::shared_ptr<PingPacket> &packet) override
    {
        replyMilliseconds.push_back(packet->timeInterval() * 1000.0);
    }
};

Figures runPinger()
{
    Figures figures;
    auto collector = std::make_shared<Collector>();
    auto pinger = Pinger::create(kHost);
    pinger->setDelegate(collector);
    rusage before {}, after {};
    ::getrusage(RUSAGE_SELF, &before);
    if (!pinger->startWithPingCount(kCount, kPayload + PingHeaderSize, kWait,
                                    PingerTimeoutDisabled)) {
        figures.failure = "the run was refused";
        return figures;
    }
    // The loop sleeps until the next request or reply, as a program's would.
    pf::RunLoop::current()->runMode(pf::kRunLoopDefaultMode, kCount * kWait + 30.0);
    const bool done = collector->finished;
    ::getrusage(RUSAGE_SELF, &after);
    pinger->stop();
    figures.cpuSeconds = cpuSeconds(after) - cpuSeconds(before);
    figures.replyMilliseconds = collector->replyMilliseconds;
    if (!collector->failure.empty())
        figures.failure = collector->failure;
    else if (!done)
        figures.failure = "the run did not finish in time";
    return figures;
}

Figures runSystemPing()
{
    Figures figures;
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        figures.failure = std::strerror(errno);
        return figures;
    }
    const std::string count = std::to_string(kCount);
    const std::string payload = std::to_string(kPayload);
    std::vector<const char *> argv {
        kSystemPing, "-n", "-c", count.c_str(), "-i", "0.1", "-s", payload.c_str(), kHost, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, kSystemPing, &actions, nullptr,
                                    const_cast<char *const *>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    if (spawned != 0) {
        ::close(output[0]);
        figures.failure = std::string("cannot run ping: ") + std::strerror(spawned);
        return figures;
    }
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            text.append(buffer, std::size_t(n));
        else if (errno != EINTR)
            break;
    }
    ::close(output[0]);
    int status = 0;
    rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    figures.cpuSeconds = cpuSeconds(usage);
    for (std::size_t at = text.find("time="); at != std::string::npos;
         at = text.find("time=", at + 5)) {
        figures.replyMilliseconds.push_back(std::strtod(text.c_str() + at + 5, nullptr));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        figures.failure = "ping exited with status " + std::to_string(status);
    return figures;
}

void BM_PingSideBySide(benchmark::State &state)
{
    if (::geteuid() != 0) {
        state.SkipWithError("needs root: both programs use raw ICMP sockets on 127.0.0.1");
        return;
    }
    if (::access(kSystemPing, X_OK) != 0) {
        state.SkipWithError("the system ping (/usr/bin/ping) is not installed");
        return;
    }
    for (auto _ : state) {
        const Figures ours = runPinger();
        const Figures theirs = runSystemPing();
        if (!ours.failure.empty() || ours.replyMilliseconds.empty()) {
            state.SkipWithError(("Pinger: " + ours.failure).c_str());
            return;
        }
        if (!theirs.failure.empty() || theirs.replyMilliseconds.empty()) {
            state.SkipWithError(("ping: " + theirs.failure).c_str());
            return;
        }
        const double ratio = ours.median() / theirs.median();
        state.counters["pinger_median_ms"] = ours.median();
        state.counters["pinger_min_ms"] = ours.minimum();
        state.counters["ping_median_ms"] = theirs.median();
        state.counters["ping_min_ms"] = theirs.minimum();
        state.counters["median_ratio"] = ratio;
        state.counters["pinger_cpu_ms"] = ours.cpuSeconds * 1000.0;
        state.counters["ping_cpu_ms"] = theirs.cpuSeconds * 1000.0;
        std::printf("Pinger: %zu replies, median %.3f ms, min %.3f ms, CPU %.1f ms\n",
                    ours.replyMilliseconds.size(), ours.median(), ours.minimum(),
                    ours.cpuSeconds * 1000.0);
        std::printf("ping:   %zu replies, median %.3f ms, min %.3f ms, CPU %.1f ms\n",
                    theirs.replyMilliseconds.size(), theirs.median(), theirs.minimum(),
                    theirs.cpuSeconds * 1000.0);
        std::printf("median ratio (Pinger / ping): %.2f (goal: at most 1.2); CPU %s\n", ratio,
                    ours.cpuSeconds <= theirs.cpuSeconds ? "within goal" : "above goal");
    }
}

BENCHMARK(BM_PingSideBySide)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
