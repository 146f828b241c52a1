#pragma once

#include <Corvane/DigOption.h>

#include <pfui/PopUpButton.h>
#include <pfui/TableCellView.h>
#include <pfui/TableView.h>
#include <pfui/TextField.h>
#include <pfui/ViewController.h>

#include <memory>

// The values of one dig option in a pop-up, the stored choice selected.
class DigOptionPopUpButton : public pfui::PopUpButton
{
public:
    explicit DigOptionPopUpButton(const QRectF &frame = QRectF());
    explicit DigOptionPopUpButton(const pfui::Coder &coder);

    std::shared_ptr<DigOption> digOption() const { return m_digOption; }
    // Refills the pop-up.
    void setDigOption(const std::shared_ptr<DigOption> &option);
    void digOptionDidChange();

private:
    std::shared_ptr<DigOption> m_digOption;
};

// A row of the dig settings sheet: title, description, the option's pop-up
// and, in the "DigOptionTableCellCustom" layout, the custom server field.
// Every change is stored at once; the custom field also stores when it
// loses the focus, and flags a text dig could not use (the run refuses it).
class DigOptionTableCell : public pfui::TableCellView
{
public:
    explicit DigOptionTableCell(const QRectF &frame = QRectF());
    explicit DigOptionTableCell(const pfui::Coder &coder);

    static pfui::MethodTable &methodTable();
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }

    std::shared_ptr<DigOptionPopUpButton> popUpBtn() const { return m_popUpBtn.lock(); }
    std::shared_ptr<pfui::TextField> descLabel() const { return m_descLabel.lock(); }
    std::shared_ptr<pfui::TextField> customValueField() const { return m_customValueField.lock(); }
    std::shared_ptr<DigOption> digOption() const { return m_digOption; }
    void setDigOption(const std::shared_ptr<DigOption> &option);

    void customize();
    // Stores the pop-up's value (nothing without a selection) and, on the
    // server row, the custom field's text.
    void save();
    // Shows whether the custom text can be used.
    void flagCustomServer();

private:
    std::weak_ptr<DigOptionPopUpButton> m_popUpBtn;
    std::weak_ptr<pfui::TextField> m_descLabel;
    std::weak_ptr<pfui::TextField> m_customValueField;
    std::shared_ptr<DigOption> m_digOption;
};

// The dig settings sheet: one row per option but the last (the sections
// option is never shown).
class DigSettingsViewController : public pfui::ViewController,
                                  public pfui::TableViewDataSource,
                                  public pfui::TableViewDelegate
{
public:
    static constexpr const char *CellIdentifier = "DigOptionTableCell";
    static constexpr const char *CustomCellIdentifier = "DigOptionTableCellCustom";

    DigSettingsViewController() = default;
    explicit DigSettingsViewController(const pfui::Coder &coder);

    static pfui::MethodTable &methodTable();
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }

    std::shared_ptr<pfui::TableView> tableView() const { return m_tableView.lock(); }
    // Fills the table.
    void viewDidLoad() override;

    long numberOfRows(pfui::TableView &tableView) override;
    std::any objectValue(pfui::TableView &tableView, pfui::TableColumn *column, long row) override;
    double heightOfRow(pfui::TableView &tableView, long row) override;
    std::shared_ptr<pfui::View> viewForTableColumn(pfui::TableView &tableView,
                                                   pfui::TableColumn *column, long row) override;
    bool implementsHeightOfRow() const override { return true; }
    bool implementsViewForTableColumn() const override { return true; }

private:
    std::weak_ptr<pfui::TableView> m_tableView;
};
