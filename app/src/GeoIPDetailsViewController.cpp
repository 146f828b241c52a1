/*
 * Shows a dictionary as a table of two columns, with one row for each key. A new dictionary goes
 * through setDetails to detailsDidChange, which derives the sorted row labels and reloads the
 * table; numberOfRows and objectValue then answer from those labels and look the values up in the
 * dictionary. The table is held weakly and may be connected after the details have arrived:
 * viewWillAppear paints and reloads it before it is seen.
 */
#include <Corvane/GeoIPDetailsViewController.h>

#include <Lumenkit/LMThemeManager.h>

#include <pfui/ScrollView.h>
#include <pfui/TableColumn.h>

#include <QString>

#include <algorithm>

GeoIPDetailsViewController::GeoIPDetailsViewController(const pfui::Coder &coder)
    : pfui::ViewController(coder)
{ }

pfui::MethodTable &GeoIPDetailsViewController::methodTable()
{
    static pfui::MethodTable *table = [] {
        auto *t = new pfui::MethodTable("GeoIPDetailsViewController",
                                        &pfui::ViewController::methodTable());
        using Args = pfui::MessageArguments;
        using Self = GeoIPDetailsViewController;
        pfui::addInstanceMethod<Self>(
            *t, "details", [](Self &self, const Args &) { return pf::Value(self.details()); });
        pfui::addInstanceMethod<Self>(*t, "setDetails:", [](Self &self, const Args &args) {
            // Kept in a local because the pointer from dictionaryIf leads into it. Anything but a
            // dictionary is taken as an empty one, which clears the rows.
            const auto value = pfui::messageArgument<pf::Value>(args, 0);
            const pf::Dictionary *details = value.dictionaryIf();
            self.setDetails(details ? *details : pf::Dictionary());
        });
        pfui::addInstanceMethod<Self>(*t, "labels",
                                      [](Self &self, const Args &) { return self.labels(); });
        pfui::addInstanceMethod<Self>(*t, "setLabels:", [](Self &self, const Args &args) {
            self.setLabels(pfui::messageArgument<std::vector<std::string>>(args, 0));
        });
        pfui::addInstanceMethod<Self>(*t, "LABEL_COL_ID",
                                      [](Self &self, const Args &) { return self.LABEL_COL_ID(); });
        pfui::addInstanceMethod<Self>(*t, "VALUE_COL_ID",
                                      [](Self &self, const Args &) { return self.VALUE_COL_ID(); });
        pfui::addInstanceMethod<Self>(*t, "tableView", [](Self &self, const Args &) {
            return std::static_pointer_cast<pfui::Object>(self.tableView());
        });
        pfui::addInstanceMethod<Self>(*t, "setTableView:", [](Self &self, const Args &args) {
            auto table = std::dynamic_pointer_cast<pfui::TableView>(
                pfui::messageArgument<std::shared_ptr<pfui::Object>>(args, 0));
            self.setTableView(table);
            return table != nullptr;
        });
        pfui::addInstanceMethod<Self>(*t, "detailsDidChange",
                                      [](Self &self, const Args &) { self.detailsDidChange(); });
        return t;
    }();
    return *table;
}

const pf::Dictionary &GeoIPDetailsViewController::details() const
{
    return m_details;
}

void GeoIPDetailsViewController::setDetails(pf::Dictionary details)
{
    m_details = std::move(details);
    detailsDidChange();
}

const std::vector<std::string> &GeoIPDetailsViewController::labels() const
{
    return m_labels;
}

// Only stores the labels, without a reload. The next detailsDidChange replaces them with the keys
// of the dictionary.
void GeoIPDetailsViewController::setLabels(std::vector<std::string> labels)
{
    m_labels = std::move(labels);
}

std::string GeoIPDetailsViewController::LABEL_COL_ID() const
{
    return m_labelColumnID;
}

std::string GeoIPDetailsViewController::VALUE_COL_ID() const
{
    return m_valueColumnID;
}

std::shared_ptr<pfui::TableView> GeoIPDetailsViewController::tableView() const
{
    return m_tableView.lock();
}

// Makes this object the data source of the table but loads no rows: that is left to
// detailsDidChange and viewWillAppear. Null merely forgets the earlier table.
void GeoIPDetailsViewController::setTableView(const std::shared_ptr<pfui::TableView> &table)
{
    m_tableView = table;
    if (!table)
        return;
    std::shared_ptr<pfui::TableViewDataSource> source = sharedAs<GeoIPDetailsViewController>();
    table->setDataSource(source);
}

void GeoIPDetailsViewController::detailsDidChange()
{
    std::vector<std::string> keys = m_details.keys();
    // Plain code-point order: a key sorts before the longer keys it begins.
    std::sort(keys.begin(), keys.end());
    // Keys country_code, city and country give the rows city, country, country_code. Row numbers
    // index this list, so it has to be in place before the reload asks for rows.
    m_labels = std::move(keys);
    if (auto table = tableView())
        table->reloadData();
}

// Paints at each appearance, so that a theme changed since the last one is picked up, and reloads
// afterwards, so that the rows are fetched again with the new colours in place.
void GeoIPDetailsViewController::viewWillAppear()
{
    pfui::ViewController::viewWillAppear();
    if (auto table = tableView()) {
        paintInThemeColours(*table);
        table->reloadData();
    }
}

void GeoIPDetailsViewController::paintInThemeColours(pfui::TableView &table)
{
    auto theme = LMThemeManager::defaultManager()->currentTheme();
    // Without a theme the colours stay as they are.
    if (!theme)
        return;
    // The table, its cells and the scroll view around it, which shows
    // wherever the rows end: the whole popover, not the rows alone.
    table.setBackgroundColor(theme->backgroundColor());
    for (const auto &column : table.tableColumns()) {
        if (auto cell = column->dataCell())
            cell->setTextColor(theme->primaryTextColor());
    }
    // The search for the scroll view needs a loaded view; the table and its cells have their
    // colours by this point.
    if (!isViewLoaded())
        return;
    for (const auto &subview : view()->subviews()) {
        auto scroll = std::dynamic_pointer_cast<pfui::ScrollView>(subview);
        // Compared by address, and only among the direct subviews, so a scroll view around
        // something else keeps its own colours.
        if (scroll && scroll->documentView().get() == &table) {
            scroll->setBackgroundColor(theme->backgroundColor());
            scroll->setDrawsBackground(true);
        }
    }
}

long GeoIPDetailsViewController::numberOfRows(pfui::TableView &)
{
    return static_cast<long>(m_labels.size());
}

std::any GeoIPDetailsViewController::objectValue(pfui::TableView &, pfui::TableColumn *column,
                                                 long row)
{
    // No column, or a row outside the labels, gives an empty cell: with three labels, rows 0 to 2
    // are answered.
    if (!column || row < 0 || row >= static_cast<long>(m_labels.size()))
        return {};
    const std::string &label = m_labels[static_cast<std::size_t>(row)];
    // Upper case is for display alone: the key city shows as CITY, while the lookup below uses the
    // key as stored. QString also converts letters beyond ASCII, which a conversion byte by byte
    // would miss.
    if (column->identifier() == m_labelColumnID)
        return QString::fromStdString(label).toUpper().toStdString();
    if (column->identifier() == m_valueColumnID) {
        // The lookup can miss, since setLabels may have put in a label that is no key; the value
        // cell is then empty.
        if (const pf::Value *value = m_details.find(label)) {
            // Data, not prose: shown as JSON writes it, untranslated.
            if (const bool *flag = value->boolIf())
                return pf::Value(std::string(*flag ? "true" : "false"));
            return *value;
        }
    }
    return {};
}
