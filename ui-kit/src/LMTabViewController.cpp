/*
 * Replaces the tab strip of a tab view controller with a vertical bar of image buttons at the
 * left. viewDidLoad builds one button per tab item and then pins bar and tab view side by side. A
 * button's tag is its tab's index: a click arrives through performAction, tabBarButtonClicked sets
 * the index, and selectedTabViewItemIndexDidChange turns on the button with that tag. The index
 * handled last is kept so that repeated notices for one tab do nothing.
 */
#include <Lumenkit/LMImageAdditions.h>
#include <Lumenkit/LMTabViewController.h>

#include <pfui/Font.h>
#include <pfui/LayoutConstraint.h>
#include <pfui/TextAttributes.h>

#include <algorithm>
#include <cmath>

namespace {
const double kButtonX = 5.0;
const double kFirstButtonY = 50.0;
const double kButtonPitch = 80.0;
const double kButtonSide = 58.0;
// Button side 58 plus 5 on the left leaves 5 on the right.
const double kBarWidth = 68.0;
const char *const kSelectedSuffix = "Selected";
// Tab titles share one size, the largest at which the longest reads whole
// under its image; the button's own font would cut "LAN Scanner".
const double kTitleLargestSize = 11.0;
const double kTitleSmallestSize = 7.0;
const double kTitleSizeStep = 0.5;
const double kTitleSideInset = 1.0;

pfui::Font tabTitleFont(const std::vector<std::shared_ptr<pfui::TabViewItem>> &items)
{
    // The sizes tried, largest first: kTitleLargestSize - step * kTitleSizeStep.
    const int steps
        = static_cast<int>((kTitleLargestSize - kTitleSmallestSize) / kTitleSizeStep + 0.5);
    // Steps run from 0, size 11, to 8, size 7: (11 - 7) / 0.5 + 0.5 is 8.5, cut to 8. The added
    // half guards against a quotient just under a whole number.
    const auto sizeAt = [](int step) {
        return kTitleLargestSize - step * kTitleSizeStep;
    };
    const double room = kButtonSide - 2 * kTitleSideInset;
    const auto widestAt = [&](int step) {
        pfui::TextAttributes attributes;
        attributes.font = pfui::Font::systemFontOfSize(sizeAt(step));
        double widest = 0;
        for (const auto &item : items)
            widest = std::max(widest, pfui::sizeWithAttributes(item->label(), attributes).width());
        return widest;
    };
    // Every size measured is a font set up anew, at start-up: rather than
    // try each size from the largest down, start where the titles' width at
    // the largest size says they fit (they grow about in step with the
    // font), then move down to the first size at which they do and up while
    // the next larger one still holds them.
    const double atLargest = widestAt(0);
    // With no items the widest is 0, so the largest size is returned.
    if (atLargest <= room)
        return pfui::Font::systemFontOfSize(kTitleLargestSize);
    // Titles 70 wide at size 11 with room for 56 suggest 11 * 56 / 70 = 8.8, and ceil((11 - 8.8) /
    // 0.5) = 5, which is size 8.5. The clamp leaves out step 0, already found too wide, and step
    // 8, the fallback.
    const double estimate = kTitleLargestSize * room / atLargest;
    int step = std::clamp(
        static_cast<int>(std::ceil((kTitleLargestSize - estimate) / kTitleSizeStep)), 1, steps - 1);
    while (step < steps && widestAt(step) > room)
        ++step;
    // Reached when step 7 is too wide; the smallest size is then used unmeasured, whether or not
    // the titles fit.
    if (step == steps)
        return pfui::Font::systemFontOfSize(kTitleSmallestSize);
    // Corrects an estimate that came out too small; step 1 is the limit because step 0 is known
    // not to fit.
    while (step > 1 && widestAt(step - 1) <= room)
        --step;
    return pfui::Font::systemFontOfSize(sizeAt(step));
}

using Attribute = pfui::LayoutConstraint::Attribute;

std::shared_ptr<pfui::LayoutConstraint> equal(const std::shared_ptr<pfui::View> &first,
                                              Attribute firstAttribute,
                                              const std::shared_ptr<pfui::View> &second,
                                              Attribute secondAttribute, double constant = 0.0)
{
    return pfui::LayoutConstraint::constraintWithItem(first, firstAttribute,
                                                      pfui::LayoutConstraint::Relation::Equal,
                                                      second, secondAttribute, 1.0, constant);
}
} // namespace

LMTabViewController::LMTabViewController() : m_tabBar(pfui::make<LMTabBar>(QRectF()))
{ }

LMTabViewController::LMTabViewController(const pfui::Coder &coder)
    : pfui::TabViewController(coder), m_tabBar(pfui::make<LMTabBar>(QRectF()))
{ }

long LMTabViewController::selectedTabViewItemIndex() const
{
    return pfui::TabViewController::selectedTabViewItemIndex();
}

void LMTabViewController::setSelectedTabViewItemIndex(long index)
{
    // The base must hold the new index first, since the handler reads it back.
    pfui::TabViewController::setSelectedTabViewItemIndex(index);
    selectedTabViewItemIndexDidChange();
}

std::shared_ptr<pfui::ViewController> LMTabViewController::selectedViewController() const
{
    const long index = selectedTabViewItemIndex();
    const auto items = tabViewItems();
    // An index outside the list, as with no tabs at all, gives null rather than an out-of-range
    // access.
    if (index < 0 || index >= static_cast<long>(items.size()))
        return nullptr;
    return items[static_cast<std::size_t>(index)]->viewController();
}

void LMTabViewController::selectedTabViewItemIndexDidChange()
{
    const long selected = selectedTabViewItemIndex();
    if (selected == _oldSelectedTabViewItemIndex())
        return;
    auto bar = tabBar();
    for (const auto &subview : bar->subviews())
        if (auto button = std::dynamic_pointer_cast<pfui::Button>(subview))
            button->setState(pfui::Button::Off);
    if (auto button = std::dynamic_pointer_cast<pfui::Button>(bar->viewWithTag(selected))) {
        button->setState(pfui::Button::On);
        set_oldSelectedTabViewItemIndex(selected);
        return;
    }
    // No button carries this tag, so the first tab is selected instead. The setter comes back into
    // this method for index 0, which this test keeps from being selected again.
    if (selected != 0)
        setSelectedTabViewItemIndex(0);
    set_oldSelectedTabViewItemIndex(selectedTabViewItemIndex());
}

void LMTabViewController::tabBarButtonClicked(const std::shared_ptr<pfui::Button> &sender)
{
    if (!sender)
        return;
    // A click on the current tab leaves the index alone, but the toggle button will have switched
    // itself off, so it is turned on again.
    if (selectedTabViewItemIndex() != sender->tag())
        setSelectedTabViewItemIndex(sender->tag());
    else
        sender->setState(pfui::Button::On);
}

bool LMTabViewController::performAction(const std::string &action,
                                        const std::shared_ptr<pfui::Object> &sender)
{
    if (action == TabBarButtonClickedAction) {
        // A sender that is not a button becomes null here and is ignored, yet the action still
        // counts as handled.
        tabBarButtonClicked(std::dynamic_pointer_cast<pfui::Button>(sender));
        return true;
    }
    return pfui::TabViewController::performAction(action, sender);
}

void LMTabViewController::loadView()
{
    setTabStyle(TabStyle::Unspecified);
    auto tabView = pfui::make<pfui::TabView>();
    // Installed before the base loadView runs, and shown without its own tabs since the bar takes
    // their place.
    setTabView(tabView);
    tabView->setTabViewType(pfui::TabView::TabViewType::NoTabsNoBorder);
    pfui::TabViewController::loadView();
}

void LMTabViewController::viewDidLoad()
{
    pfui::TabViewController::viewDidLoad();
    buildTabButtons();
    layOutTabBar();
}

void LMTabViewController::buildTabButtons()
{
    auto self = sharedAs<LMTabViewController>();
    auto bar = tabBar();
    const auto items = tabViewItems();
    const pfui::Font titleFont = tabTitleFont(items);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto &item = items[i];
        // Origins sit 80 apart from 50 on, so the third button starts at 210, with a gap of 22
        // between neighbours.
        auto button = pfui::make<pfui::Button>(
            QRectF(kButtonX, kFirstButtonY + kButtonPitch * static_cast<double>(i), kButtonSide,
                   kButtonSide));
        button->setBordered(false);
        button->setImagePosition(pfui::Button::ImagePosition::ImageAbove);
        button->setButtonType(pfui::Button::ButtonType::Toggle);
        button->setTitle(item->label());
        button->setFont(titleFont);
        button->setImage(item->image());
        pfui::Image alternate;
        // An image without a name has no selected variant to look up.
        if (const pfui::Image image = item->image(); !image.isNull() && !image.name().empty()) {
            // An image named "scan" is looked up as "scanSelected"; if none exists the alternate
            // stays a null image.
            const pfui::Image selected = pfui::Image::named(image.name() + kSelectedSuffix);
            if (!selected.isNull())
                alternate = tintWithColor(selected, pfui::Color::orange());
        }
        button->setAlternateImage(alternate);
        button->setTag(static_cast<long>(i));
        button->setAction(TabBarButtonClickedAction);
        button->setTarget(self);
        bar->addSubview(button);
        if (i == 0)
            button->setState(pfui::Button::On);
    }
}

void LMTabViewController::layOutTabBar()
{
    auto tabViewPtr = tabView();
    auto container = tabViewPtr->superview();
    // Without a superview there is nothing to pin to, and the bar is not added.
    if (!container)
        return;
    auto bar = tabBar();
    // Otherwise constraints derived from the autoresizing masks would compete with the ones below.
    tabViewPtr->setTranslatesAutoresizingMaskIntoConstraints(false);
    bar->setTranslatesAutoresizingMaskIntoConstraints(false);
    bar->setBackgroundColor(pfui::Color::white());
    // Added before the constraints, which need both views under the container.
    container->addSubview(bar);
    bar->addConstraint(pfui::LayoutConstraint::constraintWithItem(
        bar, Attribute::Width, pfui::LayoutConstraint::Relation::Equal, nullptr,
        Attribute::NotAnAttribute, 1.0, kBarWidth));
    container->addConstraints({
        equal(tabViewPtr, Attribute::Leading, bar, Attribute::Trailing),
        equal(tabViewPtr, Attribute::Trailing, container, Attribute::Trailing),
        equal(tabViewPtr, Attribute::Top, container, Attribute::Top),
        equal(tabViewPtr, Attribute::Bottom, container, Attribute::Bottom),
        equal(bar, Attribute::Top, container, Attribute::Top),
        equal(bar, Attribute::Bottom, container, Attribute::Bottom),
        equal(bar, Attribute::Left, container, Attribute::Left),
    });
}

void LMTabViewController::viewWillAppear()
{
    pfui::TabViewController::viewWillAppear();
}

void LMTabViewController::viewWillLayout()
{
    pfui::TabViewController::viewWillLayout();
}

void LMTabViewController::viewDidLayout()
{ }
