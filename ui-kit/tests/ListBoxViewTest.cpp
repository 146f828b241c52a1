/*
 * Tests the two-column list box: what its table shows, how row changes reach it, and its copy
 * command. Each test builds a fresh box with an IP row and a MASK row, changes it through rows,
 * frame, mouse events or theme, then reads the result back from the table or the pasteboard. A
 * counting subclass records reloads on their way through, which separates the immediate full
 * reload from the row reload that needs the main loop to run. The theme manager and the general
 * pasteboard are shared by the tests, so the fixture resets the first and the copy tests write a
 * known text to the second.
 */
#include "KitTestTheme.h"

#include <Lumenkit/LMColor.h>
#include <Lumenkit/LMListBoxView.h>
#include <Lumenkit/LMThemeManager.h>

#include <pf/testing/RunLoopTesting.h>
#include <pfui/Menu.h>
#include <pfui/Pasteboard.h>
#include <pfui/TextFieldCell.h>

#include <gtest/gtest.h>

namespace {

// Makes new row objects on every call, so two lists with the same text still differ by pointer.
// The redraw test depends on this to show that text is compared, not identity.
LMBaseListBoxView::Rows rowsOf(std::initializer_list<std::pair<const char *, const char *>> pairs)
{
    LMBaseListBoxView::Rows rows;
    for (const auto &[key, value] : pairs)
        rows.push_back(pfui::make<LMListRow>(key, value));
    return rows;
}

// Counts the reloads that reach the table, and the rows of the queued ones.
class CountingListBox : public LMListBoxView
{
public:
    using LMListBoxView::LMListBoxView;
    // Counts first and then forwards, so the box behaves as it would without the counter.
    void _reloadTableView() override
    {
        ++fullReloads;
        LMListBoxView::_reloadTableView();
    }
    void reloadTableRowsAtIndexes(const std::set<long> &indexes) override
    {
        rowReloads.push_back(indexes);
        LMListBoxView::reloadTableRowsAtIndexes(indexes);
    }
    // Reloads made while the box is set up count too, so a test that checks an exact number sets
    // this to zero first.
    int fullReloads = 0;
    // One entry per call, holding the indexes as they were passed, even if the row has gone by
    // then.
    std::vector<std::set<long>> rowReloads;
};

// The point is in the table's coordinates: with rows 22 points high, y = 30 falls in row 1 (22 to
// 44). The button is the right one, and a test that needs a plain click changes it afterwards.
pfui::MouseEvent clickAt(QPointF point)
{
    pfui::MouseEvent event;
    event.locationInView = point;
    event.button = pfui::MouseEvent::Button::Right;
    return event;
}

// Opens the table's context menu at the point and chooses its one command,
// as a person does.
void chooseCopyAt(LMListBoxView &box, QPointF point)
{
    // Asking for the menu also sets the table's clicked row, which the copy command depends on, so
    // it must come before the item is performed. A failed assertion here leaves only this helper,
    // not the calling test.
    auto table = box._tableView();
    auto menu = table->menuForEvent(clickAt(point));
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->numberOfItems(), 1);
    menu->performItem(menu->itemAtIndex(0), table.get());
}

class ListBoxViewTest : public ThemedViewTest
{
protected:
    // The box is returned already laid out, because the tests read frames and column widths
    // directly. Its 300 points less a margin of 10 on either side give the table 280.
    std::shared_ptr<CountingListBox> shownBox()
    {
        auto box = LMBoxView::initWithTitle<CountingListBox>("Internet");
        box->setRows(rowsOf({{"IP", "1.2.3.4"}, {"MASK", "255.0.0.0"}}));
        box->setFrame(QRectF(0, 0, 300, 200));
        box->layoutSubtreeIfNeeded();
        return box;
    }
};

TEST_F(ListBoxViewTest, TableShowsKeysLeftAndValuesRightInTwoColumns)
{
    auto box = shownBox();
    auto table = box->_tableView();
    EXPECT_EQ(table->superview(), box->contentView());
    EXPECT_FALSE(table->hasHeaderView());
    EXPECT_EQ(table->intercellSpacing(), QSizeF(0, 0));
    EXPECT_EQ(table->focusRingType(), pfui::FocusRingType::None);
    ASSERT_EQ(table->tableColumns().size(), 2u);
    EXPECT_EQ(table->tableColumns()[0]->identifier(), "LABEL_COL");
    EXPECT_EQ(table->tableColumns()[0]->width(), 150.0);
    // No resizing for the key column, which is why a wider box changes the value column alone.
    EXPECT_EQ(table->tableColumns()[0]->resizingMask(), 0u);
    EXPECT_EQ(table->tableColumns()[1]->identifier(), "VALUE_COL");
    EXPECT_EQ(table->tableColumns()[1]->width(), 130.0) << "the rest of the 280-point width";

    EXPECT_EQ(table->numberOfRows(), 2);
    EXPECT_EQ(table->rectOfRow(1), QRectF(0, 22, 280, 22));
    EXPECT_EQ(table->displayedString(0, 0), "IP");
    EXPECT_EQ(table->displayedString(1, 0), "1.2.3.4");
    EXPECT_EQ(table->displayedString(1, 1), "255.0.0.0");
    auto keyCell = table->tableColumns()[0]->dataCell();
    // A column has one cell for its rows, so a row has to be displayed before the cell's alignment
    // and colour are read.
    table->displayedString(0, 1);
    EXPECT_EQ(keyCell->alignment(), pfui::TextAlignment::Left);
    EXPECT_EQ(keyCell->textColor().rgbValue(), 0xFFFFFFu);
    auto valueCell = table->tableColumns()[1]->dataCell();
    table->displayedString(1, 1);
    EXPECT_EQ(valueCell->alignment(), pfui::TextAlignment::Right);

    // The box wants its header, separator and the table's two rows.
    EXPECT_EQ(box->contentViewPreferredHeight(), 44.0);
    // Margin 10, header 44, separator 3, rows 2 × 22 = 44, margin 10: 111 in all. The content
    // therefore starts at 10 + 44 + 3 = 57.
    EXPECT_EQ(box->lmIntrinsicContentSize().height(), 10 + 44 + 3 + 44 + 10);
    EXPECT_EQ(box->contentView()->frame(), QRectF(10, 57, 280, 44));

    // Wider box: the value column takes all of the change.
    box->setFrame(QRectF(0, 0, 400, 200));
    // 400 - 2 × 10 = 380, and 380 - 150 leaves 230 for the values.
    EXPECT_EQ(table->frame().width(), 380.0);
    EXPECT_EQ(table->tableColumns()[0]->width(), 150.0);
    EXPECT_EQ(table->tableColumns()[1]->width(), 230.0);
}

TEST_F(ListBoxViewTest, UpdatesReplaceOneRowAndQueueASecondReload)
{
    auto box = shownBox();
    // A copy of the list, so the old row objects can still be compared by pointer after the
    // update.
    const auto before = box->rows();
    box->fullReloads = 0;
    EXPECT_TRUE(box->updateRowWithKey("MASK", "255.255.0.0"));
    EXPECT_EQ(box->rows()[1]->value(), "255.255.0.0");
    EXPECT_EQ(box->rows()[1]->key(), "MASK");
    EXPECT_EQ(box->rows()[0], before[0]) << "other rows stay the same objects";
    EXPECT_NE(box->rows()[1], before[1]) << "a new row, not a changed one";
    EXPECT_EQ(box->_tableView()->displayedString(1, 1), "255.255.0.0");
    EXPECT_EQ(box->fullReloads, 1);
    EXPECT_TRUE(box->rowReloads.empty()) << "the row reload waits for the main queue";
    EXPECT_TRUE(box->needsLayout());

    EXPECT_TRUE(pf::runMainLoopUntil([&] { return !box->rowReloads.empty(); }, 5.0));
    EXPECT_EQ(box->rowReloads, (std::vector<std::set<long>> {{1}}));

    EXPECT_FALSE(box->updateRowWithKey("MASK", "255.255.0.0")) << "same value";
    EXPECT_EQ(box->fullReloads, 1);
    struct Case
    {
        long index;
        const char *key;
    };
    // One past the end, negative, and an unknown key: each must return false and reload nothing.
    // The index counts only when the key is null.
    for (const Case &c : {Case {2, nullptr}, Case {-1, nullptr}, Case {0, "GATEWAY"}}) {
        const bool changed
            = c.key ? box->updateRowWithKey(c.key, "x") : box->updateRowAtIndex(c.index, "x");
        EXPECT_FALSE(changed) << c.index << " " << (c.key ? c.key : "");
    }
    EXPECT_EQ(box->fullReloads, 1);
    EXPECT_EQ(box->rows()[0]->value(), "1.2.3.4");
}

// A screen sets every box's rows on each rebuild; only text that changed
// may be redrawn, and a different number of rows redraws the whole box.
TEST_F(ListBoxViewTest, SettingRowsRedrawsOnlyWhatChanged)
{
    struct Case
    {
        const char *name;
        LMBaseListBoxView::Rows rows;
        bool tableRedrawn;
        bool boxRedrawn;
    };
    const Case cases[] = {
        {"same text, new rows", rowsOf({{"IP", "1.2.3.4"}, {"MASK", "255.0.0.0"}}), false, false},
        {"one value changed", rowsOf({{"IP", "1.2.3.5"}, {"MASK", "255.0.0.0"}}), true, false},
        {"one key changed", rowsOf({{"IP", "1.2.3.4"}, {"MASKS", "255.0.0.0"}}), true, false},
        {"a row more", rowsOf({{"IP", "1.2.3.4"}, {"MASK", "255.0.0.0"}, {"MTU", "1500"}}), true,
         true},
    };
    for (const Case &c : cases) {
        auto box = shownBox();
        auto table = box->_tableView();
        // Building the box may leave these flags set, so they are cleared to let only setRows
        // raise them.
        box->setNeedsDisplay(false);
        table->setNeedsDisplay(false);
        box->setRows(c.rows);
        EXPECT_EQ(table->needsDisplay(), c.tableRedrawn) << c.name;
        EXPECT_EQ(box->needsDisplay(), c.boxRedrawn) << c.name;
        for (std::size_t row = 0; row < c.rows.size(); ++row) {
            const long index = static_cast<long>(row);
            // Checked for the unchanged case as well, since skipping a redraw must not leave the
            // table with other text than the rows given.
            EXPECT_EQ(table->displayedString(0, index), c.rows[row]->key()) << c.name;
            EXPECT_EQ(table->displayedString(1, index), c.rows[row]->value()) << c.name;
        }
    }
}

TEST_F(ListBoxViewTest, RepeatedKeyUpdatesItsLastRow)
{
    auto box = shownBox();
    box->setRows(rowsOf({{"DNS", "10.0.0.1"}, {"DNS", "10.0.0.2"}}));
    EXPECT_TRUE(box->updateRowWithKey("DNS", "10.0.0.9"));
    EXPECT_EQ(box->rows()[0]->value(), "10.0.0.1");
    EXPECT_EQ(box->rows()[1]->value(), "10.0.0.9");
}

TEST_F(ListBoxViewTest, QueuedReloadOfARowThatIsGoneIsIgnored)
{
    auto box = shownBox();
    EXPECT_TRUE(box->updateRowAtIndex(1, "255.255.255.0"));
    // Replaces the rows before the main loop has run, so the queued reload arrives with index 1
    // when only row 0 is left.
    box->setRows(rowsOf({{"IP", "1.2.3.4"}}));
    EXPECT_TRUE(pf::runMainLoopUntil([&] { return !box->rowReloads.empty(); }, 5.0));
    EXPECT_EQ(box->_tableView()->numberOfRows(), 1);
    EXPECT_EQ(box->contentViewPreferredHeight(), 22.0);
}

TEST_F(ListBoxViewTest, RowsAreNeverSelected)
{
    auto box = shownBox();
    pfui::MouseEvent click = clickAt(QPointF(200, 30));
    click.button = pfui::MouseEvent::Button::Left;
    box->_tableView()->mouseDown(click);
    EXPECT_EQ(box->_tableView()->clickedRow(), 1);
    EXPECT_EQ(box->_tableView()->selectedRow(), -1);
}

TEST_F(ListBoxViewTest, CopyPutsTheClickedRowsValueOnThePasteboard)
{
    auto box = shownBox();
    auto pasteboard = pfui::Pasteboard::generalPasteboard();
    pasteboard->declareTypes({pfui::PasteboardTypeString});
    pasteboard->setString("before", pfui::PasteboardTypeString);

    auto menu = box->_tableView()->menu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->title(), "Copy");
    EXPECT_EQ(menu->itemAtIndex(0)->title(), "Copy");
    EXPECT_EQ(menu->itemAtIndex(0)->action(), "copyValueActionWithSender:");
    EXPECT_FALSE(menu->itemAtIndex(0)->target()) << "travels up the responder chain";

    // x = 20 lies in the 150-point key column, so this also shows that the column clicked doesn't
    // matter.
    chooseCopyAt(*box, QPointF(20, 30));
    EXPECT_EQ(pasteboard->stringForType(pfui::PasteboardTypeString), "255.0.0.0")
        << "the value, never the key";

    // Empty space below the rows: the pasteboard stays as it was.
    pasteboard->setString("untouched", pfui::PasteboardTypeString);
    // The two rows end at y = 44, so y = 80 hits none and the clicked row becomes -1.
    chooseCopyAt(*box, QPointF(20, 80));
    EXPECT_EQ(box->_tableView()->clickedRow(), -1);
    EXPECT_EQ(pasteboard->stringForType(pfui::PasteboardTypeString), "untouched");
}

TEST_F(ListBoxViewTest, CopyForARowTheListNoLongerHoldsDoesNothing)
{
    auto box = shownBox();
    auto pasteboard = pfui::Pasteboard::generalPasteboard();
    auto table = box->_tableView();
    // Opening and choosing are separate steps here, unlike in chooseCopyAt, because the rows must
    // change between them. The clicked row was 1, which is past the end of the one-row list when
    // the command runs.
    auto menu = table->menuForEvent(clickAt(QPointF(20, 30)));
    ASSERT_EQ(table->clickedRow(), 1);
    // The rows shrink while the menu is open.
    box->setRows(rowsOf({{"IP", "1.2.3.4"}}));
    pasteboard->declareTypes({pfui::PasteboardTypeString});
    pasteboard->setString("untouched", pfui::PasteboardTypeString);
    menu->performItem(menu->itemAtIndex(0), table.get());
    EXPECT_EQ(pasteboard->stringForType(pfui::PasteboardTypeString), "untouched");
}

TEST_F(ListBoxViewTest, ThemeAndTintChangesReachTheTable)
{
    auto box = shownBox();
    box->fullReloads = 0;
    box->setTintColor(pfui::Color::red());
    EXPECT_EQ(box->fullReloads, 1) << "a tint change reloads the table";

    LMThemeManager::defaultManager()->setCurrentTheme(kitTheme("red text", 0xFF0000));
    // Displays a row again so that the cell takes the new theme's text colour before it is read.
    box->_tableView()->displayedString(1, 0);
    EXPECT_EQ(box->_tableView()->tableColumns()[1]->dataCell()->textColor().rgbValue(), 0xFF0000u);
}

} // namespace
