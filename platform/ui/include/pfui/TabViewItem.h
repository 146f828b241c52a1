#pragma once

#include <pfui/Image.h>
#include <pfui/Object.h>
#include <pfui/PlatformUIExport.h>

#include <memory>
#include <string>

namespace pfui {

class TabView;
class View;
class ViewController;

// One page of a tab view: a label, an image, an identifier, and the view
// controller whose view the page shows (or a plain view).
class PFUI_EXPORT TabViewItem : public Object
{
public:
    explicit TabViewItem(std::string identifier = {});
    // An item showing the controller's view, labelled with its title.
    static std::shared_ptr<TabViewItem>
    tabViewItemWithViewController(const std::shared_ptr<ViewController> &controller);

    const std::string &identifier() const { return m_identifier; }
    void setIdentifier(const std::string &identifier) { m_identifier = identifier; }
    const std::string &label() const { return m_label; }
    void setLabel(const std::string &label) { m_label = label; }
    Image image() const { return m_image; }
    void setImage(const Image &image) { m_image = image; }
    std::shared_ptr<ViewController> viewController() const { return m_viewController; }
    void setViewController(const std::shared_ptr<ViewController> &controller);
    // The page's view: the view controller's (loaded on first use), else
    // the one set.
    std::shared_ptr<View> view() const;
    void setView(const std::shared_ptr<View> &view) { m_view = view; }
    std::shared_ptr<TabView> tabView() const { return m_tabView.lock(); }

private:
    friend class TabView;
    std::string m_identifier;
    std::string m_label;
    Image m_image;
    std::shared_ptr<ViewController> m_viewController;
    std::shared_ptr<View> m_view;
    std::weak_ptr<TabView> m_tabView;
};

} // namespace pfui
