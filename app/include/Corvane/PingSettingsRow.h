#pragma once

#include <Corvane/PingOptionSegmentedControl.h>

#include <pfui/TableRowView.h>
#include <pfui/TextField.h>

#include <memory>

// A row of the ping options sheet: the option's title, its segments and its
// description under them. The interface file connects the three outlets.
class PingSettingsRow : public pfui::TableRowView
{
public:
    explicit PingSettingsRow(const QRectF &frame = QRectF());
    explicit PingSettingsRow(const pfui::Coder &coder);

    static pfui::MethodTable &methodTable();
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }

    std::shared_ptr<pfui::TextField> titleLabel() const { return m_titleLabel.lock(); }
    std::shared_ptr<PingOptionSegmentedControl> segmentedControl() const
    {
        return m_segmentedControl.lock();
    }
    std::shared_ptr<pfui::TextField> descLabel() const { return m_descLabel.lock(); }

private:
    std::weak_ptr<pfui::TextField> m_titleLabel;
    std::weak_ptr<PingOptionSegmentedControl> m_segmentedControl;
    std::weak_ptr<pfui::TextField> m_descLabel;
};
