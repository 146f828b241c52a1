#pragma once

#include <Lumenkit/LMBaseListBoxView.h>
#include <Lumenkit/LumenkitExport.h>

#include <pfui/TableView.h>

#include <any>
#include <memory>
#include <set>
#include <string>

// A list box that shows its rows as a two-column table without header:
// keys left-aligned in a 150-point column, values right-aligned in the rest
// of the width, 22 points per row, rows never selected. The box is the
// table's data source and delegate, and reports the table's height as its
// preferred content height. The table's context menu holds one command,
// "Copy", which travels up the responder chain to the box and puts the
// clicked row's value on the general pasteboard as plain text.
//
// Overridable operations after LMBaseListBoxView's, in this order:
// _tableView get, set; copyValueAction; numberOfRows, objectValue,
// willDisplayCell, heightOfRow, shouldSelectRow (the table's requests).
class LUMENKIT_EXPORT LMListBoxView : public LMBaseListBoxView,
                                      public pfui::TableViewDataSource,
                                      public pfui::TableViewDelegate
{
public:
    static constexpr const char *LABEL_COL_ID = "LABEL_COL";
    static constexpr const char *VALUE_COL_ID = "VALUE_COL";
    // The message name of the Copy command.
    static constexpr const char *CopyValueAction = "copyValueActionWithSender:";

    explicit LMListBoxView(const QRectF &frame = QRectF());
    explicit LMListBoxView(const pfui::Coder &coder);

    virtual std::shared_ptr<pfui::TableView> _tableView() const { return m_tableView; }
    virtual void set_tableView(std::shared_ptr<pfui::TableView> tableView)
    {
        m_tableView = std::move(tableView);
    }
    // Copies the clicked row's value; nothing when the menu was opened on
    // no row, or on a row that the rows no longer hold.
    virtual void copyValueAction(const std::shared_ptr<pfui::Object> &sender);
    long numberOfRows(pfui::TableView &tableView) override;
    std::any objectValue(pfui::TableView &tableView, pfui::TableColumn *column, long row) override;
    void willDisplayCell(pfui::TableView &tableView, pfui::Cell &cell, pfui::TableColumn *column,
                         long row) override;
    double heightOfRow(pfui::TableView &tableView, long row) override;
    bool shouldSelectRow(pfui::TableView &tableView, long row) override;

    bool implementsHeightOfRow() const override { return true; }
    double contentViewPreferredHeight() const override;
    void rowsDidChange() override;
    void reloadTableRowsAtIndexes(const std::set<long> &indexes) override;
    void _setupTableView() override;
    // Redraws only the rows whose key or value changed since the table last
    // loaded, when their number is the same; otherwise the whole table.
    void _reloadTableView() override;
    void tintColorDidChange() override;
    bool performAction(const std::string &action,
                       const std::shared_ptr<pfui::Object> &sender) override;

private:
    std::set<long> changedRowIndexes(const Rows &current) const;

    std::shared_ptr<pfui::TableView> m_tableView;
    // The rows the table showed after the last reload.
    Rows m_shownRows;
    bool m_reloadAll = true;
};
