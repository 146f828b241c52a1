#include "TextFieldWidget.h"

#include <pfui/Application.h>
#include <pfui/GraphicsContext.h>
#include <pfui/Menu.h>
#include <pfui/SearchField.h>

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace pfui {

// The line edit of a search field: its cell draws the look, then the line
// edit draws the text when the cell asks for the interior.
class SearchFieldWidget : public TextFieldWidget
{
public:
    explicit SearchFieldWidget(SearchField *field) : TextFieldWidget(field), m_searchField(field)
    {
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
    void forgetSearchField() { m_searchField = nullptr; }
    QTimer &delay() { return m_delay; }
    void setEditorRequested(bool flag) { m_editorRequested = flag; }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        if (!m_searchField)
            return;
        m_editorRequested = false;
        {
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
        auto menu = make<Menu>();
        for (const auto &search : m_searchField->recentSearches()) {
            auto item = menu->addItemWithTitle(search, {});
            SearchField *field = m_searchField;
            item->setHandler([field, search](MenuItem &) {
                field->setStringValue(search);
                field->sendAction();
            });
        }
        if (auto extra = m_searchField->searchMenuTemplate())
            for (const auto &item : extra->items())
                menu->addItem(item);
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

SearchField::SearchField(const Coder &coder, std::shared_ptr<SearchFieldCell> cell)
    : TextField(Application::newWidget<SearchFieldWidget>(this), coder, std::move(cell))
{ }

SearchField::~SearchField()
{
    if (auto *editor = dynamic_cast<SearchFieldWidget *>(widget()))
        editor->forgetSearchField();
}

std::shared_ptr<SearchFieldCell> SearchField::searchFieldCell() const
{
    return std::dynamic_pointer_cast<SearchFieldCell>(cell());
}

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
    const QRectF bounds(QPointF(0, 0), frame().size().expandedTo(QSizeF(60, 22)));
    const QRectF text = cell->searchTextRectForBounds(bounds);
    editor->setTextMargins(static_cast<int>(text.left()) - 1, 0,
                           static_cast<int>(bounds.right() - text.right()), 0);
}

void SearchField::setRecentSearches(const std::vector<std::string> &searches)
{
    m_recentSearches = searches;
    if (static_cast<int>(m_recentSearches.size()) > m_maximumRecents)
        m_recentSearches.resize(static_cast<std::size_t>(std::max(0, m_maximumRecents)));
}

void SearchField::setMaximumRecents(int maximum)
{
    m_maximumRecents = std::max(0, maximum);
    setRecentSearches(m_recentSearches);
}

void SearchField::addRecentSearch(const std::string &search)
{
    if (search.empty() || m_maximumRecents == 0)
        return;
    m_recentSearches.erase(std::remove(m_recentSearches.begin(), m_recentSearches.end(), search),
                           m_recentSearches.end());
    m_recentSearches.insert(m_recentSearches.begin(), search);
    setRecentSearches(m_recentSearches);
}

void SearchField::commitSearch()
{
    if (auto *editor = dynamic_cast<SearchFieldWidget *>(widget()))
        editor->delay().stop();
    addRecentSearch(stringValue());
    sendAction();
}

void SearchField::cancelSearch()
{
    setStringValue({});
    sendAction();
}

void SearchField::editorDidEdit()
{
    if (m_sendsWholeSearchString)
        return;
    if (m_sendsImmediately) {
        sendAction();
        return;
    }
    if (auto *editor = dynamic_cast<SearchFieldWidget *>(widget()))
        editor->delay().start();
}

QSizeF SearchField::intrinsicContentSize() const
{
    auto cell = searchFieldCell();
    const double height = cell ? cell->cellSize().height() : 22.0;
    return QSizeF(NoIntrinsicMetric, height);
}

} // namespace pfui
