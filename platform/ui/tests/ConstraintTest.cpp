/*
 * Checks that constraints between views come out as exact frames after a layout pass. Each test
 * gives a container a fixed frame, adds subviews, hands them over to layout by switching off mask
 * translation, installs constraints and runs the pass on the container. The frames are then
 * compared with values worked out by hand. Later steps change a size, a constant or a constraint's
 * active state and run the pass again, since the new frames are read only after it.
 */
#include <pfui/LayoutConstraint.h>
#include <pfui/View.h>

#include <gtest/gtest.h>

namespace {

using pfui::LayoutConstraint;
using pfui::make;
using pfui::View;
using A = LayoutConstraint::Attribute;
using R = LayoutConstraint::Relation;

// Builds first.a = second.b + constant, with the multiplier fixed at 1. The constraint does
// nothing until the caller adds it to a view.
std::shared_ptr<LayoutConstraint> equal(const std::shared_ptr<View> &first, A a,
                                        const std::shared_ptr<View> &second, A b,
                                        double constant = 0)
{
    return LayoutConstraint::constraintWithItem(first, a, R::Equal, second, b, 1, constant);
}

class Sized : public View
{
public:
    // The 1 by 1 starting frame differs from the intrinsic size on purpose: a laid-out size of 120
    // by 30 can then only have come from intrinsicContentSize().
    Sized(QSizeF intrinsic) : View(QRectF(0, 0, 1, 1)), m_intrinsic(intrinsic) { }
    QSizeF intrinsicContentSize() const override { return m_intrinsic; }

private:
    QSizeF m_intrinsic;
};

TEST(Constraints, SideBarAndContentFillTheContainer)
{
    // A 68-point bar down the left edge and a view filling the rest.
    auto container = make<View>(QRectF(0, 0, 800, 600));
    auto bar = make<View>();
    auto content = make<View>();
    container->addSubview(content);
    container->addSubview(bar);
    bar->setTranslatesAutoresizingMaskIntoConstraints(false);
    content->setTranslatesAutoresizingMaskIntoConstraints(false);
    // A fixed size has no second item, so the constant alone gives the width. The constraint sits
    // on the bar itself, yet the container's pass must honour it.
    bar->addConstraint(LayoutConstraint::constraintWithItem(bar, A::Width, R::Equal, nullptr,
                                                            A::NotAnAttribute, 1, 68));
    // The content's width is never stated: it follows from its two edges, 800 - 68 = 732. Its
    // leading edge depends on the bar, whose own position comes last in the list.
    container->addConstraints({
        equal(content, A::Leading, bar, A::Trailing),
        equal(content, A::Trailing, container, A::Trailing),
        equal(content, A::Top, container, A::Top),
        equal(content, A::Bottom, container, A::Bottom),
        equal(bar, A::Top, container, A::Top),
        equal(bar, A::Bottom, container, A::Bottom),
        equal(bar, A::Left, container, A::Left),
    });
    container->layoutSubtreeIfNeeded();
    EXPECT_EQ(bar->frame(), QRectF(0, 0, 68, 600));
    EXPECT_EQ(content->frame(), QRectF(68, 0, 732, 600));

    container->setFrameSize(QSizeF(1000, 700));
    EXPECT_TRUE(container->needsLayout()) << "a resize asks for a new pass";
    container->layoutSubtreeIfNeeded();
    EXPECT_EQ(content->frame(), QRectF(68, 0, 932, 700));
}

TEST(Constraints, OpenSizesComeFromTheIntrinsicSizeOrTheFrame)
{
    auto container = make<View>(QRectF(0, 0, 400, 300));
    auto sized = make<Sized>(QSizeF(120, 30));
    auto unsized = make<View>(QRectF(0, 0, 50, 40));
    container->addSubview(sized);
    container->addSubview(unsized);
    sized->setTranslatesAutoresizingMaskIntoConstraints(false);
    unsized->setTranslatesAutoresizingMaskIntoConstraints(false);
    container->addConstraints({
        equal(sized, A::CenterX, container, A::CenterX),
        equal(sized, A::Top, container, A::Top, 10),
        equal(unsized, A::Top, sized, A::Bottom, 5),
        equal(unsized, A::Trailing, container, A::Trailing, -10),
    });
    container->layoutSubtreeIfNeeded();
    // Centring gives x = (400 - 120) / 2 = 140. The second view starts at 10 + 30 + 5 = 45 and
    // ends at 400 - 10 = 390, so its kept width of 50 puts x at 340.
    EXPECT_EQ(sized->frame(), QRectF(140, 10, 120, 30));
    EXPECT_EQ(unsized->frame(), QRectF(340, 45, 50, 40));
}

TEST(Constraints, MultipliersInequalitiesAndChangingConstants)
{
    auto container = make<View>(QRectF(0, 0, 400, 200));
    auto half = make<View>();
    container->addSubview(half);
    half->setTranslatesAutoresizingMaskIntoConstraints(false);
    auto width = LayoutConstraint::constraintWithItem(half, A::Width, R::Equal, container, A::Width,
                                                      0.5, 0);
    // Only a lower bound is set on the height, and the view was made without a frame, so it
    // settles at the bound, 25.
    auto minimum = LayoutConstraint::constraintWithItem(half, A::Height, R::GreaterThanOrEqual,
                                                        nullptr, A::NotAnAttribute, 1, 25);
    auto left = equal(half, A::Left, container, A::Left, 8);
    container->addConstraints({width, left, equal(half, A::Top, container, A::Top)});
    half->addConstraint(minimum);
    container->layoutSubtreeIfNeeded();
    EXPECT_EQ(half->frame(), QRectF(8, 0, 200, 25));
    // Changing the constant of an installed constraint must mark the container for layout; the new
    // x is read after the next pass.
    left->setConstant(20);
    EXPECT_TRUE(container->needsLayout());
    container->layoutSubtreeIfNeeded();
    EXPECT_EQ(half->frame().x(), 20);
    left->setActive(false);
    container->layoutSubtreeIfNeeded();
    EXPECT_EQ(half->frame().x(), 20) << "an open position keeps the frame's";
}

TEST(Constraints, ViewsThatTranslateTheirMaskAreLeftAlone)
{
    auto container = make<View>(QRectF(0, 0, 100, 100));
    auto free = make<View>(QRectF(5, 5, 10, 10));
    container->addSubview(free);
    // The view still translates its mask, so this constraint, which would put x at 50, must leave
    // it at 5.
    container->addConstraint(equal(free, A::Left, container, A::Left, 50));
    container->layoutSubtreeIfNeeded();
    EXPECT_EQ(free->frame(), QRectF(5, 5, 10, 10));
}

} // namespace
