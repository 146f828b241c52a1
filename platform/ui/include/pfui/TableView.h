#pragma once

#include <pfui/Cell.h>
#include <pfui/Color.h>
#include <pfui/PlatformUIExport.h>
#include <pfui/TableColumn.h>
#include <pfui/TableViewDataSource.h>
#include <pfui/TableViewDelegate.h>
#include <pfui/View.h>

#include <QSizeF>

#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace pfui {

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
// row when the delegate allows it. Data source and delegate are held
// weakly. Main thread only.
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

    std::shared_ptr<TableViewDataSource> dataSource() const { return m_dataSource.lock(); }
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

    // The text of a cell as drawn: the data source's value after the
    // delegate's willDisplayCell, through the column's cell (for tests and
    // accessibility).
    std::string displayedString(long column, long row);

    void draw(const QRectF &dirtyRect) override;
    void mouseDown(const MouseEvent &event) override;
    void rightMouseDown(const MouseEvent &event) override;
    std::shared_ptr<Menu> menuForEvent(const MouseEvent &event) override;
    void resizeWithOldSuperviewSize(QSizeF oldSize) override;
    void viewDidMoveToSuperview() override;
    bool mouseDownCanMoveWindow() const override { return false; }

protected:
    void frameSizeDidChange(QSizeF oldSize) override;

private:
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
};

} // namespace pfui
