/*
 * Builds a QMenuBar from a menu tree and sends triggered actions to the application.
 * createMenuBarWidget() makes one QMenu per visible top-level item with a submenu, and fillMenu()
 * fills it, calling itself for nested submenus. The items are read once, while building; after
 * that only the enabled state is refreshed, as each menu opens and closes.
 */
#include "MenuBarWidget.h"

#include "MenuTitleText.h"

#include <pfui/Application.h>
#include <pfui/Menu.h>

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

namespace pfui {

namespace {

// "q" is Ctrl+Q; an upper-case letter adds Shift, as the platform's key
// equivalents do.
QKeySequence shortcutFor(const std::string &key)
{
    // No key gives an empty sequence, which means no shortcut.
    if (key.empty())
        return {};
    QString text = QStringLiteral("Ctrl+");
    const unsigned char first = static_cast<unsigned char>(key.front());
    // "q" gives Ctrl+Q and "Q" gives Ctrl+Shift+Q. A longer key such as "F5" never adds Shift and
    // gives Ctrl+F5.
    if (key.size() == 1 && std::isupper(first))
        text += QStringLiteral("Shift+");
    text += QString::fromStdString(key).toUpper();
    return QKeySequence(text);
}

using ItemActions = std::vector<std::pair<QAction *, std::weak_ptr<MenuItem>>>;

void fillMenu(QMenu &qmenu, const Menu &menu)
{
    // Shared by the two connections below, which keep the list alive after this function returns.
    // Each submenu has its own list, so it is validated when it opens itself.
    auto actions = std::make_shared<ItemActions>();
    for (const auto &item : menu.items()) {
        if (item->isHidden())
            continue;
        if (item->isSeparatorItem()) {
            qmenu.addSeparator();
            continue;
        }
        if (auto submenu = item->submenu()) {
            QMenu *sub = qmenu.addMenu(menuTitleText(item->title()));
            fillMenu(*sub, *submenu);
            continue;
        }
        QAction *action = qmenu.addAction(menuTitleText(item->title()));
        action->setShortcut(shortcutFor(item->keyEquivalent()));
        // The action does not keep its item alive; once the item is gone, triggering does nothing.
        std::weak_ptr<MenuItem> weakItem = item;
        QObject::connect(action, &QAction::triggered, action, [weakItem] {
            if (auto chosen = weakItem.lock())
                Application::shared().performMenuItem(chosen);
        });
        actions->emplace_back(action, weakItem);
    }
    QObject::connect(&qmenu, &QMenu::aboutToShow, &qmenu, [actions] {
        for (const auto &[action, weakItem] : *actions)
            if (auto item = weakItem.lock())
                action->setEnabled(Application::shared().validateMenuItem(item));
    });
    QObject::connect(&qmenu, &QMenu::aboutToHide, &qmenu, [actions] {
        for (const auto &[action, weakItem] : *actions)
            action->setEnabled(true);
    });
}

} // namespace

QWidget *createMenuBarWidget(const std::shared_ptr<Menu> &menu, QWidget *parent)
{
    auto *bar = new QMenuBar(parent);
    // Keeps the bar inside the window on platforms that would move it to a system-wide one.
    bar->setNativeMenuBar(false);
    for (const auto &item : menu->items()) {
        auto submenu = item->submenu();
        if (!submenu || item->isHidden())
            continue;
        QMenu *qmenu = bar->addMenu(menuTitleText(item->title()));
        fillMenu(*qmenu, *submenu);
    }
    return bar;
}

} // namespace pfui
