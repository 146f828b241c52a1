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

} // namespace pfui
