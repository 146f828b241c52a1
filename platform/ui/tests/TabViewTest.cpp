/*
 * Checks that a tab view controller and its tab view agree on the selection, whichever of them it
 * is changed through. Each page notes when its view loads, and the controller logs each index
 * before passing it to the base class, so the tests can see both the path a selection takes and
 * its result. The later tests put in a new tab view once items and selection exist, and look at
 * what it takes over and which pages loaded.
 */
#include <pfui/TabViewController.h>
#include <pfui/View.h>

#include <gtest/gtest.h>

namespace {

class Page : public pfui::ViewController
{
public:
    explicit Page(std::string name) { setTitle(std::move(name)); }
    void loadView() override { setView(pfui::make<pfui::View>(QRectF(0, 0, 10, 10))); }
    void viewDidLoad() override { loaded = true; }
    bool loaded = false;
};

// Records every index the controller is told to select.
class RecordingController : public pfui::TabViewController
{
public:
    void setSelectedTabViewItemIndex(long index) override
    {
        // Logged before the base class judges the index, so an index it ignores, such as 9 with
        // three items, is in the log as well.
        seen.push_back(index);
        pfui::TabViewController::setSelectedTabViewItemIndex(index);
    }
    std::vector<long> seen;
};

std::shared_ptr<pfui::TabViewItem> page(const std::string &name)
{
    auto item = pfui::TabViewItem::tabViewItemWithViewController(pfui::make<Page>(name));
    item->setIdentifier(name);
    return item;
}

TEST(TabViewTest, SelectionMadeOnTheTabViewReachesTheController)
{
    auto controller = pfui::make<RecordingController>();
    for (const char *name : {"one", "two", "three"})
        controller->addTabViewItem(page(name));
    EXPECT_EQ(controller->selectedTabViewItemIndex(), 0) << "the first item is selected";
    EXPECT_EQ(controller->childViewControllers().size(), 3u);
    EXPECT_EQ(controller->tabViewItems()[1]->label(), "two");

    auto root = controller->view();
    root->setFrame(QRectF(0, 0, 200, 100));
    auto tabView = controller->tabView();
    EXPECT_EQ(tabView->superview(), root);
    EXPECT_EQ(tabView->frame(), QRectF(0, 0, 200, 100));

    // Setting up may have gone through the override too; emptying the log leaves just the
    // selection made below.
    controller->seen.clear();
    EXPECT_EQ(tabView->indexOfTabViewItemWithIdentifier("three"), 2);
    EXPECT_EQ(tabView->indexOfTabViewItemWithIdentifier("four"), -1);
    tabView->selectTabViewItemWithIdentifier("three");
    // Exactly one entry: if the controller's update of the tab view were reported back as a new
    // selection, the log would be {2, 2}.
    EXPECT_EQ(controller->seen, (std::vector<long> {2}));
    EXPECT_EQ(controller->selectedTabViewItemIndex(), 2);
    auto shown = controller->tabViewItems()[2]->view();
    EXPECT_EQ(shown->superview(), tabView);
    // The page made its view 10 by 10 in loadView, so this size comes from the tab view.
    EXPECT_EQ(shown->frame(), QRectF(0, 0, 200, 100));

    controller->setSelectedTabViewItemIndex(0);
    EXPECT_EQ(tabView->indexOfSelectedTabViewItem(), 0);
    // The local pointer keeps the view alive after the tab view lets go of it, so it can still be
    // asked.
    EXPECT_EQ(shown->superview(), nullptr) << "one page at a time";
    controller->seen.clear();
    tabView->selectTabViewItemWithIdentifier("four");
    controller->setSelectedTabViewItemIndex(9);
    EXPECT_EQ(controller->selectedTabViewItemIndex(), 0) << "unknown pages change nothing";
}

TEST(TabViewTest, ReplacedTabViewTakesOverItemsAndSelection)
{
    auto controller = pfui::make<RecordingController>();
    for (const char *name : {"one", "two"})
        controller->addTabViewItem(page(name));
    controller->setSelectedTabViewItemIndex(1);
    auto replacement = pfui::make<pfui::TabView>();
    controller->setTabView(replacement);
    EXPECT_EQ(replacement->numberOfTabViewItems(), 2);
    EXPECT_EQ(replacement->indexOfSelectedTabViewItem(), 1);
    // Drops whatever the replacement itself logged, so the next check covers only a selection made
    // on the new tab view.
    controller->seen.clear();
    replacement->selectTabViewItemAtIndex(0);
    EXPECT_EQ(controller->seen, (std::vector<long> {0}));
}

// A program's window replaces the tab view of its interface file at start:
// only the page shown may build its view then.
TEST(TabViewTest, ReplacedTabViewLoadsNoHiddenPage)
{
    for (long selected = 0; selected < 3; ++selected) {
        SCOPED_TRACE(selected);
        auto controller = pfui::make<RecordingController>();
        for (const char *name : {"one", "two", "three"})
            controller->addTabViewItem(page(name));
        controller->setSelectedTabViewItemIndex(selected);
        controller->setTabView(pfui::make<pfui::TabView>());

        std::vector<bool> loaded;
        std::vector<std::string> order;
        for (const auto &item : controller->tabViewItems()) {
            // The cast holds because page() gives every item a Page as its view controller.
            loaded.push_back(std::static_pointer_cast<Page>(item->viewController())->loaded);
            order.push_back(item->identifier());
        }
        // The first page was shown when it was added.
        const std::vector<bool> expected = {true, selected == 1, selected == 2};
        // With selected == 2 this is {true, false, true}: a replacement that stepped through the
        // pages on its way to the last one would load "two" and fail here.
        EXPECT_EQ(loaded, expected);
        EXPECT_EQ(order, (std::vector<std::string> {"one", "two", "three"}));
        EXPECT_EQ(controller->tabView()->indexOfSelectedTabViewItem(), selected);
    }
}

} // namespace
