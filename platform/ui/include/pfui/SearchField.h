#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/SearchFieldCell.h>
#include <pfui/TextField.h>

#include <QColor>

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
    const std::vector<std::string> &recentSearches() const { return m_recentSearches; }
    void setRecentSearches(const std::vector<std::string> &searches);
    int maximumRecents() const { return m_maximumRecents; }
    void setMaximumRecents(int maximum);
    std::shared_ptr<Menu> searchMenuTemplate() const { return m_searchMenuTemplate; }
    void setSearchMenuTemplate(const std::shared_ptr<Menu> &menu) { m_searchMenuTemplate = menu; }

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

    bool m_sendsWholeSearchString = false;
    bool m_sendsImmediately = false;
    std::vector<std::string> m_recentSearches;
    int m_maximumRecents = 10;
    std::shared_ptr<Menu> m_searchMenuTemplate;
};

} // namespace pfui
