#pragma once

#include <Lumenkit/LMBoxView.h>
#include <Lumenkit/LMListRow.h>
#include <Lumenkit/LumenkitExport.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// The model of a key/value list box: the rows in display order and a map
// from each key to its row index (the last index for a key that repeats),
// rebuilt at every change of the rows. Updates replace one row by a new row
// with the same key; the table that shows the rows is the subclass's.
//
// Main thread only: an update reloads the whole table at once and queues a
// second reload of the changed row on the main dispatch queue, which keeps
// the box alive until it ran.
//
// Overridable operations after LMBoxView's, in this order: rows get, set,
// modify; keysIndexes get, set, modify; rowsDidChange, updateRowAtIndex,
// updateRowWithKey, reloadTableRowsAtIndexes, _setupTableView,
// _reloadTableView.
class LUMENKIT_EXPORT LMBaseListBoxView : public LMBoxView
{
public:
    using Rows = std::vector<std::shared_ptr<LMListRow>>;
    using KeysIndexes = std::map<std::string, long>;

    explicit LMBaseListBoxView(const QRectF &frame = QRectF());
    explicit LMBaseListBoxView(const pfui::Coder &coder);

    // By reference: tables ask for a row per cell they draw, and keyed
    // updates look up a row per value, too often for a copy each.
    virtual const Rows &rows() const { return m_rows; }
    // Stores, then rowsDidChange().
    virtual void setRows(Rows rows);
    // Changes the rows in place, then rowsDidChange().
    virtual void modifyRows(const std::function<void(Rows &)> &change);

protected:
    virtual const KeysIndexes &keysIndexes() const { return m_keysIndexes; }
    virtual void setKeysIndexes(KeysIndexes indexes) { m_keysIndexes = std::move(indexes); }
    virtual void modifyKeysIndexes(const std::function<void(KeysIndexes &)> &change)
    {
        change(m_keysIndexes);
    }

public:
    // Reloads the table and rebuilds the key map.
    virtual void rowsDidChange();
    // Replaces the value of the row; false when the index is outside the
    // rows or the row already has this value.
    virtual bool updateRowAtIndex(long index, const std::string &value);
    // updateRowAtIndex() for the row of the key; false for an unknown key.
    virtual bool updateRowWithKey(const std::string &key, const std::string &value);
    // The base does nothing in these three.
    virtual void reloadTableRowsAtIndexes(const std::set<long> &indexes);
    virtual void _setupTableView();
    virtual void _reloadTableView();

    void initialize() override;
    void tintColorDidChange() override;
    // Two sample rows for a design-time preview.
    void prepareForInterfaceBuilder() override;

private:
    Rows m_rows;
    KeysIndexes m_keysIndexes;
};
