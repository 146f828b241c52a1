/*
 * Sets up the program once per test process and shows either a window of test screens or the
 * program's own. Both show functions call setUpProgramForTests() first, load the window, make it
 * key, let the loop settle and build the views still waiting. The TestWindow they return selects
 * tabs, checks sizes and closes the window. Load errors become gtest failures, and the result then
 * holds no window.
 */
#include <Corvane/CorvaneApp.h>
#include <Corvane/testing/AppTesting.h>
#include <Corvane/testing/TestScreens.h>

#include <pf/testing/ProcessTemporaryDirectory.h>
#include <pf/testing/RunLoopTesting.h>
#include <pfui/Application.h>
#include <pfui/InterfaceFile.h>
#include <pfui/Popover.h>
#include <pfui/Sheet.h>
#include <pfui/ViewController.h>

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

void setUpProgramForTests()
{
    // Runs once, on the first call. The variable has to be set before the Qt application and the
    // user defaults look for the configuration folder.
    static const std::string home = [] {
        std::string path = pf::testing::makeProcessTemporaryDirectory("corvane-test-home");
        if (!path.empty())
            setenv("XDG_CONFIG_HOME", path.c_str(), 1);
        return path;
    }();
    EXPECT_FALSE(home.empty());
    pfui::Application::ensureQtApplication();
    // Also once, in this order: AppDelegate reads the program information when made, so that is
    // loaded before a delegate is made to set the appearance. A failed load stays false and fails
    // later callers too.
    static bool loaded = [] {
        pf::OptError error;
        const bool ok = loadProgramInformation(error);
        EXPECT_TRUE(ok) << (error ? error->localizedDescription() : "");
        registerTestScreens();
        pfui::make<AppDelegate>()->setupAppearance();
        return ok;
    }();
    EXPECT_TRUE(loaded);
}

void TestWindow::forEachSizeFilledBy(const pfui::TableView &table,
                                     const std::function<void(const QRectF &visible)> &check) const
{
    // The window keeps its minimum size against the smaller request.
    for (const QSizeF size : {QSizeF(300, 200), QSizeF(1800, 1200)}) {
        SCOPED_TRACE(size.width());
        window->setFrame(QRectF(window->frame().topLeft(), size));
        QApplication::processEvents();
        const QRectF visible = table.superview()->bounds();
        // The width has to match exactly, while the height may exceed the visible area, as rows
        // can scroll.
        EXPECT_EQ(table.frame().width(), visible.width());
        EXPECT_GE(table.frame().height(), visible.height());
        check(visible);
    }
}

void TestWindow::select(TabID tab) const
{
    // The enumerator's value is the tab's index, so the items must stand in TabID order.
    tabs->setSelectedTabViewItemIndex(static_cast<long>(tab));
    settle();
}

void TestWindow::close() const
{
    window->close();
    settle();
}

namespace {

// The views an interface file left for later are built in the loop turn
// after the first paint, which a loaded machine may not reach while the
// window settles: they are built now, as the program has them by the time
// anyone can click.
void settleShownWindow()
{
    settle();
    pfui::ViewController::makeWaitingViews();
}

} // namespace

TestWindow showTestWindow()
{
    setUpProgramForTests();
    pf::OptError error;
    auto file = pfui::InterfaceFile::fromText("TestMain", testWindowInterface(), error);
    EXPECT_TRUE(file) << (error ? error->localizedDescription() : "");
    TestWindow shown;
    if (!file)
        return shown;
    shown.window = file->instantiateAs<pfui::Window>("TestWindow", error);
    EXPECT_TRUE(shown.window) << (error ? error->localizedDescription() : "");
    if (!shown.window)
        return shown;
    shown.tabs
        = std::dynamic_pointer_cast<LMTabViewController>(shown.window->contentViewController());
    shown.window->makeKeyAndOrderFront();
    settleShownWindow();
    return shown;
}

void TestWindow::closeMainWindow() const
{
    for (const auto &sheet : pfui::Sheet::shownSheets())
        sheet->close();
    for (const auto &popover : pfui::Popover::shownPopovers())
        popover->close();
    if (window)
        window->close();
    settle();
    // The shared application outlives the window, so the next test would otherwise find this menu
    // and delegate.
    pfui::Application::shared().setMainMenu(nullptr);
    pfui::Application::shared().setDelegate(nullptr);
}

TestWindow showMainWindow(std::shared_ptr<AppDelegate> delegate)
{
    // The delegate reads the program information when it is made.
    setUpProgramForTests();
    if (!delegate)
        delegate = pfui::make<AppDelegate>();
    pfui::Application::shared().setDelegate(delegate);
    pf::OptError error;
    TestWindow shown;
    auto window = loadMainWindow(delegate, error);
    EXPECT_TRUE(window) << (error ? error->localizedDescription() : "");
    auto tabs = window
        ? std::dynamic_pointer_cast<LMTabViewController>(window->contentViewController())
        : nullptr;
    // A missing window has already failed above, so this reports only a window whose content is no
    // tab controller.
    EXPECT_TRUE(!window || tabs) << "the window holds no tabs";
    if (!tabs)
        return shown;
    shown.window = window;
    shown.tabs = tabs;
    // Without this copy a delegate made here could be gone on return.
    shown.delegate = delegate;
    window->makeKeyAndOrderFront();
    settleShownWindow();
    return shown;
}

void settle()
{
    pf::runMainLoopFor(0.02);
}
