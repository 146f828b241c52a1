/*
 * Checks the layer tree in two ways: by asking animations and layers for values at chosen times,
 * and by painting layers into a small image and reading single pixels back. Most painting tests
 * build a layer, pass it to render() and look at the result through at(). Time comes from one
 * process-wide animation clock, which a test may hold at a fixed value and which the fixture
 * releases afterwards. The last test lets the clock run by itself and pumps the event loop until
 * the animation is over.
 */
#include <pfui/AnimationClock.h>
#include <pfui/BasicAnimation.h>
#include <pfui/GraphicsContext.h>
#include <pfui/Layer.h>
#include <pfui/ShapeLayer.h>
#include <pfui/View.h>
#include <pfui/testing/ViewRendering.h>

#include <QPainter>

#include <cmath>
#include <functional>
#include <numbers>

#include <gtest/gtest.h>

namespace {

using pfui::BasicAnimation;
using pfui::Layer;
using pfui::make;

QImage render(Layer &layer, QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so without this fill the tests that expect an alpha
    // of zero would read garbage.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    layer.render(painter, pfui::AnimationClock::currentMediaTime());
    return image;
}

QColor at(const QImage &image, int x, int y)
{
    return QColor::fromRgba(image.pixel(x, y));
}

class LayerTest : public ::testing::Test
{
protected:
    // Runs even when an assertion has ended the test early. A time left set by hand would leak
    // into later tests, and the one that waits for a spinner to finish needs the clock to move.
    void TearDown() override { pfui::AnimationClock::setManualTime(std::nullopt); }
};

TEST_F(LayerTest, AnimationValuesOverTime)
{
    struct Case
    {
        const char *name;
        std::function<void(BasicAnimation &)> setUp;
        double elapsed;
        // Empty when the animation is over at that time and has no value to give.
        std::optional<double> value;
    };
    const Case cases[] = {
        {"halfway",
         [](BasicAnimation &a) {
             a.setFromValue(0.0);
             a.setToValue(10.0);
             a.setDuration(2);
         },
         1.0, 5.0},
        {"from the layer",
         [](BasicAnimation &a) {
             // With no from value, the layer's value handed to valueAt, 4.0, is the start: 4 + (10
             // - 4) * 0.5 = 7.
             a.setToValue(10.0);
             a.setDuration(2);
         },
         1.0, 7.0},
        {"by",
         [](BasicAnimation &a) {
             a.setFromValue(1.0);
             // The by value is relative to the start, so the run goes from 1 to 3 and is at 2
             // halfway.
             a.setByValue(2.0);
             a.setDuration(1);
         },
         0.5, 2.0},
        {"ended",
         [](BasicAnimation &a) {
             // The end is exclusive: an elapsed time equal to the duration already counts as over,
             // so no value comes back.
             a.setToValue(10.0);
             a.setDuration(2);
         },
         2.0, std::nullopt},
        {"default duration",
         [](BasicAnimation &a) {
             // Being halfway after 0.125 s pins the duration used when none is set to 0.25 s.
             a.setFromValue(0.0);
             a.setToValue(1.0);
         },
         0.125, 0.5},
        {"repeats restart",
         [](BasicAnimation &a) {
             a.setFromValue(0.0);
             a.setToValue(1.0);
             a.setDuration(1);
             // At 2.25 s two turns are done and the third is a quarter through, so the value is
             // 0.25 again.
             a.setRepeatCount(3);
         },
         2.25, 0.25},
        {"cumulative turns add up",
         [](BasicAnimation &a) {
             a.setFromValue(0.0);
             a.setToValue(1.0);
             a.setDuration(1);
             a.setRepeatCount(3);
             // Each finished turn adds its end value to the next: 2 * 1.0 + 0.25 = 2.25, where the
             // case above gives 0.25.
             a.setCumulative(true);
         },
         2.25, 2.25},
        {"reversing",
         [](BasicAnimation &a) {
             a.setFromValue(0.0);
             a.setToValue(1.0);
             a.setDuration(1);
             // The way back adds another second, so 1.5 s is halfway back at 0.5. Without it the
             // animation would have ended at 1.0 s.
             a.setAutoreverses(true);
         },
         1.5, 0.5},
        {"not begun",
         [](BasicAnimation &a) {
             // A negative elapsed time lies before the start, so the layer's own 4.0 shows and not
             // the from value.
             a.setFromValue(0.0);
             a.setToValue(1.0);
             a.setDuration(1);
         },
         -1.0, 4.0},
    };
    for (const Case &c : cases) {
        auto animation = BasicAnimation::animationWithKeyPath("opacity");
        c.setUp(*animation);
        const auto value = animation->valueAt(c.elapsed, 4.0);
        // An assertion rather than an expectation: it leaves the test on a mismatch, so *c.value
        // below is not read when it is empty.
        ASSERT_EQ(value.has_value(), c.value.has_value()) << c.name;
        if (value) {
            EXPECT_NEAR(*value, *c.value, 1e-9) << c.name;
        }
    }
}

TEST_F(LayerTest, LayersShowAnimatedValuesAndRestWhenTheyEnd)
{
    // Holding the clock at 50 makes the begin time exact and puts the end at 54.
    pfui::AnimationClock::setManualTime(50.0);
    auto layer = Layer::layer();
    auto fade = BasicAnimation::animationWithKeyPath("opacity");
    fade->setFromValue(1.0);
    fade->setToValue(0.0);
    fade->setDuration(4.0);
    std::vector<bool> stops;
    // Collects the flag of every call, so a completion that ran twice or not at all would show in
    // the comparison.
    fade->completion = [&stops](bool finished) {
        stops.push_back(finished);
    };
    layer->addAnimation(fade, "fade");
    EXPECT_NE(layer->animationForKey("fade"), fade) << "the layer keeps a copy";
    EXPECT_EQ(layer->animationForKey("fade")->beginTime(), 50.0);
    // One second into four: 1 - 1/4 = 0.75.
    EXPECT_DOUBLE_EQ(layer->presentationValue("opacity", 51.0), 0.75);
    EXPECT_EQ(layer->opacity(), 1.0) << "the model value is untouched";

    EXPECT_TRUE(layer->advanceAnimations(53.0));
    // 54.0 is begin plus duration. The call reports that nothing is left to animate, and by then
    // it has run the completion and dropped the key.
    EXPECT_FALSE(layer->advanceAnimations(54.0));
    EXPECT_EQ(stops, std::vector<bool> {true});
    EXPECT_TRUE(layer->animationKeys().empty());
    EXPECT_EQ(layer->presentationValue("opacity", 54.0), 1.0);

    // The same object can be added again because the first run was stamped on the copy. Removing
    // it before its end calls the completion with false.
    layer->addAnimation(fade, "fade");
    layer->removeAnimationForKey("fade");
    EXPECT_EQ(stops, (std::vector<bool> {true, false}));
}

TEST_F(LayerTest, BackgroundCornersBordersAndContents)
{
    auto layer = Layer::layer();
    layer->setFrame(QRectF(10, 10, 40, 40));
    layer->setBackgroundColor(pfui::Color::red());
    layer->setCornerRadius(12);
    layer->setBorderWidth(2);
    layer->setBorderColor(pfui::Color::blue());
    QImage image = render(*layer, QSize(60, 60));
    EXPECT_EQ(at(image, 30, 30), QColor(Qt::red));
    // The corner arc has its centre at (22, 22). This pixel's centre is about 16 away from it,
    // beyond the radius of 12.
    EXPECT_EQ(at(image, 10, 10).alpha(), 0) << "rounded corner";
    EXPECT_EQ(at(image, 30, 10), QColor(Qt::blue)) << "border inside the edge";
    EXPECT_EQ(at(image, 5, 30).alpha(), 0) << "nothing outside the frame";

    QImage picture(4, 4, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::green);
    auto content = Layer::layer();
    // The 4 by 4 picture is smaller than the layer, so a green far corner proves the default
    // gravity stretches it. Centred at its own size it covers x 8 to 12 and y 3 to 7, which holds
    // (10, 5) but not (1, 1).
    content->setFrame(QRectF(0, 0, 20, 10));
    content->setContents(picture);
    image = render(*content, QSize(20, 10));
    EXPECT_EQ(at(image, 19, 9), QColor(Qt::green)) << "stretched to the bounds";
    content->setContentsGravity(Layer::ContentsGravity::Center);
    image = render(*content, QSize(20, 10));
    EXPECT_EQ(at(image, 1, 1).alpha(), 0);
    EXPECT_EQ(at(image, 10, 5), QColor(Qt::green));
}

TEST_F(LayerTest, RotationTurnsAboutTheCentre)
{
    auto layer = Layer::layer();
    layer->setFrame(QRectF(0, 0, 40, 40));
    auto bar = Layer::layer();
    bar->setFrame(QRectF(18, 0, 4, 20)); // from the top edge to the centre
    bar->setBackgroundColor(pfui::Color::red());
    layer->addSublayer(bar);
    // The turn is about the parent's centre (20, 20) and carries the sublayer along: the bar's
    // point (20, 10) lands on (30, 20).
    layer->setValueForKeyPath("transform.rotation.z", std::numbers::pi / 2);
    const QImage image = render(*layer, QSize(40, 40));
    // A quarter turn clockwise on screen brings the bar to the right half.
    EXPECT_EQ(at(image, 30, 20), QColor(Qt::red));
    EXPECT_EQ(at(image, 20, 5).alpha(), 0);
}

TEST_F(LayerTest, MasksShowOnlyWhatTheirAlphaCovers)
{
    auto layer = Layer::layer();
    layer->setFrame(QRectF(0, 0, 40, 40));
    layer->setBackgroundColor(pfui::Color::red());
    auto mask = Layer::layer();
    mask->setFrame(QRectF(0, 20, 40, 20));
    // Black is as good as any opaque colour here. The mask contributes its alpha, so the lower
    // half stays red.
    mask->setBackgroundColor(pfui::Color::black());
    layer->setMask(mask);
    const QImage image = render(*layer, QSize(40, 40));
    EXPECT_EQ(at(image, 20, 10).alpha(), 0);
    EXPECT_EQ(at(image, 20, 30), QColor(Qt::red));
}

TEST_F(LayerTest, CustomDrawingIsCachedUntilMarked)
{
    class Counting : public Layer
    {
    public:
        int draws = 0;
        bool hasCustomDrawing() const override { return true; }
        void drawInContext(pfui::GraphicsContext &context) override
        {
            ++draws;
            context.setFillColor(pfui::Color::green());
            context.fillRect(bounds());
        }
    };
    auto layer = make<Counting>();
    layer->setFrame(QRectF(0, 0, 10, 10));
    // The first render draws and fills the cache; the second must reuse it, which is why the count
    // stays at one.
    render(*layer, QSize(10, 10));
    const QImage image = render(*layer, QSize(10, 10));
    EXPECT_EQ(layer->draws, 1);
    EXPECT_EQ(at(image, 5, 5), QColor(Qt::green));
    layer->setNeedsDisplay();
    render(*layer, QSize(10, 10));
    EXPECT_EQ(layer->draws, 2);
    // With this flag a change of size is enough to draw again, without a call to setNeedsDisplay.
    layer->setNeedsDisplayOnBoundsChange(true);
    layer->setFrame(QRectF(0, 0, 12, 12));
    render(*layer, QSize(12, 12));
    EXPECT_EQ(layer->draws, 3);
}

TEST_F(LayerTest, ShapeLayerStrokesDashesAndPartialStrokes)
{
    auto shape = pfui::ShapeLayer::layer();
    shape->setFrame(QRectF(0, 0, 100, 10));
    pfui::GraphicsPath line;
    // A stroke of width 2 centred on y = 5 fully covers rows 4 and 5, so the samples on row 5 are
    // not blurred by antialiasing.
    line.moveTo(QPointF(0, 5));
    line.addLineTo(QPointF(100, 5));
    shape->setPath(line);
    shape->setFillColor(std::nullopt);
    shape->setStrokeColor(pfui::Color::blue());
    shape->setLineWidth(2);
    QImage image = render(*shape, QSize(100, 10));
    EXPECT_EQ(at(image, 90, 5), QColor(Qt::blue));

    shape->setStrokeEnd(0.5);
    image = render(*shape, QSize(100, 10));
    EXPECT_EQ(at(image, 40, 5), QColor(Qt::blue));
    EXPECT_EQ(at(image, 60, 5).alpha(), 0) << "stroke ends halfway";

    // Goes back to the full length first, or half of the dashes counted below would be missing.
    shape->setStrokeEnd(1.0);
    shape->setLineDashPattern({1, 3});
    image = render(*shape, QSize(100, 10));
    int lit = 0;
    for (int x = 0; x < 100; ++x)
        lit += at(image, x, 5).alpha() > 128;
    // The pattern repeats every 4 points, so 100 points hold 25 dashes. The tolerance allows for
    // columns that a dash covers only partly, which the threshold of 128 may count either way.
    EXPECT_NEAR(lit, 25, 4) << "one point on, three off";

    // The two numbers are fractions of the path's length: 0.25 and 0.75 of 100 points give x = 25
    // and x = 75.
    const QPainterPath half = pfui::ShapeLayer::partialPath(line.toPainterPath(), 0.25, 0.75);
    EXPECT_EQ(half.pointAtPercent(0), QPointF(25, 5));
    EXPECT_EQ(half.pointAtPercent(1), QPointF(75, 5));
}

TEST_F(LayerTest, AnimatedLayersKeepTheClockTickingAndTheirViewRepainting)
{
    auto view = make<pfui::View>(QRectF(0, 0, 20, 20));
    auto spinner = Layer::layer();
    view->layer()->addSublayer(spinner);
    // The spinner was never given a view itself; it finds one through the layer it was added to.
    EXPECT_EQ(spinner->hostView(), view);
    auto turn = BasicAnimation::animationWithKeyPath("transform.rotation.z");
    turn->setToValue(6.28);
    // Two turns of 0.05 s last 0.1 s, well inside the five-second limits below.
    turn->setDuration(0.05);
    turn->setRepeatCount(2);
    bool finished = false;
    turn->completion = [&finished](bool done) {
        finished = done;
    };
    spinner->addAnimation(turn, "turn");
    EXPECT_TRUE(pfui::AnimationClock::isTicking());
    // Painted once before waiting, so that the repaint request looked for next is meant to come
    // from the animation and not from the view being new.
    pfui::testing::renderView(*view);
    EXPECT_TRUE(pfui::testing::processEventsUntil([&] { return view->needsDisplay(); }, 5.0));
    EXPECT_TRUE(pfui::testing::processEventsUntil([&] { return finished; }, 5.0));
    // Waited for rather than checked at once, since the clock may stop a little after the
    // completion has run.
    EXPECT_TRUE(
        pfui::testing::processEventsUntil([] { return !pfui::AnimationClock::isTicking(); }, 5.0));
}

} // namespace
