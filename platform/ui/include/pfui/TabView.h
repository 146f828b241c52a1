#pragma once

#include <pfui/PlatformUIExport.h>
#include <pfui/TabViewDelegate.h>
#include <pfui/TabViewItem.h>
#include <pfui/View.h>

#include <memory>
#include <string>
#include <vector>

namespace pfui {

// Pages of which one shows at a time, filling the tab view. The stand-in
// draws no tabs and no border whatever its type says: the controls that
// switch pages are the owner's. Selecting a page asks the delegate first
// and tells it afterwards. The delegate is held weakly. Main thread only.
class PFUI_EXPORT TabView : public View
{
public:
    enum class TabViewType {
        TopTabsBezelBorder = 0,
        LeftTabsBezelBorder = 1,
        BottomTabsBezelBorder = 2,
        RightTabsBezelBorder = 3,
        NoTabsBezelBorder = 4,
        NoTabsLineBorder = 5,
        NoTabsNoBorder = 6,
    };

    explicit TabView(const QRectF &frame = QRectF());
    explicit TabView(const Coder &coder);

    TabViewType tabViewType() const { return m_type; }
    void setTabViewType(TabViewType type) { m_type = type; }
    std::shared_ptr<TabViewDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::weak_ptr<TabViewDelegate> &delegate) { m_delegate = delegate; }

    const std::vector<std::shared_ptr<TabViewItem>> &tabViewItems() const { return m_items; }
    long numberOfTabViewItems() const { return static_cast<long>(m_items.size()); }
    std::shared_ptr<TabViewItem> tabViewItemAtIndex(long index) const;
    // The first item added is selected.
    void addTabViewItem(const std::shared_ptr<TabViewItem> &item);
    void insertTabViewItem(const std::shared_ptr<TabViewItem> &item, long index);
    // Removing the selected item selects the first remaining one.
    void removeTabViewItem(const std::shared_ptr<TabViewItem> &item);
    long indexOfTabViewItem(const std::shared_ptr<TabViewItem> &item) const;
    // The index of the first item with the identifier, or -1.
    long indexOfTabViewItemWithIdentifier(const std::string &identifier) const;

    std::shared_ptr<TabViewItem> selectedTabViewItem() const { return m_selected.lock(); }
    long indexOfSelectedTabViewItem() const;
    void selectTabViewItem(const std::shared_ptr<TabViewItem> &item);
    void selectTabViewItemAtIndex(long index);
    void selectTabViewItemWithIdentifier(const std::string &identifier);
    void selectFirstTabViewItem();
    void selectLastTabViewItem();
    void selectNextTabViewItem();
    void selectPreviousTabViewItem();

    // The area the pages fill: the whole bounds.
    QRectF contentRect() const { return bounds(); }
    bool drawsNothing() const override;

private:
    void showPage(const std::shared_ptr<TabViewItem> &item);

    TabViewType m_type = TabViewType::TopTabsBezelBorder;
    std::weak_ptr<TabViewDelegate> m_delegate;
    std::vector<std::shared_ptr<TabViewItem>> m_items;
    std::weak_ptr<TabViewItem> m_selected;
    std::shared_ptr<View> m_shownView;
};

} // namespace pfui
