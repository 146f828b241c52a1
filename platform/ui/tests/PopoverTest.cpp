/*
 * Checks popovers at three levels: the pure arithmetic that picks a frame and an edge, popovers
 * shown from a button in a real window, and popovers opened by a segue read from JSON. The fixture
 * supplies one tall borderless window, and the tests hang buttons or a whole view controller in it
 * as anchors. The list of shown popovers is shared by the whole process, so a test that counts it
 * needs it empty at the start, and teardown closes what is left. Two small view controllers record
 * the calls they receive, and the tests read back those records to check order, sender and
 * lifetime.
 */
#include <pfui/Application.h>
#include <pfui/Button.h>
#include <pfui/InterfaceClass.h>
#include <pfui/InterfaceFile.h>
#include <pfui/Popover.h>
#include <pfui/StoryboardSegue.h>
#include <pfui/View.h>
#include <pfui/ViewController.h>
#include <pfui/Window.h>
#include <pfui/testing/ViewRendering.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

using pfui::make;
using pfui::Popover;
using pfui::RectEdge;

// The origin and edge are expected results. The edge differs from the preferred one when the
// popover has to flip to the opposite side.
struct PlacementCase
{
    const char *name;
    QRectF anchor;
    RectEdge preferred;
    QPointF origin;
    RectEdge edge;
};

TEST(PopoverPlacementTest, OpensOnThePreferredSideOrTheOtherWhenNoRoom)
{
    // Y grows downwards, so MaxY means below the anchor. In the first case the anchor's centre is
    // x = 320 and the size is 200 wide, so the left is 320 - 100 = 220 and the top is the anchor's
    // bottom, 120.
    const QRectF screen(0, 0, 800, 600);
    const QSizeF size(200, 100);
    // Along the preferred axis a lack of room flips the side: 560 + 100 passes 600, so the frame
    // goes to 540 - 100 = 440. Across that axis the frame slides instead and keeps its edge: a
    // centre at x = 780 would give a left of 680, which is pulled back to 800 - 200 = 600.
    const PlacementCase cases[] = {
        {"below", QRectF(300, 100, 40, 20), RectEdge::MaxY, QPointF(220, 120), RectEdge::MaxY},
        {"no room below", QRectF(300, 540, 40, 20), RectEdge::MaxY, QPointF(220, 440),
         RectEdge::MinY},
        {"above", QRectF(300, 300, 40, 20), RectEdge::MinY, QPointF(220, 200), RectEdge::MinY},
        {"no room above", QRectF(300, 30, 40, 20), RectEdge::MinY, QPointF(220, 50),
         RectEdge::MaxY},
        {"kept right of the screen's left", QRectF(10, 100, 20, 20), RectEdge::MaxY,
         QPointF(0, 120), RectEdge::MaxY},
        {"kept left of the screen's right", QRectF(770, 100, 20, 20), RectEdge::MaxY,
         QPointF(600, 120), RectEdge::MaxY},
        {"right", QRectF(300, 300, 40, 20), RectEdge::MaxX, QPointF(340, 260), RectEdge::MaxX},
        {"no room right", QRectF(700, 300, 40, 20), RectEdge::MaxX, QPointF(500, 260),
         RectEdge::MinX},
        {"kept below the screen's top", QRectF(0, 10, 20, 20), RectEdge::MaxX, QPointF(20, 0),
         RectEdge::MaxX},
        // Neither side has room: the other side is no better, so it stays.
        {"no room anywhere", QRectF(0, 290, 800, 20), RectEdge::MaxY, QPointF(300, 310),
         RectEdge::MaxY},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The last case needs a 300-point height to fail on both sides: below it would end at 310
        // + 300 = 610, above it would start at 290 - 300 = -10.
        const QSizeF tall = std::string(c.name) == "no room anywhere" ? QSizeF(200, 300) : size;
        const auto placement = Popover::place(tall, c.anchor, c.preferred, screen);
        EXPECT_EQ(placement.frame.topLeft(), c.origin);
        EXPECT_EQ(placement.frame.size(), tall);
        EXPECT_EQ(placement.edge, c.edge);
    }
}

// Has a fixed view size, so the tests can predict the popover's frame, and logs its appearance
// calls in the order they arrive.
class Content : public pfui::ViewController
{
public:
    std::vector<std::string> calls;
    void loadView() override { setView(make<pfui::View>(QRectF(0, 0, 160, 90))); }
    void viewWillAppear() override { calls.push_back("willAppear"); }
    void viewDidDisappear() override { calls.push_back("didDisappear"); }
};

class PopoverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The Qt application has to exist before the screen is queried or a window is made.
        pfui::Application::ensureQtApplication();
        pfui::registerStandardInterfaceClasses();
        m_screenArea = QRectF(QApplication::primaryScreen()->availableGeometry());
        // The window ends 40 points above the bottom of the available area. A button near its
        // lower end therefore has too little room below for a popover, while one near its top has
        // plenty.
        m_window = make<pfui::Window>(QRectF(m_screenArea.left() + 40, m_screenArea.top() + 40, 400,
                                             m_screenArea.height() - 80),
                                      pfui::WindowStyleMaskBorderless);
        m_window->makeKeyAndOrderFront();
    }
    void TearDown() override
    {
        // A failed ASSERT leaves the test body early, possibly with a popover still open. Closing
        // it here keeps the next test's count of shown popovers right.
        for (const auto &popover : Popover::shownPopovers())
            popover->close();
        m_window->close();
    }

    // A button in the window at the vertical position (points from the top).
    std::shared_ptr<pfui::Button> buttonAt(double y)
    {
        auto button = make<pfui::Button>(QRectF(100, y, 60, 24));
        m_window->contentView()->addSubview(button);
        return button;
    }

    // The view's frame origin is relative to its superview, so just the size is taken from it and
    // the position comes from mapping the widget's own corner to the screen.
    static QRectF onScreen(const pfui::View &view)
    {
        return QRectF(view.widget()->mapToGlobal(QPointF(0, 0)), view.frame().size());
    }

    QRectF m_screenArea;
    std::shared_ptr<pfui::Window> m_window;
};

TEST_F(PopoverTest, ShowsBelowTheAnchorAndAboveWhenTheScreenEndsThere)
{
    struct Case
    {
        const char *name;
        bool nearBottom;
        RectEdge edge;
    };
    for (const Case c : {Case {"room below", false, RectEdge::MaxY},
                         Case {"screen ends below", true, RectEdge::MinY}}) {
        SCOPED_TRACE(c.name);
        // The low button starts 30 points above the window's end and is 24 tall, so 6 + 40 = 46
        // points remain below it. The popover needs 92 and must open above.
        auto button = buttonAt(c.nearBottom ? m_window->contentView()->frame().height() - 30 : 20);
        auto content = make<Content>();
        auto popover = make<Popover>();
        popover->setBehavior(Popover::Behavior::Transient);
        popover->setContentViewController(content);
        popover->show(button->bounds(), button, RectEdge::MaxY);
        ASSERT_TRUE(popover->isShown());
        EXPECT_EQ(popover->shownEdge(), c.edge);

        const QRectF anchor = onScreen(*button);
        const QRectF frame = popover->window()->frame();
        // The content is 160 by 90, and one point of border on each side makes 162 by 92.
        EXPECT_EQ(frame.size(), QSizeF(162, 92)) << "the content and a one-point border";
        if (c.edge == RectEdge::MaxY)
            EXPECT_EQ(frame.top(), anchor.bottom());
        else
            EXPECT_EQ(frame.bottom(), anchor.top());
        // The screen has room on both sides of the button, so no sideways shift is expected and
        // the centres agree exactly.
        EXPECT_EQ(frame.center().x(), anchor.center().x());
        EXPECT_TRUE(content->view()->window() == popover->window());
        EXPECT_EQ(content->calls, std::vector<std::string> {"willAppear"});
        popover->close();
        button->removeFromSuperview();
    }
}

TEST_F(PopoverTest, TransientClosesOnAClickOutsideOrEscapeAndLetsGo)
{
    struct Case
    {
        const char *name;
        std::function<void(QWidget *)> dismiss;
    };
    const Case cases[] = {
        {"click outside",
         [](QWidget *popup) {
             // The point (-20, -20) is in the popup's own coordinates, so it lies outside its
             // top-left corner. Qt delivers presses outside an open popup to that popup, which is
             // why the event goes to it and not to the window.
             QMouseEvent press(QEvent::MouseButtonPress, QPointF(-20, -20),
                               popup->mapToGlobal(QPointF(-20, -20)), Qt::LeftButton,
                               Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(popup, &press);
         }},
        {"escape",
         [](QWidget *popup) {
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(popup, &escape);
         }},
    };
    auto button = buttonAt(20);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Weak pointers let the test watch both objects without prolonging their lives. The strong
        // ones end with the inner block, so from there the popover has to be kept alive by being
        // shown.
        std::weak_ptr<Content> weakContent;
        std::weak_ptr<Popover> weakPopover;
        {
            auto content = make<Content>();
            auto popover = make<Popover>();
            popover->setBehavior(Popover::Behavior::Transient);
            popover->setContentViewController(content);
            popover->show(button->bounds(), button, RectEdge::MaxY);
            weakContent = content;
            weakPopover = popover;
        }
        auto popover = weakPopover.lock();
        ASSERT_TRUE(popover) << "a shown popover keeps itself";
        ASSERT_EQ(Popover::shownPopovers().size(), 1u);
        QWidget *popup = popover->window()->widget();
        EXPECT_EQ(QApplication::activePopupWidget(), popup);
        // Drops the strong reference taken for the checks, which would otherwise stop the popover
        // from expiring below. The raw widget pointer stays usable because the popover is still
        // shown.
        popover.reset();

        c.dismiss(popup);
        // The controller must outlive the dismissing event itself, since its log is read right
        // after it. Its release is awaited further down, while events are processed.
        ASSERT_TRUE(weakContent.lock());
        EXPECT_EQ(weakContent.lock()->calls,
                  (std::vector<std::string> {"willAppear", "didDisappear"}));
        EXPECT_TRUE(Popover::shownPopovers().empty());
        EXPECT_TRUE(pfui::testing::processEventsUntil(
            [&] { return weakPopover.expired() && weakContent.expired(); }, 5.0))
            << "closed, the popover and its controller go";
    }
}

TEST_F(PopoverTest, ApplicationDefinedStaysUntilClosed)
{
    // No behaviour is set here, so this covers the default: the widget is not a Qt popup, and the
    // same outside press that closes a transient popover leaves it open.
    auto button = buttonAt(20);
    auto popover = make<Popover>();
    popover->setContentViewController(make<Content>());
    popover->show(button->bounds(), button, RectEdge::MaxY);
    ASSERT_TRUE(popover->isShown());
    QWidget *popup = popover->window()->widget();
    EXPECT_NE(QApplication::activePopupWidget(), popup);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(-20, -20),
                      popup->mapToGlobal(QPointF(-20, -20)), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(popup, &press);
    EXPECT_TRUE(popover->isShown());
    popover->close();
    EXPECT_FALSE(popover->isShown());

    // Once closed, or without a shown view, it does not open.
    popover->show(button->bounds(), button, RectEdge::MaxY);
    // Closing is final for a popover object, so a caller that wants to show the content again has
    // to make a new one.
    EXPECT_FALSE(popover->isShown());
    auto unshown = make<Popover>();
    unshown->setContentViewController(make<Content>());
    // This view was never added to a window, so there is nothing on the screen to anchor to.
    unshown->show(QRectF(0, 0, 10, 10), make<pfui::View>(QRectF(0, 0, 10, 10)), RectEdge::MaxY);
    EXPECT_FALSE(unshown->isShown());
}

// Records each segue's destination and sender. The strong pointers keep earlier destinations
// alive, so a later one cannot reuse the same address and comparing pointers tells them apart.
class Screen : public pfui::ViewController
{
public:
    using pfui::ViewController::ViewController;
    std::vector<std::shared_ptr<pfui::ViewController>> prepared;
    void prepareForSegue(const std::shared_ptr<pfui::StoryboardSegue> &segue,
                         const std::shared_ptr<pfui::Object> &sender) override
    {
        prepared.push_back(segue->destinationController());
        senders.push_back(sender);
    }
    std::vector<std::shared_ptr<pfui::Object>> senders;
};

TEST_F(PopoverTest, ATriggeredPopoverSegueOpensANewDestinationAtItsControl)
{
    // The JSON refers to the class by this name, so it has to be registered before the file is
    // instantiated.
    pfui::registerInterfaceSubclass<Screen>("PopoverTestScreen", "ViewController");
    const std::string json = R"({"objects": [
        {"name": "Screen", "class": "PopoverTestScreen",
         "view": {"name": "Root", "class": "View", "frame": [0, 0, 400, 300],
                  "subviews": [{"name": "Info", "class": "Button", "frame": [100, 20, 24, 24]}]},
         "segues": [{"identifier": "ShowDetails", "kind": "popover",
                     "destination": "Details", "trigger": "Info"}]},
        {"name": "Details", "class": "ViewController",
         "view": {"name": "DetailsRoot", "class": "View", "frame": [0, 0, 120, 80]}}]})";
    pf::OptError error;
    auto file = pfui::InterfaceFile::fromText("PopoverSegues", json, error);
    // The streamed message is evaluated just when the assertion fails, so the error is not
    // dereferenced on success.
    ASSERT_TRUE(file) << error->localizedDescription();
    auto screen = file->instantiateAs<Screen>("Screen", error);
    ASSERT_TRUE(screen) << error->localizedDescription();
    m_window->setContentViewController(screen);
    auto info = std::dynamic_pointer_cast<pfui::Button>(screen->view()->subviews().at(0));
    ASSERT_TRUE(info);

    // Two presses show that the segue can fire repeatedly. Each turn closes its popover, so the
    // count of shown popovers is one both times.
    for (int press = 0; press < 2; ++press) {
        SCOPED_TRACE(press);
        ASSERT_TRUE(info->sendAction());
        ASSERT_EQ(screen->prepared.size(), static_cast<std::size_t>(press + 1));
        EXPECT_EQ(screen->senders.back(), info);
        auto shown = Popover::shownPopovers();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0]->contentViewController(), screen->prepared.back());
        EXPECT_EQ(shown[0]->behavior(), Popover::Behavior::Transient);
        EXPECT_EQ(shown[0]->window()->frame().top(), onScreen(*info).bottom());
        // The destination's view is 120 by 80, plus the border on both sides.
        EXPECT_EQ(shown[0]->window()->frame().size(), QSizeF(122, 82));
        shown[0]->close();
    }
    EXPECT_NE(screen->prepared[0], screen->prepared[1]);

    // Here the trigger names a plain view, which is not a control that can send an action. The
    // text still parses; the mismatch is reported when the controller is instantiated.
    const std::string badTrigger = R"({"objects": [
        {"name": "Screen", "class": "PopoverTestScreen",
         "view": {"name": "Root", "class": "View"},
         "segues": [{"identifier": "S", "kind": "popover", "destination": "D",
                     "trigger": "Root"}]},
        {"name": "D", "class": "ViewController"}]})";
    auto badFile = pfui::InterfaceFile::fromText("BadTrigger", badTrigger, error);
    ASSERT_TRUE(badFile);
    EXPECT_FALSE(badFile->instantiate("Screen", error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), pfui::InterfaceFile::WrongClass);
}

} // namespace
