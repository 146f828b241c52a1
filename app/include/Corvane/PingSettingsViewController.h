#pragma once

#include <Corvane/PingOption.h>

#include <pfui/TableView.h>
#include <pfui/ViewController.h>

#include <memory>
#include <vector>

// The ping options sheet: a table of one "PingSettingsRow" per option
// (title, segments, description), its height by the length of the
// description in UTF-8 bytes. Every row is filled afresh when shown, so it
// shows the stored choice. The sheet stores nothing itself.
class PingSettingsViewController : public pfui::ViewController,
                                   public pfui::TableViewDataSource,
                                   public pfui::TableViewDelegate
{
public:
    static constexpr const char *RowIdentifier = "PingSettingsRow";

    PingSettingsViewController();
    explicit PingSettingsViewController(const pfui::Coder &coder);

    static pfui::MethodTable &methodTable();
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }

    std::shared_ptr<pfui::TableView> tableView() const { return m_tableView.lock(); }
    // Fills the table.
    void viewDidLoad() override;
    void setTableView(const std::shared_ptr<pfui::TableView> &table) { m_tableView = table; }
    const std::vector<std::shared_ptr<PingOption>> &options() const { return m_options; }

    long numberOfRows(pfui::TableView &tableView) override;
    std::any objectValue(pfui::TableView &tableView, pfui::TableColumn *column, long row) override;
    std::shared_ptr<pfui::View> viewForTableColumn(pfui::TableView &tableView,
                                                   pfui::TableColumn *column, long row) override;
    double heightOfRow(pfui::TableView &tableView, long row) override;
    bool implementsHeightOfRow() const override { return true; }
    bool implementsViewForTableColumn() const override { return true; }

    // 80, 96 or 120 points for a description under 60, under 120, or of at
    // least 120 bytes.
    static double heightForDescription(const std::string &desc);

private:
    std::weak_ptr<pfui::TableView> m_tableView;
    std::vector<std::shared_ptr<PingOption>> m_options;
};
