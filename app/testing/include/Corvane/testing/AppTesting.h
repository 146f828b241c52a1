#pragma once

#include <Corvane/AppDelegate.h>
#include <Corvane/TabID.h>

#include <Lumenkit/LMTabViewController.h>

#include <pfui/Window.h>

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

    template<typename T>
    std::shared_ptr<T> screen(TabID tab) const
    {
        return std::dynamic_pointer_cast<T>(
            tabs->tabViewItems().at(static_cast<std::size_t>(tab))->viewController());
    }
    void select(TabID tab) const;
    void close() const;
};
TestWindow showTestWindow();

// The program's own window from its interface file, shown (offscreen) as
// the key window, with the delegate as the application's; none, with a
// test failure, when the file does not load.
std::shared_ptr<pfui::Window> showMainWindow(const std::shared_ptr<AppDelegate> &delegate);

// Lets queued main-thread work and window events run for a moment.
void settle();
