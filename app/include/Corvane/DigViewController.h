#pragma once

#include <Corvane/DomainViewController.h>

#include <Kestrane/DigRecord.h>
#include <Kestrane/DigResponse.h>
#include <Kestrane/KRLocalService.h>

#include <Lumenkit/LMView.h>

#include <pfui/Button.h>
#include <pfui/TableView.h>
#include <pfui/TextField.h>

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DigTableCellView;

// One row of the dig table: a section header (its title) or a record.
struct DigRecordTableRow
{
    // The title of a header.
    std::string title;
    // A record row's record, in the response the rows were made from, which
    // the screen keeps as long as the rows (ten thousand rows make no
    // allocations or reference counts of their own); nullptr for a header.
    const std::shared_ptr<DigRecord> *record = nullptr;

    bool isRecord() const { return record != nullptr; }
};

// The dig tab: runs dig for the search text with the query type, class and
// server of the dig settings, parses its output and shows the header values
// and the answer, authority and additional sections in a view-based table.
// Selecting a record opens its details; the text-mode button shows dig's
// raw output.
//
// Text that dig would read as an option ("-x", "+trace", "@server") never
// reaches it; neither does a custom server that is no address or host name.
// When dig is missing, cannot start, or prints nothing the parser can read,
// an alert says so (quoting dig's last ";;" line when there is one), as it
// does when the runner stopped dig at its time limit; a warning on the
// error stream beside a readable answer, and a note when the server cut the
// answer short (flag tc), go to the log and under the raw text. Every run
// ends the busy state exactly once; a completion after the screen is gone
// is dropped.
//
// Main thread only.
class DigViewController : public DomainViewController,
                          public pfui::TableViewDataSource,
                          public pfui::TableViewDelegate
{
public:
    using RunnerFactory = std::function<std::shared_ptr<KRLocalService>()>;

    static constexpr const char *CellIdentifier = "DigTableCell";
    static constexpr const char *HeaderIdentifier = "DigTableSectionHeader";
    static constexpr const char *DetailsIdentifier = "DigRecordDetails";
    static constexpr const char *DigPackage = "bind9-dnsutils";

    explicit DigViewController(const pfui::Coder &coder);

    static pfui::MethodTable &methodTable();
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }

    std::shared_ptr<pfui::TableView> tableView() const { return m_tableView.lock(); }
    std::shared_ptr<pfui::TextField> statusLabel() const { return m_statusLabel.lock(); }
    std::shared_ptr<pfui::TextField> idLabel() const { return m_idLabel.lock(); }
    std::shared_ptr<pfui::TextField> qtimeLabel() const { return m_qtimeLabel.lock(); }
    std::shared_ptr<pfui::Button> textModeBtn() const { return m_textModeBtn.lock(); }
    std::shared_ptr<pfui::Button> settingsBtn() const { return m_settingsBtn.lock(); }

    // How each run gets its runner (default KRLocalService::digService()).
    void setRunnerFactory(RunnerFactory factory) { m_runnerFactory = std::move(factory); }
    const std::shared_ptr<DigResponse> &digResponse() const { return m_digResponse; }
    void setDigResponse(std::shared_ptr<DigResponse> response);
    const std::vector<DigRecordTableRow> &rows() const { return m_rows; }
    // The warning dig wrote beside the shown answer, if any.
    const std::string &warning() const { return m_warning; }
    // The text of the text-mode popover: the raw answer and any warning.
    std::string rawText() const;

    std::optional<std::string> userActivityType() const override;
    std::optional<std::string> screenName() const override;
    void viewDidLoad() override;
    bool performActionWithDomain(const std::string &domain) override;
    // The five arguments of a run for the domain with the stored options;
    // none with the reason when the custom server cannot be used.
    std::optional<std::vector<std::string>> argumentsForDomain(const std::string &domain,
                                                               std::string *problem) const;
    // The body of a run's completion.
    void digDidFinish(const pf::str::OptString &output, const pf::OptError &error);

    void refreshHeader();
    void reloadTableRows();
    void configureTableCell(DigTableCellView &cell, long row);
    virtual void shareAction(const std::shared_ptr<pfui::Object> &sender);

    long numberOfRows(pfui::TableView &tableView) override;
    std::any objectValue(pfui::TableView &tableView, pfui::TableColumn *column, long row) override;
    double heightOfRow(pfui::TableView &tableView, long row) override;
    std::shared_ptr<pfui::View> viewForTableColumn(pfui::TableView &tableView,
                                                   pfui::TableColumn *column, long row) override;
    void selectionDidChange(pfui::TableView &tableView) override;
    bool implementsHeightOfRow() const override { return true; }
    bool implementsViewForTableColumn() const override { return true; }

private:
    void failRun(const std::string &message);
    // The record shown in a row, or nullptr.
    const std::shared_ptr<DigRecord> *recordAt(long row) const;

    std::weak_ptr<pfui::TableView> m_tableView;
    std::weak_ptr<LMView> m_headerBgView;
    std::weak_ptr<pfui::TextField> m_statusLabel;
    std::weak_ptr<pfui::TextField> m_idLabel;
    std::weak_ptr<pfui::TextField> m_qtimeLabel;
    std::weak_ptr<pfui::Button> m_textModeBtn;
    std::weak_ptr<pfui::Button> m_settingsBtn;
    std::shared_ptr<DigResponse> m_digResponse;
    std::vector<DigRecordTableRow> m_rows;
    std::string m_warning;
    RunnerFactory m_runnerFactory;
};
