#pragma once

#include <pf/Value.h>
#include <pfui/TableView.h>
#include <pfui/TableViewDataSource.h>
#include <pfui/ViewController.h>

#include <any>
#include <memory>
#include <string>
#include <vector>

// The details table of the geographic IP tab, opened in a popover from the
// info button: one row per field of the reply, sorted by key, the key in
// upper case in "LabelColumn" and the value as it came in "ValueColumn".
// A new one is made for each opening and gets its details before it shows.
//
// The interface file connects "tableView"; the controller becomes the
// table's data source. Main thread only.
//
// Overridable operations after ViewController's, in this order: details
// get, set; labels get, set; LABEL_COL_ID; VALUE_COL_ID; tableView get,
// set; detailsDidChange.
class GeoIPDetailsViewController : public pfui::ViewController, public pfui::TableViewDataSource
{
public:
    explicit GeoIPDetailsViewController(const pfui::Coder &coder);

    static pfui::MethodTable &methodTable();
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }

    virtual const pf::Dictionary &details() const;
    // Rebuilds the labels.
    virtual void setDetails(pf::Dictionary details);
    virtual const std::vector<std::string> &labels() const;
    virtual void setLabels(std::vector<std::string> labels);
    virtual std::string LABEL_COL_ID() const;
    virtual std::string VALUE_COL_ID() const;
    virtual std::shared_ptr<pfui::TableView> tableView() const;
    virtual void setTableView(const std::shared_ptr<pfui::TableView> &table);
    // The labels become the sorted keys of the details; the table reloads.
    virtual void detailsDidChange();

    // Also paints the table in the theme's colours.
    void viewWillAppear() override;

    long numberOfRows(pfui::TableView &tableView) override;
    std::any objectValue(pfui::TableView &tableView, pfui::TableColumn *column, long row) override;

private:
    void paintInThemeColours(pfui::TableView &table);
    std::string m_labelColumnID = "LabelColumn";
    std::string m_valueColumnID = "ValueColumn";
    pf::Dictionary m_details;
    std::vector<std::string> m_labels;
    std::weak_ptr<pfui::TableView> m_tableView;
};
