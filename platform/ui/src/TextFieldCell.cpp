/*
 * Draws a text field's cell and measures it: background first, then frame, then the text or its
 * placeholder. drawWithFrame() paints the first two and hands on to drawInteriorWithFrame(), which
 * takes its room from titleRectForBounds(), its string from displayedString() and its look from
 * textAttributes(). The constructors all end in setUpDefaults(), and the setters store a value and
 * then call settingsDidChange().
 */
#include <pfui/GraphicsContext.h>
#include <pfui/TextFieldCell.h>
#include <pfui/View.h>

#include <QPainter>

namespace pfui {

TextFieldCell::TextFieldCell()
{
    setUpDefaults();
}

TextFieldCell::TextFieldCell(const std::string &text) : Cell(text)
{
    setUpDefaults();
}

TextFieldCell::TextFieldCell(const Coder &coder) : Cell(coder)
{
    setUpDefaults();
}

void TextFieldCell::setUpDefaults()
{
    // A text field made in code is an editable, bezeled white field.
    setEditable(true);
    setSelectable(true);
    setBezeled(true);
    m_drawsBackground = true;
}

void TextFieldCell::setTextColor(const Color &color)
{
    m_textColor = color;
    settingsDidChange();
}

void TextFieldCell::setBackgroundColor(const Color &color)
{
    m_backgroundColor = color;
    settingsDidChange();
}

void TextFieldCell::setDrawsBackground(bool flag)
{
    m_drawsBackground = flag;
    settingsDidChange();
}

void TextFieldCell::setPlaceholderString(const std::string &placeholder)
{
    m_placeholder = placeholder;
    settingsDidChange();
}

TextAttributes TextFieldCell::textAttributes() const
{
    TextAttributes attributes;
    attributes.font = font();
    attributes.foregroundColor = isEnabled() ? m_textColor : m_textColor.withAlphaComponent(0.5);
    attributes.alignment = alignment();
    attributes.lineBreakMode = lineBreakMode();
    return attributes;
}

// The margins here and the sums in cellSize() must change together: 4 + 4 across and 3 + 3 down
// for a bezel are the 8 and 6 added there. The bezel is tested first, so it wins when a border is
// set too.
QRectF TextFieldCell::titleRectForBounds(const QRectF &bounds) const
{
    if (isBezeled())
        return bounds.adjusted(4, 3, -4, -3);
    if (isBordered())
        return bounds.adjusted(3, 2, -3, -2);
    return bounds.adjusted(2, 0, -2, 0);
}

QSizeF TextFieldCell::cellSize() const
{
    // The whole string is measured, not the cut one. A text of 50 by 16 in a bezeled cell asks for
    // 58 by 22, of which titleRectForBounds() leaves 50 by 16 for the text.
    const QSizeF text = sizeWithAttributes(stringValue(), textAttributes());
    if (isBezeled())
        return QSizeF(text.width() + 8, text.height() + 6);
    if (isBordered())
        return QSizeF(text.width() + 6, text.height() + 4);
    return QSizeF(text.width() + 4, text.height());
}

namespace {

// Whether the cell shows its text as one line, cut to its width.
bool showsOneLine(const TextFieldCell &cell)
{
    const LineBreakMode mode = cell.lineBreakMode();
    return cell.usesSingleLineMode() || mode == LineBreakMode::ByTruncatingTail
        || mode == LineBreakMode::ByTruncatingHead || mode == LineBreakMode::ByTruncatingMiddle
        || mode == LineBreakMode::ByClipping;
}

} // namespace

std::string TextFieldCell::displayedString(double width) const
{
    if (!showsOneLine(*this))
        return stringValue();
    return elidedText(stringValue(), width, font(), lineBreakMode());
}

void TextFieldCell::drawWithFrame(const QRectF &cellFrame, View &controlView)
{
    auto *context = GraphicsContext::current();
    if (!context)
        return;
    if (m_drawsBackground) {
        context->saveGState();
        context->setFillColor(m_backgroundColor);
        context->fillRect(cellFrame);
        context->restoreGState();
    }
    if (isBezeled() || isBordered()) {
        context->saveGState();
        context->setStrokeColor(isBezeled() ? Color::fromWhite(0.7) : Color::black());
        context->setLineWidth(1.0);
        // A stroke is centred on its path: moved half a unit inwards, the line one unit wide fills
        // the outermost unit of the frame instead of spilling over it.
        context->strokeRect(cellFrame.adjusted(0.5, 0.5, -0.5, -0.5));
        context->restoreGState();
    }
    drawInteriorWithFrame(cellFrame, controlView);
}

void TextFieldCell::drawInteriorWithFrame(const QRectF &cellFrame, View &)
{
    const QRectF titleRect = titleRectForBounds(cellFrame);
    TextAttributes attributes = textAttributes();
    std::string text = displayedString(titleRect.width());
    // The test is on the cell's own string, not the cut one, so a text too wide for the cell does
    // not give way to the placeholder. The placeholder is cut at its tail whatever the cell's line
    // break mode.
    if (stringValue().empty() && !m_placeholder.empty()) {
        text
            = elidedText(m_placeholder, titleRect.width(), font(), LineBreakMode::ByTruncatingTail);
        attributes.foregroundColor = Color::fromWhite(0.5);
    }
    // One line already cut to the width: eliding it again to draw it would
    // measure it a second time and change nothing.
    if (text != stringValue() || showsOneLine(*this))
        attributes.lineBreakMode = LineBreakMode::ByClipping;
    drawInRect(text, titleRect, attributes);
}

} // namespace pfui
