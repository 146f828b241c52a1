#pragma once

#include <Lumenkit/LMView.h>

#include <pfui/TableCellView.h>
#include <pfui/TextField.h>

#include <memory>

// The record cell of the dig table ("DigTableCell"): type, value, class,
// time to live, and an MX record's priority in a box hidden for other
// records. The interface file connects the outlets.
class DigTableCellView : public pfui::TableCellView
{
public:
    explicit DigTableCellView(const QRectF &frame = QRectF());
    explicit DigTableCellView(const pfui::Coder &coder);

    static pfui::MethodTable &methodTable();
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }

    std::shared_ptr<pfui::TextField> typeLabel, valueLabel, classLabel, ttlLabel, priorityLabel;
    std::shared_ptr<LMView> bgView;
    std::shared_ptr<pfui::View> labelsContainer, priorityLabelContainer;
};

// The section header cell of the dig table ("DigTableSectionHeader"): the
// title in the inherited text field over a background and a separator.
class DigTableSectionHeaderView : public pfui::TableCellView
{
public:
    explicit DigTableSectionHeaderView(const QRectF &frame = QRectF());
    explicit DigTableSectionHeaderView(const pfui::Coder &coder);

    static pfui::MethodTable &methodTable();
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }

    std::shared_ptr<LMView> bgView;
    std::shared_ptr<LMView> separator;
};
