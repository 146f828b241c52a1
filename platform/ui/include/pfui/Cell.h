#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/Coder.h>
#include <pfui/Font.h>
#include <pfui/Object.h>
#include <pfui/TextAttributes.h>

#include <QRectF>
#include <QSizeF>

#include <memory>
#include <string>

namespace pfui {

class View;

enum class FocusRingType { Default = 0, None = 1, Exterior = 2 };

// The drawing and settings part of a control, as on the platform: the
// control keeps its text settings here, and controls drawn by the kit ask
// their cell to draw (drawWithFrame, which draws the interior through
// drawInteriorWithFrame). Cells of controls backed by a Qt editor only draw
// what surrounds the editor.
class PFUI_EXPORT Cell : public Object
{
public:
    Cell() = default;
    explicit Cell(const std::string &text);
    explicit Cell(const Coder &coder);

    std::string stringValue() const { return m_stringValue; }
    virtual void setStringValue(const std::string &value);
    Font font() const { return m_font; }
    void setFont(const Font &font);
    TextAlignment alignment() const { return m_alignment; }
    void setAlignment(TextAlignment alignment);
    LineBreakMode lineBreakMode() const { return m_lineBreakMode; }
    void setLineBreakMode(LineBreakMode mode);
    bool usesSingleLineMode() const { return m_singleLine; }
    void setUsesSingleLineMode(bool flag);
    bool wraps() const { return m_wraps; }
    void setWraps(bool flag);

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool flag);
    bool isEditable() const { return m_editable; }
    void setEditable(bool flag);
    bool isSelectable() const { return m_selectable || m_editable; }
    void setSelectable(bool flag);
    bool isBordered() const { return m_bordered; }
    void setBordered(bool flag);
    bool isBezeled() const { return m_bezeled; }
    void setBezeled(bool flag);
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool flag);
    FocusRingType focusRingType() const { return m_focusRingType; }
    void setFocusRingType(FocusRingType type);

    std::shared_ptr<View> controlView() const { return m_controlView.lock(); }
    void setControlView(const std::shared_ptr<View> &view) { m_controlView = view; }

    // The size the cell needs for its content.
    virtual QSizeF cellSize() const;
    virtual QSizeF cellSizeForBounds(const QRectF &bounds) const;
    // Draws the whole cell (border, then interior) in the current context.
    virtual void drawWithFrame(const QRectF &cellFrame, View &controlView);
    // Draws the content inside the border.
    virtual void drawInteriorWithFrame(const QRectF &cellFrame, View &controlView);

protected:
    // Tells the control view that a setting changed.
    void settingsDidChange();

private:
    std::string m_stringValue;
    Font m_font = Font::systemFontOfSize(Font::systemFontSize());
    TextAlignment m_alignment = TextAlignment::Natural;
    LineBreakMode m_lineBreakMode = LineBreakMode::ByWordWrapping;
    bool m_singleLine = false;
    bool m_wraps = false;
    bool m_enabled = true;
    bool m_editable = false;
    bool m_selectable = false;
    bool m_bordered = false;
    bool m_bezeled = false;
    bool m_highlighted = false;
    FocusRingType m_focusRingType = FocusRingType::Default;
    std::weak_ptr<View> m_controlView;
};

} // namespace pfui
