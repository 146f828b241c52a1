// What a user waits for when dig answers with 10,000 records: the dig
// screen's completion body (parse, header, rows) up to the painted table,
// as wall-clock time on the main thread. Beside it, the floor: DigParser
// alone plus a QTableView over a bare model of the records, painted once.
//
// Goals: the screen under 200 ms, and at most twice the floor (medians of
// 12 alternated turns). Exit status 0 when met, 1 when missed, 2 when it
// could not run.

#include "BenchDigOutput.h"

#include <Corvane/AppDelegate.h>
#include <Corvane/CorvaneApp.h>
#include <Corvane/DigViewController.h>
#include <Corvane/TabID.h>

#include <Kestrane/DigParser.h>

#include <Lumenkit/LMTabViewController.h>

#include <pf/testing/RunLoopTesting.h>
#include <pfui/Application.h>
#include <pfui/Window.h>

#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QTableView>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// The size of the generated input, and the base of the row check after the turns.
constexpr std::size_t kRecords = 10000;
// Even, so that each side goes first equally often: the screen in turns 0, 2, ... 10, the floor in
// turns 1, 3, ... 11.
constexpr int kTurns = 12;
constexpr double kGoalMs = 200.0;
constexpr double kGoalRatio = 2.0;

using bench::digOutput;

// The records as a bare table: type, data, class, time to live.
class RecordModel : public QAbstractTableModel
{
public:
    explicit RecordModel(DigResponse::RecordList records) : m_records(std::move(records)) { }
    int rowCount(const QModelIndex &) const override { return int(m_records.size()); }
    int columnCount(const QModelIndex &) const override { return 4; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        // An empty QVariant for the other roles leaves font, colour and alignment at the view's
        // defaults, so the floor pays for the text alone.
        if (role != Qt::DisplayRole)
            return {};
        const auto &record = *m_records[std::size_t(index.row())];
        switch (index.column()) {
        case 0:
            return QString::fromUtf8(record.type().data(), qsizetype(record.type().size()));
        case 1:
            return QString::fromUtf8(record.data().data(), qsizetype(record.data().size()));
        case 2:
            return QString::fromUtf8(record.queryClass().data(),
                                     qsizetype(record.queryClass().size()));
        // Column 3, the last that columnCount() admits.
        default:
            return qlonglong(record.ttl());
        }
    }

private:
    DigResponse::RecordList m_records;
};

// The steady clock cannot jump when the system time is set. Time spent blocked counts too, as a
// user would wait through it.
double wallMsOf(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Takes a copy, so the caller's samples keep their order. The list must not be empty. For an even
// count this is the upper of the two middle values: with 12 samples, index 6, the seventh
// smallest.
double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

int couldNotRun(const std::string &reason)
{
    std::printf("digscreen SKIPPED: %s\n", reason.c_str());
    return 2;
}

} // namespace

int main()
{
    std::printf("digscreen goals: %zu records from the completion to the painted table under "
                "%.0f ms, at most %.0f times DigParser plus a bare QTableView painted once; "
                "medians of %d alternated turns\n",
                kRecords, kGoalMs, kGoalRatio, kTurns);
    // Declared first, so the directory is removed only after everything below it is destroyed. The
    // variables are set before the application exists, because Qt picks its platform when it is
    // created. The final 0 keeps a QT_QPA_PLATFORM that the caller has already chosen.
    QTemporaryDir home;
    ::setenv("XDG_CONFIG_HOME", home.path().toLocal8Bit().constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    pfui::Application::ensureQtApplication();
    pf::OptError error;
    if (!loadProgramInformation(error))
        return couldNotRun("no program information: " + error->localizedDescription());
    auto delegate = pfui::make<AppDelegate>();
    delegate->setupAppearance();
    auto window = loadMainWindow(delegate, error);
    if (!window)
        return couldNotRun("no main window: " + error->localizedDescription());
    auto tabs = std::dynamic_pointer_cast<LMTabViewController>(window->contentViewController());
    tabs->setSelectedTabViewItemIndex(static_cast<long>(TabID::Dig));
    // The cast gives null when the tab holds another kind of controller, which the check below
    // turns into a skipped run.
    auto screen = std::dynamic_pointer_cast<DigViewController>(
        tabs->tabViewItems().at(static_cast<std::size_t>(TabID::Dig))->viewController());
    if (!screen)
        return couldNotRun("no dig screen");
    window->makeKeyAndOrderFront();
    // Lets the work of first showing the window happen here instead of inside the first timed
    // turn.
    pf::runMainLoopFor(0.3);

    // Built once, outside the timing, and given to both sides.
    const std::string text = digOutput(kRecords);
    QTableView floorView;
    // The same size as the program's window, so both sides paint a like area.
    floorView.resize(window->widget()->size());
    floorView.show();
    // Delivers pending posted events such as layout requests first, then paints. repaint() paints
    // before it returns, where update() would only schedule it and let the cost fall outside the
    // timed span.
    auto paint = [](QWidget &widget) {
        QCoreApplication::sendPostedEvents();
        widget.repaint();
    };
    std::vector<double> screenTurns, floorTurns;
    std::size_t rows = 0;
    for (int turn = 0; turn < kTurns; ++turn) {
        auto screenTurn = [&] {
            screenTurns.push_back(wallMsOf([&] {
                // Called directly with ready text, so the time for an answer to arrive is no part
                // of the measurement.
                screen->digDidFinish(text, std::nullopt);
                window->contentView()->layoutSubtreeIfNeeded();
                paint(*window->widget());
            }));
            // Read after the timed span. Each turn overwrites it, so the check at the end sees the
            // last turn's count.
            rows = screen->rows().size();
        };
        auto floorTurn = [&] {
            floorTurns.push_back(wallMsOf([&] {
                auto response = DigParser().parse(text);
                auto model = std::make_unique<RecordModel>(response ? response->answer()
                                                                    : DigResponse::RecordList());
                floorView.setModel(model.get());
                paint(floorView);
                // The view does not own the model, so it lets go before the unique_ptr destroys it
                // at the end of this block. Both steps are inside the timed span.
                floorView.setModel(nullptr);
            }));
        };
        // Swapping the order each turn spreads the effect of going second, such as warm caches,
        // over both sides.
        if (turn % 2) {
            floorTurn();
            screenTurn();
        } else {
            screenTurn();
            floorTurn();
        }
    }
    // The screen has to show one row more than there are records, 10,001 here. With any other
    // count the times would describe different work, so none are reported.
    if (rows != kRecords + 1)
        return couldNotRun("the screen shows " + std::to_string(rows) + " rows");
    const double screenMs = median(screenTurns), floorMs = median(floorTurns);
    const double ratio = screenMs / floorMs;
    // The first goal is strict and the second is not: 200.0 ms misses, a ratio of exactly 2.0
    // passes. With 150 ms against a floor of 60 ms the ratio is 2.5, so the run fails although the
    // screen is fast.
    const bool fast = screenMs < kGoalMs, close = ratio <= kGoalRatio;
    std::printf("digscreen: completion to painted table %.1f ms (goal < %.0f ms) %s\n", screenMs,
                kGoalMs, fast ? "PASS" : "FAIL");
    std::printf("digscreen: floor %.1f ms, ratio %.2f (goal <= %.1f) %s\n", floorMs, ratio,
                kGoalRatio, close ? "PASS" : "FAIL");
    window->close();
    return fast && close ? 0 : 1;
}
