#pragma once

#include <Corvane/AppDelegate.h>
#include <Corvane/TabID.h>

#include <Lumenkit/LMTabViewController.h>

#include <pfui/TableView.h>
#include <pfui/Window.h>

#include <QRectF>

#include <functional>
#include <memory>
#include <string>

// Once per test program, before anything reads the user defaults: a fresh
// temporary XDG_CONFIG_HOME (removed at exit), the Qt application, the
// program information and the theme.
void setUpProgramForTests();

// The window of testWindowInterface(), shown (offscreen) as the key window.
struct TestWindow
{
    std::shared_ptr<pfui::Window> window;
    std::shared_ptr<LMTabViewController> tabs;
    // The application's delegate (held weakly there) while the window is
    // the program's own.
    std::shared_ptr<AppDelegate> delegate;

    template<typename T>
    std::shared_ptr<T> screen(TabID tab) const
    {
        return std::dynamic_pointer_cast<T>(
            tabs->tabViewItems().at(static_cast<std::size_t>(tab))->viewController());
    }
    // Selects the tab and gives its screen.
    template<typename T>
    std::shared_ptr<T> show(TabID tab) const
    {
        select(tab);
        return screen<T>(tab);
    }
    void select(TabID tab) const;
    // Gives the window the smallest size it keeps and a large one in turn,
    // expects `table` to fill its scroll view's visible area at each, and
    // then calls `check` with that area.
    void forEachSizeFilledBy(const pfui::TableView &table,
                             const std::function<void(const QRectF &visible)> &check) const;
    void close() const;
    // The end of a test of the program's window: every sheet and popover
    // closed, the window closed (when there still is one) and the
    // application left without main menu and delegate.
    void closeMainWindow() const;
};
TestWindow showTestWindow();

// The program's own window from its interface file, shown (offscreen) as
// the key window, with the delegate (a new one when none is given) as the
// application's; without window and tabs, with a test failure, when the
// file does not load.
TestWindow showMainWindow(std::shared_ptr<AppDelegate> delegate = nullptr);

// Lets queued main-thread work and window events run for a moment.
void settle();
