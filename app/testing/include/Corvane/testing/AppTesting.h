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

// Lets queued main-thread work and window events run for a moment.
void settle();
