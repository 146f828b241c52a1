/*
 * Drives segmented controls, pop-up buttons, menus and sheets the way a user would, with synthetic
 * clicks, Qt signals and key events, then compares the toolkit's state with that of the Qt widgets
 * behind it. A recurring theme is the difference between a user's choice, which sends an action,
 * and a selection made by program, which does not. Helper classes supply an observable list that a
 * pop-up follows and a responder that validates menu items. Shown menus and sheets stay open after
 * the call that opens them, so the tests close them before they go on.
 */
#include <pf/Observable.h>
#include <pfui/Application.h>
#include <pfui/InterfaceClass.h>
#include <pfui/InterfaceFile.h>
#include <pfui/Menu.h>
#include <pfui/PopUpButton.h>
#include <pfui/SegmentedControl.h>
#include <pfui/Sheet.h>
#include <pfui/StoryboardSegue.h>
#include <pfui/View.h>
#include <pfui/ViewController.h>
#include <pfui/Window.h>
#include <pfui/testing/ViewRendering.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QMenu>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using pfui::make;

class SelectionControlsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Widgets cannot be made without a Qt application, and the sheet test's JSON uses the
        // standard class names.
        pfui::Application::ensureQtApplication();
        pfui::registerStandardInterfaceClasses();
    }
};

TEST_F(SelectionControlsTest, ASegmentClickSelectsAndSendsOnlyWhenEnabled)
{
    auto control = make<pfui::SegmentedControl>(QRectF(0, 0, 400, 24));
    control->setSegmentCount(6);
    // Two points of inset at each end leave 396 of the 400. Divided by six that is 66 per segment,
    // of which one point is the divider, so the width is 65.
    const double width = std::floor(396.0 / 6.0) - 1.0;
    for (long i = 0; i < 6; ++i) {
        control->setWidth(width, i);
        control->setLabel(std::to_string(i), i);
    }
    control->setEnabled(false, 4);
    int sent = 0;
    control->setActionHandler([&sent](pfui::Control &) { ++sent; });
    // Segments start 66 points apart after the inset, so the last one covers x from 332 to 397.
    EXPECT_EQ(control->rectForSegment(0), QRectF(2, 0, 65, 24));
    EXPECT_EQ(control->rectForSegment(5), QRectF(2 + 5 * 66, 0, 65, 24));

    struct Case
    {
        const char *name;
        double x;
        long selected;
        int sent;
    };
    // The rows build on each other: the selection and the count carry over. The divider row clicks
    // at x = 67.5, between segment 0, which ends at 67, and segment 1, which starts at 68.
    // Clicking the selected segment again leaves the selection alone but still sends.
    const Case cases[] = {
        {"third segment", 2 + 2 * 66 + 10, 2, 1},
        {"divider hits nothing", 2 + 65 + 0.5, 2, 1},
        {"disabled segment", 2 + 4 * 66 + 10, 2, 1},
        {"same segment sends again", 2 + 2 * 66 + 10, 2, 2},
        {"last segment", 395, 5, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pfui::MouseEvent click;
        click.locationInView = QPointF(c.x, 12);
        control->mouseDown(click);
        EXPECT_EQ(control->selectedSegment(), c.selected);
        EXPECT_EQ(sent, c.sent);
    }
    control->setSelectedSegment(1);
    EXPECT_EQ(sent, 3) << "selecting by program sends nothing";
    // Segment 1 was selected and just segment 0 remains, so the selection is cleared rather than
    // moved to a neighbour.
    control->setSegmentCount(1);
    EXPECT_EQ(control->selectedSegment(), -1);
    control->setEnabled(false);
    // Segment 0 exists, but the control as a whole is disabled, so the click must not select it.
    control->clickSegment(0);
    EXPECT_EQ(control->selectedSegment(), -1);
}

TEST_F(SelectionControlsTest, APopUpListsItsMenuAndSendsTheUsersChoice)
{
    // The menu holds six entries: A, AAAA, MX, HS, the separator and Custom, at indexes 0 to 5.
    // The combo box leaves out the separator, so from there on its rows run one behind the menu's
    // indexes.
    auto popUp = make<pfui::PopUpButton>(QRectF(0, 0, 200, 24));
    popUp->addItemsWithTitles({"A", "AAAA", "MX"});
    auto disabled = make<pfui::MenuItem>("HS");
    disabled->setEnabled(false);
    popUp->addItem(disabled);
    popUp->menu()->addItem(pfui::MenuItem::separatorItem());
    popUp->addItemWithTitle("Custom");
    auto *combo = qobject_cast<QComboBox *>(popUp->widget());
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->count(), 5) << "no row for the separator";
    EXPECT_EQ(popUp->indexOfSelectedItem(), 0);
    EXPECT_EQ(popUp->titleOfSelectedItem(), "A");

    std::vector<std::string> chosen;
    popUp->setActionHandler([&chosen](pfui::Control &control) {
        chosen.push_back(static_cast<pfui::PopUpButton &>(control).titleOfSelectedItem());
    });
    // Emitting this signal imitates the user's pick, which is what Qt reports through it. Row 4
    // has to be translated to menu index 5.
    emit combo->activated(4); // the row of "Custom", past the separator
    EXPECT_EQ(popUp->indexOfSelectedItem(), 5);
    // Index 3 is the disabled "HS". The call must neither move the selection nor send, as the list
    // of choices checked below confirms.
    popUp->chooseItemAtIndex(3);
    EXPECT_EQ(popUp->titleOfSelectedItem(), "Custom") << "a disabled item cannot be chosen";
    popUp->selectItemWithTitle("MX");
    EXPECT_EQ(combo->currentText(), "MX");
    popUp->addItemWithTitle("TXT");
    EXPECT_EQ(popUp->titleOfSelectedItem(), "MX") << "adding keeps the selection";
    // Adding a title that is already listed removes the old item and appends a new one, so "A"
    // moves from the front to the end. The separator shows up in the titles as an empty string.
    popUp->addItemWithTitle("A");
    EXPECT_EQ(popUp->itemTitles(),
              (std::vector<std::string> {"AAAA", "MX", "HS", "", "Custom", "TXT", "A"}));
    // One entry in total: selecting "MX" by program and adding items sent nothing.
    EXPECT_EQ(chosen, (std::vector<std::string> {"Custom"}));
    popUp->removeAllItems();
    EXPECT_EQ(popUp->indexOfSelectedItem(), -1);
    EXPECT_EQ(combo->count(), 0);
}

// A title wider than its pop-up ends in an ellipsis rather than being cut
// through a letter; the list it opens shows it whole.
TEST_F(SelectionControlsTest, APopUpTitleTooWideForItEndsInAnEllipsis)
{
    const QRectF frame(0, 0, 130, 24);
    const std::string title = "Virtual Ethernet (vethLongName012)";
    auto popUp = make<pfui::PopUpButton>(frame);
    popUp->addItemWithTitle(title);
    auto *combo = qobject_cast<QComboBox *>(popUp->widget());
    ASSERT_TRUE(combo);
    // Asks the style for the rectangle in which it draws the title, so the test follows the
    // platform's arrow and margins instead of assuming a width.
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = false;
    const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                       QStyle::SC_ComboBoxEditField, combo);
    const QString shortened = combo->fontMetrics().elidedText(QString::fromStdString(title),
                                                              Qt::ElideRight, field.width() - 2);
    // U+2026 is the ellipsis character. Without it the title would fit, and the image comparison
    // below would prove nothing.
    ASSERT_TRUE(shortened.endsWith(QChar(0x2026))) << "the title must not fit for this test";

    // The second pop-up holds the already shortened text. If the first one elides its title
    // correctly, both draw the same picture.
    auto fitting = make<pfui::PopUpButton>(frame);
    fitting->addItemWithTitle(shortened.toStdString());
    std::string difference;
    EXPECT_TRUE(pfui::testing::imagesClose(pfui::testing::renderView(*popUp),
                                           pfui::testing::renderView(*fitting), 0, &difference))
        << difference;
    // Shortening is a matter of drawing. The stored text stays whole, which is what the opened
    // list shows.
    EXPECT_EQ(combo->itemText(0).toStdString(), title);
}

// An object whose list of names others observe.
class NameList : public pf::Observable
{
public:
    // The change must sit between the two notices: observers that read the list on the second one
    // then get the new names.
    void setNames(std::vector<std::string> names)
    {
        willChangeValueForKey("names");
        m_names = std::move(names);
        didChangeValueForKey("names");
    }
    const std::vector<std::string> &names() const { return m_names; }

private:
    std::vector<std::string> m_names {"en0", "wlan0"};
};

TEST_F(SelectionControlsTest, APopUpFollowsAnObservedListAndKeepsItsChoiceByTitle)
{
    NameList list;
    auto popUp = make<pfui::PopUpButton>(QRectF(0, 0, 200, 24));
    auto *combo = qobject_cast<QComboBox *>(popUp->widget());
    int reads = 0;
    // The reader holds references to the list and the counter, so both must stay alive for as long
    // as the pop-up may call it.
    popUp->observeItemTitles(list, "names", [&] {
        ++reads;
        return list.names();
    });
    EXPECT_EQ(popUp->itemTitles(), list.names()) << "listed at once";
    popUp->selectItemWithTitle("wlan0");

    struct Row
    {
        std::vector<std::string> names;
        std::string selected;
    };
    // Each row starts from the selection the previous one left. "wlan0" is at index 1 before the
    // first row and at index 2 after it, so keeping the index instead of the title would select
    // "en0".
    const Row rows[] = {
        {{"br0", "en0", "wlan0"}, "wlan0"}, // the choice moves with its title
        {{"br0", "en0", "wlan0"}, "wlan0"}, // the same list again
        {{"br0", "en0"}, "br0"}, // gone: the first item
        {{}, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.selected);
        list.setNames(row.names);
        EXPECT_EQ(popUp->itemTitles(), row.names);
        EXPECT_EQ(combo->count(), static_cast<int>(row.names.size()));
        EXPECT_EQ(popUp->titleOfSelectedItem(), row.selected);
        EXPECT_EQ(combo->currentText().toStdString(), row.selected);
    }
    const int readsBefore = reads;
    // Destroying the pop-up has to end its observation, because the next change would otherwise
    // run the reader for an object that is gone. The combo box pointer is not used after this.
    popUp.reset();
    list.setNames({"en0"});
    EXPECT_EQ(reads, readsBefore) << "no notice after the pop-up's end";
}

// A responder that validates and takes one action.
class Taker : public pfui::ViewController
{
public:
    using pfui::ViewController::ViewController;
    static pfui::MethodTable &methodTable()
    {
        // The table is built on the first call and never deleted, so references to it stay valid
        // until the process ends.
        static auto *table = [] {
            auto *t = new pfui::MethodTable("SelectionControlsTaker",
                                            &pfui::ViewController::methodTable());
            pfui::addInstanceMethod<Taker>(
                *t, "refreshAction:", [](Taker &self, const pfui::MessageArguments &) {
                    ++self.refreshed;
                });
            pfui::addInstanceMethod<Taker>(
                *t, "validateMenuItem:", [](Taker &self, const pfui::MessageArguments &args) {
                    // An argument that is not a menu item makes the cast give null, and the answer
                    // is then no. Otherwise the refresh action alone can be allowed, depending on
                    // the flag the test sets.
                    auto item = std::dynamic_pointer_cast<pfui::MenuItem>(
                        pfui::messageArgument<std::shared_ptr<pfui::Object>>(args, 0));
                    return item && item->action() == "refreshAction:" && self.allowRefresh;
                });
            return t;
        }();
        return *table;
    }
    // Gives an object of this class its own table even when it is reached through a base class
    // pointer.
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }
    bool allowRefresh = true;
    int refreshed = 0;
};

TEST_F(SelectionControlsTest, AMenuAtAPointReturnsAtOnceWithItsItemsValidated)
{
    auto view = make<pfui::View>(QRectF(0, 0, 100, 100));
    auto taker = make<Taker>();
    auto menu = make<pfui::Menu>();
    auto refresh = menu->addItemWithTitle("Refresh", "refreshAction:");
    refresh->setTarget(taker);
    menu->addItemWithTitle("Stop", "stopAction:")->setTarget(taker);
    auto plain = menu->addItemWithTitle("Plain", {});
    plain->setHandler([](pfui::MenuItem &) {});

    // The same menu is opened twice with a different answer from the target, which shows that
    // validation runs at each opening and is not remembered from the first.
    for (bool allow : {true, false}) {
        SCOPED_TRACE(allow ? "refresh allowed" : "refresh refused");
        taker->allowRefresh = allow;
        QMenu *shown = menu->popUp(*view, QPointF(10, 10));
        ASSERT_TRUE(shown);
        EXPECT_TRUE(shown->isVisible()) << "still open after popUp returned";
        const auto actions = shown->actions();
        ASSERT_EQ(actions.size(), 3);
        EXPECT_EQ(actions[0]->isEnabled(), allow);
        EXPECT_FALSE(actions[1]->isEnabled()) << "the target refuses every other action";
        EXPECT_TRUE(actions[2]->isEnabled()) << "no target: the item's own flag";
        if (allow)
            actions[0]->trigger();
        shown->close();
    }
    // The action was triggered just in the allowed round, so one call is expected in total.
    EXPECT_EQ(taker->refreshed, 1);
}

// Titles made from data, such as a link named a&b, show as typed and give
// no item a mnemonic key.
TEST_F(SelectionControlsTest, AMenuShowsAmpersandsInItsTitlesAsTyped)
{
    // In a Qt action's text a single ampersand marks the next character as the mnemonic, and a
    // doubled one stands for itself. The titles put ampersands in the middle, at both ends and
    // already doubled; "R&&D" has to reach Qt as "R&&&&D" to show both.
    const std::vector<std::string> titles
        = {"Virtual Ethernet (a&b)", "&lead", "trail&", "R&&D", "plain"};
    auto view = make<pfui::View>(QRectF(0, 0, 100, 100));
    auto menu = make<pfui::Menu>();
    for (const std::string &title : titles)
        menu->addItemWithTitle(title, {})->setHandler([](pfui::MenuItem &) {});
    auto submenu = make<pfui::Menu>("Q&A");
    // An item with a submenu is checked as well, since its title must be treated like that of a
    // plain item.
    menu->addItemWithTitle("Q&A", {})->setSubmenu(submenu);

    QMenu *shown = menu->popUp(*view, QPointF(10, 10));
    ASSERT_TRUE(shown);
    const auto actions = shown->actions();
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(titles.size() + 1));
    for (std::size_t i = 0; i < titles.size(); ++i) {
        SCOPED_TRACE(titles[i]);
        // With no icon text set, Qt derives it from the text by removing mnemonic markers, so it
        // gives back the title as the user sees it.
        EXPECT_EQ(actions[static_cast<qsizetype>(i)]->iconText().toStdString(), titles[i]);
        EXPECT_TRUE(QKeySequence::mnemonic(actions[static_cast<qsizetype>(i)]->text()).isEmpty());
    }
    EXPECT_EQ(actions.back()->iconText().toStdString(), "Q&A");
    shown->close();
}

TEST_F(SelectionControlsTest, ASheetSegueShowsAWindowModalDialogThatEscapeCloses)
{
    auto window = make<pfui::Window>(QRectF(80, 80, 500, 400));
    const std::string json = R"({"objects": [
        {"name": "Screen", "class": "ViewController",
         "view": {"name": "Root", "class": "View", "frame": [0, 0, 500, 400],
                  "subviews": [{"name": "Settings", "class": "Button", "frame": [10, 10, 60, 24]}]},
         "segues": [{"identifier": "ShowSettings", "kind": "sheet",
                     "destination": "SettingsSheet", "trigger": "Settings"}]},
        {"name": "SettingsSheet", "class": "ViewController",
         "view": {"name": "SheetRoot", "class": "View", "frame": [0, 0, 300, 200]}}]})";
    pf::OptError error;
    auto file = pfui::InterfaceFile::fromText("Sheets", json, error);
    ASSERT_TRUE(file) << error->localizedDescription();
    auto screen = file->instantiateAs<pfui::ViewController>("Screen", error);
    ASSERT_TRUE(screen) << error->localizedDescription();
    window->setContentViewController(screen);
    window->makeKeyAndOrderFront();

    auto settings = std::dynamic_pointer_cast<pfui::Control>(screen->view()->subviews().at(0));
    ASSERT_TRUE(settings && settings->sendAction());
    auto sheets = pfui::Sheet::shownSheets();
    ASSERT_EQ(sheets.size(), 1u);
    // Keeping a strong reference lets the sheet be queried after Escape has closed it.
    auto sheet = sheets[0];
    EXPECT_TRUE(sheet->isShown());
    QWidget *dialog = sheet->window()->widget();
    // Window modality blocks the parent window and not the whole application, so the dialog must
    // also have the right parent.
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->parentWidget(), window->widget());
    EXPECT_EQ(sheet->contentViewController()->view()->frame().size(), QSizeF(300, 200));

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // The event is handled before this call returns, so the closed state can be checked at once
    // without running the event loop.
    QApplication::sendEvent(dialog, &escape);
    EXPECT_FALSE(sheet->isShown());
    EXPECT_TRUE(pfui::Sheet::shownSheets().empty());

    ASSERT_TRUE(settings->sendAction());
    ASSERT_EQ(pfui::Sheet::shownSheets().size(), 1u);
    auto second = pfui::Sheet::shownSheets()[0];
    EXPECT_NE(second->contentViewController(), sheet->contentViewController())
        << "a new destination for every segue";
    // A sheet is found through the controller it shows. The first call closes it and returns true;
    // the second finds no shown sheet for that controller and returns false. The local pointer
    // keeps the sheet available for both calls.
    EXPECT_TRUE(pfui::Sheet::dismiss(*second->contentViewController()));
    EXPECT_FALSE(pfui::Sheet::dismiss(*second->contentViewController()));
    window->close();
}

} // namespace
