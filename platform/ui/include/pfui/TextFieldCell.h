#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/Cell.h>
#include <pfui/Color.h>

#include <optional>

namespace pfui {

// The cell of a text field: text and background colours, placeholder.
class PFUI_EXPORT TextFieldCell : public Cell
{
public:
    TextFieldCell();
    explicit TextFieldCell(const std::string &text);
    explicit TextFieldCell(const Coder &coder);

    Color textColor() const { return m_textColor; }
    void setTextColor(const Color &color);
    Color backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const Color &color);
    bool drawsBackground() const { return m_drawsBackground; }
    void setDrawsBackground(bool flag);
    std::string placeholderString() const { return m_placeholder; }
    void setPlaceholderString(const std::string &placeholder);

    QSizeF cellSize() const override;
    void drawWithFrame(const QRectF &cellFrame, View &controlView) override;
    void drawInteriorWithFrame(const QRectF &cellFrame, View &controlView) override;

    // Where the text goes inside the frame.
    virtual QRectF titleRectForBounds(const QRectF &bounds) const;
    // The text as shown in a width: one line, shortened as the line-break
    // mode says, when the cell is single-line or truncates.
    std::string displayedString(double width) const;
    TextAttributes textAttributes() const;

private:
    void setUpDefaults();

    Color m_textColor = Color::black();
    Color m_backgroundColor = Color::white();
    bool m_drawsBackground = false;
    std::string m_placeholder;
};

} // namespace pfui
