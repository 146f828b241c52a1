#include <Corvane/DigTableCells.h>

#include <pfui/MethodTable.h>

namespace {

// "set<Name>:" storing the argument as T into the member; false for an
// object of another class.
template<typename Self, typename T>
void addOutlet(pfui::MethodTable &table, const char *selector, std::shared_ptr<T> Self::*member)
{
    pfui::addInstanceMethod<Self>(
        table, selector, [member](Self &self, const pfui::MessageArguments &args) {
            auto typed = std::dynamic_pointer_cast<T>(
                pfui::messageArgument<std::shared_ptr<pfui::Object>>(args, 0));
            self.*member = typed;
            return typed != nullptr;
        });
}

} // namespace

DigTableCellView::DigTableCellView(const QRectF &frame) : pfui::TableCellView(frame)
{ }

DigTableCellView::DigTableCellView(const pfui::Coder &coder) : pfui::TableCellView(coder)
{ }

pfui::MethodTable &DigTableCellView::methodTable()
{
    static pfui::MethodTable *table = [] {
        auto *t = new pfui::MethodTable("DigTableCellView", &pfui::TableCellView::methodTable());
        using Self = DigTableCellView;
        addOutlet(*t, "setTypeLabel:", &Self::typeLabel);
        addOutlet(*t, "setValueLabel:", &Self::valueLabel);
        addOutlet(*t, "setClassLabel:", &Self::classLabel);
        addOutlet(*t, "setTtlLabel:", &Self::ttlLabel);
        addOutlet(*t, "setPriorityLabel:", &Self::priorityLabel);
        addOutlet(*t, "setBgView:", &Self::bgView);
        addOutlet(*t, "setLabelsContainer:", &Self::labelsContainer);
        addOutlet(*t, "setPriorityLabelContainer:", &Self::priorityLabelContainer);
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
        addOutlet(*t, "setBgView:", &Self::bgView);
        addOutlet(*t, "setSeparator:", &Self::separator);
        return t;
    }();
    return *table;
}
