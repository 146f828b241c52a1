#pragma once

#include <pfui/ScrollView.h>
#include <pfui/TextView.h>
#include <pfui/ViewController.h>

#include <pf/Error.h>

#include <memory>
#include <string>

// The content of the text-mode popover: a scrolling text view that shows
// a screen's results as plain text or CSV. The text view holds the text;
// the controller keeps no copy.
//
// The interface file "TextModeViewController" must connect the outlet
// "scrollView" to a scroll view whose document view is a text view.
//
// Main thread. Reachable by message: "scrollView", "setScrollView:",
// "textView", "text", "setText:".
class TextModeViewController : public pfui::ViewController
{
public:
    static constexpr const char *InterfaceFileName = "TextModeViewController";

    TextModeViewController() = default;
    explicit TextModeViewController(const pfui::Coder &coder);

    static pfui::MethodTable &methodTable();
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }

    // A new controller from the interface file; nullptr with the error
    // when the file cannot make one.
    static std::shared_ptr<TextModeViewController> fromInterfaceFile(pf::OptError &error);

    std::shared_ptr<pfui::ScrollView> scrollView() const;
    void setScrollView(const std::shared_ptr<pfui::ScrollView> &view);
    // The document view of the scroll view's clip view.
    std::shared_ptr<pfui::TextView> textView() const;
    // The text view's whole content; empty without one.
    std::string text() const;
    // Replaces the text view's whole content.
    void setText(const std::string &text);

    // Then the text starts 10 points in from each side.
    void viewDidLoad() override;

private:
    std::weak_ptr<pfui::ScrollView> m_scrollView;
};
