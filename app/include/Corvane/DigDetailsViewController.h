#pragma once

#include <pfui/TextView.h>
#include <pfui/ViewController.h>

#include <memory>

// The record details popover's content ("DigRecordDetails"): a text view
// with the record's data.
class DigDetailsViewController : public pfui::ViewController
{
public:
    DigDetailsViewController() = default;
    explicit DigDetailsViewController(const pfui::Coder &coder);

    static pfui::MethodTable &methodTable();
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }

    std::shared_ptr<pfui::TextView> textView() const { return m_textView.lock(); }
    void setTextView(const std::shared_ptr<pfui::TextView> &view) { m_textView = view; }

private:
    std::weak_ptr<pfui::TextView> m_textView;
};
