/*
 * A search field that paints through its cell, delays its action while the user types and keeps a
 * list of recent searches. The widget lets the cell draw the frame and glyphs, then draws the
 * editor on top if the cell asked for it. Edits go to editorDidEdit, which sends the action at
 * once, after a pause or not at all. Recent searches live in the field until it has an autosave
 * name; from then on the list in the user defaults counts and the field holds a copy.
 */
#include "TextFieldWidget.h"

#include <pfui/Application.h>
#include <pfui/GraphicsContext.h>
#include <pfui/Menu.h>
#include <pfui/SearchField.h>

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include <pf/UserDefaults.h>

#include <algorithm>

namespace pfui {

// The line edit of a search field: its cell draws the look, then the line
// edit draws the text when the cell asks for the interior.
class SearchFieldWidget : public TextFieldWidget
{
public:
    explicit SearchFieldWidget(SearchField *field) : TextFieldWidget(field), m_searchField(field)
    {
        // The timer fires once, 300 ms after the last edit, because starting a running timer
        // begins its interval again.
        m_delay.setSingleShot(true);
        m_delay.setInterval(300);
        QObject::connect(&m_delay, &QTimer::timeout, this, [this] {
            if (m_searchField)
                m_searchField->sendAction();
        });
        QObject::connect(this, &QLineEdit::textEdited, this, [this](const QString &) {
            if (m_searchField)
                m_searchField->editorDidEdit();
        });
    }
    // Called from the field's destructor. The widget holds a plain pointer, and its handlers do
    // nothing with the field once that is null.
    void forgetSearchField() { m_searchField = nullptr; }
    QTimer &delay() { return m_delay; }
    void setEditorRequested(bool flag) { m_editorRequested = flag; }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        if (!m_searchField)
            return;
        // Cleared for each paint; the cell sets it again through requestEditorDrawing while
        // paintContent runs.
        m_editorRequested = false;
        {
            // The inner block ends this painter before the editor paints, as Qt allows one active
            // painter on a widget at a time.
            QPainter painter(this);
            m_searchField->paintContent(painter, QRectF(rect()));
        }
        if (m_editorRequested)
            paintEditor(event);
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        auto cell = m_searchField ? m_searchField->searchFieldCell() : nullptr;
        if (cell) {
            const QRectF bounds = m_searchField->bounds();
            // The cancel button counts only while there is text, matching when the cell draws it.
            // Otherwise the press goes on to the checks below.
            if (cell->cancelButtonRectForBounds(bounds).contains(event->position())
                && !cell->stringValue().empty()) {
                m_searchField->cancelSearch();
                return;
            }
            if (cell->searchButtonRectForBounds(bounds).contains(event->position())) {
                showRecents();
                return;
            }
        }
        TextFieldWidget::mousePressEvent(event);
    }

private:
    void showRecents()
    {
        // Reached only from mousePressEvent, which has already found the field to be non-null.
        auto menu = m_searchField->recentsMenu();
        if (menu->numberOfItems() > 0)
            menu->popUpContextMenu(*m_searchField, QPointF(0, m_searchField->bounds().height()));
    }

    SearchField *m_searchField;
    QTimer m_delay;
    bool m_editorRequested = false;
};

SearchField::SearchField(const QRectF &frame)
    : TextField(Application::newWidget<SearchFieldWidget>(this), frame, make<SearchFieldCell>())
{ }

SearchField::SearchField(const Coder &coder)
    : TextField(Application::newWidget<SearchFieldWidget>(this), coder,
                make<SearchFieldCell>(coder))
{ }

// For a caller that brings its own cell; the constructor above decodes one from the same coder.
SearchField::SearchField(const Coder &coder, std::shared_ptr<SearchFieldCell> cell)
    : TextField(Application::newWidget<SearchFieldWidget>(this), coder, std::move(cell))
{ }

// Runs before the base class is torn down, so the widget drops its pointer while the field can
// still reach it.
SearchField::~SearchField()
{
    if (auto *editor = dynamic_cast<SearchFieldWidget *>(widget()))
        editor->forgetSearchField();
}

// Null when the field has been given a cell of another kind, so callers check the result.
std::shared_ptr<SearchFieldCell> SearchField::searchFieldCell() const
{
    return std::dynamic_pointer_cast<SearchFieldCell>(cell());
}

// Draws nothing itself: it raises the flag that the widget's paintEvent reads once the cell has
// finished. The colour is not used.
void SearchField::requestEditorDrawing(const QColor &)
{
    if (auto *editor = dynamic_cast<SearchFieldWidget *>(widget()))
        editor->setEditorRequested(true);
}

void SearchField::cellDidChange()
{
    TextField::cellDidChange();
    auto *editor = dynamic_cast<SearchFieldWidget *>(widget());
    auto cell = searchFieldCell();
    if (!editor || !cell)
        return;
    // The text runs between the search and cancel buttons; the cell draws
    // the field's frame.
    editor->setFrame(false);
    // The minimum size leaves room for text between the buttons even when the frame is still
    // empty; at 60 wide, 14 remain.
    const QRectF bounds(QPointF(0, 0), frame().size().expandedTo(QSizeF(60, 22)));
    const QRectF text = cell->searchTextRectForBounds(bounds);
    // For a field 200 wide and 22 high the cell gives text from 24 to 178, which makes the margins
    // 23 on the left and 22 on the right.
    editor->setTextMargins(static_cast<int>(text.left()) - 1, 0,
                           static_cast<int>(bounds.right() - text.right()), 0);
}

// A stored list longer than this and than the field's maximum is damage
// (no field here keeps more than a few).
constexpr int kLongestStoredRecents = 100;

static bool contains(const std::vector<std::string> &searches, const std::string &search)
{
    return std::find(searches.begin(), searches.end(), search) != searches.end();
}

// The searches of a stored list: its non-empty texts, at most `maximum`.
static std::vector<std::string> searchesIn(const pf::Value &stored, int maximum)
{
    std::vector<std::string> searches;
    if (const pf::Array *list = stored.arrayIf()) {
        for (const pf::Value &entry : *list) {
            // Tested before an entry is added, so a maximum of 0 gives an empty list. Skipped
            // entries do not count towards the maximum.
            if (static_cast<int>(searches.size()) >= maximum)
                break;
            if (const std::string *text = entry.stringIf(); text && !text->empty())
                searches.push_back(*text);
        }
    }
    return searches;
}

static pf::Value storedForm(const std::vector<std::string> &searches)
{
    pf::Array stored;
    for (const auto &search : searches)
        stored.emplace_back(search);
    return pf::Value(std::move(stored));
}

// With an autosave name the defaults are read at every call, so changes made by others show up
// without any notice to this field.
std::vector<std::string> SearchField::recentSearches() const
{
    if (m_recentsAutosaveName.empty())
        return m_recentSearches;
    return searchesIn(pf::UserDefaults::standardUserDefaults().objectForKey(m_recentsAutosaveName),
                      m_maximumRecents);
}

// Other programs' fields of the same name (another instance of this
// program) change the stored list too: each change is made to the list the
// file holds at that moment, under its lock.
void SearchField::changeStoredSearches(
    const std::function<void(std::vector<std::string> &)> &change)
{
    pf::UserDefaults::standardUserDefaults().updateObject(
        m_recentsAutosaveName, [&](const pf::Value &stored) {
            std::vector<std::string> searches = searchesIn(stored, m_maximumRecents);
            change(searches);
            // The field's copy follows what is about to be stored.
            m_recentSearches = searches;
            return storedForm(searches);
        });
}

// Replaces the list as a whole, keeping the first entries up to the maximum. With an autosave name
// the stored list is overwritten, not merged; changes to a single entry go through
// changeStoredSearches instead.
void SearchField::setRecentSearches(const std::vector<std::string> &searches)
{
    m_recentSearches = searches;
    if (static_cast<int>(m_recentSearches.size()) > m_maximumRecents)
        m_recentSearches.resize(static_cast<std::size_t>(std::max(0, m_maximumRecents)));
    if (m_recentsAutosaveName.empty())
        return;
    pf::UserDefaults::standardUserDefaults().setObject(m_recentsAutosaveName,
                                                       storedForm(m_recentSearches));
}

// Switches the field to the list stored under a name. A stored list wins over the one kept so far;
// an empty name makes the field keep its current list on its own again.
void SearchField::setRecentsAutosaveName(const std::string &name)
{
    if (name == m_recentsAutosaveName)
        return;
    // The list the field kept so far goes to the defaults when nothing is
    // stored under the name yet.
    const std::vector<std::string> kept = m_recentSearches;
    m_recentsAutosaveName = name;
    if (name.empty())
        return;
    // The name has to be set by now, since recentSearches() uses it to choose where to read.
    m_recentSearches = recentSearches();
    if (m_recentSearches.empty() && !kept.empty()) {
        setRecentSearches(kept);
        return;
    }
    // A stored list far longer than any field keeps (a damaged file) would
    // be read whole at every start: it is cut down once.
    const pf::Value stored = pf::UserDefaults::standardUserDefaults().objectForKey(name);
    // With a maximum of 10, a stored list of 60 entries is left alone, while one of 5000 is
    // rewritten with its first 10 non-empty texts. A field whose maximum is 250 starts cutting
    // above 250.
    if (const pf::Array *list = stored.arrayIf();
        list && list->size() > std::size_t(std::max(kLongestStoredRecents, m_maximumRecents)))
        setRecentSearches(m_recentSearches);
}

void SearchField::setMaximumRecents(int maximum)
{
    m_maximumRecents = std::max(0, maximum);
    // Only an unnamed list is cut here. A stored one keeps its length for now, and reading it
    // applies the new maximum.
    if (m_recentsAutosaveName.empty())
        setRecentSearches(m_recentSearches);
}

// Puts a search at the front without duplicates. With a maximum of 3, adding c to a, b, c gives c,
// a, b, and adding d then gives d, c, a.
void SearchField::addRecentSearch(const std::string &search)
{
    if (search.empty() || m_maximumRecents == 0)
        return;
    const auto add = [&](std::vector<std::string> &searches) {
        searches.erase(std::remove(searches.begin(), searches.end(), search), searches.end());
        searches.insert(searches.begin(), search);
        if (static_cast<int>(searches.size()) > m_maximumRecents)
            searches.resize(static_cast<std::size_t>(m_maximumRecents));
    };
    if (m_recentsAutosaveName.empty()) {
        // Works on a copy, which setRecentSearches then stores in the field.
        std::vector<std::string> searches = m_recentSearches;
        add(searches);
        setRecentSearches(searches);
        return;
    }
    // The change runs on the list as stored at that moment, so entries added by another instance
    // survive.
    changeStoredSearches(add);
}

void SearchField::clearRecentSearches()
{
    setRecentSearches({});
}

void SearchField::removeRecentSearch(const std::string &search)
{
    const auto remove = [&](std::vector<std::string> &searches) {
        searches.erase(std::remove(searches.begin(), searches.end(), search), searches.end());
    };
    if (m_recentsAutosaveName.empty()) {
        std::vector<std::string> searches = m_recentSearches;
        remove(searches);
        setRecentSearches(searches);
        return;
    }
    // Avoids writing to the defaults when there is nothing to remove.
    if (!contains(recentSearches(), search))
        return;
    changeStoredSearches(remove);
}

// Builds a new menu at each call. Without a template it holds just the searches; with one, the
// tags decide which entries appear. A template of title, recents, clear and no-recents entries
// gives title, searches and clear when there are searches, and just the no-recents entry when
// there are none.
std::shared_ptr<Menu> SearchField::recentsMenu()
{
    const std::vector<std::string> searches = recentSearches();
    auto menu = make<Menu>();
    auto addSearches = [&] {
        for (const auto &search : searches) {
            auto item = menu->addItemWithTitle(search, {});
            std::weak_ptr<SearchField> weakField = sharedAs<SearchField>();
            // The menu may outlive the field, so the handler holds it weakly. The search is
            // captured by value because the list is local to this call.
            item->setHandler([weakField, search](MenuItem &) {
                if (auto field = weakField.lock()) {
                    field->setStringValue(search);
                    field->sendAction();
                }
            });
        }
    };
    if (!m_searchMenuTemplate) {
        addSearches();
        return menu;
    }
    bool listed = false;
    for (const auto &entry : m_searchMenuTemplate->items()) {
        const long tag = entry->tag();
        if (tag == NoRecentsMenuItemTag && !searches.empty())
            continue;
        if ((tag == RecentsTitleMenuItemTag || tag == RecentsMenuItemTag
             || tag == ClearRecentsMenuItemTag)
            && searches.empty())
            continue;
        if (tag == RecentsMenuItemTag && !entry->isSeparatorItem()) {
            // The tagged entry is a placeholder for the whole list; a second one is dropped so
            // that the searches do not appear twice.
            if (!listed)
                addSearches();
            listed = true;
            continue;
        }
        // Copies are added, so the template's own items stay in the template for the next call.
        std::shared_ptr<MenuItem> item = entry->isSeparatorItem()
            ? MenuItem::separatorItem()
            : make<MenuItem>(entry->title(), entry->action(), entry->keyEquivalent());
        item->setTag(tag);
        // These two serve as labels and cannot be chosen.
        if (tag == RecentsTitleMenuItemTag || tag == NoRecentsMenuItemTag)
            item->setEnabled(false);
        if (tag == ClearRecentsMenuItemTag) {
            std::weak_ptr<SearchField> weakField = sharedAs<SearchField>();
            // The clear entry works on this field, whatever target the template's entry has.
            item->setHandler([weakField](MenuItem &) {
                if (auto field = weakField.lock())
                    field->clearRecentSearches();
            });
        } else if (!entry->isSeparatorItem()) {
            item->setTarget(entry->target());
        }
        menu->addItem(item);
    }
    return menu;
}

// Ends a search at once: it stops the pending delay, so the timer does not send the same text
// again, and records the text before the action goes out.
void SearchField::commitSearch()
{
    if (auto *editor = dynamic_cast<SearchFieldWidget *>(widget()))
        editor->delay().stop();
    addRecentSearch(stringValue());
    sendAction();
}

void SearchField::cancelSearch()
{
    // The text is emptied first, so the action's receiver finds an empty search. The recent
    // searches stay as they are.
    setStringValue({});
    sendAction();
}

void SearchField::editorDidEdit()
{
    // The whole-string setting comes first and wins over the immediate one: edits then send
    // nothing.
    if (m_sendsWholeSearchString)
        return;
    if (m_sendsImmediately) {
        sendAction();
        return;
    }
    if (auto *editor = dynamic_cast<SearchFieldWidget *>(widget()))
        editor->delay().start();
}

// Only the height is fixed by the content; the width is left to the layout.
QSizeF SearchField::intrinsicContentSize() const
{
    auto cell = searchFieldCell();
    const double height = cell ? cell->cellSize().height() : 22.0;
    return QSizeF(NoIntrinsicMetric, height);
}

} // namespace pfui
