/*
 * Describes one table column: its width limits, the single text cell that draws its rows, and the
 * array controller keys that supply values and text colours. Changes are passed on to the table if
 * the column belongs to one.
 */
#include <pfui/ArrayController.h>
#include <pfui/TableColumn.h>
#include <pfui/TableView.h>

#include <algorithm>

namespace pfui {

TableColumn::TableColumn(std::string identifier)
    : m_identifier(std::move(identifier)), m_dataCell(make<TextFieldCell>())
{
    m_dataCell->setEditable(false);
    m_dataCell->setSelectable(false);
    m_dataCell->setBezeled(false);
    m_dataCell->setBordered(false);
    m_dataCell->setDrawsBackground(false);
    m_dataCell->setUsesSingleLineMode(true);
    m_dataCell->setLineBreakMode(LineBreakMode::ByTruncatingTail);
    m_dataCell->setFont(Font::systemFontOfSize(Font::systemFontSize()));
}

void TableColumn::setWidth(double width)
{
    // The minimum wins if the limits cross: width 50 with minimum 100 and maximum 80 gives 100.
    const double clamped = std::max(m_minWidth, std::min(width, m_maxWidth));
    if (clamped == m_width)
        return;
    m_width = clamped;
    if (auto table = m_tableView.lock())
        table->setNeedsDisplay(true);
}

void TableColumn::setMinWidth(double width)
{
    // Stored first, because setWidth() clamps against it.
    m_minWidth = width;
    if (m_width < width)
        setWidth(width);
}

void TableColumn::setMaxWidth(double width)
{
    m_maxWidth = width;
    if (m_width > width)
        setWidth(width);
}

void TableColumn::bindValue(const std::shared_ptr<ArrayController> &controller,
                            const std::string &key)
{
    m_controller = controller;
    m_valueKey = key;
    if (!controller)
        return;
    controller->observeKey(key);
    // Together with bindTextColor(), this lets the two bindings be made in either order.
    if (!m_textColorKey.empty())
        controller->observeKey(m_textColorKey);
    // A column bound before it joins a table is attached later, by TableView::addTableColumn().
    if (auto table = m_tableView.lock())
        table->attachArrayController(controller);
}

void TableColumn::bindTextColor(const std::string &key)
{
    m_textColorKey = key;
    if (auto controller = m_controller.lock())
        controller->observeKey(key);
}

} // namespace pfui
