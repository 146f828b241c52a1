/*
 * Shows the items of a Menu in a QComboBox and keeps track of the selected one. The selection is
 * an index into the menu (m_selected, -1 for none), while the combo box has rows only for items
 * that are neither separators nor hidden, and m_rows gives the menu index of each row. Methods
 * that change the items end in rebuildList(), which refills the rows and m_rows together. A user's
 * pick comes back through userChoseRow() to chooseItemAtIndex(), which selects the item and sends
 * the action.
 */
#include <pfui/Application.h>
#include <pfui/PopUpButton.h>

#include <pf/Observable.h>

#include <QComboBox>
#include <QStandardItemModel>

#include <algorithm>

namespace pfui {

namespace {
QComboBox *newCombo()
{
    return Application::newWidget<QComboBox>();
}

QComboBox *comboOf(const View &view)
{
    // The cast holds because both constructors hand a newCombo() to Control.
    return static_cast<QComboBox *>(view.widget());
}
} // namespace

PopUpButton::PopUpButton(const QRectF &frame)
    : Control(newCombo(), frame, make<Cell>()), m_menu(make<Menu>())
{
    // QComboBox emits activated() for the user's choices and not for setCurrentIndex(), so
    // selecting from code sends no action.
    QObject::connect(comboOf(*this), QOverload<int>::of(&QComboBox::activated),
                     [this](int row) { userChoseRow(row); });
}

PopUpButton::PopUpButton(const Coder &coder)
    : Control(newCombo(), coder, make<Cell>()), m_menu(make<Menu>())
{
    QObject::connect(comboOf(*this), QOverload<int>::of(&QComboBox::activated),
                     [this](int row) { userChoseRow(row); });
}

void PopUpButton::setMenu(const std::shared_ptr<Menu> &menu)
{
    m_menu = menu ? menu : make<Menu>();
    m_selected = m_menu->numberOfItems() > 0 ? 0 : -1;
    rebuildList();
}

long PopUpButton::numberOfItems() const
{
    return m_menu->numberOfItems();
}

std::shared_ptr<MenuItem> PopUpButton::itemAtIndex(long index) const
{
    return m_menu->itemAtIndex(index);
}

std::vector<std::string> PopUpButton::itemTitles() const
{
    std::vector<std::string> titles;
    for (const auto &item : m_menu->items())
        titles.push_back(item->title());
    return titles;
}

void PopUpButton::addItemWithTitle(const std::string &title)
{
    // An existing item of that title goes first, as the platform does.
    if (auto existing = m_menu->itemWithTitle(title))
        m_menu->removeItem(existing);
    addItem(make<MenuItem>(title));
}

void PopUpButton::addItemsWithTitles(const std::vector<std::string> &titles)
{
    for (const auto &title : titles)
        addItemWithTitle(title);
}

void PopUpButton::addItem(const std::shared_ptr<MenuItem> &item)
{
    if (!item)
        return;
    auto selected = selectedItem();
    m_menu->addItem(item);
    // With nothing selected, the menu's first item becomes the selection, so the first item added
    // to an empty button is selected at once.
    if (!selected)
        selected = m_menu->itemAtIndex(0);
    const auto &items = m_menu->items();
    const auto found = std::find(items.begin(), items.end(), selected);
    m_selected = found == items.end() ? -1 : static_cast<long>(found - items.begin());
    rebuildList();
}

void PopUpButton::removeAllItems()
{
    m_menu->removeAllItems();
    m_selected = -1;
    rebuildList();
}

void PopUpButton::setItemTitles(const std::vector<std::string> &titles)
{
    // The items are replaced, so the selection is carried over by title. It must be read before
    // the menu is emptied.
    const std::string selected = titleOfSelectedItem();
    m_menu->removeAllItems();
    long keep = -1;
    for (const auto &title : titles) {
        // The count before the item is added is the index it will get. The first match wins: with
        // "B" selected, the titles A, B, B give 1.
        if (title == selected && keep < 0)
            keep = m_menu->numberOfItems();
        m_menu->addItem(make<MenuItem>(title));
    }
    m_selected = keep >= 0 ? keep : (titles.empty() ? -1 : 0);
    rebuildList();
}

void PopUpButton::observeItemTitles(pf::Observable &object, const std::string &key,
                                    std::function<std::vector<std::string>()> titles)
{
    auto update = [this, titles = std::move(titles)](const pf::ObservedChange &) {
        std::vector<std::string> now = titles();
        // An unchanged list is left alone, which spares the combo box a refill.
        if (now != itemTitles())
            setItemTitles(now);
    };
    // The old observation goes before the new one is registered. With emplace() alone, both would
    // exist while addObserver() runs.
    m_itemsObservation.reset();
    m_itemsObservation.emplace(
        object.addObserver(key, pf::ObservingOptionInitial, nullptr, std::move(update)));
}

long PopUpButton::indexOfItemWithTitle(const std::string &title) const
{
    for (long i = 0; i < numberOfItems(); ++i)
        if (itemAtIndex(i)->title() == title)
            return i;
    return -1;
}

std::string PopUpButton::titleOfSelectedItem() const
{
    auto item = selectedItem();
    return item ? item->title() : std::string();
}

void PopUpButton::selectItemAtIndex(long index)
{
    // An index outside the menu clears the selection instead of being refused.
    m_selected = index >= 0 && index < numberOfItems() ? index : -1;
    // The list stands as it is: only its current row moves.
    int row = -1;
    if (m_selected >= 0) {
        const auto found = std::find(m_rows.begin(), m_rows.end(), m_selected);
        // The item has no row: it is a separator, it is hidden, or the menu changed after the last
        // rebuild. Rebuilding covers the last case, and for the others leaves the combo box with
        // no current row.
        if (found == m_rows.end()) {
            rebuildList();
            return;
        }
        row = static_cast<int>(found - m_rows.begin());
    }
    QComboBox *combo = comboOf(*this);
    if (combo->currentIndex() == row)
        return;
    m_rebuilding = true;
    combo->setCurrentIndex(row);
    m_rebuilding = false;
    setNeedsDisplay(true);
}

void PopUpButton::selectItem(const std::shared_ptr<MenuItem> &item)
{
    const auto &items = m_menu->items();
    auto it = std::find(items.begin(), items.end(), item);
    selectItemAtIndex(it == items.end() ? -1 : static_cast<long>(it - items.begin()));
}

void PopUpButton::selectItemWithTitle(const std::string &title)
{
    selectItemAtIndex(indexOfItemWithTitle(title));
}

// Acts as a user's pick does: disabled, hidden and separator items are refused, and the action is
// sent after the selection has moved, so its receiver reads the new one. selectItemAtIndex() has
// neither the checks nor the action.
void PopUpButton::chooseItemAtIndex(long index)
{
    auto item = itemAtIndex(index);
    if (!isEnabled() || !item || !item->isEnabled() || item->isSeparatorItem() || item->isHidden())
        return;
    selectItemAtIndex(index);
    sendAction();
}

void PopUpButton::userChoseRow(int row)
{
    if (m_rebuilding || row < 0 || row >= static_cast<int>(m_rows.size()))
        return;
    chooseItemAtIndex(m_rows[static_cast<std::size_t>(row)]);
}

void PopUpButton::synchronizeTitlesAndSelectedItem()
{
    // For a menu that was edited directly: with index 3 selected and two items left, the selection
    // falls back to 0. An index still in range is kept.
    if (m_selected >= numberOfItems())
        m_selected = numberOfItems() > 0 ? 0 : -1;
    rebuildList();
}

void PopUpButton::rebuildList()
{
    QComboBox *combo = comboOf(*this);
    m_rebuilding = true;
    combo->clear();
    m_rows.clear();
    int selectedRow = -1;
    for (long i = 0; i < numberOfItems(); ++i) {
        const auto item = itemAtIndex(i);
        if (item->isSeparatorItem() || item->isHidden())
            continue;
        // The next row's number is the size of m_rows so far. For A, a separator and B with index
        // 2 selected, m_rows ends as 0, 2 and the selected row is 1.
        if (i == m_selected)
            selectedRow = static_cast<int>(m_rows.size());
        combo->addItem(QString::fromStdString(item->title()));
        if (!item->isEnabled())
            if (auto *model = qobject_cast<QStandardItemModel *>(combo->model()))
                model->item(combo->count() - 1)->setEnabled(false);
        m_rows.push_back(i);
    }
    // QComboBox makes the first item added to an empty list current by itself, so the row is set
    // even when it is -1.
    combo->setCurrentIndex(selectedRow);
    m_rebuilding = false;
    setNeedsDisplay(true);
}

QSizeF PopUpButton::intrinsicContentSize() const
{
    const QSize hint = comboOf(*this)->sizeHint();
    return QSizeF(hint.width(), hint.height());
}

} // namespace pfui
