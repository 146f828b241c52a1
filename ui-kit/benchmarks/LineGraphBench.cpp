// One frame of the live line graph as the ping screen makes it: a 600 × 200
// graph takes one more sample and repaints, 1,000 times. Next to it, in the
// same run and in alternating turns, a plain QWidget of the same size
// repaints the same polyline (the newest samples the graph shows, same pen)
// with QPainter. Prints median and 99th-percentile time per frame of each,
// their ratio, and the goals: a median under 2 ms, at most 3 times the
// plain widget's.

#include <Lumenkit/LMLineGraphView.h>

#include <pfui/Application.h>

#include <QApplication>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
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

// The same polyline drawn the plain way: the newest points one step apart
// across the plot, scaled to a fixed top.
class PlainGraph : public QWidget
{
public:
    PlainGraph()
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
        painter.setPen(pen);
        const double plotHeight = kHeight - 30.0;
        QPolygonF line;
        double x = 30.0;
        for (float value : m_values) {
            line << QPointF(x, plotHeight * (1.0 - value / 120.0));
            x += 10.0;
        }
        painter.drawPolyline(line);
    }

private:
    // As many as the graph's 570-point plot shows at 10 points apart.
    static constexpr int kVisible = 58;
    std::deque<float> m_values;
};

double percentile(std::vector<double> samples, double fraction)
{
    std::sort(samples.begin(), samples.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
    return samples[index];
}

double median(const std::vector<double> &samples)
{
    std::vector<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

template<typename Frame>
double timeMs(Frame frame)
{
    const auto start = Clock::now();
    frame();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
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
    PlainGraph plain;
    plain.show();
    QCoreApplication::processEvents();

    int next = 0;
    const auto graphFrame = [&] {
        graph->addValue(sample(next));
        graphWidget->repaint();
    };
    int plainNext = 0;
    const auto plainFrame = [&] {
        plain.add(sample(plainNext));
        plain.repaint();
    };
    for (int i = 0; i < kWarmUpFrames; ++i, ++next, ++plainNext) {
        graphFrame();
        plainFrame();
    }

    std::vector<double> graphTimes;
    std::vector<double> plainTimes;
    for (int turn = 0; turn < kTurns; ++turn) {
        for (int i = 0; i < kFramesPerTurn; ++i, ++next) {
            graphTimes.push_back(timeMs(graphFrame));
            QCoreApplication::sendPostedEvents();
        }
        for (int i = 0; i < kFramesPerTurn; ++i, ++plainNext) {
            plainTimes.push_back(timeMs(plainFrame));
            QCoreApplication::sendPostedEvents();
        }
    }

    const double graphMedian = median(graphTimes);
    const double plainMedian = median(plainTimes);
    const double ratio = graphMedian / plainMedian;
    std::printf("linegraph case=LMLineGraphView size=600x200 frames=%zu median_ms=%.3f "
                "p99_ms=%.3f\n",
                graphTimes.size(), graphMedian, percentile(graphTimes, 0.99));
    std::printf("linegraph case=QWidget_polyline size=600x200 frames=%zu median_ms=%.3f "
                "p99_ms=%.3f\n",
                plainTimes.size(), plainMedian, percentile(plainTimes, 0.99));
    std::printf("linegraph median goal<%.1fms %s\n", kGoalMedianMs,
                graphMedian < kGoalMedianMs ? "PASS" : "FAIL");
    std::printf("linegraph graph/plain ratio=%.2f goal<=%.1f %s\n", ratio, kGoalRatio,
                ratio <= kGoalRatio ? "PASS" : "FAIL");
    return 0;
}
