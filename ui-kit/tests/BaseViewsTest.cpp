/*
 * Checks the kit's basic views, its themed panels and its view and window controllers. Theme state
 * lives in one shared default manager, so the fixture resets it around each test, and tests then
 * drive it to see which views react. Small subclasses count hook calls, and rendered pixels show
 * what is really painted. The window tests also redirect the user defaults, because window frames
 * are saved there.
 */
#include <Lumenkit/LMBackgroundView.h>
#include <Lumenkit/LMBoxViewContainer.h>
#include <Lumenkit/LMCollectionViewItemBg.h>
#include <Lumenkit/LMColor.h>
#include <Lumenkit/LMForegroundView.h>
#include <Lumenkit/LMImageView.h>
#include <Lumenkit/LMLabel.h>
#include <Lumenkit/LMThemeManager.h>
#include <Lumenkit/LMThemeView.h>
#include <Lumenkit/LMViewController.h>
#include <Lumenkit/LMWindowController.h>

#include <pf/UserDefaults.h>
#include <pf/testing/ProcessTemporaryDirectory.h>
#include <pfui/Layer.h>
#include <pfui/Window.h>
#include <pfui/testing/ViewRendering.h>

#include <QDir>

#include <gtest/gtest.h>

namespace {

// Only the background and foreground vary. The foreground defaults to the same 0x3984AC the
// placeholder theme shows, so a test that needs to see the foreground change has to pass its own
// value.
std::shared_ptr<LMTheme> theme(const std::string &name, std::uint64_t background,
                               std::uint64_t foreground = 0x3984AC)
{
    return pfui::make<LMTheme>(name, LMColorFromRGB(0xFF8000), LMColorFromRGB(background),
                               LMColorFromRGB(foreground), LMColorFromRGB(0xFFFFFF));
}

// The layout hook replaces the inherited one and merely counts, while the tint hook counts and
// still runs LMView's own handling.
class CountingView : public LMView
{
public:
    using LMView::LMView;
    void layoutSubviews() override { ++layouts; }
    void tintColorDidChange() override
    {
        ++tintChanges;
        LMView::tintColorDidChange();
    }
    int layouts = 0;
    int tintChanges = 0;
};

// Counts notifications without forwarding them, so the view's own reaction to a theme does not run
// here.
class CountingThemeView : public LMThemeView
{
public:
    using LMThemeView::LMThemeView;
    void currentThemeDidChange() override { ++themeChanges; }
    int themeChanges = 0;
};

// Every test starts from the kit's own placeholder theme.
class BaseViewsTest : public ::testing::Test
{
protected:
    void SetUp() override { resetTheme(); }
    // Resetting afterwards as well keeps a test's theme from reaching other suites that run in the
    // same process.
    void TearDown() override { resetTheme(); }
    static void resetTheme()
    {
        // The current theme, the default and the list are separate pieces of state, so each is put
        // back; a colour left in one of them would show up in the next test's views.
        auto manager = LMThemeManager::defaultManager();
        manager->setCurrentTheme(LMTheme::placeholderTheme());
        manager->setDefaultTheme(nullptr);
        manager->emptyThemes();
    }
    static std::shared_ptr<LMThemeManager> manager() { return LMThemeManager::defaultManager(); }
};

TEST_F(BaseViewsTest, NewViewHasTheKitsDefaults)
{
    auto view = pfui::make<LMView>(QRectF(0, 0, 50, 40));
    EXPECT_EQ(view->backgroundColor(), std::nullopt);
    EXPECT_EQ(view->tintColor(), std::nullopt);
    EXPECT_TRUE(view->clipsToBounds());
    EXPECT_TRUE(view->wantsDefaultClipping());
    EXPECT_TRUE(view->wantsLayer());
    EXPECT_TRUE(view->isFlipped());
    EXPECT_TRUE(view->needsDisplay());
    // In each direction, -1 means that the view has no preferred size.
    EXPECT_EQ(view->intrinsicContentSize(), QSizeF(-1.0, -1.0));
}

TEST_F(BaseViewsTest, SettersMarkForDisplayWithoutLayingOut)
{
    auto view = pfui::make<CountingView>(QRectF(0, 0, 50, 40));
    // A new view is already marked for display, so it is rendered first; otherwise the checks
    // below would pass without the setters doing anything.
    pfui::testing::renderView(*view);
    ASSERT_FALSE(view->needsDisplay());
    const int layoutsSoFar = view->layouts;
    view->setBackgroundColor(pfui::Color::red());
    EXPECT_TRUE(view->needsDisplay());
    // Clears the mark left by the colour change, so that the next check depends on
    // setClipsToBounds() alone.
    pfui::testing::renderView(*view);
    view->setClipsToBounds(false);
    EXPECT_TRUE(view->needsDisplay());
    EXPECT_FALSE(view->wantsDefaultClipping());
    view->setNeedsLayout();
    EXPECT_TRUE(view->needsLayout());
    EXPECT_EQ(view->layouts, layoutsSoFar) << "marking does not lay out";
}

TEST_F(BaseViewsTest, TintHookRunsOncePerSetEvenForTheSameColour)
{
    auto view = pfui::make<CountingView>();
    view->setTintColor(pfui::Color::red());
    view->setTintColor(pfui::Color::red());
    view->setTintColor(std::nullopt);
    // The three calls go from none to red, red to red and red to none. A setter that skipped equal
    // values would count 2.
    EXPECT_EQ(view->tintChanges, 3);
    EXPECT_TRUE(view->needsDisplay());
}

TEST_F(BaseViewsTest, LayoutHookRunsOnResizeAndOnLayoutPasses)
{
    auto view = pfui::make<CountingView>(QRectF(0, 0, 50, 40));
    view->layoutSubtreeIfNeeded();
    ASSERT_EQ(view->layouts, 1) << "a new view is laid out once";
    // Restarting the count leaves the layout of the new view out of the numbers below.
    view->layouts = 0;
    view->setFrameSize(QSizeF(80, 40));
    EXPECT_EQ(view->layouts, 1) << "a resize lays out at once";
    view->setFrameOrigin(QPointF(5, 5));
    EXPECT_EQ(view->layouts, 1) << "a move does not";

    // Requests of one turn of the event loop coalesce into one pass.
    view->setNeedsLayout();
    view->setNeedsLayout();
    view->setNeedsLayout();
    // The flag is cleared by the pass itself, so waiting for it shows that the event loop ran the
    // layout without an explicit call; the wait gives up after 5 seconds.
    EXPECT_TRUE(pfui::testing::processEventsUntil([&] { return !view->needsLayout(); }, 5.0));
    // One from the resize and one for the three requests together; without coalescing it would be
    // 4.
    EXPECT_EQ(view->layouts, 2);
}

TEST_F(BaseViewsTest, BackgroundIsFilledOnlyWhenSet)
{
    auto view = pfui::make<LMView>(QRectF(0, 0, 20, 20));
    // Alpha 0 shows that the pixel was left unpainted, which a comparison of colours alone could
    // not tell from a black fill.
    EXPECT_EQ(pfui::testing::pixelAt(pfui::testing::renderView(*view), {10, 10}).alpha(), 0);
    view->setBackgroundColor(LMColorFromRGB(0x3984AC));
    EXPECT_TRUE(pfui::testing::colorsClose(
        pfui::testing::pixelAt(pfui::testing::renderView(*view), {10, 10}),
        QColor(0x39, 0x84, 0xAC)));
    // Going back to no colour must also take effect in the next picture, so an earlier fill may
    // not linger.
    view->setBackgroundColor(std::nullopt);
    EXPECT_EQ(pfui::testing::pixelAt(pfui::testing::renderView(*view), {10, 10}).alpha(), 0);
}

// A clear background fills nothing, so a repaint passes such views by
// (with no backing of their own to clear and compose), and what lies below
// them shows.
TEST_F(BaseViewsTest, AClearBackgroundDrawsNothingAndShowsWhatIsBelow)
{
    auto below = pfui::make<LMView>(QRectF(0, 0, 40, 20));
    below->setBackgroundColor(LMColorFromRGB(0x3984AC));
    auto plain = pfui::make<LMView>(QRectF(0, 0, 20, 20));
    // The container sits at x = 20, next to the plain view, so the points at x = 10 and x = 30
    // each fall in the middle of one of them.
    auto container = pfui::make<LMBoxViewContainer>(QRectF(20, 0, 20, 20));
    below->addSubview(plain);
    below->addSubview(container);
    // The casts give both pointers one type, which the braced list needs for the loop to deduce
    // its element type.
    for (const auto &view :
         {std::static_pointer_cast<LMView>(plain), std::static_pointer_cast<LMView>(container)}) {
        view->setBackgroundColor(pfui::Color::clear());
        EXPECT_TRUE(view->drawsNothing());
    }
    const QImage picture = pfui::testing::renderView(*below);
    for (const QPoint point : {QPoint(10, 10), QPoint(30, 10)})
        EXPECT_TRUE(pfui::testing::colorsClose(pfui::testing::pixelAt(picture, point),
                                               QColor(0x39, 0x84, 0xAC)))
            << point.x();

    plain->setBackgroundColor(LMColorFromRGB(0xFF0000));
    EXPECT_FALSE(plain->drawsNothing());
    EXPECT_TRUE(pfui::testing::colorsClose(
        pfui::testing::pixelAt(pfui::testing::renderView(*below), {10, 10}), QColor(0xFF, 0, 0)));
    // Half-transparent white still paints, so only a background that adds nothing may let the view
    // be skipped.
    container->setBackgroundColor(pfui::Color::white().withAlphaComponent(0.5));
    EXPECT_FALSE(container->drawsNothing());
    EXPECT_FALSE(below->drawsNothing());
}

TEST_F(BaseViewsTest, ThemeChangeReachesEveryLivingThemedViewOnce)
{
    auto first = pfui::make<CountingThemeView>();
    // Made through the coder constructor, so that both ways of creating a view are shown to
    // register for theme changes.
    auto second = pfui::make<CountingThemeView>(pfui::Coder());
    auto doomed = pfui::make<CountingThemeView>();
    // The weak reference makes the destruction visible: if the manager kept a strong one, the view
    // would outlive the reset(). The theme changes below then run with one former observer gone.
    std::weak_ptr<CountingThemeView> doomedRef = doomed;
    doomed.reset();
    EXPECT_TRUE(doomedRef.expired()) << "the manager holds no reference";

    manager()->setCurrentTheme(theme("next", 0x101010));
    EXPECT_EQ(first->themeChanges, 1);
    EXPECT_EQ(second->themeChanges, 1);

    // Installing a default also makes it current, hence a second notification.
    manager()->initDefaults(theme("default", 0x202020));
    EXPECT_EQ(first->themeChanges, 2);
    manager()->restoreDefaultTheme();
    EXPECT_EQ(first->themeChanges, 2) << "restoring tells nobody";
}

TEST_F(BaseViewsTest, OtherObservationsGoToTheBase)
{
    auto view = pfui::make<CountingThemeView>();
    pf::ObservedChange change;
    // A notification counts only if both the key path and the object match: here the object is
    // missing, and in the next call the key is a different one.
    view->observeValueForKeyPath("currentTheme", nullptr, change, nullptr);
    view->observeValueForKeyPath("themes", manager().get(), change, nullptr);
    EXPECT_EQ(view->themeChanges, 0);
    view->observeValueForKeyPath("currentTheme", manager().get(), change, nullptr);
    EXPECT_EQ(view->themeChanges, 1);
}

TEST_F(BaseViewsTest, PanelsShowTheirThemeColourAndFollowChanges)
{
    auto background = pfui::make<LMBackgroundView>();
    auto foreground = pfui::make<LMForegroundView>();
    // The item follows the theme's foreground colour, not its background, as the checks below
    // show.
    auto item = pfui::make<LMCollectionViewItemBg>(pfui::Coder());
    EXPECT_EQ(background->backgroundColor()->rgbValue(), 0x166F9Du)
        << "placeholder before start-up";
    EXPECT_EQ(foreground->backgroundColor()->rgbValue(), 0x3984ACu);
    EXPECT_EQ(item->backgroundColor()->rgbValue(), 0x3984ACu);

    // Both colours differ from the placeholder's, so a panel that missed the change or took the
    // wrong colour would fail.
    manager()->initDefaults(theme("default", 0x123456, 0x654321));
    EXPECT_EQ(background->backgroundColor()->rgbValue(), 0x123456u);
    EXPECT_EQ(foreground->backgroundColor()->rgbValue(), 0x654321u);
    EXPECT_EQ(item->backgroundColor()->rgbValue(), 0x654321u);

    manager()->setCurrentTheme(theme("other", 0xABCDEF, 0xFEDCBA));
    // Restoring makes the default current again without a notification, so the manager and the
    // panel now disagree until the panel reads the theme again.
    manager()->restoreDefaultTheme();
    EXPECT_EQ(background->backgroundColor()->rgbValue(), 0xABCDEFu)
        << "kept after a silent restore";

    background->setBackgroundColor(pfui::Color::red());
    // initialize() reads the current theme afresh. It yields the default's 0x123456 rather than
    // 0xABCDEF, which proves that the silent restore did take place, and it overwrites the red set
    // by hand.
    background->initialize();
    EXPECT_EQ(background->backgroundColor()->rgbValue(), 0x123456u);
}

TEST_F(BaseViewsTest, LabelIsOneNonEditableTruncatingLine)
{
    auto label = pfui::make<LMLabel>(QRectF(0, 0, 80, 20));
    EXPECT_FALSE(label->isEditable());
    EXPECT_FALSE(label->isSelectable());
    EXPECT_FALSE(label->isBordered());
    EXPECT_FALSE(label->isBezeled());
    EXPECT_FALSE(label->drawsBackground());
    EXPECT_TRUE(label->usesSingleLineMode());
    EXPECT_EQ(label->lineBreakMode(), pfui::LineBreakMode::ByTruncatingTail);
    EXPECT_FALSE(label->usesEditor());

    label->setStringValue("short");
    EXPECT_EQ(label->displayedString(), "short");
    label->setStringValue("a text much longer than eighty points can hold");
    const std::string shown = label->displayedString();
    EXPECT_LT(shown.size(), label->stringValue().size());
    // The ellipsis takes three bytes in UTF-8, so the last three bytes of the string are compared.
    EXPECT_EQ(shown.substr(shown.size() - 3), "\u2026");
}

// The root is a public member, so a test can swap it before the first call to _view() makes
// loadView() hand it over.
class ThemedScreen : public LMViewController
{
public:
    using LMViewController::LMViewController;
    std::shared_ptr<pfui::View> root = pfui::make<LMView>(QRectF(0, 0, 100, 100));
    void loadView() override { setView(root); }
};

TEST_F(BaseViewsTest, ViewControllerColoursItsRootOnceWhenLoaded)
{
    manager()->initDefaults(theme("default", 0x166F9D));
    auto screen = pfui::make<ThemedScreen>(pfui::Coder());
    EXPECT_FALSE(screen->isViewLoaded());
    // The first access loads the view and colours it, which is why isViewLoaded() is checked
    // before this line.
    auto root = screen->_view();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->backgroundColor()->rgbValue(), 0x166F9Du);
    manager()->setCurrentTheme(theme("later", 0x000001));
    EXPECT_EQ(root->backgroundColor()->rgbValue(), 0x166F9Du) << "later changes are the screen's";

    auto plain = pfui::make<ThemedScreen>(pfui::Coder());
    // Must happen before the view is loaded, since loadView() takes whatever root holds at that
    // moment.
    plain->root = pfui::make<pfui::View>();
    EXPECT_EQ(plain->_view(), nullptr) << "a root that is not an LMView";

    // A screen that builds no root of its own still gets a themed LMView.
    class EmptyScreen : public LMViewController
    {
    public:
        using LMViewController::LMViewController;
    };
    auto empty = pfui::make<EmptyScreen>(pfui::Coder());
    ASSERT_TRUE(empty->_view());
    // The colour comes from the theme current at loading time, which is still the one named
    // "later", not the default.
    EXPECT_EQ(empty->_view()->backgroundColor()->rgbValue(), 0x000001u);
}

// Adds a private place for the user defaults, as the controller's autosave name makes window
// frames persist from one window to the next.
class WindowControllerTest : public BaseViewsTest
{
protected:
    void SetUp() override
    {
        // The override hides the base version, so the theme reset has to be called by hand.
        BaseViewsTest::SetUp();
        // The process-wide defaults are written once more at exit.
        const std::string defaults = pf::testing::makeProcessTemporaryDirectory("base-views-test");
        ASSERT_FALSE(defaults.empty());
        // The directory is set before the saved frame is removed, so that the removal acts on the
        // temporary store. Without the removal, a frame saved by one test would move the window of
        // the next.
        pf::UserDefaults::setStorageDirectory(defaults);
        pf::UserDefaults::standardUserDefaults().removeObjectForKey(
            pfui::Window::frameDefaultsKey("MainWindowFrame"));
    }

    // Supplies a window in code and counts how often it is loaded.
    class Controller : public LMWindowController
    {
    public:
        using LMWindowController::LMWindowController;
        int loads = 0;
        void loadWindow() override
        {
            auto window = pfui::make<pfui::Window>(QRectF(40, 40, 300, 200));
            // A title that is not empty, so the test can see windowDidLoad() blank it.
            window->setTitle("Corvane");
            setWindow(window);
        }
        void windowDidLoad() override
        {
            ++loads;
            LMWindowController::windowDidLoad();
        }
    };
};

TEST_F(WindowControllerTest, WindowGetsItsChromeWhenItLoads)
{
    auto controller = pfui::make<Controller>(pfui::Coder());
    // The first call to window() runs loadWindow() and then windowDidLoad(); the repeated call
    // further down must return the same window without loading again.
    auto window = controller->window();
    ASSERT_TRUE(window);
    EXPECT_EQ(controller->loads, 1);
    EXPECT_EQ(window->title(), "");
    EXPECT_TRUE(window->titlebarAppearsTransparent());
    EXPECT_TRUE(window->styleMask() & (1u << 15));
    EXPECT_TRUE(window->isMovableByWindowBackground());
    EXPECT_TRUE(window->isRestorable());
    EXPECT_TRUE(window->drawsOwnTitleArea());
    EXPECT_EQ(controller->windowFrameAutosaveName(), "MainWindowFrame");
    // The name is set on the controller, and this checks that it has been passed on to the window
    // as well.
    EXPECT_EQ(window->frameAutosaveName(), "MainWindowFrame");
    controller->window();
    EXPECT_EQ(controller->loads, 1);
}

TEST_F(WindowControllerTest, WindowReopensAtItsLastFrame)
{
    {
        // The inner block destroys the first controller before the second is made, so the frame
        // can only come back through the saved defaults.
        auto controller = pfui::make<Controller>(pfui::Coder());
        controller->window()->setFrame(QRectF(120, 90, 640, 480));
    }
    auto again = pfui::make<Controller>(pfui::Coder());
    // loadWindow() creates the window at (40, 40) with size 300 by 200, so the expected frame
    // shows that the saved one replaced it.
    EXPECT_EQ(again->window()->frame(), QRectF(120, 90, 640, 480));
}

TEST_F(WindowControllerTest, ControllerMadeWithAWindowDoesNotLoadIt)
{
    auto window = pfui::make<pfui::Window>();
    auto controller = pfui::make<Controller>(window);
    EXPECT_EQ(controller->window(), window);
    // With a window already in place there is nothing to load, so windowDidLoad() and its changes
    // to the title bar do not run either.
    EXPECT_EQ(controller->loads, 0);
    EXPECT_EQ(window->windowController(), controller);
}

} // namespace
