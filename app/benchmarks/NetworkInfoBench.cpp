// What the main thread spends on the network information screen over 64
// links in a network namespace of the benchmark's own: the 5-s rebuild and
// the 1-s speed tick, each followed by the window's layout and a repaint,
// as main-thread CPU time (CLOCK_THREAD_CPUTIME_ID). Beside them, for
// scale: one bare KRInterfaceManager refresh (same clock), and the CPU time
// of a whole `ip -s link show` process (from wait4).
//
// Goal: the rebuild and the tick take under 2 ms each (medians of 200
// alternated turns). Exit status 0 when met, 1 when missed, 2 when it could
// not run (it needs root for the namespace).

#include "BenchSupport.h"

#include <Corvane/AppDelegate.h>
#include <Corvane/CorvaneApp.h>
#include <Corvane/NetworkInfoViewController.h>

#include <Kestrane/IPInfo.h>
#include <Kestrane/KRInterfaceManager.h>

#include <Lumenkit/LMTabViewController.h>

#include <pf/FakeWiFiProvider.h>
#include <pf/testing/NetworkNamespace.h>
#include <pf/testing/RunLoopTesting.h>
#include <pf/testing/TestHTTPServer.h>
#include <pfui/Application.h>
#include <pfui/Window.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QWidget>

#include <arpa/inet.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kLinks = 64;
constexpr int kTurns = 200;
constexpr double kGoalMs = 2.0;

// User plus system time of one `ip -s link show`, output discarded; a
// negative value when it did not run. Spawned without copying the address
// space: a fork would make this process pay copy-on-write faults in the
// turns measured after it.
double ipProcessCpuMs()
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const char *argv[] = {"ip", "-s", "link", "show", nullptr};
    pid_t pid = -1;
    const int spawned
        = posix_spawnp(&pid, "ip", &actions, nullptr, const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage {};
    if (spawned != 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)
        || WEXITSTATUS(status) != 0)
        return -1;
    return (double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec)) * 1e3
        + (double(usage.ru_utime.tv_usec) + double(usage.ru_stime.tv_usec)) / 1e3;
}

// The shared 64 links, IPv4 only, with the default route's neighbour known,
// so the Internet reads as reachable. Nothing leaves the namespace.
std::vector<std::string> topology()
{
    std::vector<std::string> commands = bench::vethTopology(kLinks, false);
    commands.push_back("neigh add 192.0.2.2 lladdr 02:00:00:00:00:02 dev en0 nud permanent");
    return commands;
}

int couldNotRun(const std::string &reason)
{
    std::printf("networkinfo SKIPPED: %s\n", reason.c_str());
    return 2;
}

} // namespace

int main()
{
    if (::geteuid() != 0)
        return couldNotRun("needs root to build its network namespace of 64 links");
    std::string whyNot;
    auto ns = pf::testing::NetworkNamespace::create(&whyNot);
    if (!ns)
        return couldNotRun("no network namespace: " + whyNot);
    if (!ns->setUp(topology(), &whyNot))
        return couldNotRun("cannot build the namespace: " + whyNot);
    // Before any thread exists, so the monitors' threads see these links.
    if (!ns->enterForProcess(&whyNot))
        return couldNotRun("cannot enter the namespace: " + whyNot);
    std::printf("networkinfo goals: 5-s rebuild and 1-s speed tick, each with layout and "
                "repaint, under %.0f ms of main-thread CPU; %d links; medians of %d "
                "alternated turns\n",
                kGoalMs, kLinks, kTurns);

    QTemporaryDir home;
    ::setenv("XDG_CONFIG_HOME", home.path().toLocal8Bit().constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The screen's address lookups go to loopback only.
    pf::testing::TestHTTPServer services;
    services.route(
        "/ip", pf::testing::TestHTTPRoute::text(R"({"ip": "203.0.113.7"})", "application/json"));
    services.route("/json/",
                   pf::testing::TestHTTPRoute::text(R"({"isp": "Loopback"})", "application/json"));
    ::setenv("CORVANE_IPV4_ADDRESS_URL", services.url("/ip").c_str(), 1);
    ::setenv("CORVANE_IPV6_ADDRESS_URL", services.url("/ip").c_str(), 1);
    IPInfoAPIURL = services.url("/json/");
    auto wifi = pf::FakeWiFiProvider::create();
    pf::WiFiInterfaceState state;
    state.name = "en1";
    state.powerOn = true;
    state.ssid = "Harbour";
    wifi->setInterface(state);
    pf::WiFiProvider::setShared(wifi);

    pfui::Application::ensureQtApplication();
    pf::OptError error;
    if (!loadProgramInformation(error))
        return couldNotRun("no program information: " + error->localizedDescription());
    auto delegate = pfui::make<AppDelegate>();
    delegate->setupAppearance();
    IPInfo::sharedInstance();
    pf::runMainLoopUntil(
        [] { return IPInfo::sharedInstance()->getCurrentNetworkReachabilityStatus() == 2; }, 5.0);
    auto window = loadMainWindow(delegate, error);
    if (!window)
        return couldNotRun("no main window: " + error->localizedDescription());
    auto tabs = std::dynamic_pointer_cast<LMTabViewController>(window->contentViewController());
    auto screen = std::dynamic_pointer_cast<NetworkInfoViewController>(
        tabs->tabViewItems().at(0)->viewController());
    window->makeKeyAndOrderFront();
    pf::runMainLoopFor(0.5);
    // The turns below stand in for the timers; the monitor keeps sampling.
    screen->stopSpeedMonitor();
    screen->stopAutoupdate();
    screen->speedMonitor()->startMonitoring();
    pf::runMainLoopFor(1.5);

    // What the event loop does next: the row reloads the boxes queued on
    // the main queue, the layout, and the paint of what became dirty.
    auto layoutAndRepaint = [&] {
        pf::runMainLoopFor(0);
        window->contentView()->layoutSubtreeIfNeeded();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    };
    KRInterfaceManager bare;
    std::vector<double> rebuilds, ticks, refreshes, ipRuns, rebuildFlushes;
    for (int turn = 0; turn < kTurns; ++turn) {
        bench::sendDatagramTo("192.0.2.2");
        auto rebuild = [&] {
            double flush = 0;
            rebuilds.push_back(bench::cpuMsOf([&] {
                screen->updateBoxViews(true);
                flush = bench::cpuMsOf(layoutAndRepaint);
            }));
            rebuildFlushes.push_back(flush);
        };
        auto tick = [&] {
            ticks.push_back(bench::cpuMsOf([&] {
                screen->speedMonitorUpdate();
                layoutAndRepaint();
            }));
        };
        auto refresh = [&] {
            refreshes.push_back(bench::cpuMsOf([&] { bare.refresh(); }));
        };
        auto ip = [&] {
            ipRuns.push_back(ipProcessCpuMs());
        };
        if (turn % 2) {
            ip();
            refresh();
            tick();
            rebuild();
        } else {
            rebuild();
            tick();
            refresh();
            ip();
        }
    }
    if (screen->allListViews().size() != kLinks + 1)
        return couldNotRun("the screen shows " + std::to_string(screen->allListViews().size())
                           + " boxes, not one per link and the Internet");
    if (*std::min_element(ipRuns.begin(), ipRuns.end()) < 0)
        return couldNotRun("ip -s link show did not run");

    const double rebuild = bench::median(rebuilds), tick = bench::median(ticks);
    std::printf("networkinfo beside: bare KRInterfaceManager refresh %.3f ms main-thread CPU; "
                "ip -s link show %.3f ms process CPU\n",
                bench::median(refreshes), bench::median(ipRuns));
    std::printf("networkinfo the rebuild's layout and repaint alone %.3f ms\n",
                bench::median(rebuildFlushes));
    std::printf("networkinfo 5-s rebuild with layout and repaint %.3f ms (goal < %.0f ms) %s\n",
                rebuild, kGoalMs, rebuild < kGoalMs ? "PASS" : "FAIL");
    std::printf("networkinfo 1-s speed tick with layout and repaint %.3f ms (goal < %.0f ms) %s\n",
                tick, kGoalMs, tick < kGoalMs ? "PASS" : "FAIL");
    window->close();
    return rebuild < kGoalMs && tick < kGoalMs ? 0 : 1;
}
