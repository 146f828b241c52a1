#pragma once

#include <Lumenkit/LMTabBar.h>
#include <Lumenkit/LumenkitExport.h>

#include <pfui/Button.h>
#include <pfui/TabViewController.h>

#include <memory>

// A tab view controller that shows its tabs as a vertical bar of image
// buttons along the left edge of its view instead of a tab control: one
// toggle button per tab item (image above the label, the item's image named
// "<name>Selected" tinted orange while on), 58 points square, 80 points
// apart from y = 50, in a white bar 68 points wide; the tab view fills the
// rest. Every change of the selected index, by a click or by the program,
// goes through setSelectedTabViewItemIndex() and leaves exactly the
// selected tab's button on; a selected index without a button falls back
// to 0. Buttons are made once, when the view loads. Main thread only.
//
// Overridable operations after TabViewController's, in this order: tabBar
// get, set; _oldSelectedTabViewItemIndex get, set; selectedViewController;
// selectedTabViewItemIndexDidChange; tabBarButtonClicked.
class LUMENKIT_EXPORT LMTabViewController : public pfui::TabViewController
{
public:
    // The message name of the tab buttons' action.
    static constexpr const char *TabBarButtonClickedAction = "tabBarButtonClickedWithSender:";

    LMTabViewController();
    explicit LMTabViewController(const pfui::Coder &coder);

    virtual std::shared_ptr<LMTabBar> tabBar() const { return m_tabBar; }
    // Replacing the bar after the view loaded moves nothing.
    virtual void setTabBar(std::shared_ptr<LMTabBar> bar) { m_tabBar = std::move(bar); }

protected:
    virtual long _oldSelectedTabViewItemIndex() const { return m_oldSelectedTabViewItemIndex; }
    virtual void set_oldSelectedTabViewItemIndex(long index)
    {
        m_oldSelectedTabViewItemIndex = index;
    }

public:
    // The view controller of the selected tab item; none when no item is
    // selected or the item has none.
    virtual std::shared_ptr<pfui::ViewController> selectedViewController() const;
    // Brings the buttons' states in line with the selected index.
    virtual void selectedTabViewItemIndexDidChange();
    // The action of every tab button.
    virtual void tabBarButtonClicked(const std::shared_ptr<pfui::Button> &sender);

    long selectedTabViewItemIndex() const override;
    // The base's setter, then selectedTabViewItemIndexDidChange().
    void setSelectedTabViewItemIndex(long index) override;
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewWillLayout() override;
    // Does nothing.
    void viewDidLayout() override;
    bool performAction(const std::string &action,
                       const std::shared_ptr<pfui::Object> &sender) override;

private:
    void buildTabButtons();
    void layOutTabBar();

    std::shared_ptr<LMTabBar> m_tabBar;
    long m_oldSelectedTabViewItemIndex = -1;
};
