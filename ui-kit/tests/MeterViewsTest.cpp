// The vertical meter and the segmented progress grid: levels, peaks,
// masks, segments, values, theme colours, and renders under ui-renders/.

#include <Lumenkit/LM2DProgressView.h>
#include <Lumenkit/LMBackgroundView.h>
#include <Lumenkit/LMColor.h>
#include <Lumenkit/LMThemeManager.h>
#include <Lumenkit/LMVerticalMeterView.h>

#include <pfui/testing/ViewRendering.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using pfui::testing::colorsClose;
using pfui::testing::countPixels;
using pfui::testing::pixelAt;
using pfui::testing::renderView;

namespace {

// These repeat the numbers used by the fixture's default theme, so a change to one has to be made
// in the other as well.
const QColor kBackground(0x16, 0x6F, 0x9D);
const QColor kForeground(0x39, 0x84, 0xAC);
const QColor kWhite(0xFF, 0xFF, 0xFF);

// Only foreground and text vary between the themes; those are the two colours that the meter and
// the grid are checked for after a theme change.
std::shared_ptr<LMTheme> theme(const std::string &name, std::uint64_t foreground,
                               std::uint64_t text)
{
    return pfui::make<LMTheme>(name, LMColorFromRGB(0xFF8000), LMColorFromRGB(0x166F9D),
                               LMColorFromRGB(foreground), LMColorFromRGB(text));
}

void save(const QImage &image, const std::string &viewName)
{
    // The macro is turned into a std::string first so that the parts can be joined with +. A
    // failed write is an EXPECT, so the pixel checks after it still run.
    const std::string path = std::string(CORVANE_RENDER_DIR) + "/" + viewName + ".png";
    EXPECT_TRUE(pfui::testing::savePng(image, path)) << path;
}

class MeterViewsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The manager is shared by the whole process. Emptying it first keeps the "night" theme of
        // one test from still being current in the next.
        auto manager = LMThemeManager::defaultManager();
        manager->emptyThemes();
        manager->initDefaults(theme("default", 0x3984AC, 0xFFFFFF));
    }
};

// --- Vertical meter --------------------------------------------------------------

TEST_F(MeterViewsTest, MeterHasTwoThemedColumnsPeakBehind)
{
    auto meter = pfui::make<LMVerticalMeterView>(QRectF(0, 0, 20, 100));
    EXPECT_EQ(meter->value(), 0.0f);
    EXPECT_EQ(meter->maxValue(), 0.0f);
    EXPECT_TRUE(meter->autoUpdateMaxValue());
    EXPECT_EQ(meter->backgroundColor(), pfui::Color::clear());
    const auto &sublayers = meter->layer()->sublayers();
    ASSERT_EQ(sublayers.size(), 2u);
    // The peak column comes first in the list and so lies behind; the level column covers it
    // wherever both are lit.
    EXPECT_EQ(sublayers[0], meter->_meterMaxLayer());
    EXPECT_EQ(sublayers[1], meter->_meterLayer());
    for (const auto &column : {meter->_meterLayer(), meter->_meterMaxLayer()}) {
        EXPECT_EQ(column->frame(), QRectF(0, 0, 20, 100));
        EXPECT_TRUE(column->needsDisplayOnBoundsChange());
        // An ASSERT, since the mask is dereferenced on the next line.
        ASSERT_TRUE(column->mask());
        EXPECT_EQ(column->mask()->backgroundColor(), pfui::Color::black());
        EXPECT_EQ(column->segmentHeight(), 3.0);
        EXPECT_EQ(column->segmentSpace(), 1.0);
        EXPECT_EQ(column->segmentPitch(), 4.0);
    }
    EXPECT_EQ(meter->_meterLayer()->segmentColor().rgbValue(), 0xFFFFFFu);
    EXPECT_EQ(meter->_meterMaxLayer()->segmentColor().rgbValue(), 0x3984ACu);
    // (100 + 1) ÷ 4 = 25.25 segments fit.
    EXPECT_EQ(meter->_meterLayer()->numberOfSegments(1.0), 25);
    // A level above 1 is counted as 1, so it gives the same 25 segments.
    EXPECT_EQ(meter->_meterLayer()->numberOfSegments(7.0), 25);
    // Only whole segments count: half of 25.25 is about 12.6, which gives 12.
    EXPECT_EQ(meter->_meterLayer()->numberOfSegments(0.5), 12);
}

TEST_F(MeterViewsTest, PeakFollowsTheLevelUpOnlyAndOnlyWhenAsked)
{
    auto meter = pfui::make<LMVerticalMeterView>(QRectF(0, 0, 20, 100));
    meter->setValue(0.5f);
    // The level follows down to 0.2 while the peak stays at the 0.5 reached before.
    meter->setValue(0.2f);
    EXPECT_EQ(meter->value(), 0.2f);
    EXPECT_EQ(meter->maxValue(), 0.5f);
    // Setting the peak directly may lower it, which a falling level does not do; this is how a
    // peak is cleared.
    meter->setMaxValue(0.0f);
    EXPECT_EQ(meter->maxValue(), 0.0f);

    auto fixed = pfui::make<LMVerticalMeterView>(QRectF(0, 0, 20, 100));
    fixed->setAutoUpdateMaxValue(false);
    fixed->setValue(0.7f);
    EXPECT_EQ(fixed->maxValue(), 0.0f);
}

TEST_F(MeterViewsTest, MasksUncoverTheBottomPartOfEachColumn)
{
    struct Case
    {
        float level;
        // y runs downwards, so a column lit from the bottom has a mask that starts at height minus
        // lit part: level 0.3 of 100 points gives y = 70 and height 30.
        QRectF mask;
    };
    // Levels outside 0 ... 1 show as empty or full.
    const std::vector<Case> cases = {
        {0.0f, QRectF(0, 100, 20, 0)},
        {0.3f, QRectF(0, 70, 20, 30)},
        {1.0f, QRectF(0, 0, 20, 100)},
        {1.5f, QRectF(0, 0, 20, 100)},
        {-0.2f, QRectF(0, 100, 20, 0)},
        {std::numeric_limits<float>::quiet_NaN(), QRectF(0, 100, 20, 0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.level);
        auto meter = pfui::make<LMVerticalMeterView>(QRectF(0, 0, 20, 100));
        // With automatic peaks the levels 1.0 and 1.5 would lift the peak above 0.8, and the peak
        // mask checked below would differ from case to case.
        meter->setAutoUpdateMaxValue(false);
        meter->setMaxValue(0.8f);
        meter->setValue(c.level);
        EXPECT_TRUE(meter->needsLayout());
        // The masks get their frames in the layout pass, so reading them before it would show the
        // old ones.
        meter->layoutSubtreeIfNeeded();
        const QRectF mask = meter->_meterLayer()->mask()->frame();
        EXPECT_NEAR(mask.y(), c.mask.y(), 1e-4);
        EXPECT_NEAR(mask.height(), c.mask.height(), 1e-4);
        EXPECT_EQ(mask.width(), 20.0);
        const QRectF peak = meter->_meterMaxLayer()->mask()->frame();
        // The peak of 0.8 covers 80 of 100 points and so starts at 20. The comparison is loose
        // because 0.8f is not exact.
        EXPECT_NEAR(peak.y(), 20.0, 1e-4);
        EXPECT_NEAR(peak.height(), 80.0, 1e-4);
    }
}

TEST_F(MeterViewsTest, ThemeChangeRecoloursBothColumnsAndKeepsTheLevels)
{
    auto meter = pfui::make<LMVerticalMeterView>(QRectF(0, 0, 20, 100));
    meter->setValue(0.4f);
    // Nothing is called on the meter itself; an existing view has to pick up the new theme from
    // the manager.
    LMThemeManager::defaultManager()->setCurrentTheme(theme("night", 0x202020, 0xFFD700));
    EXPECT_EQ(meter->_meterLayer()->segmentColor().rgbValue(), 0xFFD700u);
    EXPECT_EQ(meter->_meterMaxLayer()->segmentColor().rgbValue(), 0x202020u);
    EXPECT_EQ(meter->value(), 0.4f);
    EXPECT_EQ(meter->maxValue(), 0.4f);
}

TEST_F(MeterViewsTest, MeterRendersLitSegmentsOverThePeak)
{
    // The meter under test and two more beside it, for the picture.
    auto backdrop = pfui::make<LMBackgroundView>(QRectF(0, 0, 108, 110));
    // At (12, 5) the meter's middle column is x = 22 in the picture, and its own row r is row 5 +
    // r.
    auto meter = pfui::make<LMVerticalMeterView>(QRectF(12, 5, 20, 100));
    backdrop->addSubview(meter);
    // The first value leaves the peak at 0.8 and the second lowers the level to 0.5. In the other
    // order both would end at 0.8.
    meter->setValue(0.8f);
    meter->setValue(0.5f);
    const std::pair<float, float> others[] = {{0.95f, 0.3f}, {0.2f, 0.05f}};
    // Each meter starts 32 points after the one before: 20 of width and a gap of 12.
    double x = 44;
    for (const auto &[peak, level] : others) {
        auto other = pfui::make<LMVerticalMeterView>(QRectF(x, 5, 20, 100));
        other->setValue(peak);
        other->setValue(level);
        backdrop->addSubview(other);
        x += 32;
    }
    const QImage image = renderView(*backdrop);
    save(image, "LMVerticalMeterView");
    // Segment 0 fills rows 97...99 of the meter, its gap row 96.
    EXPECT_TRUE(colorsClose(pixelAt(image, {22, 5 + 98}), kWhite));
    EXPECT_TRUE(colorsClose(pixelAt(image, {22, 5 + 96}), kBackground));
    // Lit up to half height: segment 12 (rows 49...51) is white, segment 13
    // (rows 45...47) shows the peak column up to 0.8 (segment 19 at rows
    // 21...23), and above that nothing.
    EXPECT_TRUE(colorsClose(pixelAt(image, {22, 5 + 51}), kWhite));
    EXPECT_TRUE(colorsClose(pixelAt(image, {22, 5 + 46}), kForeground));
    EXPECT_TRUE(colorsClose(pixelAt(image, {22, 5 + 22}), kForeground));
    // The peak mask starts at row 20 of the meter, so row 10 lies above both masks and the
    // backdrop shows through.
    EXPECT_TRUE(colorsClose(pixelAt(image, {22, 5 + 10}), kBackground));
    const auto isWhite = [](QColor c) {
        return colorsClose(c, kWhite);
    };
    // Lit rows: the 12 whole segments below half height, and two of the
    // rows of segment 12 (49...51), which the level at 50 cuts.
    EXPECT_EQ(countPixels(image, QRect(22, 5, 1, 100), isWhite), 12 * 3 + 2);
}

// --- Segmented progress grid -----------------------------------------------------

TEST_F(MeterViewsTest, GridTakesTheThemeAndStartsEmpty)
{
    auto grid = pfui::make<LM2DProgressView>(QRectF(0, 0, 200, 40));
    EXPECT_EQ(grid->numberOfSegments(), 10);
    EXPECT_EQ(grid->nextSegment(), 0);
    EXPECT_EQ(grid->segmentsValue(), std::vector<double>(10, 0.0));
    EXPECT_EQ(grid->segmentWidth(), 20.0);
    EXPECT_EQ(grid->backgroundColor()->rgbValue(), 0x3984ACu);
    EXPECT_EQ(grid->segmentsColor().rgbValue(), 0xFFFFFFu);
    LMThemeManager::defaultManager()->setCurrentTheme(theme("night", 0x202020, 0xFFD700));
    EXPECT_EQ(grid->backgroundColor()->rgbValue(), 0x202020u);
    EXPECT_EQ(grid->segmentsColor().rgbValue(), 0xFFD700u);
}

TEST_F(MeterViewsTest, ValuesAreClampedAndAppendedUntilTheRowIsFull)
{
    auto grid = pfui::make<LM2DProgressView>(QRectF(0, 0, 200, 40));
    // NaN is stored as 1.0, unlike in the vertical meter, where NaN shows as empty. A clamp built
    // from other comparisons could change this.
    const std::vector<std::pair<double, double>> clamped
        = {{1.7, 1.0},
           {-0.2, 0.0},
           {0.0, 0.0},
           {0.45, 0.45},
           {1.0, 1.0},
           {std::numeric_limits<double>::quiet_NaN(), 1.0},
           {-std::numeric_limits<double>::infinity(), 0.0}};
    for (const auto &[given, stored] : clamped) {
        SCOPED_TRACE(given);
        grid->setValue(given, 3);
        EXPECT_EQ(grid->valueOfSegment(3), stored);
    }
    grid->reset();
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(grid->addSegmentValue(0.1 * i)) << i;
    // The row is full, so the eleventh value is refused and the next segment stays at 10, one past
    // the last index.
    EXPECT_FALSE(grid->addSegmentValue(0.5));
    EXPECT_EQ(grid->nextSegment(), 10);
    EXPECT_NEAR(grid->valueOfSegment(9), 0.9, 1e-12);
    grid->reset();
    EXPECT_EQ(grid->nextSegment(), 0);
    EXPECT_EQ(grid->segmentsValue(), std::vector<double>(10, 0.0));
}

TEST_F(MeterViewsTest, ChangingTheCountKeepsTheRemainingValues)
{
    auto grid = pfui::make<LM2DProgressView>(QRectF(0, 0, 200, 40));
    for (int i = 0; i < 6; ++i)
        grid->addSegmentValue(0.1 * (i + 1));
    // A copy, because the row is resized below. It holds all ten entries: six values from 0.1 to
    // 0.6 and four zeros.
    const std::vector<double> six = grid->segmentsValue();
    grid->setNumberOfSegments(12);
    ASSERT_EQ(grid->segmentsValue().size(), 12u);
    // This form of std::equal takes no end for the second range and relies on it being at least as
    // long, which the size check above ensures.
    EXPECT_TRUE(std::equal(six.begin(), six.end(), grid->segmentsValue().begin()));
    EXPECT_EQ(grid->segmentsValue()[11], 0.0);
    grid->setNumberOfSegments(4);
    EXPECT_EQ(grid->segmentsValue(), std::vector<double>(six.begin(), six.begin() + 4));
    // Shrinking does not pull the next segment back: it stays at 6 in a row of 4, and so appending
    // is refused.
    EXPECT_EQ(grid->nextSegment(), 6);
    EXPECT_FALSE(grid->addSegmentValue(0.5)) << "shrunk past the next segment";
    EXPECT_EQ(grid->segmentWidth(), 50.0);
}

TEST_F(MeterViewsTest, IndexesOutsideTheRowAndEmptyRowsAreHarmless)
{
    auto grid = pfui::make<LM2DProgressView>(QRectF(0, 0, 200, 40));
    // With ten segments the valid indexes are 0 to 9, so 10 is the first one past the end. Writes
    // there are ignored and reads give 0.
    grid->setValue(0.5, 10);
    grid->setValue(0.5, -1);
    EXPECT_EQ(grid->valueOfSegment(10), 0.0);
    EXPECT_EQ(grid->segmentsValue(), std::vector<double>(10, 0.0));
    // A negative count acts like zero: an empty row whose segment width is 0 rather than the
    // result of a division by the count.
    for (long count : {0L, -3L}) {
        SCOPED_TRACE(count);
        grid->setNumberOfSegments(count);
        grid->reset();
        EXPECT_TRUE(grid->segmentsValue().empty());
        EXPECT_EQ(grid->segmentWidth(), 0.0);
        EXPECT_FALSE(grid->addSegmentValue(0.5));
        EXPECT_EQ(grid->segmentsInRect(grid->bounds()).location, LM2DProgressView::Range::NotFound);
        // There is no expectation on the picture; the point is that drawing an empty row
        // completes.
        renderView(*grid);
    }
}

TEST_F(MeterViewsTest, DirtyRectanglesCoverEverySegmentTheyTouch)
{
    auto grid = pfui::make<LM2DProgressView>(QRectF(0, 0, 200, 40));
    using Range = LM2DProgressView::Range;
    // A range is first segment and length, with segments 20 points wide. The rectangle from 59 to
    // 81 touches segments 2, 3 and 4, hence {2, 3}, while the one from 60 to 80 only meets its
    // neighbours' edges and gives {3, 1}. Parts outside the row are cut off, and a rectangle
    // wholly outside gives the default range.
    const std::vector<std::pair<QRectF, Range>> cases = {
        {QRectF(0, 0, 200, 40), {0, 10}}, {QRectF(60, 0, 20, 40), {3, 1}},
        {QRectF(59, 0, 22, 40), {2, 3}},  {QRectF(190, 0, 40, 40), {9, 1}},
        {QRectF(200, 0, 10, 40), {}},     {QRectF(-10, 0, 25, 40), {0, 1}},
    };
    for (const auto &[rect, range] : cases) {
        SCOPED_TRACE(rect.x());
        EXPECT_EQ(grid->segmentsInRect(rect), range);
    }
    EXPECT_EQ(grid->rectForSegment(3), QRectF(60, 0, 20, 40));
}

TEST_F(MeterViewsTest, DesignTimeSampleValues)
{
    auto grid = pfui::make<LM2DProgressView>(QRectF(0, 0, 200, 40));
    grid->prepareForInterfaceBuilder();
    const std::vector<double> expected
        = {0.225, 0.3125, 0.55, 1.0, 0.775, 0.9125, 0.5, 0.6125, 0.325, 0.7125};
    // The samples fill exactly the default ten segments; the ASSERT keeps the loop from indexing
    // past a shorter row.
    ASSERT_EQ(grid->segmentsValue().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(grid->segmentsValue()[i], expected[i], 1e-12) << i;
}

TEST_F(MeterViewsTest, GridRendersWholePointBarsOnTheBottomEdge)
{
    auto grid = pfui::make<LM2DProgressView>(QRectF(0, 0, 300, 100));
    grid->prepareForInterfaceBuilder();
    // Replaces the first sample by one whose height, 33.3 points, is not whole, so that the
    // rounding down to 33 shows.
    grid->setValue(0.333, 0);
    const QImage image = renderView(*grid);
    save(image, "LM2DProgressView");
    // 0.333 of 100 points: a 33-point bar whose top is at y = 67.
    EXPECT_TRUE(colorsClose(pixelAt(image, {15, 66}), kForeground));
    EXPECT_TRUE(colorsClose(pixelAt(image, {15, 67}), kWhite));
    EXPECT_TRUE(colorsClose(pixelAt(image, {15, 99}), kWhite));
    // The full segment 3 and the touching edges of its neighbours.
    EXPECT_TRUE(colorsClose(pixelAt(image, {95, 0}), kWhite));
    // Segment 2 covers x = 60 to 89, so this is its last column: the bars meet without a gap.
    EXPECT_TRUE(colorsClose(pixelAt(image, {89, 99}), kWhite));
    const auto isWhite = [](QColor c) {
        return colorsClose(c, kWhite);
    };
    // Segment 1 (0.3125): a 31-point bar, 30 points wide, no antialiased rim.
    EXPECT_EQ(countPixels(image, QRect(30, 0, 30, 100), isWhite), 30 * 31);
}

} // namespace
