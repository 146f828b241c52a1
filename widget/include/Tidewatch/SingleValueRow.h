#pragma once

#include <Tidewatch/RowBgView.h>

#include <pfui/Color.h>
#include <pfui/TextField.h>

#include <memory>

// One line of a widget table: the label at the left, the value at the
// right, on a RowBgView. While a press on the line lasts (press to
// release), the value shows in the highlight colour; the release restores
// the colour it had before. Main thread only.
class SingleValueRow : public RowBgView
{
public:
    explicit SingleValueRow(const QRectF &frame = QRectF());

    // A line with both labels as subviews, laid out for a width of `width`.
    static std::shared_ptr<SingleValueRow> makeRow(double width);

    std::shared_ptr<pfui::TextField> keyLabel() const { return m_keyLabel.lock(); }
    void setKeyLabel(const std::shared_ptr<pfui::TextField> &label) { m_keyLabel = label; }
    std::shared_ptr<pfui::TextField> valueLabel() const { return m_valueLabel.lock(); }
    void setValueLabel(const std::shared_ptr<pfui::TextField> &label) { m_valueLabel = label; }
    pfui::Color highlightTextColor() const { return m_highlightTextColor; }
    void setHighlightTextColor(const pfui::Color &color) { m_highlightTextColor = color; }

    void mouseDown(const pfui::MouseEvent &event) override;
    void mouseUp(const pfui::MouseEvent &event) override;

private:
    std::weak_ptr<pfui::TextField> m_keyLabel;
    std::weak_ptr<pfui::TextField> m_valueLabel;
    pfui::Color m_highlightTextColor = pfui::Color::darkGray();
    std::optional<pfui::Color> m_colorBeforePress;
};
