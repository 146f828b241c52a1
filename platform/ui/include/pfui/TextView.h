#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/Color.h>
#include <pfui/Font.h>
#include <pfui/View.h>

#include <string>

namespace pfui {

// A multi-line text view on QTextEdit: the whole text as one string, font,
// text colour, background, editable and selectable flags. Scrolling is the
// business of a surrounding scroll view; the view itself shows no scrollers.
class PFUI_EXPORT TextView : public View
{
public:
    explicit TextView(const QRectF &frame = QRectF());
    explicit TextView(const Coder &coder);

    std::string string() const;
    void setString(const std::string &text);
    // Whether a string was ever stored (the platform's text view starts
    // without one).
    bool hasString() const { return m_hasString; }
    Font font() const { return m_font; }
    void setFont(const Font &font);
    Color textColor() const { return m_textColor; }
    void setTextColor(const Color &color);
    Color backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const Color &color);
    bool drawsBackground() const { return m_drawsBackground; }
    void setDrawsBackground(bool flag);
    bool isEditable() const { return m_editable; }
    void setEditable(bool flag);
    bool isSelectable() const { return m_selectable; }
    void setSelectable(bool flag);

    bool mouseDownCanMoveWindow() const override { return false; }

private:
    void syncWidget();

    bool m_hasString = false;
    Font m_font = Font::systemFontOfSize(12.0);
    Color m_textColor = Color::black();
    Color m_backgroundColor = Color::white();
    bool m_drawsBackground = true;
    bool m_editable = true;
    bool m_selectable = true;
};

} // namespace pfui
