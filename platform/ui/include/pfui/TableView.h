#pragma once

#include <pfui/Cell.h>
#include <pfui/Color.h>
#include <pfui/PlatformUIExport.h>
#include <pfui/TableColumn.h>
#include <pfui/TableViewDataSource.h>
#include <pfui/TableViewDelegate.h>
#include <pfui/View.h>

#include <QSizeF>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QObject;

namespace pfui {

class ArrayController;
class TableRowView;

// A cell-based table drawn by the kit: columns side by side, one row per
// item of its data source, each cell drawn by its column's text-field cell
// after the delegate saw it. There is no header view and no scroller of its
// own. The table tiles itself at every reload: it is as tall as its rows
// and, when its superview is not a scroll view's clip view, as wide as its
// superview (which it keeps following), so it fills the view it sits in.
// At every width change the columns are resized to fill the new width, as
// the column autoresizing style says.
//
// A click (either button) records clickedRow(); a left click selects the
// row when the delegate allows it, and every change of the selected row is
// told to the delegate. Data source and delegate are held weakly; without a
// data source of its own the table reads the array controller its columns
// bind their values to, and follows its insertions, removals and changes
// row by row.
//
// View-based: when the delegate implements viewForTableColumn(), the table
// shows views instead of drawing cells, only for the rows inside its
// visible rectangle (the clip view's, inside a scroll view). A row that
// leaves it gives its views back to a pool by identifier, from which
// makeViewWithIdentifier() takes them before it makes new ones with the
// factory registered for the identifier. Main thread only.
class PFUI_EXPORT TableView : public View
{
public:
    enum class ColumnAutoresizingStyle {
        None = 0,
        Uniform = 1,
        Sequential = 2,
        ReverseSequential = 3,
        LastColumnOnly = 4,
        FirstColumnOnly = 5,
    };

    explicit TableView(const QRectF &frame = QRectF());
    explicit TableView(const Coder &coder);

    // "setDataSource:" and "setDelegate:", the outlets of interface files.
    static MethodTable &methodTable();
    MethodTable &classMethodTable() const override { return methodTable(); }

    // The data source set, or else the first array controller a column
    // binds its value to.
    std::shared_ptr<TableViewDataSource> dataSource() const;
    void setDataSource(const std::weak_ptr<TableViewDataSource> &source);
    std::shared_ptr<TableViewDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::weak_ptr<TableViewDelegate> &delegate);

    const std::vector<std::shared_ptr<TableColumn>> &tableColumns() const { return m_columns; }
    void addTableColumn(const std::shared_ptr<TableColumn> &column);
    void removeTableColumn(const std::shared_ptr<TableColumn> &column);
    long columnWithIdentifier(const std::string &identifier) const;
    std::shared_ptr<TableColumn> tableColumnWithIdentifier(const std::string &identifier) const;

    ColumnAutoresizingStyle columnAutoresizingStyle() const { return m_autoresizingStyle; }
    void setColumnAutoresizingStyle(ColumnAutoresizingStyle style) { m_autoresizingStyle = style; }
    // Widens or narrows the last column so the columns fill the width.
    void sizeLastColumnToFit();
    QSizeF intercellSpacing() const { return m_intercellSpacing; }
    void setIntercellSpacing(QSizeF spacing);
    double rowHeight() const { return m_rowHeight; }
    void setRowHeight(double height);
    // The table has no header view; a header is never drawn.
    bool hasHeaderView() const { return false; }
    std::optional<Color> backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const std::optional<Color> &color);
    FocusRingType focusRingType() const { return m_focusRingType; }
    void setFocusRingType(FocusRingType type) { m_focusRingType = type; }

    // Asks the data source again for everything and tiles.
    void reloadData();
    // Rows inserted at the indexes (of the new order) or removed at the
    // indexes (of the old order); the selection follows its row.
    void insertRowsAtIndexes(const std::set<long> &rows);
    void removeRowsAtIndexes(const std::set<long> &rows);
    // Redraws the cells of the rows and columns; rows at or past the end
    // are ignored.
    void reloadDataForRowIndexes(const std::set<long> &rows, const std::set<long> &columns);
    long numberOfRows() const { return m_numberOfRows; }
    // Sizes the table to its rows (and its superview's width) now.
    void tile();

    QRectF rectOfRow(long row) const;
    QRectF rectOfColumn(long column) const;
    // The row or column under the point (view coordinates), or -1.
    long rowAtPoint(QPointF point) const;
    long columnAtPoint(QPointF point) const;
    // The cell rectangle of the column and row, spacing excluded.
    QRectF frameOfCell(long column, long row) const;

    // The row of the last click, or -1 when it hit no row.
    long clickedRow() const { return m_clickedRow; }
    long clickedColumn() const { return m_clickedColumn; }
    long selectedRow() const { return m_selectedRow; }
    // Selects a row (or -1 for none) as the program does, without asking.
    void selectRow(long row);
    void deselectAll() { selectRow(-1); }

    // --- View-based tables ---------------------------------------------------
    using ViewFactory = std::function<std::shared_ptr<View>()>;
    // How views of the identifier are made (an interface file's prototype).
    void registerViewFactory(const std::string &identifier, ViewFactory factory);
    bool hasViewFactory(const std::string &identifier) const;
    // A view of the identifier: one given back by a row that left the
    // visible rectangle, else a new one; none for an unknown identifier.
    // The owner is not used: outlets of the view stay within it.
    std::shared_ptr<View> makeViewWithIdentifier(const std::string &identifier,
                                                 const std::shared_ptr<Object> &owner);
    bool isViewBased() const;
    // The cell view shown now for the column and row (a column of -1 for a
    // table without columns); with makeIfNecessary a visible row's view is
    // made when missing.
    std::shared_ptr<View> viewAtColumn(long column, long row, bool makeIfNecessary);
    std::shared_ptr<TableRowView> rowViewAtRow(long row) const;
    // The rows that have views now, ascending.
    std::vector<long> rowsWithViews() const;
    // The part of the table shown: its clip view's inside a scroll view.
    QRectF visibleRect() const;
    // Brings the views in line with the visible rows (the table does it at
    // every tiling and scroll).
    void updateVisibleViews();

    // Follows the controller's arrangement (columns binding their values to
    // it do this when they join the table).
    void attachArrayController(const std::shared_ptr<ArrayController> &controller);

    // The text of a cell as drawn: the data source's value after the
    // delegate's willDisplayCell, through the column's cell (for tests and
    // accessibility).
    std::string displayedString(long column, long row);

    void draw(const QRectF &dirtyRect) override;
    // A view-based table only fills its background (its cells are views);
    // a cell-based one also draws its selection and its text-field cells.
    bool drawsOnlyOverInPlace() const override;
    void mouseDown(const MouseEvent &event) override;
    void rightMouseDown(const MouseEvent &event) override;
    std::shared_ptr<Menu> menuForEvent(const MouseEvent &event) override;
    void resizeWithOldSuperviewSize(QSizeF oldSize) override;
    void viewDidMoveToSuperview() override;
    bool mouseDownCanMoveWindow() const override { return false; }

    ~TableView() override;

protected:
    void frameSizeDidChange(QSizeF oldSize) override;
    void finishInit() override;

private:
    struct RowViews
    {
        std::shared_ptr<TableRowView> rowView;
        // One per column (one for a table without columns).
        std::vector<std::shared_ptr<View>> cells;
    };
    // Gives the views back to the pools; without `hide` they stay shown
    // until hidePooledViews(), for rows about to be made again.
    void recycle(RowViews &views, bool hide = true);
    void recycleAllViews(bool hide = true);
    void hidePooledViews();
    bool isStackedAbove(const View &view, const View &below) const;
    void makeViewsForRow(long row);
    void placeViewsOfRow(long row, RowViews &views);
    void notifySelectionChange(long before);
    std::pair<long, long> visibleRows() const;

    double heightOfRow(long row);
    void recordClick(QPointF point);
    // Spreads the difference between the table's width and its columns'
    // over the columns as the autoresizing style says.
    void autoresizeColumns(double delta);
    double columnsWidth() const;
    bool insideClipView() const;
    // Fills the column's cell for the row; none for a row past the end.
    std::shared_ptr<TextFieldCell> preparedCell(long column, long row);

    std::weak_ptr<TableViewDataSource> m_dataSource;
    std::weak_ptr<TableViewDelegate> m_delegate;
    std::vector<std::shared_ptr<TableColumn>> m_columns;
    std::vector<double> m_rowOffsets;
    // The height per row m_rowOffsets was built with when every row has the
    // same; unset when the delegate gives each row its own.
    std::optional<double> m_uniformRowStep;
    ColumnAutoresizingStyle m_autoresizingStyle = ColumnAutoresizingStyle::LastColumnOnly;
    QSizeF m_intercellSpacing {3.0, 2.0};
    double m_rowHeight = 17.0;
    std::optional<Color> m_backgroundColor = Color::white();
    FocusRingType m_focusRingType = FocusRingType::Default;
    long m_numberOfRows = 0;
    long m_clickedRow = -1;
    long m_clickedColumn = -1;
    long m_selectedRow = -1;
    bool m_tiling = false;
    bool m_updatingViews = false;
    std::map<std::string, ViewFactory> m_viewFactories;
    std::map<std::string, std::vector<std::shared_ptr<View>>> m_reusePool;
    std::map<const View *, std::string> m_viewIdentifiers;
    std::map<long, RowViews> m_rowViews;
    // Row views the table made itself, and those of them not in use.
    std::set<const View *> m_plainRowViews;
    std::vector<std::shared_ptr<TableRowView>> m_rowViewPool;
    std::vector<std::weak_ptr<ArrayController>> m_controllers;
    QObject *m_scrollWatcher = nullptr;
};

} // namespace pfui
