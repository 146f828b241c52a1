// What the widget costs while it sits there: the widget open (shown in its
// window, its 1-s tick running), the widget closed (loaded, not shown, as
// the tray program is between clicks) and a minimal Qt tray program,
// started together inside a network namespace of the benchmark's own whose
// public-address services answer on loopback. Each one's user plus system
// time comes from /proc/<pid>/stat over 10 windows of 6 s after 5 s of
// settling; the figures are the medians of the windows, in percent of one
// core. Offscreen (no display server needed).
//
// Goals: open under 0.5 %; closed within 0.05 % of the minimal program.
// Needs root for the namespace; see BenchSupport.h for the exit status.

#include "BenchSupport.h"

#include <CorvaneCommon/testing/PublicAddressServices.h>

#include <pf/testing/NetworkNamespace.h>

#include <Kestrane/IPInfo.h>

#include <QTemporaryDir>

#include <csignal>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <thread>

namespace {

constexpr int kWindows = 10;
constexpr int kWindowSeconds = 6;
constexpr int kSettleSeconds = 5;
constexpr double kOpenGoalPercent = 0.5;
constexpr double kClosedMarginPercent = 0.05;

// User plus system clock ticks of the process so far; negative when it is gone.
long cpuTicks(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t end = text.rfind(')');
    if (end == std::string::npos)
        return -1;
    // After the name: state (field 3) ... utime (14), stime (15).
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 3 && field == "Z")
            return -1;
        if (index == 14)
            utime = std::stol(field);
        if (index == 15)
            stime = std::stol(field);
    }
    return utime + stime;
}

pid_t spawn(const std::vector<std::string> &argv)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

} // namespace

int main()
{
    bench::Verdicts verdicts("tidewatch_idle");
    if (::geteuid() != 0)
        return verdicts.couldNotRun("needs root to build its network namespace");
    const std::string directory = bench::programDirectory();
    const std::string widget = directory + "/tidewatch_idle_probe";
    const std::string tray = directory + "/qt_minimal_tray_probe";
    for (const std::string &probe : {widget, tray})
        if (::access(probe.c_str(), X_OK) != 0)
            return verdicts.couldNotRun("the probe " + probe + " was not built");
    std::string whyNot;
    auto ns = pf::testing::NetworkNamespace::create(&whyNot);
    if (!ns)
        return verdicts.couldNotRun("no network namespace: " + whyNot);
    std::vector<std::string> commands = bench::vethTopology(2);
    commands.push_back("link set lo up");
    if (!ns->setUp(commands, &whyNot) || !ns->enterForProcess(&whyNot))
        return verdicts.couldNotRun("cannot build or enter the namespace: " + whyNot);
    std::printf("tidewatch_idle goals: open < %.1f %% of one core; closed <= minimal Qt tray "
                "program + %.2f %%; medians of %d windows of %d s after %d s; offscreen\n",
                kOpenGoalPercent, kClosedMarginPercent, kWindows, kWindowSeconds, kSettleSeconds);

    QTemporaryDir home;
    ::setenv("XDG_CONFIG_HOME", home.path().toLocal8Bit().constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Sets the address URLs of the children's environment to loopback.
    corvane::testing::PublicAddressServices::shared();
    ::setenv("TIDEWATCH_PROBE_IPINFO_URL", IPInfoAPIURL.c_str(), 1);

    const pid_t pids[3] = {spawn({widget, "open"}), spawn({widget, "closed"}), spawn({tray})};
    const char *names[3] = {"open", "closed", "probe"};
    auto stopAll = [&] {
        for (pid_t pid : pids)
            if (pid > 0) {
                ::kill(pid, SIGTERM);
                ::waitpid(pid, nullptr, 0);
            }
    };
    std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
    const double ticksPerSecond = double(::sysconf(_SC_CLK_TCK));
    std::vector<double> percents[3];
    long last[3];
    for (int i = 0; i < 3; ++i)
        last[i] = pids[i] > 0 ? cpuTicks(pids[i]) : -1;
    for (int window = 0; window < kWindows; ++window) {
        std::this_thread::sleep_for(std::chrono::seconds(kWindowSeconds));
        for (int i = 0; i < 3; ++i) {
            const long now = pids[i] > 0 ? cpuTicks(pids[i]) : -1;
            if (now < 0 || last[i] < 0) {
                stopAll();
                return verdicts.couldNotRun(std::string("the ") + names[i]
                                            + " program did not keep running");
            }
            percents[i].push_back(double(now - last[i]) / ticksPerSecond / kWindowSeconds * 100);
            last[i] = now;
        }
    }
    stopAll();
    const double open = bench::median(percents[0]);
    const double closed = bench::median(percents[1]);
    const double probe = bench::median(percents[2]);
    std::printf("tidewatch_idle minimal Qt tray program %.3f %% of one core (tick %.3f %%)\n",
                probe, 100.0 / ticksPerSecond / kWindowSeconds);
    verdicts.goal(open < kOpenGoalPercent,
                  pf::str::format("open_percent=%.3f (goal < %.1f)", open, kOpenGoalPercent));
    verdicts.goal(closed <= probe + kClosedMarginPercent,
                  pf::str::format("closed_percent=%.3f probe_percent=%.3f (goal closed <= probe "
                                  "+ %.2f)",
                                  closed, probe, kClosedMarginPercent));
    return verdicts.status();
}
