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
    // The value of one cell, shown as its default text: a std::string or a
    // pf::Value text as it is, a number (double, std::int64_t, int, or in a
    // pf::Value) in its shortest form, a pf::Value boolean as 1 or 0, a list
    // or dictionary as JSON; anything else as an empty text. The column is
    // none for a table without columns.
    virtual std::any objectValue(TableView &tableView, TableColumn *column, long row) = 0;
};

} // namespace pfui
