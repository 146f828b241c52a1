/*
 * Lays out the rows and columns of a list and shows them in one of two ways: drawn with each
 * column's shared text cell, or, when the delegate supplies views, as subviews kept for the
 * visible rows. Row positions live in m_rowOffsets, which tile() brings up to date after a change
 * of rows, heights or spacing and which hit testing, drawing and view placement read. tile() ends
 * in updateVisibleViews(), which scrolling reaches directly through an event filter. Rows come
 * from the data source or, without one, from an array controller bound to a column.
 */
#include <pf/Json.h>
#include <pf/Value.h>
#include <pfui/ArrayController.h>
#include <pfui/ClipView.h>
#include <pfui/GraphicsContext.h>
#include <pfui/Menu.h>
#include <pfui/MethodTable.h>
#include <pfui/ScrollView.h>
#include <pfui/TableRowView.h>
#include <pfui/TableView.h>

#include <QEvent>
#include <QObject>
#include <QWidget>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <typeinfo>

namespace pfui {

namespace {

// Tells the table when a scroll area moves or resizes its widget.
class ScrollWatcher : public QObject
{
public:
    explicit ScrollWatcher(std::weak_ptr<TableView> table) : m_table(std::move(table)) { }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
            if (auto table = m_table.lock())
                table->updateVisibleViews();
        // The base class returns false, so the widget still gets the event.
        return QObject::eventFilter(watched, event);
    }

private:
    // Weak, so the watcher does not keep the table alive and does nothing once the table is gone.
    std::weak_ptr<TableView> m_table;
};

} // namespace

TableView::TableView(const QRectF &frame) : View(frame)
{ }

TableView::TableView(const Coder &coder) : View(coder)
{ }

MethodTable &TableView::methodTable()
{
    static MethodTable *table = [] {
        auto *t = new MethodTable("NSTableView", &Responder::methodTable());
        addInstanceMethod<TableView>(
            *t, "setDataSource:", [](TableView &self, const MessageArguments &args) {
                auto source = std::dynamic_pointer_cast<TableViewDataSource>(
                    messageArgument<std::shared_ptr<Object>>(args, 0));
                // The table keeps a weak reference, so someone else has to own the source. The
                // same holds for the delegate below.
                self.setDataSource(source);
                return source != nullptr;
            });
        addInstanceMethod<TableView>(
            *t, "setDelegate:", [](TableView &self, const MessageArguments &args) {
                auto delegate = std::dynamic_pointer_cast<TableViewDelegate>(
                    messageArgument<std::shared_ptr<Object>>(args, 0));
                self.setDelegate(delegate);
                return delegate != nullptr;
            });
        return t;
    }();
    return *table;
}

TableView::~TableView()
{
    // Handlers are registered under this table's address, which must not stay behind in a
    // controller that outlives the table.
    for (const auto &weak : m_controllers)
        if (auto controller = weak.lock())
            controller->removeChangeHandler(this);
    // Qt drops an event filter when the filter object is destroyed, so the widget needs no
    // separate call.
    delete m_scrollWatcher;
}

void TableView::finishInit()
{
    View::finishInit();
    if (QWidget *w = widget()) {
        // The weak pointer to the table cannot be had in a constructor, which is why the watcher
        // is made here.
        m_scrollWatcher = new ScrollWatcher(weakAs<TableView>());
        w->installEventFilter(m_scrollWatcher);
    }
}

std::shared_ptr<TableViewDataSource> TableView::dataSource() const
{
    // A data source set explicitly comes first. Without one, or once it has been destroyed, the
    // first column with a bound controller supplies the rows.
    if (auto source = m_dataSource.lock())
        return source;
    for (const auto &column : m_columns)
        if (auto controller = column->boundController())
            return controller;
    return nullptr;
}

void TableView::setDataSource(const std::weak_ptr<TableViewDataSource> &source)
{
    // Rows are not counted here; reloadData() does that.
    m_dataSource = source;
    setNeedsDisplay(true);
}

void TableView::setDelegate(const std::weak_ptr<TableViewDelegate> &delegate)
{
    m_delegate = delegate;
    setNeedsDisplay(true);
}

void TableView::addTableColumn(const std::shared_ptr<TableColumn> &column)
{
    if (!column)
        return;
    m_columns.push_back(column);
    column->m_tableView = sharedAs<TableView>();
    // A column may have been bound before it had a table, in which case bindValue() could not
    // attach the controller.
    if (auto controller = column->boundController())
        attachArrayController(controller);
    setNeedsDisplay(true);
}

void TableView::removeTableColumn(const std::shared_ptr<TableColumn> &column)
{
    m_columns.erase(std::remove(m_columns.begin(), m_columns.end(), column), m_columns.end());
    setNeedsDisplay(true);
}

long TableView::columnWithIdentifier(const std::string &identifier) const
{
    for (std::size_t i = 0; i < m_columns.size(); ++i)
        if (m_columns[i]->identifier() == identifier)
            return static_cast<long>(i);
    return -1;
}

std::shared_ptr<TableColumn>
TableView::tableColumnWithIdentifier(const std::string &identifier) const
{
    const long index = columnWithIdentifier(identifier);
    return index < 0 ? nullptr : m_columns[static_cast<std::size_t>(index)];
}

void TableView::sizeLastColumnToFit()
{
    if (m_columns.empty())
        return;
    // columnsWidth() counts the spacing of every column, the last included. With 300 available,
    // columns of 100 and 80 and a spacing of 3, the others take 186 - 80 = 106 and the last column
    // gets 194.
    const double others = columnsWidth() - m_columns.back()->width();
    // Asked after every change of a list's rows; most leave the width alone
    // and need no repaint.
    const double before = m_columns.back()->width();
    m_columns.back()->setWidth(bounds().width() - others);
    if (m_columns.back()->width() != before)
        setNeedsDisplay(true);
}

void TableView::setIntercellSpacing(QSizeF spacing)
{
    m_intercellSpacing = spacing;
    tile();
    setNeedsDisplay(true);
}

void TableView::setRowHeight(double height)
{
    m_rowHeight = height;
    // The changed height gives a new row step, which makes tile() rebuild the offsets.
    tile();
}

void TableView::setBackgroundColor(const std::optional<Color> &color)
{
    m_backgroundColor = color;
    setNeedsDisplay(true);
}

double TableView::heightOfRow(long row)
{
    auto delegatePtr = delegate();
    // tile() makes the same choice when it computes the offsets, and the two have to agree.
    if (delegatePtr && delegatePtr->implementsHeightOfRow())
        return delegatePtr->heightOfRow(*this, row);
    return m_rowHeight;
}

void TableView::reloadData()
{
    auto source = dataSource();
    // No source, or a negative count, means an empty table.
    m_numberOfRows = source ? std::max(0L, source->numberOfRows(*this)) : 0;
    const long before = m_selectedRow;
    // The selection is kept by row number: row 7 stays selected while at least eight rows remain,
    // and is dropped otherwise.
    if (m_selectedRow >= m_numberOfRows)
        m_selectedRow = -1;
    // Views stay where they are while the rows are made again, so that a
    // row gets back the views it had; only those left over are hidden.
    recycleAllViews(false);
    // Making the views again happens in here, so the old ones must be in the pools before this
    // call and the unused ones can be hidden just after it.
    tile();
    hidePooledViews();
    setNeedsDisplay(true);
    // Comes last, so that the delegate sees the finished table when it is told.
    notifySelectionChange(before);
}

void TableView::reloadDataForRowIndexes(const std::set<long> &rows, const std::set<long> &columns)
{
    for (long row : rows) {
        if (row < 0 || row >= m_numberOfRows)
            continue;
        // A row that has views is made again as a whole, whatever columns were named. Its old
        // views go to the pools unhidden, where the new row can pick them straight up without
        // flicker.
        if (auto it = m_rowViews.find(row); it != m_rowViews.end()) {
            recycle(it->second, false);
            m_rowViews.erase(it);
            makeViewsForRow(row);
            continue;
        }
        // Rows without views are drawn by cells, so repainting the named cells is enough.
        for (long column : columns)
            if (column >= 0 && column < static_cast<long>(m_columns.size()))
                setNeedsDisplayInRect(frameOfCell(column, row));
    }
    hidePooledViews();
}

void TableView::insertRowsAtIndexes(const std::set<long> &rows)
{
    const long before = m_selectedRow;
    // The set runs in ascending order, so each index is a row's final place. Inserting 1 and 3
    // into A B C gives A new B C, then A new B new C.
    for (long row : rows) {
        // An index beyond the end appends the row.
        row = std::clamp(row, 0L, m_numberOfRows);
        std::map<long, RowViews> shifted;
        // Map keys cannot be changed in place, so the entries are moved to a new map with their
        // row numbers shifted.
        for (auto &[index, views] : m_rowViews)
            shifted.emplace(index >= row ? index + 1 : index, std::move(views));
        m_rowViews = std::move(shifted);
        // The selection stays with its row: if row 1 is selected and a row goes in at 1, row 2 is
        // selected afterwards, and the delegate hears of the new number.
        if (m_selectedRow >= row)
            ++m_selectedRow;
        ++m_numberOfRows;
    }
    tile();
    setNeedsDisplay(true);
    notifySelectionChange(before);
}

void TableView::removeRowsAtIndexes(const std::set<long> &rows)
{
    const long before = m_selectedRow;
    // Goes from the highest index down, so that a removal does not shift the rows still to be
    // removed. Taking 1 and 3 from A B C D E drops D first, then B.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const long row = *it;
        if (row < 0 || row >= m_numberOfRows)
            continue;
        std::map<long, RowViews> shifted;
        for (auto &[index, views] : m_rowViews) {
            // The removed row's views are given back and its entry is left out of the new map.
            if (index == row)
                recycle(views);
            else
                shifted.emplace(index > row ? index - 1 : index, std::move(views));
        }
        m_rowViews = std::move(shifted);
        // Removing the selected row clears the selection instead of passing it to a neighbour.
        if (m_selectedRow == row)
            m_selectedRow = -1;
        else if (m_selectedRow > row)
            --m_selectedRow;
        --m_numberOfRows;
    }
    tile();
    setNeedsDisplay(true);
    notifySelectionChange(before);
}

void TableView::attachArrayController(const std::shared_ptr<ArrayController> &controller)
{
    if (!controller)
        return;
    // Several columns can share a controller; a second handler would insert or remove each row
    // twice.
    for (const auto &weak : m_controllers)
        if (weak.lock() == controller)
            return;
    m_controllers.push_back(controller);
    // The controller holds the handler, which therefore must not own the table.
    std::weak_ptr<TableView> weakSelf = sharedAs<TableView>();
    controller->addChangeHandler(this, [weakSelf](const ArrayController::Change &change) {
        auto self = weakSelf.lock();
        // With an explicit data source the controller does not supply the rows, so its changes
        // must not alter the row count.
        if (!self || self->m_dataSource.lock())
            return;
        using Kind = ArrayController::Change::Kind;
        // The ordered set also gives insertRowsAtIndexes() and removeRowsAtIndexes() the sorted,
        // unique indexes they depend on.
        const std::set<long> indexes(change.indexes.begin(), change.indexes.end());
        switch (change.kind) {
        case Kind::Inserted:
            self->insertRowsAtIndexes(indexes);
            break;
        case Kind::Removed:
            self->removeRowsAtIndexes(indexes);
            break;
        case Kind::Reloaded:
            self->reloadData();
            break;
        case Kind::ObjectChanged: {
            std::set<long> columns;
            for (long i = 0; i < static_cast<long>(self->m_columns.size()); ++i) {
                const auto &column = self->m_columns[static_cast<std::size_t>(i)];
                // A changed key can affect a column through its value or through its text colour.
                if (column->valueBindingKey() == change.key
                    || column->textColorBindingKey() == change.key)
                    columns.insert(i);
            }
            self->reloadDataForRowIndexes(indexes, columns);
            break;
        }
        }
    });
}

// --- View-based ---------------------------------------------------------------

void TableView::registerViewFactory(const std::string &identifier, ViewFactory factory)
{
    // Registering an identifier again replaces its factory; views already made stay in use.
    m_viewFactories[identifier] = std::move(factory);
}

bool TableView::hasViewFactory(const std::string &identifier) const
{
    return m_viewFactories.count(identifier) != 0;
}

std::shared_ptr<View> TableView::makeViewWithIdentifier(const std::string &identifier,
                                                        const std::shared_ptr<Object> &)
{
    if (auto pool = m_reusePool.find(identifier);
        pool != m_reusePool.end() && !pool->second.empty()) {
        // The view given back last goes out first, which recycleAllViews() relies on. It may still
        // be hidden; makeViewsForRow() shows it.
        auto view = pool->second.back();
        pool->second.pop_back();
        return view;
    }
    auto factory = m_viewFactories.find(identifier);
    if (factory == m_viewFactories.end() || !factory->second)
        return nullptr;
    auto view = factory->second();
    // Remembered by address, so that recycle() can tell which pool the view belongs to.
    if (view)
        m_viewIdentifiers[view.get()] = identifier;
    return view;
}

bool TableView::isViewBased() const
{
    auto delegatePtr = delegate();
    return delegatePtr && delegatePtr->implementsViewForTableColumn();
}

QRectF TableView::visibleRect() const
{
    auto clip = std::dynamic_pointer_cast<ClipView>(superview());
    // Outside a clip view the whole table counts as visible, so every row gets its views.
    if (!clip)
        return bounds();
    QPointF origin;
    if (auto scroll = std::dynamic_pointer_cast<ScrollView>(clip->superview()))
        origin = scroll->scrollPosition();
    // Limited to the table's own area, since the visible area can be larger than the table.
    return QRectF(origin, clip->bounds().size()).intersected(bounds());
}

std::pair<long, long> TableView::visibleRows() const
{
    const QRectF visible = visibleRect();
    // The range 0 to -1 is empty: loops from first to last do not run, and updateVisibleViews()
    // gives back the views of every row.
    if (visible.isEmpty() || m_numberOfRows == 0 || m_rowOffsets.size() < 2)
        return {0, -1};
    // Each search finds an offset, and the row before it is the one wanted. With offsets 0, 20,
    // 40, 60 and a visible span of 20 to 40, both find 40, so row 1 alone is visible; a span of 30
    // to 50 gives rows 1 and 2.
    auto first = std::upper_bound(m_rowOffsets.begin(), m_rowOffsets.end(), visible.top());
    auto last = std::lower_bound(m_rowOffsets.begin(), m_rowOffsets.end(), visible.bottom());
    const long firstRow = std::max(0L, static_cast<long>(first - m_rowOffsets.begin()) - 1);
    const long lastRow
        = std::min(m_numberOfRows - 1, static_cast<long>(last - m_rowOffsets.begin()) - 1);
    return {firstRow, lastRow};
}

void TableView::recycle(RowViews &views, bool hide)
{
    // Views given back stay in the table, hidden: taking a widget out of
    // its parent and back costs far more than hiding it.
    auto giveBack = [this, hide](const std::shared_ptr<View> &view) {
        if (!view)
            return;
        // Views made by a registered factory can be used again. A view the delegate made in some
        // other way has no pool and leaves the table.
        if (auto it = m_viewIdentifiers.find(view.get()); it != m_viewIdentifiers.end()) {
            if (hide)
                view->setHidden(true);
            m_reusePool[it->second].push_back(view);
        } else {
            view->removeFromSuperview();
        }
    };
    if (views.rowView) {
        // The same rule for row views: those the table made itself are pooled, the delegate's own
        // are taken out.
        if (m_plainRowViews.count(views.rowView.get())) {
            views.rowView->setSelected(false);
            if (hide)
                views.rowView->setHidden(true);
            m_rowViewPool.push_back(views.rowView);
        } else {
            views.rowView->removeFromSuperview();
        }
    }
    for (const auto &cell : views.cells)
        giveBack(cell);
    // Emptied so that the row no longer refers to views that another row may now take.
    views = RowViews {};
}

// When hide is false, the caller has to finish with hidePooledViews(), or leftover views stay on
// screen.
void TableView::recycleAllViews(bool hide)
{
    // Last row first: the pools hand out their last view first, so rows
    // made again in order get their own views back.
    for (auto it = m_rowViews.rbegin(); it != m_rowViews.rend(); ++it)
        recycle(it->second, hide);
    m_rowViews.clear();
}

bool TableView::isStackedAbove(const View &view, const View &below) const
{
    // A view that is not in this table counts as not above, which makes the caller add it.
    if (view.superview().get() != this || below.superview().get() != this)
        return false;
    const auto &views = subviews();
    const auto at = [&views](const View &v) {
        return std::find_if(views.begin(), views.end(),
                            [&v](const std::shared_ptr<View> &s) { return s.get() == &v; });
    };
    // Later subviews lie above earlier ones.
    return at(below) < at(view);
}

void TableView::hidePooledViews()
{
    // What is still pooled after the rows have been remade belongs to no row. Hiding was put off
    // until now so that views taken again were not hidden and shown in between.
    for (auto &[identifier, pool] : m_reusePool)
        for (const auto &view : pool)
            view->setHidden(true);
    for (const auto &rowView : m_rowViewPool)
        rowView->setHidden(true);
}

void TableView::placeViewsOfRow(long row, RowViews &views)
{
    const QRectF rowRect = rectOfRow(row);
    if (views.rowView) {
        views.rowView->setFrame(rowRect);
        // Set on each placement, because a pooled row view may have served another row and row
        // numbers shift on insertion and removal.
        views.rowView->setSelected(row == m_selectedRow);
    }
    for (std::size_t i = 0; i < views.cells.size(); ++i) {
        if (!views.cells[i])
            continue;
        // Without columns the row's one cell spans its full width and gives up half the spacing at
        // the top and bottom, as frameOfCell() does for cells in columns.
        const double gap = m_intercellSpacing.height() / 2.0;
        views.cells[i]->setFrame(m_columns.empty() ? rowRect.adjusted(0, gap, 0, -gap)
                                                   : frameOfCell(static_cast<long>(i), row));
    }
}

void TableView::makeViewsForRow(long row)
{
    auto delegatePtr = delegate();
    if (!delegatePtr)
        return;
    RowViews views;
    // The delegate's own row view comes first, then a pooled one, then a new plain one.
    views.rowView = delegatePtr->rowViewForRow(*this, row);
    bool rowViewRaised = true;
    if (!views.rowView && !m_rowViewPool.empty()) {
        views.rowView = m_rowViewPool.back();
        m_rowViewPool.pop_back();
        views.rowView->setHidden(false);
        // A pooled row view is still a subview at its old place in the stack, so cells already
        // above it need no restacking.
        rowViewRaised = false;
    } else if (!views.rowView) {
        views.rowView = make<TableRowView>();
        // Noted so that recycle() can tell it from a row view the delegate supplied.
        m_plainRowViews.insert(views.rowView.get());
        addSubview(views.rowView);
    } else {
        addSubview(views.rowView);
    }
    // With no columns the delegate is asked once, with a null column, for a cell that fills the
    // row.
    if (m_columns.empty()) {
        views.cells.push_back(delegatePtr->viewForTableColumn(*this, nullptr, row));
    } else {
        // Null answers are stored too, so that a cell's position equals its column number.
        for (const auto &column : m_columns)
            views.cells.push_back(delegatePtr->viewForTableColumn(*this, column.get(), row));
    }
    // Cells above every row view (a pooled row view keeps its place).
    for (const auto &cell : views.cells)
        if (cell) {
            cell->setHidden(false);
            // Raising restacks widgets: only when the cell is not yet above.
            if (rowViewRaised || !isStackedAbove(*cell, *views.rowView))
                addSubview(cell);
        }
    placeViewsOfRow(row, views);
    m_rowViews[row] = std::move(views);
}

void TableView::updateVisibleViews()
{
    // Placing views and asking the delegate may lead back here; the flag drops such nested calls
    // while the map is being walked.
    if (m_updatingViews || !isViewBased())
        return;
    m_updatingViews = true;
    const auto [first, last] = visibleRows();
    // Rows that left the visible range give up their views before new rows are made. Scrolling
    // from rows 0 to 9 to rows 1 to 10 frees row 0's views first, and row 10 can take them.
    for (auto it = m_rowViews.begin(); it != m_rowViews.end();) {
        if (it->first < first || it->first > last) {
            recycle(it->second);
            it = m_rowViews.erase(it);
        } else {
            // Rows that stay are placed again too, since offsets, widths or row numbers may have
            // changed.
            placeViewsOfRow(it->first, it->second);
            ++it;
        }
    }
    for (long row = first; row <= last; ++row)
        if (!m_rowViews.count(row))
            makeViewsForRow(row);
    m_updatingViews = false;
}

std::shared_ptr<View> TableView::viewAtColumn(long column, long row, bool makeIfNecessary)
{
    auto it = m_rowViews.find(row);
    if (it == m_rowViews.end() && makeIfNecessary) {
        const auto [first, last] = visibleRows();
        // A row outside the visible range gets no views even on request, because the next update
        // would take them away again.
        if (row >= first && row <= last && isViewBased()) {
            makeViewsForRow(row);
            it = m_rowViews.find(row);
        }
    }
    if (it == m_rowViews.end())
        return nullptr;
    // Without columns there is one cell per row, and the column asked for is ignored.
    const long index = m_columns.empty() ? 0 : column;
    if (index < 0 || index >= static_cast<long>(it->second.cells.size()))
        return nullptr;
    return it->second.cells[static_cast<std::size_t>(index)];
}

std::shared_ptr<TableRowView> TableView::rowViewAtRow(long row) const
{
    auto it = m_rowViews.find(row);
    return it == m_rowViews.end() ? nullptr : it->second.rowView;
}

std::vector<long> TableView::rowsWithViews() const
{
    std::vector<long> rows;
    // The map is sorted by row, so the result is in ascending order.
    for (const auto &[row, views] : m_rowViews)
        rows.push_back(row);
    return rows;
}

void TableView::notifySelectionChange(long before)
{
    // Callers pass the selected row from before their change, so setting the same row again does
    // not reach the delegate.
    if (before == m_selectedRow)
        return;
    for (auto &[row, views] : m_rowViews)
        if (views.rowView)
            views.rowView->setSelected(row == m_selectedRow);
    if (auto delegatePtr = delegate())
        delegatePtr->selectionDidChange(*this);
}

bool TableView::insideClipView() const
{
    return std::dynamic_pointer_cast<ClipView>(superview()) != nullptr;
}

void TableView::tile()
{
    // Resizing the frame or asking the delegate for heights may call back here, and a nested pass
    // would work on half-built offsets.
    if (m_tiling)
        return;
    m_tiling = true;
    // Asked once, not per row: tables of thousands of rows tile on every
    // insertion.
    const auto delegatePtr = delegate();
    const bool perRow = delegatePtr && delegatePtr->implementsHeightOfRow();
    const double uniformStep = m_rowHeight + m_intercellSpacing.height();
    const auto rows = std::size_t(m_numberOfRows);
    // Delegate heights may differ at any time, so their offsets are built anew on each pass. In
    // that mode the remembered step is empty, which also forces a rebuild on returning to uniform
    // rows.
    if (perRow || m_uniformRowStep != uniformStep || m_rowOffsets.empty()) {
        // There is one offset more than there are rows: row n lies between entries n and n + 1,
        // and the last entry is the height of all rows.
        m_rowOffsets.assign(1, 0.0);
        m_rowOffsets.reserve(rows + 1);
        m_uniformRowStep = perRow ? std::nullopt : std::optional<double>(uniformStep);
    }
    // Rows of one height keep the offsets they have; only the end changes.
    m_rowOffsets.resize(std::min(m_rowOffsets.size(), rows + 1));
    // Continues after the last offset kept. With a step of 22, going from five rows to six keeps 0
    // to 110 and adds 132.
    for (long row = long(m_rowOffsets.size()) - 1; row < m_numberOfRows; ++row)
        m_rowOffsets.push_back(perRow ? m_rowOffsets.back() + delegatePtr->heightOfRow(*this, row)
                                       + m_intercellSpacing.height()
                                      : m_rowOffsets.back() + uniformStep);
    double width = frame().width();
    double height = m_rowOffsets.back();
    // Outside a scroll view the table takes its superview's width; with no superview it keeps its
    // own.
    if (auto superviewPtr = superview(); superviewPtr && !insideClipView())
        width = superviewPtr->bounds().width();
    else if (superviewPtr) {
        // In a scroll view the table fills the visible area below its rows
        // with its background, as the platform's tables do, and its
        // columns take the visible width unless they keep their own widths.
        height = std::max(height, superviewPtr->bounds().height());
        if (m_autoresizingStyle != ColumnAutoresizingStyle::None)
            width = superviewPtr->bounds().width();
    }
    // May reach frameSizeDidChange(), which fits the columns to a new width.
    setFrameSize(QSizeF(std::max(0.0, width), height));
    m_tiling = false;
    // Runs after the resize because the visible rows and cell frames depend on the new bounds.
    updateVisibleViews();
}

void TableView::frameSizeDidChange(QSizeF oldSize)
{
    View::frameSizeDidChange(oldSize);
    // The columns share the gap between the new width and their present total, not the change in
    // width. A change of height alone, as when rows are added, leaves them as they are.
    if (frame().width() != oldSize.width())
        autoresizeColumns(frame().width() - columnsWidth());
}

double TableView::columnsWidth() const
{
    double total = 0.0;
    // Each column counts together with its spacing, in step with rectOfColumn().
    for (const auto &column : m_columns)
        total += column->width() + m_intercellSpacing.width();
    return total;
}

void TableView::autoresizeColumns(double delta)
{
    if (delta == 0.0 || m_autoresizingStyle == ColumnAutoresizingStyle::None)
        return;
    std::vector<std::shared_ptr<TableColumn>> flexible;
    // Columns whose mask lacks this flag keep their width.
    for (const auto &column : m_columns)
        if (column->resizingMask() & TableColumn::AutoresizingMask)
            flexible.push_back(column);
    if (flexible.empty())
        return;
    switch (m_autoresizingStyle) {
    case ColumnAutoresizingStyle::Uniform: {
        // An extra 30 over three columns adds 10 to each. setWidth() applies each column's limits,
        // so part of the difference may remain.
        const double share = delta / static_cast<double>(flexible.size());
        for (const auto &column : flexible)
            column->setWidth(column->width() + share);
        break;
    }
    case ColumnAutoresizingStyle::FirstColumnOnly:
        flexible.front()->setWidth(flexible.front()->width() + delta);
        break;
    // The remaining styles give the whole difference to the last flexible column.
    default:
        flexible.back()->setWidth(flexible.back()->width() + delta);
        break;
    }
}

void TableView::resizeWithOldSuperviewSize(QSizeF oldSize)
{
    View::resizeWithOldSuperviewSize(oldSize);
    // In a scroll view only a change of the visible area matters.
    const auto superviewPtr = superview();
    // tile() sets the final size itself, so it also replaces what the base class just did with the
    // frame.
    if (!insideClipView() || (superviewPtr && superviewPtr->bounds().size() != oldSize))
        tile();
}

void TableView::viewDidMoveToSuperview()
{
    View::viewDidMoveToSuperview();
    // On removal there is no superview left to take a size from.
    if (superview())
        tile();
}

QRectF TableView::rectOfRow(long row) const
{
    // A row needs both its own offset and the next one, so the last offset does not start a row.
    if (row < 0 || row + 1 >= static_cast<long>(m_rowOffsets.size()))
        return QRectF();
    const auto index = static_cast<std::size_t>(row);
    return QRectF(0, m_rowOffsets[index], bounds().width(),
                  m_rowOffsets[index + 1] - m_rowOffsets[index]);
}

QRectF TableView::rectOfColumn(long column) const
{
    if (column < 0 || column >= static_cast<long>(m_columns.size()))
        return QRectF();
    double x = 0.0;
    for (long i = 0; i < column; ++i)
        x += m_columns[static_cast<std::size_t>(i)]->width() + m_intercellSpacing.width();
    // The spacing belongs to the column, so neighbouring rectangles meet without a gap and a click
    // between two cells still finds a column.
    return QRectF(x, 0,
                  m_columns[static_cast<std::size_t>(column)]->width() + m_intercellSpacing.width(),
                  bounds().height());
}

long TableView::rowAtPoint(QPointF point) const
{
    if (point.y() < 0 || m_rowOffsets.size() < 2 || point.x() < 0 || point.x() >= bounds().width())
        return -1;
    // A point on a border belongs to the lower row: with offsets 0, 20, 40, y = 20 gives row 1.
    // Below the last row, y = 50 gives 2, which is no row, hence -1.
    auto it = std::upper_bound(m_rowOffsets.begin(), m_rowOffsets.end(), point.y());
    const long row = static_cast<long>(it - m_rowOffsets.begin()) - 1;
    return row < m_numberOfRows ? row : -1;
}

long TableView::columnAtPoint(QPointF point) const
{
    // A y above the table is raised to 0, so that x alone decides there. On an edge shared by two
    // columns the left one wins, since QRectF::contains() includes its edges.
    for (long i = 0; i < static_cast<long>(m_columns.size()); ++i)
        if (rectOfColumn(i).contains(QPointF(point.x(), std::max(0.0, point.y()))))
            return i;
    return -1;
}

QRectF TableView::frameOfCell(long column, long row) const
{
    const QRectF rowRect = rectOfRow(row);
    const QRectF columnRect = rectOfColumn(column);
    if (rowRect.isNull() || columnRect.isNull())
        return QRectF();
    // Half the spacing comes off each side. A column 100 wide with a spacing of 4 by 2 and rows 20
    // high has a rectangle of 104 by 22, and its cell is again 100 by 20.
    return QRectF(columnRect.x() + m_intercellSpacing.width() / 2.0,
                  rowRect.y() + m_intercellSpacing.height() / 2.0,
                  columnRect.width() - m_intercellSpacing.width(),
                  rowRect.height() - m_intercellSpacing.height());
}

void TableView::selectRow(long row)
{
    const long before = m_selectedRow;
    // A row out of range clears the selection. The delegate's shouldSelectRow() is not asked here,
    // as that is left to mouseDown().
    m_selectedRow = row >= 0 && row < m_numberOfRows ? row : -1;
    setNeedsDisplay(true);
    notifySelectionChange(before);
}

namespace {

std::string numberText(double number)
{
    char buffer[32];
    // The shortest form of a double that reads back exactly fits easily in 32 characters.
    // to_chars() writes no terminating zero, so the end pointer sets the length.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    return std::string(buffer, result.ptr);
}

// A cell value's default text: text as it is, a number in its shortest
// form (41.9 reads "41.9"), a boolean as 1 or 0, a list or dictionary as
// compact JSON; nothing for anything else.
std::string cellText(const std::any &value)
{
    // std::any_cast matches the stored type exactly and converts nothing, so each type needs its
    // own test; a float, for instance, ends as empty text.
    if (const auto *text = std::any_cast<std::string>(&value))
        return *text;
    if (const auto *number = std::any_cast<double>(&value))
        return numberText(*number);
    if (const auto *number = std::any_cast<std::int64_t>(&value))
        return std::to_string(*number);
    if (const auto *number = std::any_cast<int>(&value))
        return std::to_string(*number);
    const auto *object = std::any_cast<pf::Value>(&value);
    if (!object)
        return {};
    if (const auto *text = object->stringIf())
        return *text;
    if (const auto *number = object->realIf())
        return numberText(*number);
    if (const auto *number = object->integerIf())
        return std::to_string(*number);
    if (const auto *flag = object->boolIf())
        return *flag ? "1" : "0";
    // If serialising fails, the cell stays empty.
    if (object->isArray() || object->isDictionary())
        return pf::json::serialize(*object).value_or(std::string());
    return {};
}

} // namespace

std::shared_ptr<TextFieldCell> TableView::preparedCell(long column, long row)
{
    auto source = dataSource();
    if (!source || row < 0 || row >= m_numberOfRows)
        return nullptr;
    // A column out of range still yields a cell: the source is asked with a null column, and a
    // fresh cell takes the place of the column's own.
    TableColumn *columnPtr = column >= 0 && column < static_cast<long>(m_columns.size())
        ? m_columns[static_cast<std::size_t>(column)].get()
        : nullptr;
    // The column's cell is shared by its rows, so what is returned holds good until the next call
    // for the same column.
    auto cell = columnPtr ? columnPtr->dataCell() : make<TextFieldCell>();
    if (!cell)
        return nullptr;
    const std::any value = source->objectValue(*this, columnPtr, row);
    cell->setStringValue(cellText(value));
    if (columnPtr && !columnPtr->textColorBindingKey().empty()) {
        // The column's one cell draws every row: each row sets its colour.
        if (!columnPtr->m_defaultTextColor)
            columnPtr->m_defaultTextColor = cell->textColor();
        auto controller = columnPtr->boundController();
        std::any color;
        // An explicit data source may have more rows than the controller has objects.
        if (controller && row < static_cast<long>(controller->arrangedObjects().size()))
            color = controller->arrangedObjects()[static_cast<std::size_t>(row)]->valueForKey(
                columnPtr->textColorBindingKey());
        const auto *bound = std::any_cast<Color>(&color);
        // A row whose key gives no Color goes back to the default, or it would show the previous
        // row's colour.
        cell->setTextColor(bound ? *bound : *columnPtr->m_defaultTextColor);
    }
    // The delegate comes last, so its changes to text or colour win over the bound values.
    if (auto delegatePtr = delegate())
        delegatePtr->willDisplayCell(*this, *cell, columnPtr, row);
    return cell;
}

std::string TableView::displayedString(long column, long row)
{
    // Takes the same path as drawing, so the text includes what the delegate changed; it also
    // refills the column's shared cell.
    auto cell = preparedCell(column, row);
    return cell ? cell->stringValue() : std::string();
}

bool TableView::drawsOnlyOverInPlace() const
{
    // A subclass may replace draw(), which this answer depends on.
    if (typeid(*this) != typeid(TableView))
        return false;
    // In this mode draw() paints no more than the background; rows and cells are views.
    if (isViewBased())
        return true;
    // The cells of the plain text-field class blend their fill and text over
    // the row; a cell of a subclass may draw otherwise.
    return std::all_of(m_columns.begin(), m_columns.end(), [](const auto &column) {
        const auto cell = column->dataCell();
        return !cell || typeid(*cell) == typeid(TextFieldCell);
    });
}

void TableView::draw(const QRectF &dirtyRect)
{
    auto *context = GraphicsContext::current();
    if (!context)
        return;
    if (m_backgroundColor && m_backgroundColor->alphaComponent() > 0.0) {
        context->saveGState();
        context->setFillColor(*m_backgroundColor);
        context->fillRect(dirtyRect);
        context->restoreGState();
    }
    if (isViewBased() || m_rowOffsets.size() < 2)
        return;
    // Only the rows under the dirty rectangle: a long list repaints its
    // visible part on every new row.
    const auto firstOffset
        = std::upper_bound(m_rowOffsets.begin(), m_rowOffsets.end(), dirtyRect.top());
    const long firstRow = std::max(0L, static_cast<long>(firstOffset - m_rowOffsets.begin()) - 1);
    for (long row = firstRow; row < m_numberOfRows; ++row) {
        const QRectF rowRect = rectOfRow(row);
        // Rows run downwards, so the first one below the dirty area ends the search.
        if (rowRect.top() >= dirtyRect.bottom())
            break;
        if (!rowRect.intersects(dirtyRect))
            continue;
        // Filled before the cells, so that the text lies over the tint.
        if (row == m_selectedRow) {
            context->saveGState();
            context->setFillColor(Color::fromRGBA(0.0, 0.39, 0.88, 0.35));
            context->fillRect(rowRect);
            context->restoreGState();
        }
        for (long column = 0; column < static_cast<long>(m_columns.size()); ++column) {
            const QRectF cellRect = frameOfCell(column, row);
            if (!cellRect.intersects(dirtyRect))
                continue;
            auto cell = preparedCell(column, row);
            if (!cell)
                continue;
            // One line of text, centred in the row.
            const double textHeight = std::min(cellRect.height(), cell->cellSize().height());
            const QRectF textRect(cellRect.x(),
                                  cellRect.y() + std::floor((cellRect.height() - textHeight) / 2.0),
                                  cellRect.width(), textHeight);
            context->saveGState();
            // Keeps wide text from running into the next column.
            context->clipToRect(cellRect);
            cell->drawWithFrame(textRect, *this);
            context->restoreGState();
        }
    }
}

void TableView::recordClick(QPointF point)
{
    m_clickedRow = rowAtPoint(point);
    // A click below the last row counts as empty space and names no column either.
    m_clickedColumn = m_clickedRow >= 0 ? columnAtPoint(point) : -1;
}

void TableView::mouseDown(const MouseEvent &event)
{
    recordClick(event.locationInView);
    // A click on empty space leaves the selection as it is.
    if (m_clickedRow < 0)
        return;
    auto delegatePtr = delegate();
    // Without a delegate every row can be selected.
    if (!delegatePtr || delegatePtr->shouldSelectRow(*this, m_clickedRow))
        selectRow(m_clickedRow);
    // Sent even when the delegate refused the selection, so a list can react to clicks without
    // selecting rows.
    if (delegatePtr)
        delegatePtr->didClickRow(*this, m_clickedRow);
}

void TableView::rightMouseDown(const MouseEvent &event)
{
    // Recorded before the base class handles the event, so that whatever it sets off finds the
    // clicked row up to date.
    recordClick(event.locationInView);
    View::rightMouseDown(event);
}

std::shared_ptr<Menu> TableView::menuForEvent(const MouseEvent &event)
{
    // The context menu's commands read clickedRow(): it names the row the
    // menu was opened on, or -1 on empty space.
    recordClick(event.locationInView);
    return View::menuForEvent(event);
}

} // namespace pfui
