// Frame time of the map view panning across a full screen (1920 x 1080)
// with the offline layer only (no tile server): each frame moves the map by
// 16 points and paints the whole view as the window would, 240 frames a
// turn (two full screens), 10 turns. Two zooms: the whole world, where
// every shoreline of the world is on screen, and the map box's 500 km
// region. Goal: median frame under 16 ms (a 60 Hz frame).

#include <pfui/Application.h>
#include <pfui/MapView.h>

#include <QImage>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const QSizeF kScreen(1920, 1080);
const int kFramesPerTurn = 240;
const int kTurns = 10;
const double kStep = 16.0;
const double kGoalMs = 16.0;

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

// Frame times in milliseconds of one turn.
std::vector<double> panTurn(pfui::MapView &view, QImage &canvas)
{
    std::vector<double> frames;
    frames.reserve(kFramesPerTurn);
    for (int i = 0; i < kFramesPerTurn; ++i) {
        const auto start = std::chrono::steady_clock::now();
        view.panBy(QPointF(-kStep, 0));
        view.widget()->render(&canvas, QPoint(), QRegion(), QWidget::DrawChildren);
        const auto end = std::chrono::steady_clock::now();
        frames.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    return frames;
}

void run(const char *name, const pfui::CoordinateRegion *region)
{
    auto view = pfui::make<pfui::MapView>(QRectF(QPointF(0, 0), kScreen));
    view->setTileURLTemplate("");
    if (region)
        view->setRegion(*region, false);
    view->widget()->setAttribute(Qt::WA_DontShowOnScreen, true);
    view->widget()->show();
    QImage canvas(kScreen.toSize(), QImage::Format_ARGB32_Premultiplied);
    panTurn(*view, canvas); // warm-up: loads the layer, fills caches
    std::vector<double> medians, all;
    for (int turn = 0; turn < kTurns; ++turn) {
        const std::vector<double> frames = panTurn(*view, canvas);
        medians.push_back(percentile(frames, 0.5));
        all.insert(all.end(), frames.begin(), frames.end());
    }
    const double median = percentile(medians, 0.5);
    const bool pass = median < kGoalMs;
    std::printf("map pan %-14s median of %d turn medians %.2f ms, p99 frame %.2f ms "
                "(goal: median < %.0f ms) %s\n",
                name, kTurns, median, percentile(all, 0.99), kGoalMs, pass ? "PASS" : "FAIL");
}

} // namespace

int main()
{
    // The benchmark never fetches tiles, whatever the environment says.
    ::unsetenv("CORVANE_MAP_TILE_URL");
    pfui::Application::ensureQtApplication();
    const pfui::CoordinateRegion milan
        = pfui::coordinateRegionMakeWithDistance({45.46, 9.19}, 500000.0, 500000.0);
    // The verdicts are printed; the run goes on to the other benchmarks.
    run("(world)", nullptr);
    run("(500 km)", &milan);
    return 0;
}
