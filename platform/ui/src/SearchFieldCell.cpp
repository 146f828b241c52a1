/*
 * Lays out and draws a search field: a rounded bezel, a magnifier at the left and a cancel button
 * at the right. The three rect methods are the shared geometry; the drawing here uses the button
 * rects, and the field uses all three for clicks and text margins, so a change moves the glyphs
 * and their click areas together. drawWithFrame paints the bezel and calls drawInteriorWithFrame,
 * which paints the glyphs and asks the field to draw its editor. The text itself is not drawn
 * here.
 */
#include <pfui/GraphicsContext.h>
#include <pfui/SearchField.h>
#include <pfui/SearchFieldCell.h>

#include <QPainter>
#include <QPainterPath>

namespace pfui {

SearchFieldCell::SearchFieldCell()
{
    setUpDefaults();
}

SearchFieldCell::SearchFieldCell(const std::string &text) : TextFieldCell(text)
{
    setUpDefaults();
}

SearchFieldCell::SearchFieldCell(const Coder &coder) : TextFieldCell(coder)
{
    // Runs after the base class has decoded, so these defaults replace decoded values.
    setUpDefaults();
}

void SearchFieldCell::setUpDefaults()
{
    setUsesSingleLineMode(true);
    setLineBreakMode(LineBreakMode::ByClipping);
    // drawWithFrame fills the bezel itself.
    setDrawsBackground(false);
}

QRectF SearchFieldCell::searchButtonRectForBounds(const QRectF &bounds) const
{
    // At most 16, and less in a low field, so the square never exceeds the height. In bounds 200
    // by 22 it runs from 5 to 21 across and from 3 to 19 down.
    const double side = std::min(16.0, bounds.height());
    return QRectF(bounds.left() + 5, bounds.center().y() - side / 2, side, side);
}

QRectF SearchFieldCell::cancelButtonRectForBounds(const QRectF &bounds) const
{
    // In bounds 200 by 22 this gives a 14-point square from 181 to 195.
    const double side = std::min(14.0, bounds.height());
    return QRectF(bounds.right() - 5 - side, bounds.center().y() - side / 2, side, side);
}

// Leaves 3 points beside each button: in bounds 200 wide and 22 high, the text runs from 24 to
// 178. Very narrow bounds make the width negative, so the field passes at least 60.
QRectF SearchFieldCell::searchTextRectForBounds(const QRectF &bounds) const
{
    const QRectF search = searchButtonRectForBounds(bounds);
    const QRectF cancel = cancelButtonRectForBounds(bounds);
    return QRectF(search.right() + 3, bounds.top(), cancel.left() - 3 - search.right() - 3,
                  bounds.height());
}

QSizeF SearchFieldCell::cellSize() const
{
    // The extra 50 covers the buttons and their gaps. The height is at least 22: text 15 high
    // gives 22, text 20 high gives 26.
    const QSizeF text = sizeWithAttributes(stringValue(), textAttributes());
    return QSizeF(text.width() + 50, std::max(22.0, text.height() + 6));
}

QSizeF SearchFieldCell::cellSizeForBounds(const QRectF &bounds) const
{
    return QSizeF(bounds.width(), cellSize().height());
}

void SearchFieldCell::drawWithFrame(const QRectF &cellFrame, View &controlView)
{
    auto *context = GraphicsContext::current();
    if (!context)
        return;
    // The platform's bezel: a white rounded field with a grey outline.
    QPainterPath bezel;
    // Half the height limits the radius, so a field 10 high gets round ends of radius 5.
    const double radius = std::min(6.0, cellFrame.height() / 2);
    // The half-point inset keeps the 1-point outline, which is centred on its path, inside the
    // frame.
    bezel.addRoundedRect(cellFrame.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    context->painter().fillPath(bezel, QColor(255, 255, 255));
    context->painter().strokePath(bezel, QPen(QColor(180, 180, 180), 1.0));
    drawInteriorWithFrame(cellFrame, controlView);
}

void SearchFieldCell::drawInteriorWithFrame(const QRectF &cellFrame, View &controlView)
{
    auto *context = GraphicsContext::current();
    if (!context)
        return;
    QPainter &painter = context->painter();
    painter.save();
    // A magnifier and, while there is text, a cancel cross, drawn in the
    // current text colour at half strength.
    QColor glyph = textColor().toQColor();
    glyph.setAlphaF(0.6f);
    QPen pen(glyph, 1.5);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF search = searchButtonRectForBounds(cellFrame);
    // For a 16-point button the lens is 8.8 across, and the handle starts just inside its lower
    // right edge and ends 2 points short of the button's corner.
    const QRectF lens(search.left() + 2, search.top() + 2, search.width() * 0.55,
                      search.height() * 0.55);
    painter.drawEllipse(lens);
    painter.drawLine(QPointF(lens.right() - 1, lens.bottom() - 1),
                     QPointF(search.right() - 2, search.bottom() - 2));
    // The same condition as in the widget's mouse handling, so the button can be pressed just when
    // it is visible.
    if (!stringValue().empty()) {
        const QRectF cancel = cancelButtonRectForBounds(cellFrame);
        painter.setPen(Qt::NoPen);
        painter.setBrush(glyph);
        painter.drawEllipse(cancel);
        painter.setPen(QPen(QColor(255, 255, 255), 1.5));
        // An inset of 4 leaves a 6 by 6 cross in the full 14-point button.
        const QRectF cross = cancel.adjusted(4, 4, -4, -4);
        painter.drawLine(cross.topLeft(), cross.bottomRight());
        painter.drawLine(cross.topRight(), cross.bottomLeft());
    }
    // Restored before the request below, so the colour passed on is the caller's pen and not the
    // glyphs'.
    painter.restore();
    // The editor draws text, placeholder and cursor over this.
    if (auto *field = dynamic_cast<SearchField *>(&controlView))
        field->requestEditorDrawing(context->painter().pen().color());
}

} // namespace pfui
