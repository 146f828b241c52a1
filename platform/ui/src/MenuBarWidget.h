#pragma once

#include <memory>

class QWidget;

namespace pfui {

class Menu;

// A QMenuBar showing the menu's items that have submenus as its menus.
// Items are validated when their menu opens; when it closes they are all
// enabled again so that key equivalents reach performMenuItem(), which
// validates once more.
QWidget *createMenuBarWidget(const std::shared_ptr<Menu> &menu, QWidget *parent);

} // namespace pfui
