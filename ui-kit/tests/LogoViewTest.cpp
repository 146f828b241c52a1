/*
 * Exercises a fixed-size logo view made of a still inner layer and an outer layer that spins
 * through a repeating rotation animation. The tests start and stop the view, then read the outcome
 * from its layers, as animation properties or as angles at explicit times. Time comes from a
 * process-wide animation clock that several tests pin to a manual value, so the fixture hands the
 * clock back after each test. The last test mixes running and pinned time and has to release the
 * clock itself before it can wait for the ticking to end.
 */
#include <Lumenkit/LMLogoView.h>

#include <pfui/AnimationClock.h>
#include <pfui/BasicAnimation.h>
#include <pfui/testing/ViewRendering.h>

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

namespace {

constexpr double kTurn = 2.0 * std::numbers::pi;

pfui::Image logoPicture(const char *name)
{
    return pfui::Image::fromDirectory(":/Lumenkit/images", name, "png");
}

class LogoViewTest : public ::testing::Test
{
protected:
    // The manual time is static state, so a pinned clock would leak into the next test. TearDown
    // also runs when a failed ASSERT leaves the test body early.
    void TearDown() override { pfui::AnimationClock::setManualTime(std::nullopt); }
};

TEST_F(LogoViewTest, EnumerationsAndTheirRawValues)
{
    EXPECT_EQ(LMLogoView::directionFromRawValue(0), LMLogoView::Direction::regular);
    EXPECT_EQ(LMLogoView::directionFromRawValue(1), LMLogoView::Direction::reverse);
    EXPECT_EQ(LMLogoView::directionFromRawValue(2), std::nullopt);
    // The target is a float, two pi rounded to single precision, so it is compared with a float
    // literal; the double kTurn would not be exactly equal.
    EXPECT_EQ(LMLogoView::rotationTarget(LMLogoView::Direction::regular), 6.2831855f);
    EXPECT_EQ(LMLogoView::rotationTarget(LMLogoView::Direction::reverse), -6.2831855f);
    EXPECT_EQ(LMLogoView::rawValue(LMLogoView::Speed::slow), 3.0);
    EXPECT_EQ(LMLogoView::rawValue(LMLogoView::Speed::normal), 2.0);
    EXPECT_EQ(LMLogoView::rawValue(LMLogoView::Speed::fast), 1.0);
    EXPECT_EQ(LMLogoView::speedFromRawValue(1.0), LMLogoView::Speed::fast);
    // Only exact raw values map back: 1.5 lies between fast and normal and is not rounded to
    // either.
    EXPECT_EQ(LMLogoView::speedFromRawValue(1.5), std::nullopt);
}

TEST_F(LogoViewTest, KeepsItsFixedSizeWhateverFrameItIsGiven)
{
    // The origin is kept but the 200 by 100 gives way to 32 by 32, on creation, on setFrame and on
    // decoding alike; setSize is what changes the size here.
    auto logo = pfui::make<LMLogoView>(QRectF(5, 6, 200, 100));
    EXPECT_EQ(logo->frame(), QRectF(5, 6, 32, 32));
    logo->setFrame(QRectF(1, 2, 10, 10));
    EXPECT_EQ(logo->frame(), QRectF(1, 2, 32, 32));
    logo->setSize(QSizeF(48, 48));
    EXPECT_EQ(logo->frame(), QRectF(1, 2, 48, 48));
    EXPECT_EQ(logo->_innerLayer()->frame(), QRectF(0, 0, 48, 48));
    EXPECT_EQ(logo->_outerLayer()->frame(), QRectF(0, 0, 48, 48));
    auto decoded = pfui::make<LMLogoView>(pfui::Coder(QRectF(3, 3, 90, 90)));
    EXPECT_EQ(decoded->frame(), QRectF(3, 3, 32, 32));
}

TEST_F(LogoViewTest, LayersAreStackedInnerUnderOuter)
{
    auto logo = pfui::make<LMLogoView>();
    const auto &sublayers = logo->layer()->sublayers();
    ASSERT_EQ(sublayers.size(), 2u);
    EXPECT_EQ(sublayers[0], logo->_innerLayer());
    EXPECT_EQ(sublayers[1], logo->_outerLayer());
    EXPECT_EQ(logo->backgroundColor(), pfui::Color::clear());
    EXPECT_FALSE(logo->_innerLayer()->contents());
    const QImage image = pfui::testing::renderView(*logo);
    EXPECT_EQ(
        pfui::testing::countPixels(image, image.rect(), [](QColor c) { return c.alpha() > 0; }), 0)
        << "without images it shows nothing";

    logo->setInnerImage(logoPicture("logo_inner"));
    EXPECT_TRUE(logo->_innerLayer()->contents());
    // An empty image clears the layer's contents instead of leaving the previous picture in place.
    logo->setInnerImage(pfui::Image());
    EXPECT_FALSE(logo->_innerLayer()->contents());
}

TEST_F(LogoViewTest, StartSpinsTheOuterLayerEndlessly)
{
    pfui::AnimationClock::setManualTime(100.0);
    auto logo = pfui::make<LMLogoView>();
    logo->start();
    EXPECT_TRUE(logo->isStarted());
    EXPECT_EQ(logo->direction(), LMLogoView::Direction::regular);
    EXPECT_EQ(logo->speed(), LMLogoView::Speed::normal);
    auto rotation = logo->_outerLayer()->animationForKey("rotation_animation_key");
    ASSERT_TRUE(rotation);
    EXPECT_EQ(rotation->keyPath(), "transform.rotation.z");
    EXPECT_EQ(rotation->duration(), 2.0);
    EXPECT_TRUE(rotation->isCumulative());
    // The count is 2 to the power 31; at 2 s a turn that lasts well over a century, which is
    // endless in practice.
    EXPECT_EQ(rotation->repeatCount(), 2147483648.0);
    EXPECT_TRUE(logo->_innerLayer()->animationKeys().empty()) << "the inner layer stays";

    // One turn every 2 s towards the positive angle, turns adding up.
    const auto outer = logo->_outerLayer();
    EXPECT_NEAR(outer->presentationValue("transform.rotation.z", 100.5), kTurn / 4, 1e-5);
    // 5 s at 2 s a turn are 2.5 turns. Without accumulation the angle would fall back at each
    // repeat and read only half a turn.
    EXPECT_NEAR(outer->presentationValue("transform.rotation.z", 105.0), kTurn * 2.5, 1e-4);

    // A second start changes nothing.
    logo->start(LMLogoView::Direction::reverse, LMLogoView::Speed::fast);
    EXPECT_EQ(logo->direction(), LMLogoView::Direction::regular);
    // Still the 2 s of normal speed; a restart at fast would have made it 1 s.
    EXPECT_EQ(outer->animationForKey("rotation_animation_key")->duration(), 2.0);
}

TEST_F(LogoViewTest, StopRestsAndARestartCanTurnTheOtherWay)
{
    pfui::AnimationClock::setManualTime(10.0);
    auto logo = pfui::make<LMLogoView>();
    logo->start();
    logo->stop();
    EXPECT_FALSE(logo->isStarted());
    EXPECT_TRUE(logo->_outerLayer()->animationKeys().empty());
    // A rotation still running since 10.0 would stand at 0.7 ÷ 2 = 0.35 of a turn here.
    EXPECT_EQ(logo->_outerLayer()->presentationValue("transform.rotation.z", 10.7), 0.0)
        << "at rest";
    logo->stop();
    EXPECT_FALSE(logo->isStarted());

    logo->start(LMLogoView::Direction::reverse, LMLogoView::Speed::fast);
    // A fast turn takes 1 s, so 0.25 s after the restart at 10.0 it is a quarter turn, negative
    // for reverse.
    EXPECT_NEAR(logo->_outerLayer()->presentationValue("transform.rotation.z", 10.25), -kTurn / 4,
                1e-5);
}

TEST_F(LogoViewTest, NewOuterImageWhileSpinningKeepsSpinning)
{
    auto logo = pfui::make<LMLogoView>();
    logo->start();
    logo->setOuterImage(logoPicture("logo_outer"));
    EXPECT_TRUE(logo->_outerLayer()->contents());
    EXPECT_TRUE(logo->_outerLayer()->animationForKey(logo->animationKey()));
    EXPECT_TRUE(logo->isStarted());
}

TEST_F(LogoViewTest, RunningLogoRepaintsUntilStopped)
{
    auto logo = pfui::make<LMLogoView>();
    // Gives the view its pictures; with none it draws nothing, and the two images compared below
    // would be equal.
    logo->prepareForInterfaceBuilder();
    logo->start(LMLogoView::Direction::regular, LMLogoView::Speed::fast);
    EXPECT_TRUE(pfui::AnimationClock::isTicking());
    pfui::testing::renderView(*logo);
    EXPECT_TRUE(pfui::testing::processEventsUntil([&] { return logo->needsDisplay(); }, 5.0))
        << "the clock asks for frames";

    // Rotated by a quarter turn, the picture differs from the resting one.
    pfui::AnimationClock::setManualTime(0.0);
    const QImage resting = pfui::testing::renderView(*logo);
    logo->stop();
    // Restarted while the clock is pinned at 0, so the rotation begins at 0 and the time 0.25 set
    // next means a quarter of the 1 s turn.
    logo->start(LMLogoView::Direction::regular, LMLogoView::Speed::fast);
    pfui::AnimationClock::setManualTime(0.25);
    const QImage turned = pfui::testing::renderView(*logo);
    EXPECT_NE(resting, turned);
    logo->stop();
    // The clock goes back to real time before the wait, which is about ticking that ends by itself
    // once no animation is left.
    pfui::AnimationClock::setManualTime(std::nullopt);
    EXPECT_TRUE(
        pfui::testing::processEventsUntil([] { return !pfui::AnimationClock::isTicking(); }, 5.0))
        << "nothing left to animate";
}

} // namespace
