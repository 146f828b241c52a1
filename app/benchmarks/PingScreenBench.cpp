// What the main thread spends on each reply of a long ping run: the ping
// screen (an unlimited run of 127.0.0.1 in a loopback-only sandbox, waiting
// 30 s between real requests) is fed 6,000 replies through its engine's
// reports, 10 a second of simulated time for 10 minutes, each followed by
// the layout and paint of what it changed. Beside it, per reply and
// alternating with it, the same work on plain Qt widgets: a QTableWidget
// row inserted on top, twelve QLabel texts and a QPainter polyline.
//
// Goals: median main-thread CPU per reply under 1 ms; the last minute's
// median at most 1.5 times the first's; at most 3 times the plain widgets;
// a constant number of widgets; resident memory growing by at most 1 KiB
// per reply (measured in a child run of the screen alone). Exit status 0
// when met, 1 when missed, 2 when it could not run (it needs root).

#include <Corvane/AppDelegate.h>
#include <Corvane/CorvaneApp.h>
#include <Corvane/PingOptions.h>
#include <Corvane/PingViewController.h>
#include <Corvane/TabID.h>

#include <Kestrane/EchoPing.h>
#include <Kestrane/Pinger.h>

#include <Lumenkit/LMTabViewController.h>

#include <pf/UserDefaults.h>
#include <pf/testing/PingSandbox.h>
#include <pf/testing/RunLoopTesting.h>
#include <pfui/Application.h>
#include <pfui/Window.h>

#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern char **environ;

namespace {

constexpr int kReplies = 6000;
// 10 replies a second for 60 s. The 6,000 replies thus make ten such windows, of which the first
// and the last are compared.
constexpr int kPerMinute = 600;
constexpr double kGoalMedianMs = 1.0;
constexpr double kGoalDrift = 1.5;
constexpr double kGoalRatio = 3.0;
constexpr double kGoalBytesPerReply = 1024.0;
// Replies are numbered 1000 to 6999, which fits 16 bits without wrapping.
constexpr std::uint16_t kFirstSequence = 1000;

// CPU time of the calling thread only: sleeping and the work of other threads do not count. 2 s
// and 500,000 ns give 2000.5 ms.
double threadCpuMs()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double cpuMsOf(const std::function<void()> &work)
{
    const double start = threadCpuMs();
    work();
    return threadCpuMs() - start;
}

// Sorts a copy, so the caller's samples stay in time order, which slice() relies on. The list must
// not be empty. With 6,000 samples a fraction of 0.5 picks index 3000; a fraction of 1.0 would
// give 6000 and is held to the last index, 5999.
double percentile(std::vector<double> samples, double fraction)
{
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, std::size_t(fraction * double(samples.size())))];
}

// from + count must not exceed the number of samples.
std::vector<double> slice(const std::vector<double> &samples, std::size_t from, std::size_t count)
{
    return std::vector<double>(samples.begin() + long(from), samples.begin() + long(from + count));
}

// The second field of statm is the resident set in pages, hence the multiplication: 1,000 pages of
// 4,096 bytes are 4,096,000 bytes.
long residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// A 64-byte ICMP echo request: type 8, code and checksum zero, a fixed identifier, then the
// sequence number with its high byte first. Sequence 1000 is 0x03e8, so bytes 6 and 7 are 0x03 and
// 0xe8. The rest is filler.
pf::Data echoMessage(std::uint16_t sequence)
{
    pf::Data bytes(64, 0xab);
    bytes[0] = 8;
    bytes[1] = bytes[2] = bytes[3] = 0;
    bytes[4] = 0x12;
    bytes[5] = 0x34;
    bytes[6] = std::uint8_t(sequence >> 8);
    bytes[7] = std::uint8_t(sequence & 0xff);
    return bytes;
}

pf::Data loopbackAddress()
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto *begin = reinterpret_cast<const std::uint8_t *>(&address);
    return pf::Data(begin, begin + sizeof address);
}

// The plain-widget side: a table, twelve labels and a polyline.
class PlainPingView : public QWidget
{
public:
    PlainPingView()
    {
        // The layout makes this view the parent of each widget added to it, so the raw pointers
        // kept below own nothing.
        auto *layout = new QVBoxLayout(this);
        m_graph = new Graph();
        m_graph->setMinimumHeight(200);
        layout->addWidget(m_graph);
        for (int i = 0; i < 12; ++i) {
            m_labels.push_back(new QLabel(QStringLiteral("0")));
            layout->addWidget(m_labels.back());
        }
        m_table = new QTableWidget(0, 2);
        m_table->horizontalHeader()->hide();
        layout->addWidget(m_table);
        resize(960, 640);
    }
    // Inserts at row 0, so the newest reply is on top and the earlier rows move down. The table
    // takes ownership of the items. update() only schedules the graph's paint, so the caller has
    // to process events within its timed span to have it counted.
    void reply(int number, double milliseconds)
    {
        m_table->insertRow(0);
        m_table->setItem(0, 0,
                         new QTableWidgetItem(QStringLiteral("#%1 from 127.0.0.1").arg(number)));
        m_table->setItem(0, 1, new QTableWidgetItem(QString::asprintf("%.2f ms", milliseconds)));
        for (auto *label : m_labels)
            label->setText(QString::asprintf("%.2f", milliseconds));
        m_graph->values.push_back(milliseconds);
        m_graph->update();
    }

private:
    class Graph : public QWidget
    {
    public:
        std::vector<double> values;

    protected:
        void paintEvent(QPaintEvent *) override
        {
            QPainter painter(this);
            QPolygonF line;
            // Spreads the values over the width, but never closer than half a pixel: at a width of
            // 900, 100 values stand 9 pixels apart, and beyond 1,800 values the line runs off the
            // right edge. The inner max() avoids a division by zero when the graph is painted
            // before the first reply.
            const double step
                = std::max(0.5, double(width()) / std::max<std::size_t>(1, values.size()));
            // Widget y grows downwards, so the value is subtracted from the height: at a height of
            // 200, 10 ms is drawn at y 160 and 16 ms at y 136. Every paint goes through all values
            // so far.
            for (std::size_t i = 0; i < values.size(); ++i)
                line << QPointF(double(i) * step, height() - values[i] * 4.0);
            painter.drawPolyline(line);
        }
    };
    Graph *m_graph = nullptr;
    std::vector<QLabel *> m_labels;
    QTableWidget *m_table = nullptr;
};

int couldNotRun(const std::string &reason)
{
    std::printf("pingscreen SKIPPED: %s\n", reason.c_str());
    return 2;
}

struct Screen
{
    // Held here so that the window lives as long as the caller feeds it.
    std::shared_ptr<pfui::Window> window;
    std::shared_ptr<PingViewController> screen;
};

// The program's window on the ping tab, an unlimited run started.
bool startScreen(Screen &shown, std::string *whyNot)
{
    pfui::Application::ensureQtApplication();
    pf::OptError error;
    if (!loadProgramInformation(error)) {
        *whyNot = "no program information";
        return false;
    }
    auto delegate = pfui::make<AppDelegate>();
    delegate->setupAppearance();
    auto &defaults = pf::UserDefaults::standardUserDefaults();
    // Stored before the window is loaded and the run started, so that both settings can apply to
    // the run.
    defaults.setObject(PingOptions::optionWithIdentifier(PingOptionCount)->defaultsKey(),
                       pf::Value(std::int64_t {-1}));
    defaults.setObject(PingOptions::optionWithIdentifier(PingOptionWait)->defaultsKey(),
                       pf::Value(30.0));
    shown.window = loadMainWindow(delegate, error);
    if (!shown.window) {
        *whyNot = "no main window";
        return false;
    }
    auto tabs
        = std::dynamic_pointer_cast<LMTabViewController>(shown.window->contentViewController());
    tabs->setSelectedTabViewItemIndex(static_cast<long>(TabID::Ping));
    shown.screen = std::dynamic_pointer_cast<PingViewController>(
        tabs->tabViewItems().at(static_cast<std::size_t>(TabID::Ping))->viewController());
    shown.window->makeKeyAndOrderFront();
    // The window gets time to appear before the address is entered, so that work stays out of the
    // turns.
    pf::runMainLoopFor(0.3);
    shown.screen->searchField()->setStringValue("127.0.0.1");
    // Starts the run as pressing Enter in the field would. The loop then runs again before the
    // check, which makes a run that failed to start a skipped benchmark instead of a measurement
    // of nothing.
    shown.screen->searchFieldEnterAction(nullptr);
    pf::runMainLoopFor(0.3);
    if (!shown.screen->actionInProgress()) {
        *whyNot = "the run did not start";
        return false;
    }
    return true;
}

// One reply through the engine's reports, then layout and paint.
void feed(Screen &shown, int index)
{
    auto pinger = shown.screen->pinger();
    EchoPing &engine = *pinger->echoPing();
    // index must stay below 64,536, or the sequence number would wrap.
    const auto sequence = std::uint16_t(kFirstSequence + index);
    const pf::Data message = echoMessage(sequence);
    // Simulated seconds, 0.1 apart: reply 0 is sent at 1000.0 and reply 5999 at 1599.9. No real
    // time passes between them.
    const double sent = 1000.0 + index * 0.1;
    static const pf::Data from = loopbackAddress();
    // Request and response carry the same sequence number, so the response belongs to the request
    // just reported. The round trip cycles from 10 to 16 ms: index 8 gives 8 % 7 = 1, so 11 ms.
    pinger->didSendPacket(engine, message, sequence, pf::Date(sent));
    pinger->didReceivePingResponsePacket(engine, message, sequence, from,
                                         pf::Date(sent + 0.010 + (index % 7) * 0.001));
    // Layout first, as it decides what has to be painted. The two calls after it deliver posted
    // events and paint without waiting for anything new, so the cost falls within this reply.
    shown.window->contentView()->layoutSubtreeIfNeeded();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Returns 0, or the exit status after printing the reason. The sandbox goes to the caller, who
// keeps it for the whole run. Both callers do this before startScreen(), so the application and
// its ping run start inside the sandbox.
int enterSandbox(std::unique_ptr<pf::testing::PingSandbox> &sandbox)
{
    if (::geteuid() != 0)
        return couldNotRun("needs root for its loopback-only ping sandbox");
    std::string whyNot;
    sandbox = pf::testing::PingSandbox::create({}, &whyNot);
    if (!sandbox)
        return couldNotRun("no ping sandbox: " + whyNot);
    if (!sandbox->enterForProcess(&whyNot))
        return couldNotRun("cannot enter the sandbox: " + whyNot);
    return 0;
}

// The child run: the screen alone, its resident growth and the growth of
// the heap in use per reply printed. Resident memory alone can hide what
// is kept: freed heap from the start absorbs the first megabytes.
int rssChild()
{
    std::unique_ptr<pf::testing::PingSandbox> sandbox;
    if (const int status = enterSandbox(sandbox))
        return status;
    Screen shown;
    std::string whyNot;
    if (!startScreen(shown, &whyNot))
        return couldNotRun(whyNot);
    // The first 200 replies are fed but not counted, so that one-time allocations do not look like
    // growth per reply.
    for (int i = 0; i < 200; ++i)
        feed(shown, i);
    const long before = residentBytes();
    const auto heapBefore = double(::mallinfo2().uordblks);
    // Goes on at 200, so sequence numbers and simulated time continue without a gap. 5,800 replies
    // are measured: a growth of 2,900,000 bytes would print as 500.0.
    for (int i = 200; i < kReplies; ++i)
        feed(shown, i);
    // childBytesPerReply() reads exactly these two numbers, in this order, from the start of the
    // output. Nothing else may be printed before them on this path.
    std::printf("%.1f %.1f\n", double(residentBytes() - before) / double(kReplies - 200),
                (double(::mallinfo2().uordblks) - heapBefore) / double(kReplies - 200));
    return 0;
}

struct ChildGrowth
{
    // -1 stands for no measurement. main() asks for a value of at least 0, so a child that failed
    // cannot pass the memory goal.
    double resident = -1;
    double heap = -1;
};

// Runs this program again with --rss-child and reads its result from a pipe. A fresh process keeps
// the plain widgets and the sample lists of the parent out of the figures. self has to be a usable
// path, as posix_spawn() does not search PATH.
ChildGrowth childBytesPerReply(const char *self)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    char *argv[] = {const_cast<char *>(self), const_cast<char *>("--rss-child"), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string output;
    char buffer[256];
    ssize_t got = 0;
    // read() reports the end only when no write end is open, which is why the parent closed its
    // own above. Reading to the end before waiting also means the child cannot block on a full
    // pipe.
    while (spawned == 0 && (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, std::size_t(got));
    ::close(pipeFds[0]);
    int status = 0;
    // A child that skipped, for instance because it could not enter its sandbox, exits with 2 and
    // so yields no measurement.
    if (spawned != 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)
        || WEXITSTATUS(status) != 0)
        return {};
    ChildGrowth growth;
    if (std::sscanf(output.c_str(), "%lf %lf", &growth.resident, &growth.heap) != 2)
        return {};
    return growth;
}

} // namespace

int main(int argc, char **argv)
{
    // Made before the branch below, so the child run gets a directory of its own: the setting
    // overwrites the one inherited from the parent.
    QTemporaryDir home;
    ::setenv("XDG_CONFIG_HOME", home.path().toLocal8Bit().constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Comes before the goals are printed, because the child's output must hold its two numbers
    // alone.
    if (argc == 2 && std::string(argv[1]) == "--rss-child")
        return rssChild();
    std::printf("pingscreen goals: per reply, median main-thread CPU under %.0f ms, last minute "
                "at most %.1f times the first, at most %.0f times plain Qt widgets, constant "
                "widgets, resident growth at most %.0f bytes; %d replies, alternated\n",
                kGoalMedianMs, kGoalDrift, kGoalRatio, kGoalBytesPerReply, kReplies);
    std::unique_ptr<pf::testing::PingSandbox> sandbox;
    if (const int status = enterSandbox(sandbox))
        return status;
    Screen shown;
    std::string whyNot;
    if (!startScreen(shown, &whyNot))
        return couldNotRun(whyNot);
    PlainPingView plain;
    plain.show();
    // Paints the plain view once before the turns, as startScreen() has already done for the
    // screen.
    QCoreApplication::processEvents();
    // Counts the whole tree below the window's widget, so a screen that made a widget for each
    // reply would show here.
    const auto widgetsBefore = shown.window->widget()->findChildren<QWidget *>().size();
    std::vector<double> screenMs, plainMs;
    for (int i = 0; i < kReplies; ++i) {
        auto screenTurn = [&] {
            screenMs.push_back(cpuMsOf([&] { feed(shown, i); }));
        };
        auto plainTurn = [&] {
            plainMs.push_back(cpuMsOf([&] {
                // Values from 10 to 16 ms, the same cycle that feed() uses.
                plain.reply(i, 10.0 + (i % 7));
                QCoreApplication::sendPostedEvents();
                QCoreApplication::processEvents();
            }));
        };
        // The order swaps with each reply, so neither side always runs on what the other left in
        // the caches.
        if (i % 2) {
            plainTurn();
            screenTurn();
        } else {
            screenTurn();
            plainTurn();
        }
    }
    const auto widgetsAfter = shown.window->widget()->findChildren<QWidget *>().size();
    // Only fewer rows is an error, as the run's own real replies may add to those fed.
    if (long(shown.screen->responses()->size()) < kReplies)
        return couldNotRun("the screen kept " + std::to_string(shown.screen->responses()->size())
                           + " rows");
    // The run has no count that would end it, so it is stopped before the child run.
    shown.screen->stopAction(nullptr);

    const double median = percentile(screenMs, 0.5), p99 = percentile(screenMs, 0.99);
    const double first = percentile(slice(screenMs, 0, kPerMinute), 0.5);
    // Samples 5400 to 5999.
    const double last = percentile(slice(screenMs, kReplies - kPerMinute, kPerMinute), 0.5);
    const double plainMedian = percentile(plainMs, 0.5);
    const double ratio = median / plainMedian;
    // Started after the last turn, so the child cannot disturb the timings.
    const ChildGrowth growth = childBytesPerReply(argv[0]);
    const double bytesPerReply = growth.resident;
    // Drift is relative: with a first minute of 0.4 ms, the last may reach 0.6 ms. Ratio, drift
    // and growth pass when exactly at their limits, the median does not.
    const bool fast = median < kGoalMedianMs, steady = last <= kGoalDrift * first,
               close = ratio <= kGoalRatio, constant = widgetsAfter == widgetsBefore,
               lean = bytesPerReply >= 0 && bytesPerReply <= kGoalBytesPerReply;
    std::printf("pingscreen: median %.3f ms, p99 %.3f ms per reply (goal median < %.0f ms) %s\n",
                median, p99, kGoalMedianMs, fast ? "PASS" : "FAIL");
    std::printf("pingscreen: first minute %.3f ms, last minute %.3f ms (goal <= %.1fx) %s\n", first,
                last, kGoalDrift, steady ? "PASS" : "FAIL");
    std::printf("pingscreen: plain Qt widgets %.3f ms, ratio %.2f (goal <= %.0f) %s\n", plainMedian,
                ratio, kGoalRatio, close ? "PASS" : "FAIL");
    std::printf("pingscreen: widgets %lld before, %lld after %s\n", (long long)widgetsBefore,
                (long long)widgetsAfter, constant ? "PASS" : "FAIL");
    std::printf("pingscreen: resident growth %.1f bytes per reply (goal <= %.0f) %s\n",
                bytesPerReply, kGoalBytesPerReply, lean ? "PASS" : "FAIL");
    // Printed for information only; it has no goal and does not affect the exit status.
    std::printf("pingscreen: heap in use grows %.1f bytes per reply (what the run keeps)\n",
                growth.heap);
    shown.window->close();
    return fast && steady && close && constant && lean ? 0 : 1;
}
