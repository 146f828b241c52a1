/*
 * Runs a tab view and makes the view controllers of its items children of this controller.
 * Selection travels both ways: setSelectedTabViewItemIndex() passes an index to the tab view, and
 * didSelectTabViewItem() takes over a choice made in the tab view itself. The second path depends
 * on this object being the tab view's delegate, which finishInit() and setTabView() arrange.
 */
#include <pfui/TabViewController.h>
#include <pfui/View.h>

namespace pfui {

TabViewController::TabViewController() : m_tabView(make<TabView>())
{ }

TabViewController::TabViewController(const Coder &coder)
    : ViewController(coder), m_tabView(make<TabView>())
{ }

void TabViewController::finishInit()
{
    ViewController::finishInit();
    // Done here and not in the constructors, because a shared pointer to this object cannot be had
    // until construction is over.
    m_tabView->setDelegate(
        std::static_pointer_cast<TabViewDelegate>(sharedAs<TabViewController>()));
}

void TabViewController::setTabView(const std::shared_ptr<TabView> &tabView)
{
    if (!tabView || tabView == m_tabView)
        return;
    // This is a copy, so it still lists the items while the loops below take them out of the old
    // tab view.
    const auto items = tabViewItems();
    const long selected = m_selectedIndex;
    // Moving the items must not look like a new selection, nor load the
    // view of a page that is not shown: a tab view selects another page
    // when the selected one leaves and the first page that enters, so the
    // shown page leaves the old tab view last and enters the new one first.
    m_tabView->setDelegate(std::weak_ptr<TabViewDelegate>());
    const long shown = m_tabView->indexOfSelectedTabViewItem();
    for (long index = static_cast<long>(items.size()) - 1; index >= 0; --index) {
        if (index != shown)
            m_tabView->removeTabViewItem(items[static_cast<std::size_t>(index)]);
    }
    if (shown >= 0)
        m_tabView->removeTabViewItem(items[static_cast<std::size_t>(shown)]);
    m_tabView = tabView;
    if (selected >= 0 && selected < static_cast<long>(items.size()))
        m_tabView->addTabViewItem(items[static_cast<std::size_t>(selected)]);
    // The item that went in first is skipped here, as it is already present. Moving A, B, C with B
    // selected into an empty tab view gives B, then A B, then A B C.
    for (std::size_t index = 0; index < items.size(); ++index)
        m_tabView->insertTabViewItem(items[index], static_cast<long>(index));
    m_tabView->selectTabViewItemAtIndex(selected);
    m_tabView->setDelegate(
        std::static_pointer_cast<TabViewDelegate>(sharedAs<TabViewController>()));
}

std::vector<std::shared_ptr<TabViewItem>> TabViewController::tabViewItems() const
{
    return m_tabView->tabViewItems();
}

void TabViewController::addTabViewItem(const std::shared_ptr<TabViewItem> &item)
{
    insertTabViewItem(item, m_tabView->numberOfTabViewItems());
}

void TabViewController::insertTabViewItem(const std::shared_ptr<TabViewItem> &item, long index)
{
    if (!item)
        return;
    // The child is added first because inserting the item may select it at once and ask its
    // controller for the view.
    if (auto child = item->viewController())
        addChildViewController(child);
    m_tabView->insertTabViewItem(item, index);
}

void TabViewController::removeTabViewItem(const std::shared_ptr<TabViewItem> &item)
{
    if (!item)
        return;
    m_tabView->removeTabViewItem(item);
    if (auto child = item->viewController())
        child->removeFromParentViewController();
    // No selection follows the removal of the last item, so the index has to be cleared by hand.
    if (m_tabView->numberOfTabViewItems() == 0)
        m_selectedIndex = -1;
}

std::shared_ptr<TabViewItem> TabViewController::tabViewItemForViewController(
    const std::shared_ptr<ViewController> &controller) const
{
    // The first match wins; a null controller finds the first item that has no controller.
    for (const auto &item : tabViewItems())
        if (item->viewController() == controller)
            return item;
    return nullptr;
}

long TabViewController::selectedTabViewItemIndex() const
{
    return m_selectedIndex;
}

void TabViewController::setSelectedTabViewItemIndex(long index)
{
    if (index < 0 || index >= m_tabView->numberOfTabViewItems())
        return;
    // Stored before the tab view is told, so that didSelectTabViewItem() finds the index unchanged
    // and does not call back here.
    m_selectedIndex = index;
    m_tabView->selectTabViewItemAtIndex(index);
}

void TabViewController::didSelectTabViewItem(TabView &tabView, TabViewItem *)
{
    const long index = tabView.indexOfSelectedTabViewItem();
    // When the tab view made the choice, the setter's call back into it ends early, because that
    // item is already selected.
    if (&tabView == m_tabView.get() && index != m_selectedIndex)
        setSelectedTabViewItemIndex(index);
}

void TabViewController::loadView()
{
    auto root = make<View>(QRectF(0, 0, 480, 272));
    m_tabView->setFrame(root->bounds());
    // The root's size is just a starting point; the mask lets the tab view follow it when it is
    // resized.
    m_tabView->setAutoresizingMask(ViewWidthSizable | ViewHeightSizable);
    root->addSubview(m_tabView);
    setView(root);
}

} // namespace pfui
