// The program, started through main()'s own entry, driven as a user would
// through its menu. Run by EndToEndTest as a child process; reports what it
// saw on standard output, one fact a line:
//   tab ID            the selected tab after a View menu item
//   typed TEXT        the text put in the Whois search field
//   no-field          the Whois screen has no search field
//   open ID           the tab selected after start-up (mode "reopen")
//   text TEXT         the Whois search text after start-up
//   running yes|no    whether the Whois screen has a run under way
//   analytics LINE    each analytics event recorded, in order
//   qt-warning TEXT   each warning Qt or the program reported
//   status TEXT       the Internet box's STATUS after a while (mode "idle")
//   quit-at US        the steady clock, in microseconds, as Quit is chosen
//   signal-at US      the same, as the signal is sent (modes "sigterm",
//                     "sigint", "sighup")
//
//   frame X Y W H     the window's frame (mode "desktop")
//   saved TEXT        the frame saved in the user defaults
//   xprop TEXT        each line xprop prints about the window
//   at-close CLASS    the class of the widget a click on the close button
//                     reaches
//
// Modes: "tour TEXT" switches through the seven tabs by the menu, ends on
// Whois, types TEXT and quits by Quit; "reopen TEXT" waits (within a
// bound) for the start-up restore to bring back the Whois tab with TEXT,
// reports what came back and quits by Quit; "desktop TEXT" (on a real X
// server) waits for the window to be shown, reports its frame, the saved
// frame and what the window system knows of it, and quits by Quit; "idle
// TEXT" leaves the window on Network Information for a few refreshes,
// reports its STATUS and quits by Quit; "sigterm TEXT" types TEXT in Whois
// and sends itself SIGTERM ("sigint" and "sighup" the same with SIGINT and
// SIGHUP); "tally TEXT" runs with the analytics kit as the
// program's own main() does, opens the Geo IP tab and quits by Quit.
//
// With CORVANE_EXIT_PEER_PORT set, the end of the process waits, after the
// program's exit handlers and static destructors have run, until the peer
// on that loopback port closes the connection the driver opens to it (then
// a little longer), so that network work the peer ends then completes while
// the process is ending.

#include <Corvane/AppDelegate.h>
#include <Corvane/CorvaneApp.h>
#include <Corvane/DomainViewController.h>
#include <Corvane/NetworkInfoViewController.h>
#include <Corvane/TabID.h>
#include <Corvane/TallyAnalyticsSink.h>
#include <Corvane/testing/RecordingAnalyticsSink.h>

#include <Lumenkit/LMListBoxView.h>
#include <Lumenkit/LMListRow.h>
#include <pf/ChildProcess.h>
#include <pf/Data.h>
#include <pf/MainBundle.h>
#include <pf/UserDefaults.h>

#include <pf/testing/RunLoopTesting.h>
#include <pfui/Application.h>
#include <pfui/Menu.h>
#include <pfui/Window.h>

#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <sstream>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// What a user waits for between two menu choices; the bound for the
// restore of the previous run, which arrives later on the main queue; and
// the time a wrongly started run would have to show.
constexpr double StepSeconds = 0.05;
constexpr double RestoreTimeoutSeconds = 3.0;
constexpr double AfterRestoreSeconds = 0.2;
// The window manager maps and places the window; then it is left alone.
constexpr double ExposeTimeoutSeconds = 3.0;
constexpr double AfterExposeSeconds = 0.3;
constexpr auto XpropTimeout = std::chrono::seconds(3);
// Long enough for the live speeds to read the interfaces a few times.
constexpr double IdleSeconds = 2.5;

// How long the end of the process waits for the peer, and for the work the
// peer ended to complete after it.
constexpr timeval ExitHoldBound {10, 0};
constexpr auto AfterExitRelease = std::chrono::milliseconds(1000);

int exitPeerPort = 0;

void waitForExitPeer()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in peer {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(exitPeerPort));
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &ExitHoldBound, sizeof ExitHoldBound);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&peer), sizeof peer) == 0) {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(fd, &byte, 1);
        std::this_thread::sleep_for(AfterExitRelease);
    }
    ::close(fd);
}

// Registered before the program makes anything: runs after all of it is
// torn down.
void holdExitForPeer()
{
    if (const char *port = std::getenv("CORVANE_EXIT_PEER_PORT")) {
        exitPeerPort = std::atoi(port);
        std::atexit(waitForExitPeer);
    }
}

std::shared_ptr<RecordingAnalyticsSink> &recordedAnalytics()
{
    static std::shared_ptr<RecordingAnalyticsSink> sink;
    return sink;
}

void report(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void recordMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
        report("qt-warning " + message.toStdString());
    std::fprintf(stderr, "%s\n", qPrintable(message));
}

std::shared_ptr<pfui::MenuItem> menuItem(const std::string &menu, const std::string &title)
{
    auto bar = pfui::Application::shared().mainMenu();
    auto top = bar ? bar->itemWithTitle(menu) : nullptr;
    auto submenu = top ? top->submenu() : nullptr;
    return submenu ? submenu->itemWithTitle(title) : nullptr;
}

std::shared_ptr<LMTabViewController> tabs()
{
    auto delegate = std::dynamic_pointer_cast<AppDelegate>(pfui::Application::shared().delegate());
    return delegate ? delegate->mainTabViewController() : nullptr;
}

std::string selectedIdentifier()
{
    auto controller = tabs();
    if (!controller)
        return "none";
    const long index = controller->selectedTabViewItemIndex();
    const auto items = controller->tabViewItems();
    if (index < 0 || static_cast<std::size_t>(index) >= items.size())
        return "none";
    return items[static_cast<std::size_t>(index)]->identifier();
}

std::shared_ptr<DomainViewController> whoisScreen()
{
    auto controller = tabs();
    if (!controller)
        return nullptr;
    return std::dynamic_pointer_cast<DomainViewController>(
        controller->tabViewItems().at(static_cast<std::size_t>(TabID::Whois))->viewController());
}

void choose(const std::string &menu, const std::string &title)
{
    auto item = menuItem(menu, title);
    if (!item || !pfui::Application::shared().performMenuItem(item))
        report("menu-failed " + menu + " > " + title);
}

std::string steadyMicroseconds()
{
    return std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());
}

void reportAnalytics()
{
    if (recordedAnalytics())
        for (const auto &line : recordedAnalytics()->lines())
            report("analytics " + line);
}

void quit()
{
    reportAnalytics();
    report("quit-at " + steadyMicroseconds());
    choose("Corvane", "Quit Corvane");
}

void typeInWhois(const std::string &text)
{
    auto whois = whoisScreen();
    auto field = whois ? whois->searchField() : nullptr;
    if (field) {
        field->setStringValue(text);
        report("typed " + text);
    } else {
        report("no-field");
    }
}

void tour(const std::string &text)
{
    for (const char *title :
         {"Network", "Ping", "Geo IP", "Whois", "NSLookup", "Dig", "LAN Scanner", "Whois"}) {
        choose("View", title);
        pf::runMainLoopFor(StepSeconds);
        report(std::string("tab ") + selectedIdentifier());
    }
    typeInWhois(text);
    pf::runMainLoopFor(StepSeconds);
    quit();
}

void idle()
{
    choose("View", "Network");
    pf::runMainLoopFor(IdleSeconds);
    auto info = std::dynamic_pointer_cast<NetworkInfoViewController>(
        tabs()->tabViewItems().at(static_cast<std::size_t>(TabID::NetworkInfo))->viewController());
    std::string status = "none";
    if (info && info->internetListView())
        for (const auto &row : info->internetListView()->rows())
            if (row->key() == "STATUS")
                status = row->value();
    report("status " + status);
    quit();
}

// The program information without its "Trellis" entry: the SDK refuses to
// start and the program must run on without it.
class UntrellisedSink : public TallyAnalyticsSink
{
public:
    void startKits(const std::vector<std::string> &kits) override
    {
        pf::Dictionary info = pf::MainBundle::infoDictionary();
        info.remove("Trellis");
        pf::MainBundle::setInfoDictionary(std::move(info));
        TallyAnalyticsSink::startKits(kits);
    }
};

void untrellised()
{
    const auto window = pfui::Application::shared().keyWindow();
    report(std::string("window ") + (window && window->widget()->isVisible() ? "open" : "none"));
    choose("View", "Geo IP");
    pf::runMainLoopFor(StepSeconds);
    report("open " + selectedIdentifier());
    quit();
}

void sendTerminationSignal(const std::string &text, int signal)
{
    // The previous run's text comes back first; the one typed replaces it.
    pf::runMainLoopFor(AfterRestoreSeconds);
    choose("View", "Whois");
    typeInWhois(text);
    pf::runMainLoopFor(StepSeconds);
    reportAnalytics();
    report("signal-at " + steadyMicroseconds());
    ::kill(::getpid(), signal);
}

void reopen(const std::string &text)
{
    auto whois = whoisScreen();
    auto field = whois ? whois->searchField() : nullptr;
    // A placeholder in the Whois tab saves no activity: nothing to wait for.
    if (field) {
        pf::runMainLoopUntil(
            [&] {
                return selectedIdentifier() == rawValue(TabID::Whois)
                    && field->stringValue() == text;
            },
            RestoreTimeoutSeconds);
    }
    pf::runMainLoopFor(AfterRestoreSeconds);
    report("open " + selectedIdentifier());
    if (field)
        report("text " + field->stringValue());
    else
        report("no-field");
    report(std::string("running ") + (whois && whois->actionInProgress() ? "yes" : "no"));
    quit();
}

void desktop()
{
    auto window = pfui::Application::shared().keyWindow();
    if (!window) {
        report("no-window");
        quit();
        return;
    }
    QWidget *widget = window->widget();
    pf::runMainLoopUntil(
        [widget] {
            return widget->isVisible() && widget->windowHandle()
                && widget->windowHandle()->isExposed();
        },
        ExposeTimeoutSeconds);
    pf::runMainLoopFor(AfterExposeSeconds);
    const QRectF frame = window->frame();
    std::ostringstream line;
    line << "frame " << frame.x() << " " << frame.y() << " " << frame.width() << " "
         << frame.height();
    report(line.str());
    report("saved "
           + pf::UserDefaults::standardUserDefaults()
                 .stringForKey(pfui::Window::frameDefaultsKey(window->frameAutosaveName()))
                 .value_or("none"));
    if (QWidget *bar = window->menuBarWidget()) {
        QWidget *hit = widget->childAt(16, bar->height() / 2);
        report(std::string("at-close ") + (hit ? hit->metaObject()->className() : "nothing"));
    }
    pf::ChildProcess xprop(
        "xprop", {"-id", std::to_string(widget->winId()), "WM_CLASS", "WM_NAME", "_NET_WM_NAME"});
    xprop.setTimeout(XpropTimeout);
    const pf::ChildProcessResult asked = xprop.run();
    std::istringstream printed(pf::stringFromData(asked.standardOutput));
    for (std::string text; std::getline(printed, text);)
        report("xprop " + text);
    // What went wrong shows in the test's transcript, not only as lines missing.
    if (!asked.exitedNormally() || asked.exitStatus != 0)
        report("xprop-failed status " + std::to_string(asked.exitStatus)
               + (asked.timedOut ? ", timed out" : "") + ": "
               + pf::stringFromData(asked.standardError));
    quit();
}

} // namespace

int main(int argc, char **argv)
{
    holdExitForPeer();
    qInstallMessageHandler(recordMessage);
    const std::string mode = argc > 1 ? argv[1] : "";
    if ((mode != "tour" && mode != "reopen" && mode != "desktop" && mode != "idle"
         && mode != "sigterm" && mode != "sigint" && mode != "sighup" && mode != "tally"
         && mode != "untrellised")
        || argc < 3) {
        std::fprintf(
            stderr,
            "usage: %s tour|reopen|desktop|idle|sigterm|sigint|sighup|tally|untrellised TEXT\n",
            argv[0]);
        return 2;
    }
    pfui::Application::ensureQtApplication();
    if (mode == "tally")
        AnalyticsSink::setShared(std::make_shared<TallyAnalyticsSink>());
    else if (mode == "untrellised")
        AnalyticsSink::setShared(std::make_shared<UntrellisedSink>());
    else
        recordedAnalytics() = RecordingAnalyticsSink::install();
    const std::string text = argv[2];
    // The first turn of the program's main loop, after the window is key.
    QTimer::singleShot(0, [mode, text] {
        if (mode == "tour") {
            tour(text);
        } else if (mode == "desktop") {
            desktop();
        } else if (mode == "reopen") {
            reopen(text);
        } else if (mode == "idle") {
            idle();
        } else if (mode == "untrellised") {
            untrellised();
        } else if (mode == "tally") {
            choose("View", "Geo IP");
            pf::runMainLoopFor(StepSeconds);
            quit();
        } else {
            sendTerminationSignal(text,
                                  mode == "sigint"       ? SIGINT
                                      : mode == "sighup" ? SIGHUP
                                                         : SIGTERM);
        }
    });
    return corvaneMain(argc, argv);
}
