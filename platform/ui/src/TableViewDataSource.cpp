/*
 * Default answers for a table's delegate, so an implementer overrides just what it needs: rows
 * take the table's own rowHeight(), rows may be selected, no view is supplied for a cell or a row,
 * and the notifications do nothing.
 */
#include <pfui/TableRowView.h>
#include <pfui/TableView.h>
#include <pfui/TableViewDataSource.h>
#include <pfui/TableViewDelegate.h>

namespace pfui {

TableViewDataSource::~TableViewDataSource() = default;

TableViewDelegate::~TableViewDelegate() = default;

void TableViewDelegate::willDisplayCell(TableView &, Cell &, TableColumn *, long)
{ }

double TableViewDelegate::heightOfRow(TableView &tableView, long)
{
    return tableView.rowHeight();
}

bool TableViewDelegate::shouldSelectRow(TableView &, long)
{
    return true;
}

std::shared_ptr<View> TableViewDelegate::viewForTableColumn(TableView &, TableColumn *, long)
{
    return nullptr;
}

std::shared_ptr<TableRowView> TableViewDelegate::rowViewForRow(TableView &, long)
{
    return nullptr;
}

void TableViewDelegate::didClickRow(TableView &, long)
{ }

void TableViewDelegate::selectionDidChange(TableView &)
{ }

} // namespace pfui
