/*
 * Holds an ordered list of tab items and shows the page view of the selected one as a subview.
 * Inserting, removing and the various select methods come together in selectTabViewItem(), which
 * asks the delegate, records the selection and lets showPage() swap the views. An index or
 * identifier that matches nothing turns into a null item there and is ignored.
 */
#include <pfui/TabView.h>

#include <algorithm>
#include <typeinfo>

namespace pfui {

TabViewDelegate::~TabViewDelegate() = default;

bool TabViewDelegate::shouldSelectTabViewItem(TabView &, TabViewItem *)
{
    return true;
}

void TabViewDelegate::willSelectTabViewItem(TabView &, TabViewItem *)
{ }

void TabViewDelegate::didSelectTabViewItem(TabView &, TabViewItem *)
{ }

void TabViewDelegate::numberOfTabViewItemsDidChange(TabView &)
{ }

TabView::TabView(const QRectF &frame) : View(frame)
{ }

TabView::TabView(const Coder &coder) : View(coder)
{ }

bool TabView::drawsNothing() const
{
    // No tabs and no border are drawn; the pages are views of their own.
    return typeid(*this) == typeid(TabView);
}

std::shared_ptr<TabViewItem> TabView::tabViewItemAtIndex(long index) const
{
    if (index < 0 || index >= numberOfTabViewItems())
        return nullptr;
    return m_items[static_cast<std::size_t>(index)];
}

void TabView::addTabViewItem(const std::shared_ptr<TabViewItem> &item)
{
    insertTabViewItem(item, numberOfTabViewItems());
}

void TabView::insertTabViewItem(const std::shared_ptr<TabViewItem> &item, long index)
{
    // An item that is already in the list keeps its place; inserting it again does not move it.
    if (!item || indexOfTabViewItem(item) >= 0)
        return;
    // With three items, an index of 10 becomes 3 and appends, while -1 becomes 0.
    index = std::clamp(index, 0L, numberOfTabViewItems());
    m_items.insert(m_items.begin() + index, item);
    item->m_tabView = sharedAs<TabView>();
    if (auto delegatePtr = delegate())
        delegatePtr->numberOfTabViewItemsDidChange(*this);
    // The first item to enter an empty tab view becomes its page, unless the delegate refuses it.
    if (!selectedTabViewItem())
        selectTabViewItem(item);
}

void TabView::removeTabViewItem(const std::shared_ptr<TabViewItem> &item)
{
    const long index = indexOfTabViewItem(item);
    if (index < 0)
        return;
    const bool wasSelected = selectedTabViewItem() == item;
    m_items.erase(m_items.begin() + index);
    item->m_tabView.reset();
    // The old page is taken down before another is chosen, so nothing stays on screen if no item
    // is left or the delegate refuses the next one.
    if (wasSelected) {
        m_selected.reset();
        showPage(nullptr);
    }
    if (auto delegatePtr = delegate())
        delegatePtr->numberOfTabViewItemsDidChange(*this);
    if (wasSelected && !m_items.empty())
        selectTabViewItem(m_items.front());
}

long TabView::indexOfTabViewItem(const std::shared_ptr<TabViewItem> &item) const
{
    const auto it = std::find(m_items.begin(), m_items.end(), item);
    return it == m_items.end() ? -1 : static_cast<long>(it - m_items.begin());
}

long TabView::indexOfTabViewItemWithIdentifier(const std::string &identifier) const
{
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i]->identifier() == identifier)
            return static_cast<long>(i);
    return -1;
}

long TabView::indexOfSelectedTabViewItem() const
{
    return indexOfTabViewItem(selectedTabViewItem());
}

void TabView::selectTabViewItem(const std::shared_ptr<TabViewItem> &item)
{
    if (!item || indexOfTabViewItem(item) < 0 || item == selectedTabViewItem())
        return;
    // The delegate can refuse before anything has changed; by the time it hears didSelect, the
    // selection and the page are both the new ones.
    auto delegatePtr = delegate();
    if (delegatePtr && !delegatePtr->shouldSelectTabViewItem(*this, item.get()))
        return;
    if (delegatePtr)
        delegatePtr->willSelectTabViewItem(*this, item.get());
    m_selected = item;
    showPage(item);
    if (delegatePtr)
        delegatePtr->didSelectTabViewItem(*this, item.get());
}

void TabView::selectTabViewItemAtIndex(long index)
{
    selectTabViewItem(tabViewItemAtIndex(index));
}

void TabView::selectTabViewItemWithIdentifier(const std::string &identifier)
{
    selectTabViewItemAtIndex(indexOfTabViewItemWithIdentifier(identifier));
}

void TabView::selectFirstTabViewItem()
{
    selectTabViewItemAtIndex(0);
}

void TabView::selectLastTabViewItem()
{
    selectTabViewItemAtIndex(numberOfTabViewItems() - 1);
}

void TabView::selectNextTabViewItem()
{
    // Does not wrap: past the last item the index finds nothing. With no selection, -1 + 1 selects
    // the first item.
    selectTabViewItemAtIndex(indexOfSelectedTabViewItem() + 1);
}

void TabView::selectPreviousTabViewItem()
{
    selectTabViewItemAtIndex(indexOfSelectedTabViewItem() - 1);
}

void TabView::showPage(const std::shared_ptr<TabViewItem> &item)
{
    auto view = item ? item->view() : nullptr;
    // Two items may share one view, which then stays where it is.
    if (view == m_shownView)
        return;
    // The view may have been moved to another parent meanwhile, and must not be pulled out of that
    // one.
    if (m_shownView && m_shownView->superview().get() == this)
        m_shownView->removeFromSuperview();
    m_shownView = view;
    if (!view)
        return;
    view->setFrame(contentRect());
    view->setAutoresizingMask(ViewWidthSizable | ViewHeightSizable);
    addSubview(view);
}

} // namespace pfui
