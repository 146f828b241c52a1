#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/Control.h>
#include <pfui/Menu.h>

#include <pf/ObservationToken.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pf {
class Observable;
}

namespace pfui {

// A pop-up list of menu items on a QComboBox: one item is selected and
// shown; the user's choice selects it and sends the action (the control is
// the sender; a choice of the selected item sends it too). Separators and
// hidden items are not listed; disabled items are shown greyed. Changing
// the items by program keeps the selection on the same item when it stays,
// else the first item. Main thread only.
class PFUI_EXPORT PopUpButton : public Control
{
public:
    explicit PopUpButton(const QRectF &frame = QRectF());
    explicit PopUpButton(const Coder &coder);

    std::shared_ptr<Menu> menu() const { return m_menu; }
    void setMenu(const std::shared_ptr<Menu> &menu);
    long numberOfItems() const;
    std::shared_ptr<MenuItem> itemAtIndex(long index) const;
    std::vector<std::string> itemTitles() const;
    void addItemWithTitle(const std::string &title);
    void addItemsWithTitles(const std::vector<std::string> &titles);
    void addItem(const std::shared_ptr<MenuItem> &item);
    void removeAllItems();
    // Replaces the items by items of these titles, with one rebuild of the
    // list; the selection stays on its title when it is among them.
    void setItemTitles(const std::vector<std::string> &titles);
    // Lists what a key of another object holds: `titles` is read at once and
    // after every change the object announces for the key, and the items
    // are replaced when the titles differ. A later call ends the earlier
    // observation; so does the pop-up's end.
    void observeItemTitles(pf::Observable &object, const std::string &key,
                           std::function<std::vector<std::string>()> titles);
    long indexOfItemWithTitle(const std::string &title) const;

    long indexOfSelectedItem() const { return m_selected; }
    std::shared_ptr<MenuItem> selectedItem() const { return itemAtIndex(m_selected); }
    std::string titleOfSelectedItem() const;
    // -1 selects nothing.
    void selectItemAtIndex(long index);
    void selectItem(const std::shared_ptr<MenuItem> &item);
    void selectItemWithTitle(const std::string &title);
    // The user's choice of the item, as from the list.
    void chooseItemAtIndex(long index);

    // Brings the list in line with the menu (after items changed in place).
    void synchronizeTitlesAndSelectedItem();

    QSizeF intrinsicContentSize() const override;

private:
    void rebuildList();
    void userChoseRow(int row);

    std::shared_ptr<Menu> m_menu;
    // Menu index of each row of the list.
    std::vector<long> m_rows;
    long m_selected = -1;
    bool m_rebuilding = false;
    std::optional<pf::ObservationToken> m_itemsObservation;
};

} // namespace pfui
