/*
 * Takes windows, their content views and their controllers through showing, resizing, saving
 * frames and closing, without putting them on the screen. Before each test the fixture moves the
 * user defaults to a temporary directory and clears the frame keys used here, so a frame saved by
 * one test does not shape another. Controllers that log their calls show when a view appears and
 * which way an action travels: from the view to its view controller and on to the window
 * controller. A last test looks up the application by class name.
 */
#include <pfui/Application.h>
#include <pfui/ClassRegistry.h>
#include <pfui/View.h>
#include <pfui/ViewController.h>
#include <pfui/Window.h>
#include <pfui/WindowController.h>
#include <pfui/testing/ViewRendering.h>

#include <pf/UserDefaults.h>
#include <pf/testing/ProcessTemporaryDirectory.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

using pfui::make;
using pfui::Window;

class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process-wide defaults are written once more at exit.
        const std::string defaults = pf::testing::makeProcessTemporaryDirectory("window-test");
        // A fatal failure here makes the framework skip the test body, so no test goes on to use
        // the ordinary defaults. The directory is also set before the keys are removed, or the
        // removal would act on the wrong store.
        ASSERT_FALSE(defaults.empty());
        pf::UserDefaults::setStorageDirectory(defaults);
        for (const char *name : {"TestFrame", "Shared"})
            pf::UserDefaults::standardUserDefaults().removeObjectForKey(
                Window::frameDefaultsKey(name));
    }

    // Qt treats the window as shown and sends its events, but draws nothing on the display. The
    // attribute has to be set before the window is first ordered front.
    static std::shared_ptr<Window> offscreenWindow(QRectF frame,
                                                   unsigned mask = pfui::WindowStyleMaskTitled
                                                       | pfui::WindowStyleMaskClosable)
    {
        auto window = make<Window>(frame, mask);
        window->widget()->setAttribute(Qt::WA_DontShowOnScreen, true);
        return window;
    }
};

// Logs appearance callbacks and every action offered to it, including those it refuses. Only
// screenAction: is accepted.
class Screen : public pfui::ViewController
{
public:
    std::vector<std::string> calls;
    void viewWillAppear() override { calls.push_back("willAppear"); }
    void viewDidAppear() override { calls.push_back("didAppear"); }
    void viewWillDisappear() override { calls.push_back("willDisappear"); }
    void viewDidDisappear() override { calls.push_back("didDisappear"); }
    bool performAction(const std::string &action, const std::shared_ptr<pfui::Object> &) override
    {
        calls.push_back(action);
        return action == "screenAction:";
    }
};

TEST_F(WindowTest, ContentViewFillsTheWindowAndFollowsItsSize)
{
    auto window = offscreenWindow(QRectF(30, 40, 300, 200));
    auto content = window->contentView();
    ASSERT_TRUE(content);
    // The content frame is in the window's own coordinates, so its origin is (0, 0) and not (30,
    // 40).
    EXPECT_EQ(content->frame(), QRectF(0, 0, 300, 200));
    EXPECT_EQ(content->window(), window);
    window->setFrame(QRectF(30, 40, 500, 250));
    EXPECT_EQ(content->frame(), QRectF(0, 0, 500, 250));
    auto child = make<pfui::View>();
    content->addSubview(child);
    // The child was never given a window itself; it finds one through its superview.
    EXPECT_EQ(child->window(), window);
}

TEST_F(WindowTest, ControllersHearWhenTheirViewAppearsAndDisappears)
{
    auto window = offscreenWindow(QRectF(0, 0, 200, 100));
    auto screen = make<Screen>();
    window->setContentViewController(screen);
    EXPECT_TRUE(screen->calls.empty()) << "not yet on screen";
    window->makeKeyAndOrderFront();
    EXPECT_EQ(screen->calls, (std::vector<std::string> {"willAppear", "didAppear"}));
    EXPECT_TRUE(screen->isAppeared());
    window->orderOut();
    // Two calls from appearing plus two from disappearing, with didDisappear last.
    EXPECT_EQ(screen->calls.size(), 4u);
    EXPECT_EQ(screen->calls.back(), "didDisappear");
    EXPECT_FALSE(screen->isAppeared());
}

TEST_F(WindowTest, ActionsTravelFromViewsThroughControllersAndWindows)
{
    class Responding : public pfui::WindowController
    {
    public:
        using pfui::WindowController::WindowController;
        // Also holds refused actions, which shows how far each one travelled.
        std::vector<std::string> seen;
        bool performAction(const std::string &action,
                           const std::shared_ptr<pfui::Object> &) override
        {
            seen.push_back(action);
            return action == "controllerAction:";
        }
    };
    auto window = offscreenWindow(QRectF(0, 0, 200, 100));
    // Creating the controller with the window is enough to put it in the responder chain.
    auto controller = make<Responding>(window);
    auto screen = make<Screen>();
    window->setContentViewController(screen);
    auto leaf = make<pfui::View>();
    screen->view()->addSubview(leaf);
    EXPECT_TRUE(leaf->tryToPerform("screenAction:", nullptr));
    EXPECT_TRUE(leaf->tryToPerform("controllerAction:", nullptr));
    EXPECT_FALSE(leaf->tryToPerform("unknownAction:", nullptr));
    // screenAction: is absent because the view controller took it first. The other two were
    // refused there and passed on, and the last was refused here as well.
    EXPECT_EQ(controller->seen, (std::vector<std::string> {"controllerAction:", "unknownAction:"}));
}

TEST_F(WindowTest, FramesAreSavedAndRestoredUnderTheirName)
{
    {
        // The block ends this window's life, which frees the autosave name for the window opened
        // after it. While it exists, a second window asking for the name is turned down.
        auto window = offscreenWindow(QRectF(10, 20, 300, 200));
        EXPECT_TRUE(window->setFrameAutosaveName("TestFrame"));
        auto other = offscreenWindow(QRectF(0, 0, 100, 100));
        EXPECT_FALSE(other->setFrameAutosaveName("TestFrame")) << "one window per name";
        // With a name set, changing the frame writes it to the defaults at once; the stored string
        // is read back on the next line.
        window->setFrame(QRectF(60, 70, 420, 310));
        const auto saved
            = pf::UserDefaults::standardUserDefaults().stringForKey("NSWindow Frame TestFrame");
        ASSERT_TRUE(saved);
        // The first 14 characters are the four frame numbers and the space after them; the rest of
        // the string is not compared.
        EXPECT_EQ(saved->substr(0, 14), "60 70 420 310 ");
    }
    auto reopened = offscreenWindow(QRectF(0, 0, 100, 100));
    // Taking the name also restores the frame stored under it, so the window goes from 100 × 100
    // to the saved size and place.
    EXPECT_TRUE(reopened->setFrameAutosaveName("TestFrame"));
    EXPECT_EQ(reopened->frame(), QRectF(60, 70, 420, 310));
    EXPECT_FALSE(reopened->setFrameFromString("12 nonsense"));
    // Four numbers, but a width of 0 is refused. A refused string must leave the current frame as
    // it was.
    EXPECT_FALSE(reopened->setFrameFromString("1 2 0 5"));
    EXPECT_EQ(reopened->frame(), QRectF(60, 70, 420, 310));
}

TEST_F(WindowTest, ASavedFrameComesBackOnAScreenThereIs)
{
    // QApplication has to exist before primaryScreen() is asked for.
    pfui::Application::ensureQtApplication();
    const QRect area = QApplication::primaryScreen()->availableGeometry();
    // The rows place a 300 × 200 window 10 and 20 in from the corner, which needs at least 310 ×
    // 220 to fit.
    ASSERT_GE(area.width(), 400);
    ASSERT_GE(area.height(), 300);
    const auto text = [](long long x, long long y, long long w, long long h) {
        return std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " "
            + std::to_string(h) + " 0 0 6000 4000";
    };
    struct Row
    {
        const char *what;
        std::string saved;
        QRect restored;
    };
    // A frame that fits keeps its size and is moved back inside; one larger than the area becomes
    // the area. QRect::right() is the last column, so right() + 1 - 300 puts the window flush with
    // the edge: for an area 800 wide starting at 0, x is 799 + 1 - 300 = 500.
    const Row rows[] = {
        {"on the screen", text(area.left() + 10, area.top() + 20, 300, 200),
         QRect(area.left() + 10, area.top() + 20, 300, 200)},
        {"saved on a larger monitor, far off this one", text(3000, 2000, 5120, 2880), area},
        {"hanging off the bottom right", text(area.right() - 100, area.bottom() - 50, 300, 200),
         QRect(area.right() + 1 - 300, area.bottom() + 1 - 200, 300, 200)},
        {"the largest numbers there are", text(2147483647, 2147483647, 2147483647, 2147483647),
         area},
        {"the smallest", text(-2147483648LL, -2147483648LL, 300, 200),
         QRect(area.left(), area.top(), 300, 200)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        auto window = offscreenWindow(QRectF(0, 0, 100, 100));
        // Restoring succeeds even when the frame had to be adjusted, unlike the malformed strings,
        // which return false.
        ASSERT_TRUE(window->setFrameFromString(row.saved));
        EXPECT_EQ(window->frame(), QRectF(row.restored));
    }
}

TEST_F(WindowTest, TransparentTitleBarBecomesAFramelessWindowWithItsOwnControls)
{
    auto window = offscreenWindow(QRectF(0, 0, 300, 200),
                                  pfui::WindowStyleMaskTitled | pfui::WindowStyleMaskClosable
                                      | pfui::WindowStyleMaskResizable);
    EXPECT_FALSE(window->drawsOwnTitleArea());
    EXPECT_FALSE(window->widget()->windowFlags() & Qt::FramelessWindowHint);
    // The window loses its frame once the content is full size and the title bar transparent.
    // Taking back the transparency alone restores the frame.
    window->setStyleMask(window->styleMask() | pfui::WindowStyleMaskFullSizeContentView);
    window->setTitlebarAppearsTransparent(true);
    EXPECT_TRUE(window->drawsOwnTitleArea());
    EXPECT_TRUE(window->widget()->windowFlags() & Qt::FramelessWindowHint);
    window->setTitlebarAppearsTransparent(false);
    EXPECT_FALSE(window->widget()->windowFlags() & Qt::FramelessWindowHint);
}

TEST_F(WindowTest, ClosingTellsTheHandlerAndTheApplication)
{
    auto window = offscreenWindow(QRectF(0, 0, 120, 80));
    int closes = 0;
    window->setWillCloseHandler([&closes](Window &) { ++closes; });
    window->makeKeyAndOrderFront();
    EXPECT_TRUE(window->isVisible());
    const auto open = pfui::Application::shared().windows();
    EXPECT_NE(std::find(open.begin(), open.end(), window), open.end());
    window->close();
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(window->isVisible());
    // The earlier list is a copy, so the application has to be asked again after the close.
    const auto after = pfui::Application::shared().windows();
    EXPECT_EQ(std::find(after.begin(), after.end(), window), after.end());
}

TEST_F(WindowTest, CloseHandlerMayLetGoOfTheWindow)
{
    // The owner forgets the window when it closes, here from a click on
    // the window's own close button.
    auto owner = offscreenWindow(QRectF(0, 0, 120, 80));
    // The window has a close button of its own only while it draws its own title area, so both
    // settings come before the search for the button.
    owner->setStyleMask(owner->styleMask() | pfui::WindowStyleMaskFullSizeContentView);
    owner->setTitlebarAppearsTransparent(true);
    owner->setFrameAutosaveName("TestFrame");
    std::weak_ptr<Window> weak = owner;
    // The handler empties owner, so calls go through raw. Once the window has closed, raw is used
    // as an address to compare and is not dereferenced.
    Window *raw = owner.get();
    raw->setWillCloseHandler([&owner](Window &) { owner.reset(); });
    raw->makeKeyAndOrderFront();
    QWidget *closeButton = raw->widget()->childAt(16, 16);
    ASSERT_TRUE(closeButton);
    const QPointF onDisc(6, 6);
    QMouseEvent press(QEvent::MouseButtonPress, onDisc, closeButton->mapToGlobal(onDisc),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // The press alone closes the window; no release is sent. sendEvent() returns after delivery,
    // so the handler has run by the next line, where an expired weak pointer proves that nothing
    // else kept the window alive.
    QApplication::sendEvent(closeButton, &press);
    EXPECT_TRUE(weak.expired());
    for (const auto &open : pfui::Application::shared().windows())
        EXPECT_NE(open.get(), raw);
}

TEST_F(WindowTest, ControllerFromACoderLoadsItsWindowOnce)
{
    // Logs the loading steps and creates its window in loadWindow(), which runs when the window is
    // first asked for.
    class Loading : public pfui::WindowController
    {
    public:
        using pfui::WindowController::WindowController;
        std::vector<std::string> calls;
        void windowWillLoad() override { calls.push_back("will"); }
        void loadWindow() override
        {
            calls.push_back("load");
            setWindow(make<Window>(QRectF(0, 0, 100, 100)));
        }
        void windowDidLoad() override { calls.push_back("did"); }
    };
    auto controller = make<Loading>(pfui::Coder());
    EXPECT_FALSE(controller->isWindowLoaded());
    // There is no window yet, so the controller must remember the name and pass it on once the
    // window has loaded.
    controller->setWindowFrameAutosaveName("Shared");
    // The first call loads the window; the second must find it there and leave the log at three
    // entries.
    auto window = controller->window();
    controller->window();
    EXPECT_EQ(controller->calls, (std::vector<std::string> {"will", "load", "did"}));
    EXPECT_EQ(window->windowController(), controller);
    EXPECT_EQ(window->frameAutosaveName(), "Shared");
}

} // namespace

TEST(ClassRegistry, TheApplicationIsFoundByClassName)
{
    EXPECT_TRUE(pfui::isClassRegistered("NSApplication"));
    const std::shared_ptr<pfui::Object> application = pfui::sharedInstanceOfClass("NSApplication");
    ASSERT_NE(application, nullptr);
    // The lookup must yield the one shared application and not a second instance. The cast
    // converts to the Object base so that both sides compare as the same pointer type.
    EXPECT_EQ(application.get(), static_cast<pfui::Object *>(&pfui::Application::shared()));
    // An unknown name gives null, so callers have to check the result.
    EXPECT_EQ(pfui::sharedInstanceOfClass("NSNoSuchClass"), nullptr);
    EXPECT_FALSE(pfui::isClassRegistered("NSNoSuchClass"));
}
