#pragma once

#include <Tidewatch/TodayViewController.h>

#include <pfui/EdgeInsets.h>
#include <pfui/Window.h>

#include <memory>

// Shows the one widget of the process in a window of its own: the
// controller's view, loaded once, inside the margins the controller answers
// to the host's proposal. The window tells the controller when it appears
// and disappears; the host only shows, hides and asks for updates. Main
// thread only.
class WidgetHost
{
public:
    static constexpr pfui::EdgeInsets ProposedMargins {6.0, 12.0, 6.0, 12.0};

    // A borderless window for the tray popup; a titled one for the window
    // shown when there is no tray, fixed to the widget's size unless the mask
    // makes it resizable.
    explicit WidgetHost(unsigned styleMask = pfui::WindowStyleMaskBorderless);

    const std::shared_ptr<TodayViewController> &controller() const { return m_controller; }
    const std::shared_ptr<pfui::Window> &window() const { return m_window; }

    // Sizes the window to the widget and shows it.
    void show();
    void hide();
    bool isShown() const;
    // The host's update request; the window follows the new height.
    NCUpdateResult performUpdate();
    // The size the window's content takes now: the widget's preferred size
    // plus its margins.
    QSizeF contentSize() const;

private:
    void layOut();
    bool hasFixedSize() const;

    std::shared_ptr<TodayViewController> m_controller;
    std::shared_ptr<pfui::Window> m_window;
    std::shared_ptr<pfui::View> m_container;
    pfui::EdgeInsets m_margins;
};
