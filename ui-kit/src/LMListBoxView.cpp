/*
 * Shows key and value rows in a two-column table inside a box and copies a row's value from a
 * context menu. The box is the table's delegate and data source: rows() supplies count and text,
 * and _reloadTableView compares it with m_shownRows, the rows of the previous reload, to pick
 * between a full and a partial refresh. Text colour is read from the current theme as each cell is
 * displayed, which is why a tint change forces a full reload.
 */
#include <Lumenkit/LMListBoxView.h>
#include <Lumenkit/LMThemeManager.h>

#include <pfui/Menu.h>
#include <pfui/Pasteboard.h>
#include <pfui/TextFieldCell.h>

namespace {
const double kKeyColumnWidth = 150.0;
const double kRowHeight = 22.0;
const char *const kCopyTitle = "Copy";
} // namespace

LMListBoxView::LMListBoxView(const QRectF &frame)
    : LMBaseListBoxView(frame), m_tableView(pfui::make<pfui::TableView>())
{ }

LMListBoxView::LMListBoxView(const pfui::Coder &coder)
    : LMBaseListBoxView(coder), m_tableView(pfui::make<pfui::TableView>())
{ }

// Follows the table's own height; with no spacing between cells, five rows of 22 come to 110.
double LMListBoxView::contentViewPreferredHeight() const
{
    return m_tableView->bounds().height();
}

void LMListBoxView::rowsDidChange()
{
    LMBaseListBoxView::rowsDidChange();
    m_tableView->sizeLastColumnToFit();
}

// With as many rows as the table shows, only the rows whose text changed
// are redrawn: a rebuild of a screen of boxes sets every box's rows, and
// repainting each whole box cost more than the rest of the rebuild.
void LMListBoxView::_reloadTableView()
{
    const Rows &current = rows();
    // A differing row count has to take this branch because changedRowIndexes reads both lists
    // with the same index.
    if (m_reloadAll || current.size() != m_shownRows.size()) {
        m_reloadAll = false;
        m_tableView->reloadData();
        setNeedsDisplay();
    } else {
        const std::set<long> changed = changedRowIndexes(current);
        if (!changed.empty())
            m_tableView->reloadDataForRowIndexes(changed, {0, 1});
    }
    // Remembered on both paths, so the next call compares with what the table was last told to
    // show.
    m_shownRows = current;
    setNeedsLayout();
}

// Requires m_shownRows to be as long as current. A row that is the same object as before is taken
// as unchanged without a look at its text, so a change is noticed only when a new row object
// replaces the old one.
std::set<long> LMListBoxView::changedRowIndexes(const Rows &current) const
{
    std::set<long> changed;
    for (std::size_t i = 0; i < current.size(); ++i) {
        const auto &now = current[i];
        const auto &shown = m_shownRows[i];
        if (now != shown && (now->key() != shown->key() || now->value() != shown->value()))
            changed.insert(static_cast<long>(i));
    }
    return changed;
}

void LMListBoxView::tintColorDidChange()
{
    // The colours of every cell change, not the text of some.
    m_reloadAll = true;
    // The flag is raised ahead of the base call so that a reload started there would already see
    // it.
    LMBaseListBoxView::tintColorDidChange();
}

void LMListBoxView::reloadTableRowsAtIndexes(const std::set<long> &indexes)
{
    m_tableView->reloadDataForRowIndexes(indexes, {0, 1});
}

void LMListBoxView::_setupTableView()
{
    contentView()->addSubview(m_tableView);
    m_tableView->setFrame(bounds());
    auto self = sharedAs<LMListBoxView>();
    m_tableView->setDelegate(std::static_pointer_cast<pfui::TableViewDelegate>(self));
    m_tableView->setDataSource(std::static_pointer_cast<pfui::TableViewDataSource>(self));

    auto keyColumn = pfui::make<pfui::TableColumn>(LABEL_COL_ID);
    // The key column stays at 150 and the last column takes what remains: 250 of a table 400 wide.
    keyColumn->setResizingMask(pfui::TableColumn::NoResizing);
    keyColumn->setWidth(kKeyColumnWidth);
    auto valueColumn = pfui::make<pfui::TableColumn>(VALUE_COL_ID);
    valueColumn->setResizingMask(pfui::TableColumn::AutoresizingMask);
    m_tableView->addTableColumn(keyColumn);
    m_tableView->addTableColumn(valueColumn);

    m_tableView->setBackgroundColor(pfui::Color::clear());
    m_tableView->setColumnAutoresizingStyle(pfui::TableView::ColumnAutoresizingStyle::Uniform);
    m_tableView->sizeLastColumnToFit();
    m_tableView->setIntercellSpacing(QSizeF(0, 0));
    m_tableView->setFocusRingType(pfui::FocusRingType::None);

    // No target: the command goes up the responder chain from the table.
    auto menu = pfui::make<pfui::Menu>(kCopyTitle);
    menu->addItemWithTitle(kCopyTitle, CopyValueAction, "");
    m_tableView->setMenu(menu);
}

bool LMListBoxView::performAction(const std::string &action,
                                  const std::shared_ptr<pfui::Object> &sender)
{
    // Reports the command as handled even when copyValueAction finds no row to copy.
    if (action == CopyValueAction) {
        copyValueAction(sender);
        return true;
    }
    return LMBaseListBoxView::performAction(action, sender);
}

void LMListBoxView::copyValueAction(const std::shared_ptr<pfui::Object> &)
{
    // The clicked row is negative when the click missed the rows; nothing is then copied and the
    // pasteboard keeps its contents.
    const long row = m_tableView->clickedRow();
    const Rows &current = rows();
    // The rows may have been replaced since the menu opened.
    if (row < 0 || row >= static_cast<long>(current.size()))
        return;
    auto pasteboard = pfui::Pasteboard::generalPasteboard();
    pasteboard->declareTypes({pfui::PasteboardTypeString});
    pasteboard->setString(current[static_cast<std::size_t>(row)]->value(),
                          pfui::PasteboardTypeString);
}

long LMListBoxView::numberOfRows(pfui::TableView &)
{
    return static_cast<long>(rows().size());
}

// An index out of range yields an empty value, and a null or unknown column is treated as the
// value column.
std::any LMListBoxView::objectValue(pfui::TableView &, pfui::TableColumn *column, long row)
{
    const Rows &current = rows();
    if (row < 0 || row >= static_cast<long>(current.size()))
        return {};
    const auto &item = current[static_cast<std::size_t>(row)];
    if (column && column->identifier() == LABEL_COL_ID)
        return item->key();
    return item->value();
}

void LMListBoxView::willDisplayCell(pfui::TableView &, pfui::Cell &cell, pfui::TableColumn *column,
                                    long)
{
    auto *textCell = dynamic_cast<pfui::TextFieldCell *>(&cell);
    if (!textCell)
        return;
    textCell->setTextColor(LMThemeManager::defaultManager()->currentTheme()->primaryTextColor());
    const bool isKey = column && column->identifier() == LABEL_COL_ID;
    textCell->setAlignment(isKey ? pfui::TextAlignment::Left : pfui::TextAlignment::Right);
}

double LMListBoxView::heightOfRow(pfui::TableView &, long)
{
    return kRowHeight;
}

bool LMListBoxView::shouldSelectRow(pfui::TableView &, long)
{
    // Selection is refused, so Copy goes by the clicked row instead.
    return false;
}
