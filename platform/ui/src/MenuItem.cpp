/*
 * Creates menu items, separators among them, and attaches submenus to them.
 */
#include <pfui/Menu.h>
#include <pfui/MenuItem.h>

namespace pfui {

MenuItem::MenuItem(std::string title, std::string action, std::string keyEquivalent)
    : m_title(std::move(title))
    , m_action(std::move(action))
    , m_keyEquivalent(std::move(keyEquivalent))
{ }

std::shared_ptr<MenuItem> MenuItem::separatorItem()
{
    auto item = make<MenuItem>();
    item->m_separator = true;
    // Being disabled as well as marked, a separator is turned down by Menu::performItem() on
    // either count.
    item->m_enabled = false;
    return item;
}

void MenuItem::setSubmenu(const std::shared_ptr<Menu> &menu)
{
    m_submenu = menu;
}

} // namespace pfui
