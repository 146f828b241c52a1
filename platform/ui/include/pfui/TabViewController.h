#pragma once

#include <pfui/PlatformUIExport.h>
#include <pfui/TabView.h>
#include <pfui/TabViewDelegate.h>
#include <pfui/TabViewItem.h>
#include <pfui/ViewController.h>

#include <memory>
#include <vector>

namespace pfui {

// A view controller whose view holds a tab view with one page per tab
// view item; the items' view controllers are its children. The selected
// index is the controller's own property: a change made on the tab view
// (a page selected there) goes through setSelectedTabViewItemIndex() too,
// so an override of it sees every change, whoever makes it. The stand-in
// shows no tab control of its own in any tab style. Main thread only.
class PFUI_EXPORT TabViewController : public ViewController, public TabViewDelegate
{
public:
    enum class TabStyle {
        SegmentedControlOnTop = 0,
        SegmentedControlOnBottom = 1,
        Toolbar = 2,
        Unspecified = -1,
    };

    TabViewController();
    explicit TabViewController(const Coder &coder);

    TabStyle tabStyle() const { return m_tabStyle; }
    void setTabStyle(TabStyle style) { m_tabStyle = style; }
    std::shared_ptr<TabView> tabView() const { return m_tabView; }
    // Makes the tab view the controller's: it takes over the items and the
    // selection, and the controller becomes its delegate.
    void setTabView(const std::shared_ptr<TabView> &tabView);

    std::vector<std::shared_ptr<TabViewItem>> tabViewItems() const;
    void addTabViewItem(const std::shared_ptr<TabViewItem> &item);
    void insertTabViewItem(const std::shared_ptr<TabViewItem> &item, long index);
    void removeTabViewItem(const std::shared_ptr<TabViewItem> &item);
    std::shared_ptr<TabViewItem>
    tabViewItemForViewController(const std::shared_ptr<ViewController> &controller) const;

    // The index of the selected item, -1 when there is none.
    virtual long selectedTabViewItemIndex() const;
    // Selects the item at the index on the tab view; an index outside the
    // items is ignored.
    virtual void setSelectedTabViewItemIndex(long index);

    // A plain view holding the tab view, which fills it.
    void loadView() override;

    void didSelectTabViewItem(TabView &tabView, TabViewItem *item) override;

protected:
    void finishInit() override;

private:
    std::shared_ptr<TabView> m_tabView;
    TabStyle m_tabStyle = TabStyle::SegmentedControlOnTop;
    long m_selectedIndex = -1;
};

} // namespace pfui
