#pragma once

#include <pfui/PlatformUIExport.h>

namespace pfui {

class TabView;
class TabViewItem;

// What a tab view tells its delegate about a change of the selected page;
// every request is optional.
class PFUI_EXPORT TabViewDelegate
{
public:
    virtual ~TabViewDelegate();
    virtual bool shouldSelectTabViewItem(TabView &tabView, TabViewItem *item);
    virtual void willSelectTabViewItem(TabView &tabView, TabViewItem *item);
    virtual void didSelectTabViewItem(TabView &tabView, TabViewItem *item);
    virtual void numberOfTabViewItemsDidChange(TabView &tabView);
};

} // namespace pfui
