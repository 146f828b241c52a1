/*
 * Base of the boxes that list key/value rows. Changes made through setRows() or modifyRows() end
 * in rowsDidChange(), which reloads the table and rebuilds the map from key to index; the table
 * hooks are empty here, for subclasses to fill.
 */
#include <Lumenkit/LMBaseListBoxView.h>

#include <pf/DispatchQueue.h>

LMBaseListBoxView::LMBaseListBoxView(const QRectF &frame) : LMBoxView(frame)
{ }

LMBaseListBoxView::LMBaseListBoxView(const pfui::Coder &coder) : LMBoxView(coder)
{ }

void LMBaseListBoxView::initialize()
{
    LMBoxView::initialize();
    _setupTableView();
}

void LMBaseListBoxView::setRows(Rows rows)
{
    m_rows = std::move(rows);
    rowsDidChange();
}

void LMBaseListBoxView::modifyRows(const std::function<void(Rows &)> &change)
{
    change(m_rows);
    rowsDidChange();
}

// The table is reloaded before the map is rebuilt, so keysIndexes() is still the old one during
// the reload. Where two rows share a key, the later one wins.
void LMBaseListBoxView::rowsDidChange()
{
    _reloadTableView();
    modifyKeysIndexes([this](KeysIndexes &indexes) {
        indexes.clear();
        for (std::size_t i = 0; i < m_rows.size(); ++i)
            indexes[m_rows[i]->key()] = static_cast<long>(i);
    });
}

bool LMBaseListBoxView::updateRowAtIndex(long index, const std::string &value)
{
    if (index < 0 || index >= static_cast<long>(rows().size()))
        return false;
    const auto old = m_rows[static_cast<std::size_t>(index)];
    // An unchanged value returns false too, which spares the table a reload.
    if (old->value() == value)
        return false;
    auto replacement = pfui::make<LMListRow>(old->key(), value);
    modifyRows([&](Rows &rows) { rows[static_cast<std::size_t>(index)] = replacement; });
    // The queued block holds a shared pointer, so the view outlives the wait for the main queue.
    auto self = sharedAs<LMBaseListBoxView>();
    pf::DispatchQueue::main()->async([self, index] { self->reloadTableRowsAtIndexes({index}); });
    return true;
}

bool LMBaseListBoxView::updateRowWithKey(const std::string &key, const std::string &value)
{
    const KeysIndexes &indexes = keysIndexes();
    const auto it = indexes.find(key);
    if (it == indexes.end())
        return false;
    return updateRowAtIndex(it->second, value);
}

void LMBaseListBoxView::reloadTableRowsAtIndexes(const std::set<long> &)
{ }

void LMBaseListBoxView::_setupTableView()
{ }

void LMBaseListBoxView::_reloadTableView()
{ }

void LMBaseListBoxView::tintColorDidChange()
{
    setNeedsDisplay();
    _reloadTableView();
}

void LMBaseListBoxView::prepareForInterfaceBuilder()
{
    setRows({pfui::make<LMListRow>("SSID", "Harbour Lights"),
             pfui::make<LMListRow>("MAC", "3c:22:fb:0a:5e:91")});
}
