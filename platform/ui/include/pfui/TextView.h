#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/Color.h>
#include <pfui/Font.h>
#include <pfui/View.h>

#include <cstddef>
#include <optional>
#include <string>

namespace pfui {

// A multi-line text view on QTextEdit: the whole text as one string (read
// back byte for byte until someone edits it), font,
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
    // Room between the view's edges and its text: the width left and
    // right, the height above and below. Until it is set the editor's own
    // margin applies.
    QSizeF textContainerInset() const { return m_textContainerInset.value_or(QSizeF()); }
    void setTextContainerInset(QSizeF inset);

    // How the text view grows with its text and where lines wrap. The view
    // always has a text container: a container whose width tracks the
    // view wraps at the view's width, one with a fixed width wraps there
    // (a width of the greatest double never wraps).
    QSizeF minSize() const { return m_minSize; }
    void setMinSize(QSizeF size) { m_minSize = size; }
    QSizeF maxSize() const { return m_maxSize; }
    void setMaxSize(QSizeF size) { m_maxSize = size; }
    bool isVerticallyResizable() const { return m_verticallyResizable; }
    void setVerticallyResizable(bool flag) { m_verticallyResizable = flag; }
    bool isHorizontallyResizable() const { return m_horizontallyResizable; }
    void setHorizontallyResizable(bool flag) { m_horizontallyResizable = flag; }
    bool hasTextContainer() const { return true; }
    QSizeF containerSize() const { return m_containerSize; }
    void setContainerSize(QSizeF size);
    bool widthTracksTextView() const { return m_widthTracksTextView; }
    void setWidthTracksTextView(bool flag);

    bool mouseDownCanMoveWindow() const override { return false; }

private:
    void syncWidget();
    void applyTextContainerInset();

    bool m_hasString = false;
    // The text as last set, and a hash of the editor's plain text right
    // after: string() gives it back while the editor still holds that.
    std::string m_string;
    std::size_t m_stringShownHash = 0;
    Font m_font = Font::systemFontOfSize(12.0);
    Color m_textColor = Color::black();
    Color m_backgroundColor = Color::white();
    bool m_drawsBackground = true;
    bool m_editable = true;
    bool m_selectable = true;
    QSizeF m_minSize;
    QSizeF m_maxSize;
    bool m_verticallyResizable = true;
    bool m_horizontallyResizable = false;
    QSizeF m_containerSize {0.0, 1.0e7};
    std::optional<QSizeF> m_textContainerInset;
    bool m_widthTracksTextView = true;
};

} // namespace pfui
