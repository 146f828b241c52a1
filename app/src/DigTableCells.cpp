/*
 * Gives the two row views of dig's results table, a record's and a section heading's, the messages
 * that connect their labels and backgrounds to the interface file. DigViewController gets the
 * views by identifier and fills these outlets, testing each for null, so one left unconnected just
 * stays unfilled.
 */
#include <Corvane/AppHelpers.h>
#include <Corvane/DigTableCells.h>

#include <pfui/MethodTable.h>

DigTableCellView::DigTableCellView(const QRectF &frame) : pfui::TableCellView(frame)
{ }

DigTableCellView::DigTableCellView(const pfui::Coder &coder) : pfui::TableCellView(coder)
{ }

pfui::MethodTable &DigTableCellView::methodTable()
{
    static pfui::MethodTable *table = [] {
        auto *t = new pfui::MethodTable("DigTableCellView", &pfui::TableCellView::methodTable());
        using Self = DigTableCellView;
        // The names are matched as text, so renaming one here means renaming the outlet in the
        // interface file too.
        addOutletSetter(*t, "setTypeLabel:", &Self::typeLabel);
        addOutletSetter(*t, "setValueLabel:", &Self::valueLabel);
        addOutletSetter(*t, "setClassLabel:", &Self::classLabel);
        addOutletSetter(*t, "setTtlLabel:", &Self::ttlLabel);
        addOutletSetter(*t, "setPriorityLabel:", &Self::priorityLabel);
        addOutletSetter(*t, "setBgView:", &Self::bgView);
        addOutletSetter(*t, "setLabelsContainer:", &Self::labelsContainer);
        addOutletSetter(*t, "setPriorityLabelContainer:", &Self::priorityLabelContainer);
        return t;
    }();
    return *table;
}

DigTableSectionHeaderView::DigTableSectionHeaderView(const QRectF &frame)
    : pfui::TableCellView(frame)
{ }

DigTableSectionHeaderView::DigTableSectionHeaderView(const pfui::Coder &coder)
    : pfui::TableCellView(coder)
{ }

pfui::MethodTable &DigTableSectionHeaderView::methodTable()
{
    static pfui::MethodTable *table = [] {
        auto *t = new pfui::MethodTable("DigTableSectionHeaderView",
                                        &pfui::TableCellView::methodTable());
        using Self = DigTableSectionHeaderView;
        // The heading's text has no setter here: it is shown in textField(), which comes from
        // TableCellView.
        addOutletSetter(*t, "setBgView:", &Self::bgView);
        addOutletSetter(*t, "setSeparator:", &Self::separator);
        return t;
    }();
    return *table;
}
