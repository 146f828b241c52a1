#pragma once

#include <pfui/PlatformUIExport.h>

#include <any>

namespace pfui {

class TableColumn;
class TableView;

// What a cell-based table asks for its content. The table asks only for
// rows below numberOfRows().
class PFUI_EXPORT TableViewDataSource
{
public:
    virtual ~TableViewDataSource();
    virtual long numberOfRows(TableView &tableView) = 0;
    // The value of one cell; a std::string becomes the cell's text, anything
    // else an empty text. The column is none for a table without columns.
    virtual std::any objectValue(TableView &tableView, TableColumn *column, long row) = 0;
};

} // namespace pfui
