#pragma once

#include <Corvane/PingOption.h>

#include <pfui/SegmentedControl.h>

#include <memory>

// The segments of one ping option in the options sheet: one equal-width
// segment per value, the stored choice selected; a click stores the chosen
// value's number under the option's key at once. The widths are computed
// when the option is set, from the control's width then.
class PingOptionSegmentedControl : public pfui::SegmentedControl
{
public:
    explicit PingOptionSegmentedControl(const QRectF &frame = QRectF());
    explicit PingOptionSegmentedControl(const pfui::Coder &coder);

    std::shared_ptr<PingOption> pingOption() const { return m_pingOption; }
    // Lays the segments out for the option.
    void setPingOption(const std::shared_ptr<PingOption> &option);
    void pingOptionDidChange();
    // The control's action: stores the selected segment's value.
    void valueDidChange(const std::shared_ptr<pfui::Object> &sender);

    static pfui::MethodTable &methodTable();
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }

private:
    std::shared_ptr<PingOption> m_pingOption;
};
