#include <Corvane/AppHelpers.h>
#include <Corvane/PingOptions.h>
#include <Corvane/PingSettingsRow.h>
#include <Corvane/PingSettingsViewController.h>

#include <pfui/MethodTable.h>

#include <pf/Log.h>

PingSettingsRow::PingSettingsRow(const QRectF &frame) : pfui::TableRowView(frame)
{ }

PingSettingsRow::PingSettingsRow(const pfui::Coder &coder) : pfui::TableRowView(coder)
{ }

pfui::MethodTable &PingSettingsRow::methodTable()
{
    static pfui::MethodTable *table = [] {
        auto *t = new pfui::MethodTable("PingSettingsRow", &pfui::Responder::methodTable());
        using Self = PingSettingsRow;
        addOutletSetter(*t, "setTitleLabel:", &Self::m_titleLabel);
        addOutletSetter(*t, "setSegmentedControl:", &Self::m_segmentedControl);
        addOutletSetter(*t, "setDescLabel:", &Self::m_descLabel);
        return t;
    }();
    return *table;
}

PingSettingsViewController::PingSettingsViewController() : m_options(PingOptions::all())
{ }

PingSettingsViewController::PingSettingsViewController(const pfui::Coder &coder)
    : pfui::ViewController(coder), m_options(PingOptions::all())
{ }

pfui::MethodTable &PingSettingsViewController::methodTable()
{
    static pfui::MethodTable *table = [] {
        auto *t = new pfui::MethodTable("PingSettingsViewController",
                                        &pfui::ViewController::methodTable());
        using Self = PingSettingsViewController;
        pfui::addInstanceMethod<Self>(
            *t, "setTableView:", [](Self &self, const pfui::MessageArguments &args) {
                auto table = objectArgument<pfui::TableView>(args);
                self.setTableView(table);
                if (table) {
                    table->setDataSource(self.sharedAs<PingSettingsViewController>());
                    table->setDelegate(self.sharedAs<PingSettingsViewController>());
                }
                return table != nullptr;
            });
        return t;
    }();
    return *table;
}

void PingSettingsViewController::viewDidLoad()
{
    pfui::ViewController::viewDidLoad();
    if (auto table = tableView())
        table->reloadData();
}

long PingSettingsViewController::numberOfRows(pfui::TableView &)
{
    return static_cast<long>(m_options.size());
}

std::any PingSettingsViewController::objectValue(pfui::TableView &, pfui::TableColumn *, long)
{
    return {};
}

std::shared_ptr<pfui::View>
PingSettingsViewController::viewForTableColumn(pfui::TableView &tableView, pfui::TableColumn *,
                                               long row)
{
    auto rowView = std::dynamic_pointer_cast<PingSettingsRow>(
        tableView.makeViewWithIdentifier(RowIdentifier, nullptr));
    if (!rowView || row < 0 || row >= static_cast<long>(m_options.size())) {
        pf::log::error("PingSettings", "no \"%s\" row view for row %ld", RowIdentifier, row);
        return rowView;
    }
    const auto &option = m_options[static_cast<std::size_t>(row)];
    if (auto title = rowView->titleLabel())
        title->setStringValue(option->title());
    if (auto desc = rowView->descLabel())
        desc->setStringValue(option->desc());
    if (auto control = rowView->segmentedControl())
        control->setPingOption(option);
    return rowView;
}

double PingSettingsViewController::heightOfRow(pfui::TableView &, long row)
{
    if (row < 0 || row >= static_cast<long>(m_options.size()))
        return 80.0;
    return heightForDescription(m_options[static_cast<std::size_t>(row)]->desc());
}

double PingSettingsViewController::heightForDescription(const std::string &desc)
{
    if (desc.size() < 60)
        return 80.0;
    if (desc.size() < 120)
        return 96.0;
    return 120.0;
}
