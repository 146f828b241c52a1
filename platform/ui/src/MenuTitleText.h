#pragma once

#include <QString>

#include <string>

namespace pfui {

// A menu or item title as Qt's menus must be given it to show it as typed:
// they take an ampersand as the mark of a keyboard mnemonic, so a title made
// from data (an interface named a&b, a search typed by the user) would lose
// it and gain a shortcut key of its own.
QString menuTitleText(const std::string &title);

} // namespace pfui
