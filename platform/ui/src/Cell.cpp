/*
 * Holds the text, font and display flags that a control shows, and measures and draws that text.
 * Setters store a value and report through settingsDidChange() to the owning control. Drawing goes
 * from drawWithFrame() to drawInteriorWithFrame(), which builds the text attributes afresh from
 * the stored settings.
 */
#include <pfui/Cell.h>
#include <pfui/Control.h>

namespace pfui {

Cell::Cell(const std::string &text) : m_stringValue(text)
{ }

Cell::Cell(const Coder &)
{ }

void Cell::settingsDidChange()
{
    // A cell with no control view, or one whose view is not a Control, just keeps the new value
    // and notifies nobody.
    if (auto control = std::dynamic_pointer_cast<Control>(controlView()))
        control->cellDidChange();
}

void Cell::setStringValue(const std::string &value)
{
    // An equal value returns early, so the control is not made to update for nothing.
    if (m_stringValue == value)
        return;
    m_stringValue = value;
    settingsDidChange();
}

void Cell::setFont(const Font &font)
{
    if (m_font == font)
        return;
    m_font = font;
    settingsDidChange();
}

void Cell::setAlignment(TextAlignment alignment)
{
    m_alignment = alignment;
    settingsDidChange();
}

void Cell::setLineBreakMode(LineBreakMode mode)
{
    if (m_lineBreakMode == mode)
        return;
    m_lineBreakMode = mode;
    settingsDidChange();
}

void Cell::setUsesSingleLineMode(bool flag)
{
    m_singleLine = flag;
    settingsDidChange();
}

void Cell::setWraps(bool flag)
{
    m_wraps = flag;
    settingsDidChange();
}

void Cell::setEnabled(bool flag)
{
    m_enabled = flag;
    settingsDidChange();
}

void Cell::setEditable(bool flag)
{
    m_editable = flag;
    settingsDidChange();
}

void Cell::setSelectable(bool flag)
{
    m_selectable = flag;
    settingsDidChange();
}

void Cell::setBordered(bool flag)
{
    m_bordered = flag;
    // Border and bezel exclude each other, and the one switched on last wins. Switching one off
    // does not bring the other back.
    if (flag)
        m_bezeled = false;
    settingsDidChange();
}

void Cell::setBezeled(bool flag)
{
    m_bezeled = flag;
    if (flag)
        m_bordered = false;
    settingsDidChange();
}

void Cell::setHighlighted(bool flag)
{
    m_highlighted = flag;
    settingsDidChange();
}

void Cell::setFocusRingType(FocusRingType type)
{
    m_focusRingType = type;
    settingsDidChange();
}

QSizeF Cell::cellSize() const
{
    TextAttributes attributes;
    attributes.font = m_font;
    return sizeWithAttributes(m_stringValue, attributes);
}

// Caps the natural size on each axis separately. Text of 200x16 in bounds of 120x40 gives 120x16,
// so spare room never enlarges the result.
QSizeF Cell::cellSizeForBounds(const QRectF &bounds) const
{
    const QSizeF natural = cellSize();
    return QSizeF(std::min(natural.width(), bounds.width()),
                  std::min(natural.height(), bounds.height()));
}

void Cell::drawWithFrame(const QRectF &cellFrame, View &controlView)
{
    // The frame is handed on without any inset, so the text may use all of it.
    drawInteriorWithFrame(cellFrame, controlView);
}

void Cell::drawInteriorWithFrame(const QRectF &cellFrame, View &)
{
    TextAttributes attributes;
    attributes.font = m_font;
    attributes.alignment = m_alignment;
    attributes.lineBreakMode = m_lineBreakMode;
    drawInRect(m_stringValue, cellFrame, attributes);
}

} // namespace pfui
