// One frame of the live line graph as the ping screen makes it: a 600 × 200
// graph takes one more sample and repaints, 1,000 times. Next to it, in the
// same run and in alternating turns, a plain QWidget of the same size
// takes the same sample and repaints the same line (the newest samples the
// graph shows, same pen, antialiased) with QPainter, in two ways: as one
// polyline, and as one short stroke per pair of neighbouring samples, as
// the graph strokes it. Prints median and 99th-percentile time per frame of
// each, the graph's ratio to the faster plain way, and the goals: a median
// under 2 ms, at most 3 times the plain widget's.

#include <Lumenkit/LMLineGraphView.h>

#include <pfui/Application.h>

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kTurns = 10;
constexpr int kFramesPerTurn = 100;
constexpr int kWarmUpFrames = 200;
constexpr double kWidth = 600.0;
constexpr double kHeight = 200.0;
constexpr double kGoalMedianMs = 2.0;
constexpr double kGoalRatio = 3.0;

using Clock = std::chrono::steady_clock;

// Round-trip times as a ping run might give them, with the odd spike.
float sample(int i)
{
    return static_cast<float>(18 + (i * 37) % 23 + (i % 97 == 0 ? 40 : 0));
}

// The same line drawn the plain way: the newest points one step apart
// across the plot, scaled to a fixed top.
class PlainGraph : public QWidget
{
public:
    explicit PlainGraph(bool polyline) : m_polyline(polyline)
    {
        setAttribute(Qt::WA_DontShowOnScreen, true);
        resize(static_cast<int>(kWidth), static_cast<int>(kHeight));
    }

    void add(float value)
    {
        m_values.push_back(value);
        if (static_cast<int>(m_values.size()) > kVisible)
            m_values.pop_front();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        QPen pen(Qt::white);
        pen.setWidthF(3.0);
        const double plotHeight = kHeight - 30.0;
        QPolygonF line;
        double x = 30.0;
        for (float value : m_values) {
            line << QPointF(x, plotHeight * (1.0 - value / 120.0));
            x += 10.0;
        }
        if (m_polyline) {
            painter.setPen(pen);
            painter.drawPolyline(line);
            return;
        }
        QPainterPath strokes;
        for (qsizetype i = 1; i < line.size(); ++i) {
            strokes.moveTo(line[i - 1]);
            strokes.lineTo(line[i]);
        }
        painter.strokePath(strokes, pen);
    }

private:
    // As many as the graph's 570-point plot shows at 10 points apart.
    static constexpr int kVisible = 58;
    const bool m_polyline;
    std::deque<float> m_values;
};

struct Side
{
    std::string name;
    std::function<void(int)> frame;
    std::vector<double> times;
};

double percentile(std::vector<double> samples, double fraction)
{
    std::sort(samples.begin(), samples.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
    return samples[index];
}

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    return n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

} // namespace

int main()
{
    pfui::Application::ensureQtApplication();
    auto graph = pfui::make<LMLineGraphView>(QRectF(0, 0, kWidth, kHeight));
    QWidget *graphWidget = graph->widget();
    graphWidget->setAttribute(Qt::WA_DontShowOnScreen, true);
    graphWidget->show();
    graph->layoutSubtreeIfNeeded();
    PlainGraph polyline(true);
    PlainGraph strokes(false);
    polyline.show();
    strokes.show();
    QCoreApplication::processEvents();

    std::vector<Side> sides = {
        {"LMLineGraphView",
         [&](int i) {
             graph->addValue(sample(i));
             graphWidget->repaint();
         },
         {}},
        {"QWidget_polyline",
         [&](int i) {
             polyline.add(sample(i));
             polyline.repaint();
         },
         {}},
        {"QWidget_strokes",
         [&](int i) {
             strokes.add(sample(i));
             strokes.repaint();
         },
         {}},
    };
    for (auto &side : sides)
        for (int i = 0; i < kWarmUpFrames; ++i)
            side.frame(i);
    // Each side keeps its own sample count, so each draws the same line.
    for (int turn = 0; turn < kTurns; ++turn) {
        for (auto &side : sides) {
            for (int i = 0; i < kFramesPerTurn; ++i) {
                const int index = kWarmUpFrames + turn * kFramesPerTurn + i;
                const auto start = Clock::now();
                side.frame(index);
                side.times.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                QCoreApplication::sendPostedEvents();
            }
        }
    }

    for (const auto &side : sides)
        std::printf("linegraph case=%s size=600x200 frames=%zu median_ms=%.3f p99_ms=%.3f\n",
                    side.name.c_str(), side.times.size(), median(side.times),
                    percentile(side.times, 0.99));
    const double graphMedian = median(sides[0].times);
    const double plainMedian = std::min(median(sides[1].times), median(sides[2].times));
    const double ratio = graphMedian / plainMedian;
    std::printf("linegraph median goal<%.1fms %s\n", kGoalMedianMs,
                graphMedian < kGoalMedianMs ? "PASS" : "FAIL");
    std::printf("linegraph graph/fastest_plain ratio=%.2f goal<=%.1f %s\n", ratio, kGoalRatio,
                ratio <= kGoalRatio ? "PASS" : "FAIL");
    return 0;
}
