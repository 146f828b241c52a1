#pragma once

#include <Lumenkit/LMBaseTextBoxView.h>
#include <Lumenkit/LumenkitExport.h>

#include <pfui/ScrollView.h>
#include <pfui/TextView.h>

#include <memory>

// A titled box showing a read-only text that wraps at the box's width and
// scrolls vertically, never horizontally. The text stays in the current
// theme's primary text colour on a transparent background; callers write
// into textView(). Replacing textView or scrollView stores only.
//
// Overridable operations after LMBaseTextBoxView's, in this order:
// textView get, set; scrollView get, set; _setupScrollView.
class LUMENKIT_EXPORT LMTextBoxView : public LMBaseTextBoxView
{
public:
    explicit LMTextBoxView(const QRectF &frame = QRectF());
    explicit LMTextBoxView(const pfui::Coder &coder);

    virtual std::shared_ptr<pfui::TextView> textView() const { return m_textView; }
    virtual void setTextView(std::shared_ptr<pfui::TextView> view) { m_textView = std::move(view); }
    virtual std::shared_ptr<pfui::ScrollView> scrollView() const { return m_scrollView; }
    virtual void setScrollView(std::shared_ptr<pfui::ScrollView> view)
    {
        m_scrollView = std::move(view);
    }
    // Puts the scroll view into the content view, following its size.
    virtual void _setupScrollView();

    void _setupTextView() override;
    void updateBoxViewColors() override;
    // Fills the text view with the sample text.
    void prepareForInterfaceBuilder() override;

private:
    std::shared_ptr<pfui::TextView> m_textView;
    std::shared_ptr<pfui::ScrollView> m_scrollView;
};
