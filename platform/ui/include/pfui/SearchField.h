#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/SearchFieldCell.h>
#include <pfui/TextField.h>

#include <QColor>

#include <functional>
#include <vector>

namespace pfui {

class Menu;

// A search field on a QLineEdit whose look comes from its SearchFieldCell.
// It sends its action when Return is pressed, when the cancel button
// clears it and, unless it sends the whole string only, shortly after each
// edit (at once with sendsSearchStringImmediately). Searches sent with
// Return become recent searches (newest first, at most maximumRecents);
// a click on the search button offers them in a menu.
class PFUI_EXPORT SearchField : public TextField
{
public:
    explicit SearchField(const QRectF &frame = QRectF());
    explicit SearchField(const Coder &coder);
    // A field with the given cell (a subclass's cell from its interface file).
    SearchField(const Coder &coder, std::shared_ptr<SearchFieldCell> cell);
    ~SearchField() override;

    std::shared_ptr<SearchFieldCell> searchFieldCell() const;

    bool sendsWholeSearchString() const { return m_sendsWholeSearchString; }
    void setSendsWholeSearchString(bool flag) { m_sendsWholeSearchString = flag; }
    bool sendsSearchStringImmediately() const { return m_sendsImmediately; }
    void setSendsSearchStringImmediately(bool flag) { m_sendsImmediately = flag; }
    // With an autosave name, the list kept in the standard user defaults
    // under that name (shared by every field of that name).
    std::vector<std::string> recentSearches() const;
    void setRecentSearches(const std::vector<std::string> &searches);
    const std::string &recentsAutosaveName() const { return m_recentsAutosaveName; }
    // Keeps the recent searches in the user defaults under the name from
    // now on; an empty name keeps them in the field only.
    void setRecentsAutosaveName(const std::string &name);
    int maximumRecents() const { return m_maximumRecents; }
    void setMaximumRecents(int maximum);
    // Tags of the items of a search menu template: where the recents menu
    // shows its title, its entries, the item that clears them, and the one
    // shown when there are none.
    static constexpr long RecentsTitleMenuItemTag = 1000;
    static constexpr long RecentsMenuItemTag = 1001;
    static constexpr long ClearRecentsMenuItemTag = 1002;
    static constexpr long NoRecentsMenuItemTag = 1003;
    std::shared_ptr<Menu> searchMenuTemplate() const { return m_searchMenuTemplate; }
    void setSearchMenuTemplate(const std::shared_ptr<Menu> &menu) { m_searchMenuTemplate = menu; }
    // The menu the search button shows now: the template with the recent
    // searches in place of the tagged items, or the bare list without one.
    std::shared_ptr<Menu> recentsMenu();
    void clearRecentSearches();
    // Takes one search off the list (one the action refused, say).
    void removeRecentSearch(const std::string &search);

    // The user's gestures, also for tests: Return, cancel button, an edit.
    void commitSearch();
    void cancelSearch();

    QSizeF intrinsicContentSize() const override;
    void cellDidChange() override;
    // The cell's interior drawing lets the editor draw text over it.
    void requestEditorDrawing(const QColor &color);

protected:
    void editorDidCommit() override { commitSearch(); }

private:
    friend class SearchFieldWidget;
    void editorDidEdit();
    void addRecentSearch(const std::string &search);
    void changeStoredSearches(const std::function<void(std::vector<std::string> &)> &change);

    bool m_sendsWholeSearchString = false;
    bool m_sendsImmediately = false;
    std::vector<std::string> m_recentSearches;
    int m_maximumRecents = 10;
    std::shared_ptr<Menu> m_searchMenuTemplate;
    std::string m_recentsAutosaveName;
};

} // namespace pfui
