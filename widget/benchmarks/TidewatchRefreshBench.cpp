// What the widget's main thread spends over 64 links in a network namespace
// of the benchmark's own, as main-thread CPU time (CLOCK_THREAD_CPUTIME_ID):
//
//  - a full refresh cycle: updateNetworkInfo(), the three public-address
//    answers (from servers on loopback) written and their rows reloaded,
//    then the window's repaint;
//  - a 1-s tick with its repaint;
//  - beside them, a bare KRInterfaceManager::refresh() and the netlink
//    floor (the same dumps, only received);
//  - the three lookups alone with handlers that only count (sending them
//    timed apart): the HTTP client's share of a cycle, which the widget
//    cannot cut, and the cycle above it against the bare refresh.
//
// Goals: the cycle and the tick under 2 ms each, the cycle at most 3 times
// a bare refresh (medians of 200 alternated turns). Needs root for the
// namespace; see BenchSupport.h for the exit status.

#include "BenchSupport.h"

#include <Tidewatch/TodayViewController.h>
#include <Tidewatch/WidgetHost.h>

#include <CorvaneCommon/ProgramStart.h>
#include <CorvaneCommon/testing/PublicAddressServices.h>

#include <Kestrane/IPInfo.h>
#include <Kestrane/KRInterfaceManager.h>

#include <pf/FakeWiFiProvider.h>
#include <pf/testing/NetworkNamespace.h>
#include <pf/testing/RunLoopTesting.h>
#include <pfui/Application.h>
#include <pfui/Window.h>

#include <QCoreApplication>
#include <QTemporaryDir>

namespace {

constexpr int kLinks = 64;
constexpr int kTurns = 200;
constexpr double kGoalMs = 2.0;
constexpr double kRefreshRatioGoal = 3.0;
constexpr double kAnswerWaitSeconds = 5.0;
constexpr const char *Placeholder = "---";

bool answersArrived(const TodayViewController &controller)
{
    const RowMap &rows = controller.internetRows();
    for (const char *key : {RowKey::isp, RowKey::ip, RowKey::ipv6}) {
        const auto entry = rows.find(key);
        if (entry == rows.end() || entry->second.value == Placeholder)
            return false;
    }
    return true;
}

} // namespace

int main()
{
    bench::Verdicts verdicts("tidewatch_refresh");
    if (::geteuid() != 0)
        return verdicts.couldNotRun("needs root to build its network namespace of 64 links");
    std::string whyNot;
    auto ns = pf::testing::NetworkNamespace::create(&whyNot);
    if (!ns)
        return verdicts.couldNotRun("no network namespace: " + whyNot);
    std::vector<std::string> commands = bench::vethTopology(kLinks);
    commands.push_back("link set lo up");
    commands.push_back("neigh add 192.0.2.2 lladdr 02:00:00:00:00:02 dev en0 nud permanent");
    if (!ns->setUp(commands, &whyNot))
        return verdicts.couldNotRun("cannot build the namespace: " + whyNot);
    // Before any thread exists, so the monitors' threads see these links.
    if (!ns->enterForProcess(&whyNot))
        return verdicts.couldNotRun("cannot enter the namespace: " + whyNot);
    std::printf("tidewatch_refresh goals: refresh cycle (three answers, reloads, repaint) and "
                "1-s tick with repaint under %.0f ms of main-thread CPU, the cycle <= %.0fx a "
                "bare refresh; %d links; medians of %d alternated turns\n",
                kGoalMs, kRefreshRatioGoal, kLinks, kTurns);

    QTemporaryDir home;
    ::setenv("XDG_CONFIG_HOME", home.path().toLocal8Bit().constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    corvane::testing::PublicAddressServices::shared();
    auto wifi = pf::FakeWiFiProvider::create();
    pf::WiFiInterfaceState state;
    state.name = "en1";
    state.powerOn = true;
    state.ssid = "Harbour";
    wifi->setInterface(state);
    pf::WiFiProvider::setShared(wifi);

    pfui::Application::ensureQtApplication();
    pf::OptError error;
    if (!loadProgramInformation(":/tidewatch/Info.plist", error))
        return verdicts.couldNotRun("no program information: " + error->localizedDescription());
    IPInfo::sharedInstance();
    pf::runMainLoopUntil(
        [] { return IPInfo::sharedInstance()->getCurrentNetworkReachabilityStatus() == 2; }, 5.0);
    WidgetHost host(pfui::WindowStyleMaskBorderless);
    host.show();
    auto controller = host.controller();
    if (!pf::runMainLoopUntil([&] { return answersArrived(*controller); }, kAnswerWaitSeconds))
        return verdicts.couldNotRun("the public-address answers on loopback did not arrive");
    // The turns below stand in for the timer; the monitor keeps sampling.
    controller->stopSpeedMonitor();
    controller->speedMonitor()->startMonitoring();
    pf::runMainLoopFor(1.5);

    // What the event loop does next: the paint of what became dirty.
    auto repaint = [] {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    };
    KRInterfaceManager bare;
    std::vector<double> cycles, ticks, refreshes, floors;
    // The cycle's refresh call, its answers (with the loop's waiting) and
    // its repaint.
    std::vector<double> cycleParts[3];
    std::vector<double> answerFloors, answerSendFloors;
    std::size_t floorBytes = 0;
    int unanswered = 0;
    for (int turn = 0; turn < kTurns; ++turn) {
        bench::sendDatagramTo("192.0.2.2");
        auto cycle = [&] {
            double parts[3] = {};
            cycles.push_back(bench::cpuMsOf([&] {
                parts[0] = bench::cpuMsOf([&] { controller->updateNetworkInfo(); });
                parts[1] = bench::cpuMsOf([&] {
                    if (!pf::runMainLoopUntil([&] { return answersArrived(*controller); },
                                              kAnswerWaitSeconds))
                        ++unanswered;
                });
                parts[2] = bench::cpuMsOf(repaint);
            }));
            for (int part = 0; part < 3; ++part)
                cycleParts[part].push_back(parts[part]);
        };
        auto tick = [&] {
            ticks.push_back(bench::cpuMsOf([&] {
                controller->updateInterfaceSpeeds(true);
                repaint();
            }));
        };
        auto refresh = [&] {
            refreshes.push_back(bench::cpuMsOf([&] { bare.refresh(); }));
        };
        // The lower bound of the answers' part: the same three lookups
        // with handlers that only count, waited for the same way.
        auto bareAnswers = [&] {
            int answered = 0;
            auto count = [&answered](const std::optional<std::string> &, const pf::OptError &) {
                ++answered;
            };
            double sendMs = 0;
            answerFloors.push_back(bench::cpuMsOf([&] {
                sendMs = bench::cpuMsOf([&] {
                    const auto info = IPInfo::sharedInstance();
                    info->getISP(count);
                    info->getIPAddress(count);
                    info->getIPv6Address(count);
                });
                if (!pf::runMainLoopUntil([&] { return answered == 3; }, kAnswerWaitSeconds))
                    ++unanswered;
            }));
            answerSendFloors.push_back(sendMs);
        };
        auto floor = [&] {
            floors.push_back(bench::cpuMsOf([&] { floorBytes = bench::readFloor(); }));
        };
        if (turn % 2) {
            floor();
            bareAnswers();
            refresh();
            tick();
            cycle();
        } else {
            cycle();
            tick();
            refresh();
            bareAnswers();
            floor();
        }
    }
    if (unanswered > 0)
        return verdicts.couldNotRun(std::to_string(unanswered)
                                    + " refresh cycles got no answers from loopback");
    if (controller->interfaces().size() < static_cast<std::size_t>(kLinks) || floorBytes == 0)
        return verdicts.couldNotRun("the namespace's links could not be read");

    const double cycle = bench::median(cycles), tick = bench::median(ticks);
    const double refresh = bench::median(refreshes), floor = bench::median(floors);
    std::printf("tidewatch_refresh beside: bare KRInterfaceManager refresh %.3f ms, netlink "
                "floor %.3f ms (%zu bytes), main-thread CPU; %zu interfaces listed\n",
                refresh, floor, floorBytes, controller->interfaces().size());
    const double answerFloor = bench::median(answerFloors);
    std::printf("tidewatch_refresh lower bound of the answers: the three lookups alone, "
                "handlers only counting, %.3f ms main-thread CPU, %.3f ms of it sending them\n",
                answerFloor, bench::median(answerSendFloors));
    // What the widget adds to the HTTP client's own work, against the goal:
    // the lookups' lower bound is in every cycle whatever the widget does.
    std::printf("tidewatch_refresh the cycle above that lower bound: %.3f ms, %.2f times the "
                "bare refresh\n",
                cycle - answerFloor, (cycle - answerFloor) / refresh);
    std::printf("tidewatch_refresh the cycle's parts: updateNetworkInfo %.3f ms, three answers "
                "%.3f ms, repaint %.3f ms\n",
                bench::median(cycleParts[0]), bench::median(cycleParts[1]),
                bench::median(cycleParts[2]));
    verdicts.goal(cycle < kGoalMs,
                  pf::str::format("refresh_cycle_ms=%.3f (goal < %.0f)", cycle, kGoalMs));
    verdicts.goal(tick < kGoalMs, pf::str::format("tick_ms=%.3f (goal < %.0f)", tick, kGoalMs));
    verdicts.goal(cycle <= kRefreshRatioGoal * refresh,
                  pf::str::format("refresh_cycle/bare_refresh=%.2f (goal <= %.0f)", cycle / refresh,
                                  kRefreshRatioGoal));
    host.hide();
    return verdicts.status();
}
