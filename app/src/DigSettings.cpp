/*
 * Runs the sheet in which dig's options are chosen, and gives the record-details controller its
 * one outlet. The sheet is its table's data source and delegate: an entry of DigOptions::all()
 * becomes a cell, the cell hands its option to the pop-up, and customize() fills the controls.
 * Changes travel back as target-action messages to the cell, whose save() stores them at once, so
 * there is no confirming step. DigViewController reads the same options when it builds dig's
 * arguments, which is how a choice reaches the next lookup.
 */
#include <Corvane/AppHelpers.h>
#include <Corvane/DigDetailsViewController.h>
#include <Corvane/DigOptions.h>
#include <Corvane/DigSettings.h>

#include <pfui/MethodTable.h>

#include <pf/UserDefaults.h>

// --- Pop-up -------------------------------------------------------------------

DigOptionPopUpButton::DigOptionPopUpButton(const QRectF &frame) : pfui::PopUpButton(frame)
{ }

DigOptionPopUpButton::DigOptionPopUpButton(const pfui::Coder &coder) : pfui::PopUpButton(coder)
{ }

void DigOptionPopUpButton::setDigOption(const std::shared_ptr<DigOption> &option)
{
    m_digOption = option;
    digOptionDidChange();
}

void DigOptionPopUpButton::digOptionDidChange()
{
    // The menu is rebuilt from nothing, so a pop-up given another option keeps no item of the last
    // one; without an option it stays empty.
    removeAllItems();
    if (!m_digOption)
        return;
    const auto selected = m_digOption->selectedValue();
    for (const auto &value : m_digOption->values()) {
        // Items go in the order of values() and none is skipped: save() uses the selected item's
        // index as an index into values(), so a separator or a sorted menu would store the wrong
        // value.
        addItem(pfui::make<pfui::MenuItem>(value->label()));
        // The stored choice is recognised by its value text, not by pointer. The item just added
        // is the last one: the third is selected as 3 - 1, index 2.
        if (value->value() == selected->value())
            selectItemAtIndex(numberOfItems() - 1);
    }
}

// --- Row ----------------------------------------------------------------------

DigOptionTableCell::DigOptionTableCell(const QRectF &frame) : pfui::TableCellView(frame)
{ }

DigOptionTableCell::DigOptionTableCell(const pfui::Coder &coder) : pfui::TableCellView(coder)
{ }

pfui::MethodTable &DigOptionTableCell::methodTable()
{
    // Built on the first call and kept for the life of the program. The selectors are matched as
    // text: the action names below must equal those that customize() sets.
    static pfui::MethodTable *table = [] {
        auto *t = new pfui::MethodTable("DigOptionTableCell", &pfui::TableCellView::methodTable());
        using Self = DigOptionTableCell;
        using Args = pfui::MessageArguments;
        addOutletSetter(*t, "setPopUpBtn:", &Self::m_popUpBtn);
        addOutletSetter(*t, "setDescLabel:", &Self::m_descLabel);
        addOutletSetter(*t, "setCustomValueField:", &Self::m_customValueField);
        pfui::addInstanceMethod<Self>(
            *t, "popUpBtnValueDidChange:", [](Self &self, const Args &) { self.save(); });
        pfui::addInstanceMethod<Self>(
            *t, "customValueFieldDidChange:", [](Self &self, const Args &) { self.save(); });
        pfui::addInstanceMethod<Self>(*t, "customize",
                                      [](Self &self, const Args &) { self.customize(); });
        pfui::addInstanceMethod<Self>(*t, "save", [](Self &self, const Args &) { self.save(); });
        return t;
    }();
    return *table;
}

void DigOptionTableCell::setDigOption(const std::shared_ptr<DigOption> &option)
{
    m_digOption = option;
    customize();
}

void DigOptionTableCell::customize()
{
    if (!m_digOption)
        return;
    if (auto title = textField())
        title->setStringValue(m_digOption->title());
    if (auto desc = descLabel())
        desc->setStringValue(m_digOption->desc());
    auto popUp = popUpBtn();
    if (popUp)
        popUp->setDigOption(m_digOption);
    if (m_digOption->identifier() == DigOptionServer) {
        if (auto field = customValueField()) {
            field->setStringValue(DigOptions::customServer().value_or(std::string()));
            // This action and the pop-up's both end in save(), which stores the choice and the
            // typed server together, whichever of the two changed.
            field->setTarget(sharedAs<pfui::Responder>());
            field->setAction("customValueFieldDidChange:");
            // Leaving the field keeps what was typed.
            field->setSendsActionOnEndEditing(true);
            flagCustomServer();
        }
    }
    if (popUp) {
        popUp->setTarget(sharedAs<pfui::Responder>());
        popUp->setAction("popUpBtnValueDidChange:");
    }
}

void DigOptionTableCell::save()
{
    if (!m_digOption)
        return;
    auto popUp = popUpBtn();
    const long index = popUp ? popUp->indexOfSelectedItem() : -1;
    const auto &values = m_digOption->values();
    // A missing pop-up counts as index -1. Nothing is stored then, not even a typed server. With 3
    // values the indexes 0 to 2 pass.
    if (index < 0 || index >= static_cast<long>(values.size()))
        return;
    m_digOption->storeSelectedValue(*values[static_cast<std::size_t>(index)]);
    if (m_digOption->identifier() == DigOptionServer) {
        auto field = customValueField();
        // The text is stored as typed, even when it is flagged as unusable: argumentsForDomain()
        // checks it again and refuses the run if the custom server is the one chosen.
        pf::UserDefaults::standardUserDefaults().setObject(
            DigCustomServerKey, field ? field->stringValue() : std::string());
        flagCustomServer();
    }
}

void DigOptionTableCell::flagCustomServer()
{
    auto field = customValueField();
    if (!field)
        return;
    const std::string text = field->stringValue();
    // An empty field is not flagged. Any other text gets the check that argumentsForDomain() makes
    // too, so red marks a server the next lookup would refuse, with the reason as tool tip. Black
    // and an empty tool tip take back an earlier flag.
    const auto problem = text.empty() ? std::nullopt : DigOptions::customServerProblem(text);
    field->setTextColor(problem ? pfui::Color::red() : pfui::Color::black());
    field->setToolTip(problem.value_or(std::string()));
}

// --- Sheet --------------------------------------------------------------------

DigSettingsViewController::DigSettingsViewController(const pfui::Coder &coder)
    : pfui::ViewController(coder)
{ }

pfui::MethodTable &DigSettingsViewController::methodTable()
{
    static pfui::MethodTable *table = [] {
        auto *t = new pfui::MethodTable("DigSettingsViewController",
                                        &pfui::ViewController::methodTable());
        using Self = DigSettingsViewController;
        // Written out, not left to addOutletSetter(), because connecting the table also makes the
        // sheet its data source and delegate. False tells that the argument held no table view.
        pfui::addInstanceMethod<Self>(
            *t, "setTableView:", [](Self &self, const pfui::MessageArguments &args) {
                auto table = objectArgument<pfui::TableView>(args);
                self.m_tableView = table;
                if (table) {
                    table->setDataSource(self.sharedAs<DigSettingsViewController>());
                    table->setDelegate(self.sharedAs<DigSettingsViewController>());
                }
                return table != nullptr;
            });
        return t;
    }();
    return *table;
}

void DigSettingsViewController::viewDidLoad()
{
    pfui::ViewController::viewDidLoad();
    if (auto table = tableView())
        table->reloadData();
}

long DigSettingsViewController::numberOfRows(pfui::TableView &)
{
    return static_cast<long>(DigOptions::all().size()) - 1;
}

std::any DigSettingsViewController::objectValue(pfui::TableView &, pfui::TableColumn *, long)
{
    // The cells take their content from the option set in viewForTableColumn(), so no value is
    // needed here.
    return {};
}

double DigSettingsViewController::heightOfRow(pfui::TableView &, long row)
{
    const auto &options = DigOptions::all();
    // The taller row belongs to the cell with the custom field: this test and the choice of
    // identifier in viewForTableColumn() must agree.
    if (row >= 0 && row < static_cast<long>(options.size())
        && options[static_cast<std::size_t>(row)]->allowsCustom())
        return 100.0;
    return 80.0;
}

std::shared_ptr<pfui::View>
DigSettingsViewController::viewForTableColumn(pfui::TableView &tableView, pfui::TableColumn *,
                                              long row)
{
    const auto &options = DigOptions::all();
    if (row < 0 || row >= static_cast<long>(options.size()))
        return nullptr;
    const auto &option = options[static_cast<std::size_t>(row)];
    // The cast gives nullptr when no cell was made or it is of another class; the row then has no
    // view.
    auto cell = std::dynamic_pointer_cast<DigOptionTableCell>(tableView.makeViewWithIdentifier(
        option->allowsCustom() ? CustomCellIdentifier : CellIdentifier, sharedAs<pfui::Object>()));
    if (cell)
        cell->setDigOption(option);
    return cell;
}

// --- Details ------------------------------------------------------------------

DigDetailsViewController::DigDetailsViewController(const pfui::Coder &coder)
    : pfui::ViewController(coder)
{ }

pfui::MethodTable &DigDetailsViewController::methodTable()
{
    static pfui::MethodTable *table = [] {
        auto *t = new pfui::MethodTable("DigDetailsViewController",
                                        &pfui::ViewController::methodTable());
        pfui::addInstanceMethod<DigDetailsViewController>(
            *t,
            "setTextView:", [](DigDetailsViewController &self, const pfui::MessageArguments &args) {
                auto view = objectArgument<pfui::TextView>(args);
                self.setTextView(view);
                return view != nullptr;
            });
        return t;
    }();
    return *table;
}
