/*
 * Checks the view tree, frame arithmetic, layout passes, painting and view controllers against
 * real Qt widgets. The tests build small trees with make, act on them through the public
 * interface, and read the outcome from the view, from its widget, or from pixels of a rendered
 * image. Subclasses that count or log their callbacks let a test check how often and in what order
 * they run; the counts and logs add up until a test resets them. Several painting tests render one
 * scene along two drawing paths and compare the images, so both renders must start from the same
 * setup.
 */
#include <pf/DispatchQueue.h>
#include <pf/testing/RunLoopTesting.h>
#include <pfui/BezierPath.h>
#include <pfui/GraphicsContext.h>
#include <pfui/Layer.h>
#include <pfui/TableRowView.h>
#include <pfui/View.h>
#include <pfui/ViewController.h>
#include <pfui/testing/ViewRendering.h>

#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace {

using pfui::make;
using pfui::View;

// Counts callbacks. layout() still forwards to View::layout(), so the normal pass takes place,
// while draw() paints nothing and serves for counting alone.
class CountingView : public View
{
public:
    using View::View;
    void layout() override
    {
        ++layouts;
        View::layout();
    }
    void draw(const QRectF &) override { ++draws; }
    int layouts = 0;
    int draws = 0;
};

TEST(ViewTree, SubviewsAreOrderedAndMoveBetweenSuperviews)
{
    auto root = make<View>(QRectF(0, 0, 100, 100));
    auto other = make<View>(QRectF(0, 0, 100, 100));
    auto a = make<View>(QRectF(10, 10, 10, 10));
    auto b = make<View>(QRectF(20, 20, 10, 10));
    root->addSubview(a);
    root->addSubview(b);
    // The list runs from bottom to top, so the view added last comes last.
    EXPECT_EQ(root->subviews(), (std::vector<std::shared_ptr<View>> {a, b}));
    EXPECT_EQ(a->superview(), root);
    // The widget tree mirrors the view tree: adding a subview also reparents its QWidget.
    EXPECT_EQ(a->widget()->parentWidget(), root->widget());

    root->addSubview(a);
    EXPECT_EQ(root->subviews(), (std::vector<std::shared_ptr<View>> {b, a}))
        << "re-adding moves to the top";
    // Here a is already a subview, so the call reorders instead of adding a second entry: {b, a}
    // becomes {a, b}.
    root->addSubview(a, View::Ordering::Below, b);
    EXPECT_EQ(root->subviews(), (std::vector<std::shared_ptr<View>> {a, b}));

    // No removal comes first. Adding to a second superview has to take the view out of the first,
    // or a would be listed under both.
    other->addSubview(a);
    EXPECT_EQ(root->subviews(), (std::vector<std::shared_ptr<View>> {b}));
    EXPECT_EQ(a->superview(), other);
    a->removeFromSuperview();
    EXPECT_TRUE(other->subviews().empty());
    EXPECT_EQ(a->superview(), nullptr);
    EXPECT_EQ(a->widget()->parentWidget(), nullptr);
    // A view counts as its own descendant, which callers walking the tree must allow for.
    EXPECT_TRUE(a->isDescendantOf(*a));
    EXPECT_TRUE(b->isDescendantOf(*root));
    EXPECT_FALSE(b->isDescendantOf(*other));
}

TEST(ViewTree, SubviewOutlivesItsSuperview)
{
    auto child = make<View>(QRectF(1, 1, 5, 5));
    {
        // The parent lives only in this block, while child is still held outside it. A QWidget
        // deletes its child widgets when it is destroyed, so the child's widget has to be detached
        // before the parent's goes; otherwise child would be left with a dangling widget.
        auto parent = make<View>(QRectF(0, 0, 10, 10));
        parent->addSubview(child);
    }
    EXPECT_EQ(child->superview(), nullptr);
    ASSERT_NE(child->widget(), nullptr);
    EXPECT_EQ(child->widget()->parentWidget(), nullptr)
        << "the widget went with the view, not the parent";
    auto again = make<View>(QRectF(0, 0, 10, 10));
    // Beyond surviving, the orphaned view must still be usable, so it is put under a new
    // superview.
    again->addSubview(child);
    EXPECT_EQ(child->widget()->parentWidget(), again->widget());
}

TEST(ViewTree, TagsHitTestingAndCoordinates)
{
    auto root = make<View>(QRectF(0, 0, 200, 200));
    auto middle = make<View>(QRectF(50, 40, 100, 100));
    auto leaf = make<View>(QRectF(10, 20, 30, 30));
    middle->addSubview(leaf);
    root->addSubview(middle);
    leaf->setTag(7);
    EXPECT_EQ(root->viewWithTag(7), leaf);
    EXPECT_EQ(root->viewWithTag(8), nullptr);

    // Each step up adds the frame origin: x is 1 + 10 + 50 = 61 and y is 2 + 20 + 40 = 62. These
    // views have no window, and a null target converts up to the top of the tree.
    EXPECT_EQ(leaf->convertPointToView(QPointF(1, 2), nullptr), QPointF(61, 62));
    // Stopping at middle leaves out its own origin, so only (10, 20) is added.
    EXPECT_EQ(leaf->convertPointToView(QPointF(1, 2), middle.get()), QPointF(11, 22));
    EXPECT_EQ(root->convertPointFromView(QPointF(1, 2), leaf.get()), QPointF(61, 62));

    // In root's coordinates the leaf covers 60 to 90 on both axes, so (65, 65) hits it. The point
    // (55, 45) is inside middle but short of the leaf, and (300, 5) is outside root, which gives
    // null instead of root.
    EXPECT_EQ(root->hitTest(QPointF(65, 65)), leaf);
    EXPECT_EQ(root->hitTest(QPointF(55, 45)), middle);
    EXPECT_EQ(root->hitTest(QPointF(300, 5)), nullptr);
    leaf->setHidden(true);
    EXPECT_EQ(root->hitTest(QPointF(65, 65)), middle) << "hidden views are not hit";
    EXPECT_TRUE(leaf->isHiddenOrHasHiddenAncestor());
    // The hiding is swapped: the leaf's own flag is now clear, so a true result can only come from
    // its ancestor.
    middle->setHidden(true);
    leaf->setHidden(false);
    EXPECT_TRUE(leaf->isHiddenOrHasHiddenAncestor());
}

TEST(ViewGeometry, AutoresizingMasksShareTheChange)
{
    using namespace pfui;
    struct Case
    {
        // A combination of the View...Sizable and View...Margin flags; a side whose flag is absent
        // keeps its length when the superview changes.
        unsigned mask;
        QRectF expected;
    };
    // Superview 100 × 100 grows to 200 × 150; the subview sits at (10, 20, 30, 40).
    const Case cases[] = {
        {ViewNotSizable, QRectF(10, 20, 30, 40)},
        {ViewWidthSizable | ViewHeightSizable, QRectF(10, 20, 130, 90)},
        {ViewMinXMargin | ViewMinYMargin, QRectF(110, 70, 30, 40)},
        {ViewMaxXMargin, QRectF(10, 20, 30, 40)},
        // Both margins flexible: the change is shared by their lengths, 10 : 60.
        {ViewMinXMargin | ViewMaxXMargin, QRectF(10 + 100.0 * 10 / 70, 20, 30, 40)},
    };
    for (const Case &c : cases) {
        // A new pair for each case, since the resize below changes both frames and a reused pair
        // would start from the last result.
        auto parent = make<View>(QRectF(0, 0, 100, 100));
        auto child = make<View>(QRectF(10, 20, 30, 40));
        child->setAutoresizingMask(c.mask);
        parent->addSubview(child);
        // The growth is 100 in x and 50 in y. Sizable sides take it whole: 30 + 100 = 130 and 40 +
        // 50 = 90. Flexible minimum margins move the view instead: 10 + 100 = 110 and 20 + 50 =
        // 70. With both x margins flexible, the left one gets 10/70 of 100, so x is about 24.29.
        parent->setFrameSize(QSizeF(200, 150));
        EXPECT_EQ(child->frame(), c.expected) << "mask " << c.mask;
    }

    auto parent = make<View>(QRectF(0, 0, 100, 100));
    auto child = make<View>(QRectF(0, 0, 100, 100));
    child->setAutoresizingMask(ViewWidthSizable);
    parent->addSubview(child);
    // The mask still asks for width, so without this switch the child would grow by 200 to 300.
    parent->setAutoresizesSubviews(false);
    parent->setFrameSize(QSizeF(300, 300));
    EXPECT_EQ(child->frame().width(), 100) << "switched off";
}

TEST(ViewGeometry, FractionalFramesKeepTheirValueAndWidgetsMeet)
{
    auto root = make<View>(QRectF(0, 0, 100, 20));
    auto left = make<View>(QRectF(0, 0, 33.4, 20));
    auto right = make<View>(QRectF(33.4, 0, 33.3, 20));
    root->addSubview(left);
    root->addSubview(right);
    EXPECT_EQ(left->frame().width(), 33.4);
    // QRect::right() is left + width - 1, so adding 1 gives the first column past the left widget.
    // Both edges stem from 33.4 and must round alike, or a gap or an overlap of one pixel would
    // show between neighbours.
    EXPECT_EQ(left->widget()->geometry().right() + 1, right->widget()->geometry().left());
    right->setFrame(QRectF(0, 0, -5, 10));
    EXPECT_EQ(right->frame().width(), -5) << "negative sizes are kept";
    // The view reports -5, but its widget has to be given a size of zero.
    EXPECT_EQ(right->widget()->width(), 0);
}

TEST(ViewLayout, RequestsCoalesceIntoOnePassPerTurn)
{
    auto root = make<CountingView>(QRectF(0, 0, 100, 100));
    auto child = make<CountingView>(QRectF(0, 0, 10, 10));
    root->addSubview(child);
    // Run whatever layout the new views still have pending, then zero the counts, so that the
    // figures below come from the three marks alone.
    root->layoutSubtreeIfNeeded();
    root->layouts = child->layouts = 0;

    root->setNeedsLayout(true);
    child->setNeedsLayout(true);
    child->setNeedsLayout(true);
    EXPECT_EQ(root->layouts + child->layouts, 0) << "marking does not lay out";
    // The pass comes from the event loop, so the test turns it until both flags drop. The child
    // was marked twice and must still be laid out once.
    ASSERT_TRUE(pfui::testing::processEventsUntil(
        [&] { return !root->needsLayout() && !child->needsLayout(); }, 5.0));
    EXPECT_EQ(root->layouts, 1);
    EXPECT_EQ(child->layouts, 1);
    // With both flags clear, an explicit request finds no work and the count stays at 1.
    root->layoutSubtreeIfNeeded();
    EXPECT_EQ(root->layouts, 1) << "nothing left to do";
}

TEST(ViewLayout, PassesRunUnderThePlatformRunLoopToo)
{
    // The main run loop and Qt share the main thread's event sources, so a
    // program that runs either one gets its layout passes and its main-queue
    // work.
    auto view = make<CountingView>(QRectF(0, 0, 10, 10));
    // This first pass brings the count to 1; the one made by the run loop makes it 2, the number
    // checked below.
    view->layoutSubtreeIfNeeded();
    view->setNeedsLayout(true);
    bool mainQueueRan = false;
    pf::DispatchQueue::main()->async([&mainQueueRan] { mainQueueRan = true; });
    EXPECT_TRUE(pf::runMainLoopUntil([&] { return !view->needsLayout() && mainQueueRan; }, 5.0));
    EXPECT_EQ(view->layouts, 2);

    // The same kind of main-queue work again, this time delivered while Qt's event processing runs
    // instead of the platform loop.
    mainQueueRan = false;
    pf::DispatchQueue::main()->async([&mainQueueRan] { mainQueueRan = true; });
    EXPECT_TRUE(pfui::testing::processEventsUntil([&] { return mainQueueRan; }, 5.0));
}

TEST(ViewDisplay, MarkedViewsRepaintOnceDrawn)
{
    auto view = make<CountingView>(QRectF(0, 0, 20, 20));
    view->setNeedsDisplay(true);
    EXPECT_TRUE(view->needsDisplay());
    pfui::testing::renderView(*view);
    EXPECT_FALSE(view->needsDisplay());
    // The count is a lower bound: one render may call draw() more than once, and what matters is
    // that the flag was cleared by drawing.
    EXPECT_GE(view->draws, 1);
}

TEST(ViewDisplay, RootLayerDrawsUnderAndAroundTheView)
{
    // Paints just the left 10 of the view's 40 columns, leaving the rest for the layer's
    // background to show through.
    class Stripe : public View
    {
    public:
        using View::View;
        void draw(const QRectF &) override
        {
            pfui::Color::blue().setFill();
            pfui::RectFill(QRectF(0, 0, 10, 40));
        }
    };
    auto view = make<Stripe>(QRectF(0, 0, 40, 40));
    view->layer()->setBackgroundColor(pfui::Color::red());
    auto overlay = pfui::Layer::layer();
    overlay->setFrame(QRectF(30, 30, 10, 10));
    overlay->setBackgroundColor(pfui::Color::green());
    view->layer()->addSublayer(overlay);
    QImage image = pfui::testing::renderView(*view);
    // Three probes, one for each level: (20, 20) is outside both stripe and overlay and shows the
    // background, (5, 20) is in the stripe, and (35, 35) is in the overlay, which starts at (30,
    // 30).
    EXPECT_EQ(pfui::testing::pixelAt(image, {20, 20}), QColor(Qt::red));
    EXPECT_EQ(pfui::testing::pixelAt(image, {5, 20}), QColor(Qt::blue))
        << "view drawing over background";
    EXPECT_EQ(pfui::testing::pixelAt(image, {35, 35}), QColor(Qt::green)) << "sublayers on top";

    view->layer()->setCornerRadius(10);
    view->layer()->setMasksToBounds(true);
    image = pfui::testing::renderView(*view);
    // With a radius of 10 the corner pixel lies outside the arc, so even the stripe drawn there
    // must be cut away.
    EXPECT_EQ(pfui::testing::pixelAt(image, {0, 0}).alpha(), 0) << "rounded away";
    // Child widgets paint on their own, so rounding the view's pixels would not clip them; a mask
    // on the widget does.
    EXPECT_FALSE(view->widget()->mask().isEmpty()) << "subviews are clipped too";
}

TEST(ViewDisplay, SubviewsAreComposedOverTheirSuperview)
{
    // Fills its area with yellow, then clears a 5 × 5 corner. Clear writes transparent pixels, so
    // on a surface shared with the superview it would punch a hole in the superview's drawing as
    // well.
    class Eraser : public View
    {
    public:
        using View::View;
        void draw(const QRectF &rect) override
        {
            auto *context = pfui::GraphicsContext::current();
            pfui::Color::yellow().setFill();
            context->fillRect(rect);
            context->setBlendMode(pfui::BlendMode::Clear);
            context->fillRect(QRectF(0, 0, 5, 5));
        }
    };
    auto root = make<View>(QRectF(0, 0, 30, 30));
    root->layer()->setBackgroundColor(pfui::Color::blue());
    auto eraser = make<Eraser>(QRectF(10, 10, 10, 10));
    root->addSubview(eraser);
    const QImage image = pfui::testing::renderView(*root);
    // The eraser sits at (10, 10), so its cleared corner covers 10 to 15 in root. (17, 17) is past
    // it and stays yellow, while (12, 12) is inside and must show root's blue.
    EXPECT_EQ(pfui::testing::pixelAt(image, {17, 17}), QColor(Qt::yellow));
    EXPECT_EQ(pfui::testing::pixelAt(image, {12, 12}), QColor(Qt::blue))
        << "clearing erases the view's own pixels only";
    eraser->setHidden(true);
    EXPECT_EQ(pfui::testing::pixelAt(pfui::testing::renderView(*root), {17, 17}), QColor(Qt::blue));
}

// A view whose drawing leaves every pixel it is asked for opaque draws
// straight onto the window: the pixels are those it gave through a backing
// of its own, with its layer under and over it, rounded corners and
// antialiased, partly transparent drawing over its fill.
TEST(ViewDisplay, AnOpaqueViewDrawsInPlaceAsThroughItsBacking)
{
    // Keeps its promise of opacity by filling the whole rect before anything else. The translucent
    // oval has fractional bounds, so its edge pixels are partly covered and would reveal a
    // difference in blending between the two paths.
    class Panel : public View
    {
    public:
        using View::View;
        // Selects the path for the next render. One panel is used for both, so nothing else
        // differs between the images.
        bool inPlace = false;
        bool drawsOpaquelyInPlace() const override { return inPlace; }
        void draw(const QRectF &rect) override
        {
            pfui::Color::yellow().setFill();
            pfui::RectFill(rect);
            pfui::Color::blue().withAlphaComponent(0.6).setFill();
            pfui::BezierPath::bezierPathWithOvalInRect(QRectF(3.5, 4.25, 21, 13))->fill();
        }
    };
    auto root = make<View>(QRectF(0, 0, 50, 40));
    root->layer()->setBackgroundColor(pfui::Color::red());
    auto panel = make<Panel>(QRectF(5, 5, 36, 28));
    panel->layer()->setBorderWidth(1.5);
    panel->layer()->setBorderColor(pfui::Color::green());
    root->addSubview(panel);
    for (const bool rounded : {false, true}) {
        SCOPED_TRACE(rounded ? "rounded" : "square");
        panel->layer()->setCornerRadius(rounded ? 7 : 0);
        panel->layer()->setMasksToBounds(rounded);
        panel->inPlace = false;
        const QImage throughBacking = pfui::testing::renderView(*root);
        panel->inPlace = true;
        const QImage inPlace = pfui::testing::renderView(*root);
        // Sizes must agree first, because the loop takes its bounds from one image and reads both.
        ASSERT_EQ(inPlace.size(), throughBacking.size());
        for (int y = 0; y < inPlace.height(); ++y)
            for (int x = 0; x < inPlace.width(); ++x)
                ASSERT_EQ(inPlace.pixel(x, y), throughBacking.pixel(x, y)) << x << "," << y;
    }
}

// Views that only blend over what lies under them draw straight onto the
// window: a plain view's layer (a translucent, rounded background, a border
// and a translucent sublayer) and a selected table row with a translucent
// background give the pixels, up to rounding, that a subclass of each,
// which draws through a backing of its own, gives.
TEST(ViewDisplay, ViewsThatOnlyBlendOverDrawInPlaceAsThroughTheirBacking)
{
    // Adds nothing to View. Being a subclass is enough to make it draw through a backing, which
    // the EXPECT_FALSE on the backed view confirms for each case.
    class BackedView : public View
    {
    public:
        using View::View;
    };
    class BackedRow : public pfui::TableRowView
    {
    public:
        using TableRowView::TableRowView;
    };
    // Adds a new sublayer on every call, so it may run just once for a view; a second run would
    // stack another translucent spot and change the colours.
    auto dressLayer = [](View &view) {
        view.layer()->setBackgroundColor(pfui::Color::blue().withAlphaComponent(0.45));
        view.layer()->setCornerRadius(6);
        view.layer()->setBorderWidth(1.5);
        view.layer()->setBorderColor(pfui::Color::green());
        auto spot = pfui::Layer::layer();
        spot->setFrame(QRectF(4.5, 3.25, 12, 9));
        spot->setBackgroundColor(pfui::Color::red());
        spot->setOpacity(0.6);
        view.layer()->addSublayer(spot);
    };
    auto dressRow = [](View &view) {
        // Case::dress takes a plain View, hence the cast. A reference cast throws std::bad_cast if
        // the view is not a row.
        auto &row = dynamic_cast<pfui::TableRowView &>(view);
        row.setBackgroundColor(pfui::Color::yellow().withAlphaComponent(0.5));
        row.setSelected(true);
    };
    struct Case
    {
        const char *name;
        std::shared_ptr<View> inPlace, backed;
        std::function<void(View &)> dress;
    };
    const QRectF frame(7, 6, 36, 26);
    const Case cases[] = {
        {"plain view", make<View>(frame), make<BackedView>(frame), dressLayer},
        {"table row", make<pfui::TableRowView>(frame), make<BackedRow>(frame), dressRow},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto drawsInPlace = [](const View &view) {
            // Either answer will do: a view that draws nothing itself, or one whose drawing only
            // goes over what is there.
            return view.drawsNothing() || view.drawsOnlyOverInPlace();
        };
        EXPECT_TRUE(drawsInPlace(*c.inPlace));
        EXPECT_FALSE(drawsInPlace(*c.backed));
        auto root = make<View>(QRectF(0, 0, 50, 40));
        // The ground is itself translucent, so the comparison also covers blending onto pixels
        // that are not opaque.
        root->layer()->setBackgroundColor(pfui::Color::fromRGBA(0.8, 0.1, 0.6, 0.8));
        // Dresses the view, renders it in the shared root and takes it out again, so the next view
        // is rendered alone in the same place. The image is taken before the removal.
        auto renderWith = [&](const std::shared_ptr<View> &view) {
            c.dress(*view);
            root->addSubview(view);
            const QImage image = pfui::testing::renderView(*root);
            view->removeFromSuperview();
            return image;
        };
        const QImage throughBacking = renderWith(c.backed);
        const QImage inPlace = renderWith(c.inPlace);
        std::string difference;
        EXPECT_TRUE(pfui::testing::imagesClose(inPlace, throughBacking, 2, &difference))
            << difference;
        // Two empty renders would match as well. (20, 18) is inside the frame and (2, 2) shows
        // bare root, so a difference proves that something was drawn.
        EXPECT_NE(inPlace.pixelColor(20, 18), throughBacking.pixelColor(2, 2)) << "drawn";
    }
}

// Logs its callbacks in order and supplies its view in loadView(). An action it refuses is not
// logged and returns false, which lets the search go on to the next responder.
class Screen : public pfui::ViewController
{
public:
    std::vector<std::string> calls;
    void loadView() override
    {
        calls.push_back("loadView");
        setView(make<View>(QRectF(0, 0, 50, 50)));
    }
    void viewDidLoad() override { calls.push_back("viewDidLoad"); }
    void viewWillLayout() override { calls.push_back("viewWillLayout"); }
    void viewDidLayout() override { calls.push_back("viewDidLayout"); }
    bool performAction(const std::string &action, const std::shared_ptr<pfui::Object> &) override
    {
        if (action != "refreshAction:")
            return false;
        calls.push_back(action);
        return true;
    }
};

TEST(ViewControllers, LoadOnceLayOutAroundTheViewAndJoinTheResponderChain)
{
    auto screen = make<Screen>();
    EXPECT_FALSE(screen->isViewLoaded());
    // The first call to view() loads it; the second must return the loaded view without adding to
    // the log.
    auto root = screen->view();
    screen->view();
    EXPECT_EQ(screen->calls, (std::vector<std::string> {"loadView", "viewDidLoad"}));
    EXPECT_EQ(root->viewController(), screen);

    screen->calls.clear();
    root->layoutSubtreeIfNeeded();
    EXPECT_EQ(screen->calls, (std::vector<std::string> {"viewWillLayout", "viewDidLayout"}));

    auto leaf = make<View>();
    root->addSubview(leaf);
    screen->calls.clear();
    // The leaf does not handle the action, so it travels up through root to root's controller. The
    // second action is refused all along the way and comes back false.
    EXPECT_TRUE(leaf->tryToPerform("refreshAction:", nullptr));
    EXPECT_FALSE(leaf->tryToPerform("stopAction:", nullptr));
    EXPECT_EQ(screen->calls, (std::vector<std::string> {"refreshAction:"}));
}

TEST(ViewControllers, ChildControllers)
{
    auto parent = make<Screen>();
    auto child = make<Screen>();
    parent->addChildViewController(child);
    EXPECT_EQ(child->parentViewController(), parent);
    EXPECT_EQ(parent->childViewControllers().size(), 1u);
    // Removal starts from the child but must clear both ends of the link: the child's parent and
    // the parent's list.
    child->removeFromParentViewController();
    EXPECT_EQ(child->parentViewController(), nullptr);
    EXPECT_TRUE(parent->childViewControllers().empty());
}

} // namespace

// A repaint of two areas far apart draws both and nothing between them,
// whatever the view's backing held there; views that hold others only,
// without anything in their layer, leave the target as it was.
TEST(ViewDisplay, PaintsOnlyTheDirtyRegion)
{
    // Fills exactly the rect it is given, so paint outside the dirty areas would mean that draw()
    // was asked for too much.
    class Filler : public View
    {
    public:
        using View::View;
        void draw(const QRectF &rect) override
        {
            pfui::Color::blue().setFill();
            pfui::RectFill(rect);
        }
    };
    struct Case
    {
        const char *name;
        // A factory, so that each view is created when its case runs.
        std::function<std::shared_ptr<View>()> make;
        // The colour expected in both dirty squares; untouched means that the view must paint
        // nothing there.
        QColor inside;
    };
    const QColor untouched(Qt::magenta);
    const Case cases[] = {
        {"a view that draws", [] { return make<Filler>(QRectF(0, 0, 100, 100)); }, Qt::blue},
        {"a plain view", [] { return make<View>(QRectF(0, 0, 100, 100)); }, untouched},
        {"a plain view with an empty layer",
         [] {
             auto view = make<View>(QRectF(0, 0, 100, 100));
             view->layer();
             return view;
         },
         untouched},
        {"a plain view with a layer background",
         [] {
             auto view = make<View>(QRectF(0, 0, 100, 100));
             view->layer()->setBackgroundColor(pfui::Color::green());
             return view;
         },
         Qt::green},
        {"a plain view with a bordered layer",
         [] {
             auto view = make<View>(QRectF(0, 0, 100, 100));
             // A border of 30 covers the probes at (10, 10) and (80, 80). It also covers (10, 80)
             // and (80, 10), which must stay unpainted because they are outside the region.
             view->layer()->setBorderWidth(30);
             view->layer()->setBorderColor(pfui::Color::red());
             return view;
         },
         Qt::red},
    };
    // Two 20 × 20 squares in opposite corners. Their bounding rectangle runs from 0 to 90 and
    // holds the three points probed between them, so painting the bounds instead of the region
    // would be caught.
    QRegion region(QRect(0, 0, 20, 20));
    region += QRect(70, 70, 20, 20);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto view = c.make();
        QImage target(100, 100, QImage::Format_ARGB32_Premultiplied);
        // A marker colour that no case paints, so a pixel left alone can be told from one that was
        // drawn.
        target.fill(untouched);
        {
            // The painter must be finished before the image is read, hence the inner block.
            QPainter painter(&target);
            view->paintContent(painter, region);
        }
        EXPECT_EQ(pfui::testing::pixelAt(target, {10, 10}), c.inside);
        EXPECT_EQ(pfui::testing::pixelAt(target, {80, 80}), c.inside);
        for (QPointF between : {QPointF(45, 45), QPointF(10, 80), QPointF(80, 10)})
            EXPECT_EQ(pfui::testing::pixelAt(target, between), untouched)
                << "at " << between.x() << "," << between.y();
    }
}
