/*
 * Describes one tab, whose page is its view controller's view if it has a controller and its own
 * view otherwise.
 */
#include <pfui/TabViewItem.h>
#include <pfui/View.h>
#include <pfui/ViewController.h>

namespace pfui {

TabViewItem::TabViewItem(std::string identifier) : m_identifier(std::move(identifier))
{ }

std::shared_ptr<TabViewItem>
TabViewItem::tabViewItemWithViewController(const std::shared_ptr<ViewController> &controller)
{
    auto item = make<TabViewItem>();
    item->setViewController(controller);
    // The title is read once, so a later change to it does not reach the label.
    if (controller)
        item->setLabel(controller->title());
    return item;
}

void TabViewItem::setViewController(const std::shared_ptr<ViewController> &controller)
{
    m_viewController = controller;
}

std::shared_ptr<View> TabViewItem::view() const
{
    if (m_viewController)
        return m_viewController->view();
    return m_view;
}

} // namespace pfui
