/*
 * Checks how a container arranges boxes in columns inside a scroll view. The tests set boxes of
 * known height, force a layout pass and compare the frames, because new boxes are only placed
 * during that pass. With the default margins of 8, a box is as tall as its content plus 67 for its
 * header, separator and insets.
 */
#include "KitTestTheme.h"

#include <Lumenkit/LMBoxViewContainer.h>
#include <Lumenkit/LMColor.h>
#include <Lumenkit/LMThemeManager.h>

#include <pfui/ScrollView.h>

#include <gtest/gtest.h>

#include <limits>

namespace {

// A box whose content wants a fixed height (or none).
class SizedBox : public LMBoxView
{
public:
    using LMBoxView::LMBoxView;
    double contentViewPreferredHeight() const override { return preferred; }
    double preferred = 100.0;
};

// The frame height of 40 matters only for a box without a preferred height, marked by -1, which
// keeps it.
std::shared_ptr<SizedBox> box(double preferred)
{
    auto made = pfui::make<SizedBox>(QRectF(0, 0, 50, 40));
    made->preferred = preferred;
    return made;
}

class BoxViewContainerTest : public ThemedViewTest
{
protected:
    // A container as the document view of a scroll view of the width.
    std::shared_ptr<LMBoxViewContainer> inScrollView(double width)
    {
        scroll = pfui::make<pfui::ScrollView>(QRectF(0, 0, width, 300));
        auto container = pfui::make<LMBoxViewContainer>(QRectF());
        scroll->setDocumentView(container);
        return container;
    }

    // Keeps the scroll view alive after inScrollView() returns, as the container takes its width
    // from it; another call replaces it.
    std::shared_ptr<pfui::ScrollView> scroll;
};

TEST_F(BoxViewContainerTest, InitialSettingsStackOneColumn)
{
    auto container = inScrollView(500);
    EXPECT_EQ(container->margins(), QSizeF(8, 8));
    EXPECT_EQ(container->maxNumberOfColumns(), 1);
    EXPECT_EQ(container->num(), 10u);
    EXPECT_EQ(container->backgroundColor(), pfui::Color::clear());

    container->setBoxViews({box(100), box(50), box(20)});
    EXPECT_TRUE(container->subviews().empty()) << "boxes enter at the layout pass";
    container->layoutSubtreeIfNeeded();
    const auto boxes = container->boxViews();
    ASSERT_EQ(container->subviews().size(), 3u);
    // The width is 500 - 2 * 8 = 484 and the height 100 + 67 = 167. The next box starts one margin
    // lower, at 8 + 167 + 8 = 183.
    EXPECT_EQ(boxes[0]->frame(), QRectF(8, 8, 484, 167));
    EXPECT_EQ(boxes[1]->frame(), QRectF(8, 183, 484, 117));
    EXPECT_EQ(boxes[2]->frame(), QRectF(8, 308, 484, 87));
    EXPECT_EQ(boxes[0]->autoresizingMask(), pfui::ViewWidthSizable);
    EXPECT_EQ(container->frame(), QRectF(0, 0, 500, 403)) << "last bottom plus 8";
}

TEST_F(BoxViewContainerTest, ColumnsOpenPerBreakpointUpToTheLimit)
{
    struct Case
    {
        double width;
        double breakpoint;
        long maxColumns;
        int boxes;
        std::vector<double> xs; // of each box, in order
        double boxWidth;
    };
    // The box width is what the margins leave, divided by the columns: (900 - 3 * 8) / 2 = 438, so
    // the second column starts at 8 + 438 + 8 = 454. Boxes go to the columns in turn, which puts
    // the third back at x = 8.
    const Case cases[] = {
        {900, 400, 2, 3, {8, 454, 8}, 438},
        {400, 400, 2, 3, {8, 8, 8}, 384}, // the width must exceed the breakpoint
        {1000, 100, 5, 2, {8, 504}, 488}, // never more columns than boxes
        {1000, 100, 3, 4, {8, 339, 670, 8}, 323}, // 322.67 rounds up
        {331, 200, 2, 2, {8, 170}, 154}, // 153.5 rounds away from zero
    };
    for (const Case &c : cases) {
        auto container = inScrollView(c.width);
        container->setColumnsBreakpoint(c.breakpoint);
        container->setMaxNumberOfColumns(c.maxColumns);
        LMBoxViewContainer::BoxViews boxes;
        for (int i = 0; i < c.boxes; ++i)
            boxes.push_back(box(100));
        container->setBoxViews(boxes);
        container->layoutSubtreeIfNeeded();
        for (int i = 0; i < c.boxes; ++i) {
            EXPECT_EQ(boxes[i]->frame().x(), c.xs[i]) << "width " << c.width << " box " << i;
            EXPECT_EQ(boxes[i]->frame().width(), c.boxWidth) << "width " << c.width;
        }
    }
}

TEST_F(BoxViewContainerTest, ColumnsStackIndependentlyAndTheTallestSetsTheHeight)
{
    auto container = inScrollView(900);
    container->setColumnsBreakpoint(400);
    container->setMaxNumberOfColumns(2);
    // A box without a preferred height keeps its own frame height.
    container->setBoxViews({box(100), box(-1), box(20)});
    container->layoutSubtreeIfNeeded();
    const auto boxes = container->boxViews();
    EXPECT_EQ(boxes[1]->frame(), QRectF(454, 8, 438, 40));
    // The third box stands under the first, at 8 + 167 + 8 = 183; the short box in the other
    // column does not affect it.
    EXPECT_EQ(boxes[2]->frame(), QRectF(8, 183, 438, 87));
    EXPECT_EQ(container->frame().height(), 183 + 87 + 8);
}

TEST_F(BoxViewContainerTest, DroppedBoxesLeaveAtOnce)
{
    auto container = inScrollView(500);
    auto first = box(100);
    auto second = box(100);
    container->setBoxViews({first, second});
    container->layoutSubtreeIfNeeded();
    container->setBoxViews({second});
    // Checked before any layout pass: removal takes effect at once, although adding waits for the
    // pass.
    EXPECT_EQ(first->superview(), nullptr);
    EXPECT_EQ(second->superview(), container);
    EXPECT_TRUE(container->needsLayout());
    container->layoutSubtreeIfNeeded();
    EXPECT_EQ(second->frame().topLeft(), QPointF(8, 8));

    container->setBoxViews({});
    container->layoutSubtreeIfNeeded();
    EXPECT_EQ(container->frame(), QRectF(0, 0, 500, 8)) << "no boxes: the margin's height";
}

TEST_F(BoxViewContainerTest, ZeroBreakpointWithNoLimitEndsAtTheBoxCount)
{
    auto container = inScrollView(500);
    container->setColumnsBreakpoint(0);
    // With a breakpoint of 0 and this limit, neither setting stops the number of columns from
    // growing; only the number of boxes does.
    container->setMaxNumberOfColumns(std::numeric_limits<long>::max());
    container->setBoxViews({box(10), box(10), box(10)});
    container->layoutSubtreeIfNeeded();
    // Three columns share 500 - 4 * 8 = 468, which makes 156 each and puts the third at 336.
    EXPECT_EQ(container->boxViews()[2]->frame().x(), 8 + 2 * (156 + 8.0));
}

TEST_F(BoxViewContainerTest, WithoutAScrollViewTheWidthIsZero)
{
    auto container = pfui::make<LMBoxViewContainer>(QRectF(0, 0, 300, 300));
    container->setBoxViews({box(100)});
    container->layoutSubtreeIfNeeded();
    // The container's own width of 300 is not used. The box then gets 0 minus two margins, so -16
    // is kept as it is and not raised to 0.
    EXPECT_EQ(container->frame().width(), 0.0);
    EXPECT_EQ(container->boxViews()[0]->frame().width(), -16.0);
}

TEST_F(BoxViewContainerTest, SettersAndBoxChangesRequestALayout)
{
    auto container = inScrollView(500);
    container->layoutSubtreeIfNeeded();
    container->setMargins(QSizeF(4, 4));
    EXPECT_TRUE(container->needsLayout());
    // Clears the request made by setMargins(), so the next check sees only the one made by the box
    // notification.
    container->layoutSubtreeIfNeeded();
    container->_boxViewLayoutDidChange(box(10));
    EXPECT_TRUE(container->needsLayout());
    EXPECT_TRUE(container->needsDisplay());
}

TEST_F(BoxViewContainerTest, DesignTimePreviewShowsNumberedBoxes)
{
    auto container = inScrollView(500);
    // The preview creates as many boxes as num says, so it has to be set first; titles count from
    // 1.
    container->setNum(3);
    container->prepareForInterfaceBuilder();
    const auto boxes = container->boxViews();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0]->title(), "Box 1");
    EXPECT_EQ(boxes[2]->title(), "Box 3");
}

} // namespace
