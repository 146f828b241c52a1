// The live line graph and its box: the scale rule, where samples are drawn,
// the point distance, scrolling and rebuilding, the bounded path, reset,
// colours, the demonstration mode, and renders under ui-renders/.

#include <Lumenkit/LMBackgroundView.h>
#include <Lumenkit/LMColor.h>
#include <Lumenkit/LMLineGraphBoxView.h>
#include <Lumenkit/LMLineGraphView.h>
#include <Lumenkit/LMThemeManager.h>

#include <pf/testing/CommaLocale.h>
#include <pf/testing/RunLoopTesting.h>
#include <pfui/testing/ViewRendering.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

using pfui::testing::colorsClose;
using pfui::testing::countPixels;
using pfui::testing::pixelAt;
using pfui::testing::renderView;

namespace {

using Labels = std::vector<std::string>;

const QColor kForeground(0x39, 0x84, 0xAC);
const QColor kBackground(0x16, 0x6F, 0x9D);

std::shared_ptr<LMTheme> theme(const std::string &name, std::uint64_t text)
{
    return pfui::make<LMTheme>(name, LMColorFromRGB(0xFF8000), LMColorFromRGB(0x166F9D),
                               LMColorFromRGB(0x3984AC), LMColorFromRGB(text));
}

// A graph whose plot is plotWidth × 200 (the insets take 30 on the left and
// at the bottom), laid out.
std::shared_ptr<LMLineGraphView> graphWithPlot(double plotWidth)
{
    auto graph = pfui::make<LMLineGraphView>(QRectF(0, 0, plotWidth + 30, 230));
    graph->layoutSubtreeIfNeeded();
    // The layers' own layout passes, as the first drawing would run them.
    graph->_gridLayer()->layoutIfNeeded();
    graph->_lineLayer()->layoutIfNeeded();
    return graph;
}

// The end points of the displayed line's segments, in the plot's
// coordinates, as the line layer shows them (scaled and shifted).
std::vector<QPointF> shownPoints(const _LMLineGraphLineLayer &line)
{
    std::vector<QPointF> points;
    const auto &elements = line.path().elements();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const auto &element = elements[i];
        const bool segmentEnd = element.type == pfui::GraphicsPath::ElementType::AddLineToPoint;
        const bool lonePoint = elements.size() == 1;
        if (segmentEnd || lonePoint)
            points.push_back(element.points[0]);
    }
    return points;
}

// Height above the bottom edge, as a fraction of the plot's height.
double heightFraction(const _LMLineGraphLineLayer &line, QPointF point)
{
    const double h = line.bounds().height();
    return (h - point.y()) / h;
}

class LineGraphTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto manager = LMThemeManager::defaultManager();
        manager->emptyThemes();
        manager->initDefaults(theme("default", 0xFFFFFF));
    }
};

TEST_F(LineGraphTest, NewGraphHasItsDefaultsAndCompanions)
{
    auto graph = graphWithPlot(300);
    EXPECT_EQ(graph->insets(), (pfui::EdgeInsets {0, 30, 30, 0}));
    EXPECT_EQ(graph->color(), pfui::Color::white());
    EXPECT_FALSE(graph->_firstValueSetted());
    EXPECT_EQ(graph->_maxValue(), 0.0f);
    EXPECT_TRUE(graph->clipsToBounds());
    ASSERT_EQ(graph->layer()->sublayers().size(), 2u);
    EXPECT_EQ(graph->layer()->sublayers()[0], graph->_gridLayer());
    EXPECT_EQ(graph->layer()->sublayers()[1], graph->_lineLayer());
    ASSERT_EQ(graph->subviews().size(), 1u);
    EXPECT_EQ(graph->subviews()[0], graph->_headerLayer());
    // The plot and the header after layout.
    EXPECT_EQ(graph->_gridLayer()->frame(), QRectF(30, 0, 300, 200));
    EXPECT_EQ(graph->_lineLayer()->frame(), QRectF(30, 0, 300, 200));
    EXPECT_EQ(graph->_headerLayer()->frame(), QRectF(0, 0, 330, 230));
    EXPECT_EQ(graph->_headerLayer()->yLabels(), (Labels {"0ms", "15", "30", "45", "60"}));
    EXPECT_TRUE(graph->_headerLayer()->xLabels().empty());

    auto line = graph->_lineLayer();
    EXPECT_EQ(line->pointsDistance(), 10.0);
    EXPECT_EQ(line->yScale(), 1.0);
    EXPECT_EQ(line->lineWidth(), 3.0);
    EXPECT_EQ(line->fillColor(), pfui::Color::clear());
    EXPECT_TRUE(line->masksToBounds());
    EXPECT_TRUE(line->path().isEmpty());

    auto grid = graph->_gridLayer();
    EXPECT_EQ(grid->numberOfLines(), 3);
    EXPECT_EQ(grid->lineDashPattern(), (std::vector<double> {1, 3}));
    EXPECT_EQ(grid->lineDashPhase(), 3.0);
    EXPECT_EQ(grid->lineWidth(), 1.0);
    // Three dotted lines at a quarter, half and three quarters, on whole points.
    grid->layoutIfNeeded();
    const auto &elements = grid->path().elements();
    ASSERT_EQ(elements.size(), 6u);
    EXPECT_EQ(elements[0].points[0], QPointF(0, 50));
    EXPECT_EQ(elements[1].points[0], QPointF(300, 50));
    EXPECT_EQ(elements[2].points[0], QPointF(0, 100));
    EXPECT_EQ(elements[4].points[0], QPointF(0, 150));
}

TEST_F(LineGraphTest, ScaleFollowsTheSampleThatExceedsTheTop)
{
    struct Step
    {
        float sample;
        Labels labels;
        float maxValue;
        double yScale;
    };
    // The first sample fixes the reference at half height; a sample above
    // the top becomes the new half height; "%.0f" rounds half to even.
    const std::vector<Step> steps = {
        {10, {"0ms", "5", "10", "15", "20"}, 20, 1.0},
        {15, {"0ms", "5", "10", "15", "20"}, 20, 1.0},
        {21, {"0ms", "10", "21", "32", "42"}, 42, static_cast<double>(10.0f / 21.0f)},
        {42, {"0ms", "10", "21", "32", "42"}, 42, static_cast<double>(10.0f / 21.0f)},
        {0, {"0ms", "10", "21", "32", "42"}, 42, static_cast<double>(10.0f / 21.0f)},
        {-3, {"0ms", "10", "21", "32", "42"}, 42, static_cast<double>(10.0f / 21.0f)},
        {100, {"0ms", "50", "100", "150", "200"}, 200, static_cast<double>(10.0f / 100.0f)},
    };
    auto graph = graphWithPlot(300);
    auto line = graph->_lineLayer();
    for (const auto &step : steps) {
        SCOPED_TRACE(step.sample);
        graph->addValue(step.sample);
        EXPECT_EQ(graph->_headerLayer()->yLabels(), step.labels);
        EXPECT_EQ(graph->_maxValue(), step.maxValue);
        EXPECT_EQ(graph->_midValue(), step.maxValue / 2);
        EXPECT_EQ(line->yScale(), step.yScale);
        EXPECT_EQ(graph->_firstValue(), 10.0f);
    }
    // The negative sample was ignored: six samples reached the line.
    EXPECT_EQ(line->_values().size(), 6u);
    // Every sample is drawn at sample ÷ top of the plot height, whatever
    // the scale was when it came.
    const std::vector<float> accepted = {10, 15, 21, 42, 0, 100};
    const auto points = shownPoints(*line);
    ASSERT_EQ(points.size(), accepted.size() - 1);
    for (std::size_t i = 1; i < accepted.size(); ++i) {
        SCOPED_TRACE(accepted[i]);
        EXPECT_NEAR(points[i - 1].x(), 10.0 * static_cast<double>(i), 1e-9);
        EXPECT_NEAR(heightFraction(*line, points[i - 1]), accepted[i] / 200.0, 1e-5);
    }
}

// Below a step of 1 ms whole numbers would label every grid line "0": the
// scale gets the decimals its step needs (at most three); from a step of 1
// up the labels stay whole numbers.
TEST_F(LineGraphTest, ScaleUnderAMillisecondKeepsItsDecimals)
{
    const struct
    {
        float sample;
        Labels labels;
    } cases[] = {
        {0.05f, {"0ms", "0.03", "0.05", "0.08", "0.10"}},
        {0.8f, {"0ms", "0.4", "0.8", "1.2", "1.6"}},
        {1.99f, {"0ms", "1.0", "2.0", "3.0", "4.0"}},
        {2.0f, {"0ms", "1", "2", "3", "4"}},
        {0.004f, {"0ms", "0.002", "0.004", "0.006", "0.008"}},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.sample);
        auto graph = graphWithPlot(300);
        graph->addValue(each.sample);
        EXPECT_EQ(graph->_headerLayer()->yLabels(), each.labels);
    }
}

// The toolkit adopts the user's locale; the scale reads like the ping
// screen's round-trip times beside it, with a full stop.
TEST_F(LineGraphTest, ScaleDecimalsHaveAFullStopInACommaLocale)
{
    const pf::testing::CommaLocale comma;
    if (!comma.get())
        GTEST_SKIP() << "no locale with a decimal comma could be made here";
    auto graph = graphWithPlot(300);
    const locale_t previous = uselocale(comma.get());
    graph->addValue(0.8f);
    uselocale(previous);
    EXPECT_EQ(graph->_headerLayer()->yLabels(), (Labels {"0ms", "0.4", "0.8", "1.2", "1.6"}));
}

TEST_F(LineGraphTest, ZeroFirstSampleStillDrawsEverySampleWhereItBelongs)
{
    auto graph = graphWithPlot(300);
    auto line = graph->_lineLayer();
    graph->addValues({0, 10, 5, 30});
    // Labels and scale tracking as for any first sample.
    EXPECT_TRUE(graph->_firstValueSetted());
    EXPECT_EQ(graph->_firstValue(), 0.0f);
    EXPECT_EQ(graph->_headerLayer()->yLabels(), (Labels {"0ms", "15", "30", "45", "60"}));
    EXPECT_EQ(graph->_maxValue(), 60.0f);
    const auto points = shownPoints(*line);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_NEAR(heightFraction(*line, points[0]), 10.0 / 60.0, 1e-6);
    EXPECT_NEAR(heightFraction(*line, points[1]), 5.0 / 60.0, 1e-6);
    EXPECT_NEAR(heightFraction(*line, points[2]), 0.5, 1e-6);
    for (const auto &element : line->path().elements())
        EXPECT_TRUE(std::isfinite(element.points[0].y())) << "no point off the plot";
}

TEST_F(LineGraphTest, SamplesThatAreNotNumbersAreIgnored)
{
    auto graph = graphWithPlot(300);
    graph->addValue(std::numeric_limits<float>::quiet_NaN());
    graph->addValue(std::numeric_limits<float>::infinity());
    EXPECT_FALSE(graph->_firstValueSetted());
    EXPECT_TRUE(graph->_lineLayer()->_values().empty());
    graph->addValue(8);
    graph->addValue(std::numeric_limits<float>::infinity());
    EXPECT_EQ(graph->_maxValue(), 16.0f);
    EXPECT_EQ(graph->_lineLayer()->_values().size(), 1u);
}

TEST_F(LineGraphTest, AddValuesAddsInOrder)
{
    auto one = graphWithPlot(300);
    auto other = graphWithPlot(300);
    one->addValues({});
    EXPECT_FALSE(one->_firstValueSetted());
    one->addValues({12, 30});
    other->addValue(12);
    other->addValue(30);
    EXPECT_EQ(one->_lineLayer()->_values(), other->_lineLayer()->_values());
    EXPECT_EQ(one->_lineLayer()->path(), other->_lineLayer()->path());
    EXPECT_EQ(one->_headerLayer()->yLabels(), other->_headerLayer()->yLabels());
}

TEST_F(LineGraphTest, EstimatedCountSpreadsSamplesNeverCloserThanTenPoints)
{
    const std::vector<std::pair<long, double>> cases
        = {{0, 10}, {-4, 10}, {1, 400}, {20, 20}, {40, 10}, {100, 10}};
    auto graph = graphWithPlot(400);
    for (const auto &[count, distance] : cases) {
        SCOPED_TRACE(count);
        graph->setEstimatedValuesCount(count);
        EXPECT_EQ(graph->_lineLayer()->pointsDistance(), distance);
    }
    // A resize keeps the distance and only changes how many samples fit.
    graph->setEstimatedValuesCount(20);
    graph->setFrame(QRectF(0, 0, 230, 230));
    graph->layoutSubtreeIfNeeded();
    EXPECT_EQ(graph->_lineLayer()->pointsDistance(), 20.0);
    EXPECT_EQ(graph->_lineLayer()->maxVisiblePoints(), 11);
}

TEST_F(LineGraphTest, LineScrollsOnceFullAndIsRebuiltFromTheNewestSamples)
{
    auto graph = graphWithPlot(300);
    auto line = graph->_lineLayer();
    const long visible = line->maxVisiblePoints();
    ASSERT_EQ(visible, 31);
    const auto sample = [](int i) {
        return static_cast<float>(10 + i % 7);
    };
    int added = 0;
    while (added < 31)
        graph->addValue(sample(added++));
    EXPECT_EQ(line->_calculateXTranslation(), 0.0) << "grows from the left edge";
    EXPECT_EQ(shownPoints(*line).back().x(), 300.0);
    graph->addValue(sample(added++));
    EXPECT_EQ(line->_calculateXTranslation(), -20.0);
    EXPECT_EQ(shownPoints(*line).back().x(), 290.0) << "one step short of the right edge";
    while (added < 156)
        graph->addValue(sample(added++));
    EXPECT_EQ(line->_displayedValues().size(), 156u);
    EXPECT_FALSE(line->needsLayout());
    // The next sample is kept but not drawn; the layout pass rebuilds.
    graph->addValue(sample(added++));
    EXPECT_EQ(line->_displayedValues().size(), 156u);
    EXPECT_TRUE(line->needsLayout());
    line->layoutIfNeeded();
    ASSERT_EQ(line->_displayedValues().size(), 31u);
    const auto &values = line->_values();
    EXPECT_TRUE(std::equal(values.end() - 31, values.end(), line->_displayedValues().begin()));
    EXPECT_EQ(shownPoints(*line).back().x(), 300.0);
    EXPECT_EQ(line->_calculateXTranslation(), 0.0);
}

TEST_F(LineGraphTest, PathStaysBoundedWhileEverySampleIsKeptUntilClean)
{
    auto graph = graphWithPlot(600);
    auto line = graph->_lineLayer();
    const long visible = line->maxVisiblePoints();
    const std::size_t bound = static_cast<std::size_t>(5 * visible + 1);
    std::size_t mostDisplayed = 0;
    std::size_t mostElements = 0;
    for (int i = 0; i < 10000; ++i) {
        graph->addValue(static_cast<float>(20 + (i * 37) % 50));
        // Layout passes come between some samples, not after each.
        if (i % 7 == 0)
            line->layoutIfNeeded();
        mostDisplayed = std::max(mostDisplayed, line->_displayedValues().size());
        mostElements = std::max(mostElements, line->path().elements().size());
    }
    EXPECT_LE(mostDisplayed, bound);
    // One move, then a move and a line per further point.
    EXPECT_LE(mostElements, 2 * bound - 1);
    EXPECT_EQ(line->_values().size(), 10000u);

    line->setNeedsLayout();
    line->layoutIfNeeded();
    ASSERT_EQ(line->_displayedValues().size(), static_cast<std::size_t>(visible));
    const auto &values = line->_values();
    EXPECT_TRUE(std::equal(values.end() - visible, values.end(), line->_displayedValues().begin()));

    graph->clean();
    EXPECT_EQ(line->_values().size(), static_cast<std::size_t>(5 * visible));
    EXPECT_EQ(line->_values().back(), values.back());
}

TEST_F(LineGraphTest, ResetForgetsSamplesAndScaleButKeepsTheLabelsUntilTheNextSample)
{
    auto graph = graphWithPlot(400);
    graph->setEstimatedValuesCount(20);
    graph->setHorizontalHeader({"0s", "10s", "20s"});
    graph->addValues({12, 30, 70});
    const Labels before = graph->_headerLayer()->yLabels();
    graph->reset();
    auto line = graph->_lineLayer();
    EXPECT_TRUE(line->_values().empty());
    EXPECT_TRUE(line->_displayedValues().empty());
    EXPECT_TRUE(line->path().isEmpty());
    EXPECT_EQ(line->yScale(), 1.0);
    EXPECT_EQ(line->pointsDistance(), 10.0);
    EXPECT_FALSE(graph->_firstValueSetted());
    EXPECT_EQ(graph->_firstValue(), 0.0f);
    EXPECT_EQ(graph->_midValue(), 0.0f);
    EXPECT_EQ(graph->_maxValue(), 0.0f);
    EXPECT_TRUE(graph->_headerLayer()->xLabels().empty());
    EXPECT_EQ(graph->_headerLayer()->yLabels(), before);
    // A smaller sample than before still raises the emptied scale.
    graph->addValue(4);
    EXPECT_EQ(graph->_headerLayer()->yLabels(), (Labels {"0ms", "2", "4", "6", "8"}));
    EXPECT_NEAR(heightFraction(*line, line->path().elements()[0].points[0]), 0.5, 1e-9);
}

TEST_F(LineGraphTest, ColourReachesGridLineLabelsAndAxes)
{
    auto graph = graphWithPlot(300);
    const pfui::Color orange = LMColorFromRGB(0xFF8000);
    graph->setColor(orange);
    EXPECT_EQ(graph->_gridLayer()->gridColor(), orange);
    EXPECT_EQ(graph->_gridLayer()->strokeColor(), orange);
    EXPECT_EQ(graph->_lineLayer()->lineColor(), orange);
    EXPECT_EQ(graph->_lineLayer()->strokeColor(), orange);
    EXPECT_EQ(graph->_headerLayer()->textColor(), orange);
    EXPECT_EQ(graph->_headerLayer()->axisColor(), orange);
}

TEST_F(LineGraphTest, DemonstrationModeTicksThroughTheTableUntilStopped)
{
    class CountingGraph : public LMLineGraphView
    {
    public:
        using LMLineGraphView::LMLineGraphView;
        void __test1(pf::Timer &timer) override
        {
            ++ticks;
            LMLineGraphView::__test1(timer);
        }
        int ticks = 0;
    };
    auto graph = pfui::make<CountingGraph>(QRectF(0, 0, 330, 230));
    graph->__runTest();
    ASSERT_TRUE(graph->_firstValueSetted());
    EXPECT_GE(graph->_firstValue(), 20.0f);
    EXPECT_LE(graph->_firstValue(), 29.0f);
    auto timer = graph->_testTimer();
    ASSERT_TRUE(timer);
    EXPECT_TRUE(timer->repeats());
    EXPECT_EQ(timer->interval(), 0.1);
    EXPECT_TRUE(pf::runMainLoopUntil([&] { return graph->ticks >= 2; }, 5.0));
    timer->invalidate();
}

TEST_F(LineGraphTest, BoxHoldsItsGraphAtFullSizeInTheThemesTextColour)
{
    auto box = pfui::make<LMLineGraphBoxView>(QRectF(0, 0, 400, 300));
    box->layoutSubtreeIfNeeded();
    auto graph = box->lineGraphView();
    ASSERT_TRUE(graph);
    EXPECT_EQ(graph->superview(), box->contentView());
    EXPECT_EQ(graph->frame(), box->contentView()->bounds());
    EXPECT_EQ(graph->autoresizingMask(), pfui::ViewWidthSizable | pfui::ViewHeightSizable);
    EXPECT_EQ(graph->color(), pfui::Color::white());

    graph->setEstimatedValuesCount(10);
    const double distance = graph->_lineLayer()->pointsDistance();
    box->setFrame(QRectF(0, 0, 500, 360));
    box->layoutSubtreeIfNeeded();
    EXPECT_EQ(graph->frame(), box->contentView()->bounds());
    EXPECT_EQ(graph->frame().size(), QSizeF(480, 293));
    EXPECT_EQ(graph->_lineLayer()->pointsDistance(), distance);

    LMThemeManager::defaultManager()->setCurrentTheme(theme("night", 0xFFD700));
    EXPECT_EQ(graph->color(), LMColorFromRGB(0xFFD700));
    EXPECT_EQ(graph->_lineLayer()->lineColor(), LMColorFromRGB(0xFFD700));

    // One made from an interface file is the same once laid out.
    auto loaded = pfui::make<LMLineGraphBoxView>(pfui::Coder(QRectF(0, 0, 400, 300)));
    loaded->layoutSubtreeIfNeeded();
    EXPECT_EQ(loaded->lineGraphView()->superview(), loaded->contentView());
    EXPECT_EQ(loaded->lineGraphView()->frame(), QRectF(0, 0, 380, 233));
    EXPECT_EQ(loaded->lineGraphView()->color(), LMColorFromRGB(0xFFD700));

    // A replacement shows only once it is set up.
    auto replacement = pfui::make<LMLineGraphView>(QRectF());
    box->setLineGraphView(replacement);
    EXPECT_EQ(graph->superview(), box->contentView());
    EXPECT_FALSE(replacement->superview());
    box->_setupLineGraphView();
    EXPECT_EQ(replacement->superview(), box->contentView());
    EXPECT_EQ(replacement->frame(), box->contentView()->bounds());
}

// --- Renders -------------------------------------------------------------------

void save(const QImage &image, const std::string &viewName)
{
    const std::string path = std::string(CORVANE_RENDER_DIR) + "/" + viewName + ".png";
    EXPECT_TRUE(pfui::testing::savePng(image, path)) << path;
}

bool isWhite(QColor c)
{
    return c.red() > 200 && c.green() > 200 && c.blue() > 200;
}

TEST_F(LineGraphTest, GraphRendersLineGridLabelsAndAxes)
{
    auto backdrop = pfui::make<LMBackgroundView>(QRectF(0, 0, 420, 240));
    auto graph = pfui::make<LMLineGraphView>(QRectF(10, 5, 400, 230));
    backdrop->addSubview(graph);
    graph->setEstimatedValuesCount(30);
    graph->setHorizontalHeader({"0", "10", "20", "30"});
    for (int i = 0; i < 24; ++i)
        graph->addValue(static_cast<float>(18 + 9 * std::sin(i * 0.6) + (i == 15 ? 25 : 0)));
    const QImage image = renderView(*backdrop);
    save(image, "LMLineGraphView");
    // The vertical axis at x = 30 of the graph, the horizontal one at y = 200.
    EXPECT_TRUE(isWhite(pixelAt(image, {10 + 30, 5 + 100})));
    EXPECT_TRUE(isWhite(pixelAt(image, {10 + 200, 5 + 200})));
    // The line: plenty of white inside the plot, none right of its end.
    const QRect plot(10 + 32, 5, 368, 198);
    EXPECT_GT(countPixels(image, plot, isWhite), 600);
    // (Between the dotted grid lines, which cross the whole plot.)
    const int pastTheEnd = 10 + 30 + 24 * 12 + 4;
    EXPECT_EQ(countPixels(image, QRect(pastTheEnd, 5 + 52, 60, 45), isWhite), 0);
    EXPECT_EQ(countPixels(image, QRect(pastTheEnd, 5 + 102, 60, 45), isWhite), 0);
    // Labels in the left strip and under the plot.
    EXPECT_GT(countPixels(image, QRect(10, 5, 28, 200), isWhite), 40);
    EXPECT_GT(countPixels(image, QRect(10 + 30, 5 + 203, 380, 25), isWhite), 20);
    EXPECT_TRUE(colorsClose(pixelAt(image, {415, 120}), kBackground)) << "backdrop around";
}

// The leftmost and rightmost columns of white ink inside the rectangle, or
// -1 for both when it holds none.
std::pair<int, int> whiteColumns(const QImage &image, const QRect &rect)
{
    std::pair<int, int> columns {-1, -1};
    for (int x = rect.left(); x <= rect.right(); ++x)
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            if (isWhite(image.pixelColor(x, y))) {
                if (columns.first < 0)
                    columns.first = x;
                columns.second = x;
                break;
            }
    return columns;
}

// Every scale label ends before the vertical axis at x = 30 (left out here,
// so that the digits it would cover show): short ones at the margin of
// 5, wider ones ("0.13", "1200") right-aligned, one wider than the strip
// smaller. Only the top label stands at y = 0; each other one sits above
// its grid line, 50 apart.
TEST_F(LineGraphTest, ScaleLabelsEndBeforeTheAxis)
{
    const struct
    {
        Labels labels;
        bool atMargin[5];
    } cases[] = {
        {{"0ms", "15", "30", "45", "60"}, {false, true, true, true, true}},
        {{"0ms", "0.10", "1200", "0.13", "120000"}, {false, false, false, false, false}},
        {{"0ms", "0.5", "1.0", "1.5", "2.0"}, {false, true, true, true, true}},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.labels[3]);
        auto backdrop = pfui::make<LMBackgroundView>(QRectF(0, 0, 330, 230));
        auto graph = pfui::make<LMLineGraphView>(QRectF(0, 0, 330, 230));
        backdrop->addSubview(graph);
        graph->_headerLayer()->setYLabels(each.labels);
        graph->_headerLayer()->setAxisColor(pfui::Color::clear());
        const QImage image = renderView(*backdrop);
        save(image, "LMLineGraphView-scale-" + each.labels[3]);
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(each.labels[static_cast<std::size_t>(4 - i)]);
            const int top = i == 0 ? 0 : i * 50 - 13;
            const QRect band(0, top, 60, 12);
            const auto [first, last] = whiteColumns(image, band);
            ASSERT_GE(first, 0) << "label drawn";
            EXPECT_LT(last, 29) << "ends before the axis";
            if (each.atMargin[4 - i]) {
                EXPECT_GE(first, 5);
                EXPECT_LE(first, 7);
            }
        }
    }
}

TEST_F(LineGraphTest, BoxRendersItsGraphInTheBox)
{
    auto box = LMBoxView::initWithTitle<LMLineGraphBoxView>("Ping - 127.0.0.1");
    box->setFrame(QRectF(0, 0, 460, 320));
    auto graph = box->lineGraphView();
    graph->setEstimatedValuesCount(40);
    for (int i = 0; i < 60; ++i)
        graph->addValue(static_cast<float>(24 + 3 * ((i * 7) % 5) + (i % 17 == 0 ? 40 : 0)));
    const QImage image = renderView(*box);
    save(image, "LMLineGraphBoxView");
    EXPECT_TRUE(colorsClose(pixelAt(image, {5, 5}), kForeground)) << "box background";
    const QRect plot(10 + 32, 57, 398, 220);
    EXPECT_GT(countPixels(image, plot, isWhite), 500) << "line drawn in the content";
}

} // namespace
