/*
 * Checks that LMTabViewController keeps its bar of toggle buttons in step with its tab items.
 * Items go in first and loading the view then builds the buttons, so a test that needs a button
 * adds its item before asking for the view. Selection is then changed through the controller, a
 * button or the tab view, and the result is read back from the button states and the selected
 * index. The helpers find a tab's button by its place among the bar's subviews, so the bar's order
 * has to match the order of the items.
 */
#include "KitTestTheme.h"

#include <Lumenkit/LMColor.h>
#include <Lumenkit/LMTabViewController.h>
#include <Lumenkit/LMThemeManager.h>

#include <pfui/Font.h>
#include <pfui/Image.h>
#include <pfui/TextAttributes.h>

#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

// A screen that counts its appearances.
class Screen : public pfui::ViewController
{
public:
    explicit Screen(std::string name) { setTitle(std::move(name)); }
    void loadView() override { setView(pfui::make<pfui::View>(QRectF(0, 0, 100, 100))); }
};

// The label serves as both the screen's title and the item's identifier. No label is set on the
// item itself, yet the bar test expects it as the button's title. Without an image argument the
// item gets an empty image, which is the case of a tab without a picture.
std::shared_ptr<pfui::TabViewItem> item(const std::string &label, const pfui::Image &image = {})
{
    auto tab = pfui::TabViewItem::tabViewItemWithViewController(pfui::make<Screen>(label));
    tab->setIdentifier(label);
    tab->setImage(image);
    return tab;
}

// Reads the states in subview order, so the position in the result is the tab's index. Every
// subview must be a pfui::Button, as the result of the cast is used directly.
std::vector<int> buttonStates(LMTabViewController &controller)
{
    std::vector<int> states;
    for (const auto &subview : controller.tabBar()->subviews())
        states.push_back(std::dynamic_pointer_cast<pfui::Button>(subview)->state());
    return states;
}

// An index outside the bar throws from at(); a negative one does too, since the cast turns it into
// a huge unsigned number.
std::shared_ptr<pfui::Button> button(LMTabViewController &controller, long index)
{
    return std::dynamic_pointer_cast<pfui::Button>(
        controller.tabBar()->subviews().at(static_cast<std::size_t>(index)));
}

// The order matters: tests refer to these by index, with "Ping" at 1, "Whois" at 3 and "Dig" at 5.
const char *const kTools[] = {"Info", "Ping", "Geo IP", "Whois", "NSLookup", "Dig", "LAN"};

class TabViewControllerTest : public ThemedViewTest
{
protected:
    // The main window's controller: seven tools, items added before the
    // view loads, as an interface file does.
    std::shared_ptr<LMTabViewController> sevenTools()
    {
        auto controller = pfui::make<LMTabViewController>(pfui::Coder());
        for (const char *tool : kTools)
            controller->addTabViewItem(item(tool));
        // Asking for the view loads it, and the buttons are made from the items present at that
        // moment.
        auto root = controller->view();
        // The size is set before the layout pass because the expected frames of the bar and the
        // tab view are worked out from 800 by 640.
        root->setFrame(QRectF(0, 0, 800, 640));
        root->layoutSubtreeIfNeeded();
        return controller;
    }
};

TEST_F(TabViewControllerTest, BarHoldsOneToggleButtonPerTabDownTheLeftEdge)
{
    auto controller = sevenTools();
    EXPECT_EQ(controller->tabStyle(), pfui::TabViewController::TabStyle::Unspecified);
    EXPECT_EQ(controller->tabView()->tabViewType(), pfui::TabView::TabViewType::NoTabsNoBorder);
    auto bar = controller->tabBar();
    ASSERT_EQ(bar->subviews().size(), 7u);
    for (long i = 0; i < 7; ++i) {
        auto tab = button(*controller, i);
        // Buttons are 58 high and start 80 apart, which leaves a gap of 22. The last one, at index
        // 6, starts at 50 + 480 = 530 and ends at 588, inside the height of 640. With 5 on either
        // side, the width of 58 makes up the bar's 68.
        EXPECT_EQ(tab->frame(), QRectF(5, 50 + 80 * i, 58, 58)) << i;
        EXPECT_EQ(tab->tag(), i);
        EXPECT_EQ(tab->title(), kTools[i]);
        EXPECT_FALSE(tab->isBordered());
        EXPECT_EQ(tab->imagePosition(), pfui::Button::ImagePosition::ImageAbove);
        EXPECT_EQ(tab->buttonType(), pfui::Button::ButtonType::Toggle);
        EXPECT_EQ(tab->action(), "tabBarButtonClickedWithSender:");
        EXPECT_EQ(tab->target(), controller);
    }
    // Nothing has been selected by the test, so loading the view must itself turn the first tab
    // on.
    EXPECT_EQ(buttonStates(*controller), (std::vector<int> {1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bar->backgroundColor(), pfui::Color::white());
    EXPECT_EQ(bar->frame(), QRectF(0, 0, 68, 640));
    // The tab view takes what the bar leaves: 800 - 68 = 732.
    EXPECT_EQ(controller->tabView()->frame(), QRectF(68, 0, 732, 640));
}

TEST_F(TabViewControllerTest, TitlesShareTheLargestSizeAtWhichEveryOneFits)
{
    // The button's width of 58 less a margin of 1 on each side leaves 56 for the title.
    const double room = 58 - 2 * 1.0;
    const auto width = [](const std::string &title, double size) {
        pfui::TextAttributes attributes;
        attributes.font = pfui::Font::systemFontOfSize(size);
        return pfui::sizeWithAttributes(title, attributes).width();
    };
    // Several titles too wide at the larger sizes, in different places; in
    // the last row one fits at no size.
    const std::vector<std::vector<std::string>> rows = {
        {"Info", "Ping", "Dig"},
        {"Info", "LAN Scanner", "Ping"},
        {"LAN Scan", "Ping", "NSLookups", "Info"},
        {"Info", "An Overly Long Title"},
    };
    for (const auto &titles : rows) {
        SCOPED_TRACE(titles.back());
        auto controller = pfui::make<LMTabViewController>(pfui::Coder());
        for (const auto &title : titles)
            controller->addTabViewItem(item(title));
        controller->view();
        // The smallest size is the answer when no larger one fits, whether or not the titles fit
        // at it.
        double expected = 7.0;
        // Tries 11, 10.5 and so on down to 7.5; 7 itself is not measured. Steps of 0.5 are exact
        // in binary, so the sizes can be compared with EXPECT_EQ below.
        for (double size = 11.0; size > 7.0; size -= 0.5) {
            if (std::all_of(titles.begin(), titles.end(),
                            [&](const std::string &t) { return width(t, size) <= room; })) {
                expected = size;
                break;
            }
        }
        // Every button is checked, as one wide title must also shrink the short titles beside it.
        for (long i = 0; i < long(titles.size()); ++i)
            EXPECT_EQ(button(*controller, i)->font().pointSize(), expected) << i;
    }
}

TEST_F(TabViewControllerTest, EveryChangeOfSelectionLeavesOneButtonOn)
{
    auto controller = sevenTools();
    // By the program.
    controller->setSelectedTabViewItemIndex(3);
    EXPECT_EQ(buttonStates(*controller), (std::vector<int> {0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(controller->selectedViewController()->title(), "Whois");
    EXPECT_EQ(controller->selectedViewController(),
              controller->tabViewItems()[3]->viewController());
    EXPECT_EQ(controller->tabView()->selectedTabViewItem(), controller->tabViewItems()[3]);

    // By a click.
    button(*controller, 5)->performClick();
    EXPECT_EQ(controller->selectedTabViewItemIndex(), 5);
    EXPECT_EQ(buttonStates(*controller), (std::vector<int> {0, 0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(controller->tabView()->subviews().at(0),
              controller->tabViewItems()[5]->viewController()->view())
        << "the tab view shows the selected screen";

    // On the tab view itself, by identifier.
    const long index = controller->tabView()->indexOfTabViewItemWithIdentifier("Ping");
    EXPECT_EQ(index, 1);
    // This goes past the controller's own setter, so the controller has to follow a change that
    // began in the tab view.
    controller->tabView()->selectTabViewItemWithIdentifier("Ping");
    EXPECT_EQ(controller->selectedTabViewItemIndex(), 1);
    EXPECT_EQ(buttonStates(*controller), (std::vector<int> {0, 1, 0, 0, 0, 0, 0}));
}

TEST_F(TabViewControllerTest, ClickingTheSelectedTabKeepsItOn)
{
    auto controller = sevenTools();
    controller->setSelectedTabViewItemIndex(2);
    // A click on a toggle button flips its state, which would turn the selected tab off. The
    // controller has to leave it on although the index stays at 2.
    button(*controller, 2)->performClick();
    EXPECT_EQ(controller->selectedTabViewItemIndex(), 2);
    EXPECT_EQ(button(*controller, 2)->state(), pfui::Button::On);

    // Selecting the index already shown changes no button.
    button(*controller, 4)->setState(pfui::Button::On);
    controller->setSelectedTabViewItemIndex(2);
    EXPECT_EQ(buttonStates(*controller), (std::vector<int> {0, 0, 1, 0, 1, 0, 0}));
}

TEST_F(TabViewControllerTest, IndexWithoutAButtonFallsBackToTheFirstTab)
{
    auto controller = sevenTools();
    // Starting from 4 tells a fall back to the first tab from a selection that merely stayed where
    // it was.
    controller->setSelectedTabViewItemIndex(4);
    // An item added after the view loaded gets no button.
    controller->addTabViewItem(item("Late"));
    EXPECT_EQ(controller->tabBar()->subviews().size(), 7u);
    // Index 7 is valid among the eight items but has no button, as the buttons end at index 6.
    controller->setSelectedTabViewItemIndex(7);
    EXPECT_EQ(controller->selectedTabViewItemIndex(), 0);
    EXPECT_EQ(buttonStates(*controller), (std::vector<int> {1, 0, 0, 0, 0, 0, 0}));
}

TEST_F(TabViewControllerTest, SelectedImageIsTheNamedVariantTintedOrange)
{
    // The program's pictures: "tab_ping" with a selected variant, "tab_dig"
    // without one.
    QTemporaryDir pictures;
    ASSERT_TRUE(pictures.isValid());
    // The selected variant is found by adding "Selected" to the picture's name, hence
    // "tab_pingSelected" for "tab_ping".
    for (const char *name : {"tab_ping", "tab_pingSelected", "tab_dig"}) {
        QImage square(8, 8, QImage::Format_ARGB32);
        square.fill(Qt::black);
        ASSERT_TRUE(square.save(pictures.filePath(QString(name) + ".png")));
    }
    // The directory has to be registered before the pictures are looked up by name below.
    pfui::Image::addResourceDirectory(pictures.path().toStdString());

    auto controller = pfui::make<LMTabViewController>(pfui::Coder());
    controller->addTabViewItem(item("Ping", pfui::Image::named("tab_ping")));
    controller->addTabViewItem(item("Dig", pfui::Image::named("tab_dig")));
    // This picture has content but no name from which a variant's name could be formed.
    controller->addTabViewItem(item("Unnamed", pfui::Image::withSize(QSizeF(8, 8))));
    controller->addTabViewItem(item("None"));
    controller->view();

    auto ping = button(*controller, 0);
    EXPECT_EQ(ping->image(), pfui::Image::named("tab_ping"));
    ASSERT_FALSE(ping->alternateImage().isNull());
    // The source picture is solid black, so orange here can only come from the tint. QColor built
    // from a pixel value ignores alpha, so only the three colour channels are compared.
    EXPECT_EQ(QColor(ping->alternateImage().bitmap().pixel(4, 4)), QColor(255, 128, 0))
        << "tinted orange";
    EXPECT_EQ(ping->displayedImage(), ping->alternateImage()) << "the selected tab shows it";
    // Three ways to have no variant: a name without a matching picture, a picture without a name,
    // and no picture.
    for (long i = 1; i < 4; ++i)
        EXPECT_TRUE(button(*controller, i)->alternateImage().isNull()) << i;
}

TEST_F(TabViewControllerTest, NoSelectionGivesNoViewController)
{
    // With no items the index is -1, and asking for the selected controller must give null instead
    // of using that index. Loading the view then still makes a bar, only an empty one.
    auto controller = pfui::make<LMTabViewController>(pfui::Coder());
    EXPECT_EQ(controller->selectedTabViewItemIndex(), -1);
    EXPECT_EQ(controller->selectedViewController(), nullptr);
    controller->view();
    EXPECT_TRUE(controller->tabBar()->subviews().empty());
}

} // namespace
