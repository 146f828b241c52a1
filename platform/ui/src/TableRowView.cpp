/*
 * Draws what lies behind the cells of one table row: an optional background colour and, over it, a
 * selection tint. Both setters ask for a repaint, and the table sets the selected state as it
 * places or reselects rows.
 */
#include <pfui/GraphicsContext.h>
#include <pfui/TableRowView.h>

#include <typeinfo>

namespace pfui {

TableRowView::TableRowView(const QRectF &frame) : View(frame)
{ }

TableRowView::TableRowView(const Coder &coder) : View(coder)
{ }

void TableRowView::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    setNeedsDisplay(true);
}

void TableRowView::setBackgroundColor(const std::optional<Color> &color)
{
    m_backgroundColor = color;
    setNeedsDisplay(true);
}

bool TableRowView::drawsOnlyOverInPlace() const
{
    // A subclass may draw differently, so it does not get this answer.
    return typeid(*this) == typeid(TableRowView);
}

void TableRowView::draw(const QRectF &dirtyRect)
{
    auto *context = GraphicsContext::current();
    if (!context)
        return;
    context->saveGState();
    if (m_backgroundColor) {
        context->setFillColor(*m_backgroundColor);
        context->fillRect(dirtyRect);
    }
    if (m_selected) {
        // Translucent, so the background filled before it shows through.
        context->setFillColor(Color::fromRGBA(0.0, 0.39, 0.88, 0.35));
        context->fillRect(dirtyRect);
    }
    context->restoreGState();
}

} // namespace pfui
