#pragma once

#include <pfui/PlatformUIExport.h>

#include <memory>

namespace pfui {

class Cell;
class TableColumn;
class TableRowView;
class TableView;
class View;

// The optional requests of a table to its delegate; the defaults are the
// table's own behaviour.
class PFUI_EXPORT TableViewDelegate
{
public:
    virtual ~TableViewDelegate();
    // Last word on a cell before it draws its row.
    virtual void willDisplayCell(TableView &tableView, Cell &cell, TableColumn *column, long row);
    // The height of the row; the default is the table's rowHeight().
    virtual double heightOfRow(TableView &tableView, long row);
    // Whether a click may select the row; the default allows it.
    virtual bool shouldSelectRow(TableView &tableView, long row);

    // A view-based table asks for the view of each cell of a visible row
    // (usually made with makeViewWithIdentifier()); none leaves the cell
    // empty. The column is none for a table without columns.
    virtual std::shared_ptr<View> viewForTableColumn(TableView &tableView, TableColumn *column,
                                                     long row);
    // The view behind a visible row's cells; none gives a plain row view.
    virtual std::shared_ptr<TableRowView> rowViewForRow(TableView &tableView, long row);
    // After every change of the selected row, by the user or the program.
    virtual void selectionDidChange(TableView &tableView);
    // After every left click on a row, once its selection is settled; also
    // when the row was selected already.
    virtual void didClickRow(TableView &tableView, long row);

    // Whether heightOfRow() is this class's own answer (the table then uses
    // it instead of its rowHeight()).
    virtual bool implementsHeightOfRow() const { return false; }
    // Whether viewForTableColumn() is implemented: the table is then
    // view-based and draws no cells of its own.
    virtual bool implementsViewForTableColumn() const { return false; }
};

} // namespace pfui
