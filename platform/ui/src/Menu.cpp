/*
 * Keeps an ordered list of menu items, shows it as a Qt context menu and carries out the chosen
 * item. fillQMenu() turns the items into QActions and records which item each action stands for.
 * popUpContextMenu() waits for the choice, while popUp() returns at once and acts when an action
 * is triggered. Both end in performItem(), which tries the item's handler, its target, the view
 * and the application in that order.
 */
#include "MenuTitleText.h"

#include <pfui/Application.h>
#include <pfui/Menu.h>
#include <pfui/View.h>

#include <QAction>
#include <QMenu>
#include <QWidget>

#include <algorithm>
#include <map>

namespace pfui {

Menu::Menu(std::string title) : m_title(std::move(title))
{ }

std::shared_ptr<MenuItem> Menu::itemAtIndex(long index) const
{
    if (index < 0 || index >= numberOfItems())
        return nullptr;
    return m_items[static_cast<std::size_t>(index)];
}

std::shared_ptr<MenuItem> Menu::itemWithTag(long tag) const
{
    for (const auto &item : m_items)
        if (item->tag() == tag)
            return item;
    return nullptr;
}

std::shared_ptr<MenuItem> Menu::itemWithTitle(const std::string &title) const
{
    for (const auto &item : m_items)
        if (item->title() == title)
            return item;
    return nullptr;
}

void Menu::addItem(const std::shared_ptr<MenuItem> &item)
{
    insertItem(item, numberOfItems());
}

std::shared_ptr<MenuItem> Menu::addItemWithTitle(const std::string &title,
                                                 const std::string &action,
                                                 const std::string &keyEquivalent)
{
    auto item = make<MenuItem>(title, action, keyEquivalent);
    addItem(item);
    return item;
}

void Menu::insertItem(const std::shared_ptr<MenuItem> &item, long index)
{
    if (!item)
        return;
    // An index out of range is pulled to the nearest end: with three items, 9 becomes 3 (append)
    // and -1 becomes 0.
    index = std::clamp(index, 0L, numberOfItems());
    m_items.insert(m_items.begin() + index, item);
    // The popups read this link back through menu(), so an item chosen in a submenu is performed
    // by that submenu.
    item->m_menu = weakAs<Menu>();
}

void Menu::removeItem(const std::shared_ptr<MenuItem> &item)
{
    m_items.erase(std::remove(m_items.begin(), m_items.end(), item), m_items.end());
}

void Menu::removeAllItems()
{
    m_items.clear();
}

// Returns whether the item was carried out. Having a handler counts as success, whatever the
// handler does, and the action name is then not looked at.
bool Menu::performItem(const std::shared_ptr<MenuItem> &item, View *openedIn) const
{
    if (!item || !item->isEnabled() || item->isSeparatorItem())
        return false;
    if (item->handler()) {
        item->handler()(*item);
        return true;
    }
    if (item->action().empty())
        return false;
    // A target that is set has the last word: if it declines, neither the view nor the application
    // is asked.
    if (auto target = item->target())
        return target->tryToPerform(item->action(), item);
    if (openedIn && openedIn->tryToPerform(item->action(), item))
        return true;
    return Application::shared().sendAction(item->action(), nullptr, item);
}

static void fillQMenu(QMenu &qmenu, const Menu &menu,
                      std::map<QAction *, std::shared_ptr<MenuItem>> &actions)
{
    for (const auto &item : menu.items()) {
        if (item->isHidden())
            continue;
        if (item->isSeparatorItem()) {
            qmenu.addSeparator();
            continue;
        }
        if (auto submenu = item->submenu()) {
            QMenu *sub = qmenu.addMenu(menuTitleText(item->title()));
            // All levels fill the same map, so an item deep in a submenu is found by its action
            // like a top-level one. Separators and the entries that open submenus are not in it.
            fillQMenu(*sub, *submenu, actions);
            continue;
        }
        QAction *action = qmenu.addAction(menuTitleText(item->title()));
        action->setEnabled(item->isEnabled());
        if (item->state() != 0) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        actions[action] = item;
    }
}

void Menu::popUpContextMenu(View &view, QPointF locationInView)
{
    QWidget *widget = view.widget();
    if (!widget)
        return;
    QMenu qmenu(widget);
    qmenu.setTitle(menuTitleText(m_title));
    std::map<QAction *, std::shared_ptr<MenuItem>> actions;
    fillQMenu(qmenu, *this, actions);
    // exec() runs an event loop of its own, in which the last other owner of the view may let go
    // of it.
    auto keepAlive = view.sharedAs<View>();
    QAction *chosen = qmenu.exec(widget->mapToGlobal(locationInView.toPoint()));
    // A menu dismissed without a choice gives a null action, which is not in the map, so nothing
    // is performed.
    if (auto it = actions.find(chosen); it != actions.end()) {
        auto owner = it->second->menu();
        (owner ? owner.get() : this)->performItem(it->second, &view);
    }
}

QMenu *Menu::popUp(View &view, QPointF locationInView)
{
    QWidget *widget = view.widget();
    if (!widget)
        return nullptr;
    auto *qmenu = new QMenu(widget);
    // The menu deletes itself when it closes, so a caller must not use the returned pointer after
    // that.
    qmenu->setAttribute(Qt::WA_DeleteOnClose);
    qmenu->setTitle(menuTitleText(m_title));
    std::map<QAction *, std::shared_ptr<MenuItem>> actions;
    fillQMenu(*qmenu, *this, actions);
    // Validation replaces the plain isEnabled() state that fillQMenu() has set, submenu items
    // included.
    for (auto &[action, item] : actions)
        action->setEnabled(Application::shared().validateMenuItem(item));
    // The connections outlive this call. They keep this menu alive as long as the QMenu, but hold
    // the item and the view weakly: a vanished item is ignored, a vanished view is passed as null.
    auto self = sharedAs<Menu>();
    std::weak_ptr<View> weakView = view.sharedAs<View>();
    for (auto &[action, item] : actions) {
        std::weak_ptr<MenuItem> weakItem = item;
        QObject::connect(action, &QAction::triggered, qmenu, [self, weakItem, weakView] {
            auto chosen = weakItem.lock();
            if (!chosen)
                return;
            auto owner = chosen->menu();
            auto openedIn = weakView.lock();
            (owner ? owner.get() : self.get())->performItem(chosen, openedIn.get());
        });
    }
    qmenu->popup(widget->mapToGlobal(locationInView.toPoint()));
    return qmenu;
}

} // namespace pfui
