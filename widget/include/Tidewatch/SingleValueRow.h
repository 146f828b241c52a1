#pragma once

#include <Tidewatch/RowBgView.h>

#include <pf/Error.h>

#include <pfui/Color.h>
#include <pfui/MethodTable.h>
#include <pfui/TextField.h>

#include <memory>
#include <optional>

// One line of a widget table: the label at the left, the value at the
// right, on a RowBgView, made from the interface file "SingleValueRow",
// which connects both labels. While a press on the line lasts (press to
// release), the value shows in the highlight colour; the release restores
// the colour it had before. Main thread only.
class SingleValueRow : public RowBgView
{
public:
    static constexpr const char *InterfaceFileName = "SingleValueRow";

    explicit SingleValueRow(const QRectF &frame = QRectF());
    explicit SingleValueRow(const pfui::Coder &coder);

    // "setKeyLabel:" and "setValueLabel:", the outlets of the file.
    static pfui::MethodTable &methodTable();
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }

    // A new line from the interface file; null with the error when the file
    // cannot make one.
    static std::shared_ptr<SingleValueRow> fromInterfaceFile(pf::OptError &error);

    std::shared_ptr<pfui::TextField> keyLabel() const { return m_keyLabel.lock(); }
    void setKeyLabel(const std::shared_ptr<pfui::TextField> &label) { m_keyLabel = label; }
    std::shared_ptr<pfui::TextField> valueLabel() const { return m_valueLabel.lock(); }
    void setValueLabel(const std::shared_ptr<pfui::TextField> &label) { m_valueLabel = label; }
    pfui::Color highlightTextColor() const { return m_highlightTextColor; }
    void setHighlightTextColor(const pfui::Color &color) { m_highlightTextColor = color; }

    // Widens the value label leftwards, up to the end of the key's text,
    // so that a value longer than the file's column (a MAC address in the
    // system font) shows whole; a value that fits gets the file's column back.
    void fitValueLabel();
    void resizeSubviewsWithOldSize(QSizeF oldSize) override;

    void mouseDown(const pfui::MouseEvent &event) override;
    void mouseUp(const pfui::MouseEvent &event) override;
    bool drawsOnlyOverInPlace() const override;

private:
    std::weak_ptr<pfui::TextField> m_keyLabel;
    std::weak_ptr<pfui::TextField> m_valueLabel;
    pfui::Color m_highlightTextColor = pfui::Color::darkGray();
    std::optional<pfui::Color> m_colorBeforePress;
};
