#pragma once

#include <pfui/PlatformUIExport.h>

namespace pfui {

class Cell;
class TableColumn;
class TableView;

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

    // Whether heightOfRow() is this class's own answer (the table then uses
    // it instead of its rowHeight()).
    virtual bool implementsHeightOfRow() const { return false; }
};

} // namespace pfui
