#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/MenuItem.h>

#include <QPointF>

class QMenu;

#include <memory>
#include <string>
#include <vector>

namespace pfui {

class View;

// A list of commands shown on a QMenu when it pops up. Choosing an item
// runs its handler, or sends its action to its target, or up the responder
// chain from the view the menu was opened in.
class PFUI_EXPORT Menu : public Object
{
public:
    explicit Menu(std::string title = {});

    const std::string &title() const { return m_title; }
    void setTitle(const std::string &title) { m_title = title; }
    const std::vector<std::shared_ptr<MenuItem>> &items() const { return m_items; }
    long numberOfItems() const { return static_cast<long>(m_items.size()); }
    std::shared_ptr<MenuItem> itemAtIndex(long index) const;
    std::shared_ptr<MenuItem> itemWithTag(long tag) const;
    std::shared_ptr<MenuItem> itemWithTitle(const std::string &title) const;
    void addItem(const std::shared_ptr<MenuItem> &item);
    std::shared_ptr<MenuItem> addItemWithTitle(const std::string &title, const std::string &action,
                                               const std::string &keyEquivalent = {});
    void insertItem(const std::shared_ptr<MenuItem> &item, long index);
    void removeItem(const std::shared_ptr<MenuItem> &item);
    void removeAllItems();

    // Runs the item as if the user chose it in a menu opened in the view.
    bool performItem(const std::shared_ptr<MenuItem> &item, View *openedIn) const;
    // Shows the menu at the point of the view and runs the chosen item;
    // returns when the menu closes.
    void popUpContextMenu(View &view, QPointF locationInView);
    // Shows the menu at the point of the view and returns at once; each
    // item is enabled as Application::validateMenuItem() says when it
    // opens, and a chosen item runs as from popUpContextMenu(). The Qt menu
    // deletes itself when it closes; null without a widget to open in.
    QMenu *popUp(View &view, QPointF locationInView);

private:
    std::string m_title;
    std::vector<std::shared_ptr<MenuItem>> m_items;
};

} // namespace pfui
