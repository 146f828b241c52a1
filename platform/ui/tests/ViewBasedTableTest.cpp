/*
 * Checks a view-based table in a scroll view: which rows have views, how these are reused, and
 * what happens to them on scrolling, inserting, reloading and resizing. The fixture reads the
 * table from interface text, connects it to one object that is both data source and delegate, and
 * shows it in a window, since the visible area decides which rows get views. That object writes a
 * row's text into the cell whenever the table asks for one, so a test changes the strings first
 * and then tells the table. Rows take 18 + 2 = 20 points, so the 100-point area shows five.
 */
#include <pfui/Application.h>
#include <pfui/InterfaceClass.h>
#include <pfui/InterfaceFile.h>
#include <pfui/ScrollView.h>
#include <pfui/TableCellView.h>
#include <pfui/TableRowView.h>
#include <pfui/TableView.h>
#include <pfui/TextField.h>
#include <pfui/ViewController.h>
#include <pfui/Window.h>

#include <QApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using pfui::make;

// Rows of text shown in cell views made by identifier.
class Cells : public pfui::TableViewDataSource, public pfui::TableViewDelegate
{
public:
    long numberOfRows(pfui::TableView &) override { return static_cast<long>(values.size()); }
    std::any objectValue(pfui::TableView &, pfui::TableColumn *, long) override { return {}; }
    std::shared_ptr<pfui::View> viewForTableColumn(pfui::TableView &table, pfui::TableColumn *,
                                                   long row) override
    {
        asked.push_back(row);
        // The view may have served another row before, so its text must be set on every call. An
        // unknown identifier gives null, which passes through the cast and is returned as no view.
        auto cell = std::dynamic_pointer_cast<pfui::TableCellView>(
            table.makeViewWithIdentifier(identifier, nullptr));
        if (cell && cell->textField())
            cell->textField()->setStringValue(values.at(static_cast<std::size_t>(row)));
        return cell;
    }
    // Without this the table would not count as view-based, which the first test asserts.
    bool implementsViewForTableColumn() const override { return true; }
    bool shouldSelectRow(pfui::TableView &, long row) override { return row != 0; }
    void selectionDidChange(pfui::TableView &table) override
    {
        selections.push_back(table.selectedRow());
    }
    void didClickRow(pfui::TableView &, long row) override { clicks.push_back(row); }
    std::shared_ptr<pfui::TableRowView> rowViewForRow(pfui::TableView &, long row) override
    {
        // With null the table provides row views of its own, as in all tests but one.
        if (!ownRowViews)
            return nullptr;
        auto view = make<pfui::TableRowView>();
        view->setBackgroundColor(pfui::Color::fromWhite(row % 2 ? 0.9 : 1.0));
        // Holding every view made keeps replaced ones alive, so a test can still ask them for
        // their superview.
        madeRowViews.push_back(view);
        return view;
    }

    std::string identifier = "TextCell";
    std::vector<std::string> values;
    std::vector<long> asked;
    std::vector<long> selections;
    std::vector<long> clicks;
    bool ownRowViews = false;
    std::vector<std::shared_ptr<pfui::TableRowView>> madeRowViews;
};

// The table finds its cell through viewPrototypes, whose key must match the identifier used by
// Cells. The textField outlet is what lets the delegate reach the label. No columns are declared,
// and the tests ask for cells with column -1.
const char *kCellsFile = R"({"objects": [
    {"name": "Scroll", "class": "ScrollView", "frame": [0, 0, 200, 100],
     "documentView": {"name": "Table", "class": "TableView", "frame": [0, 0, 200, 100],
                      "properties": {"rowHeight": 18},
                      "viewPrototypes": {"TextCell": "TextCellPrototype"}}},
    {"name": "TextCellPrototype", "class": "TableCellView", "frame": [0, 0, 200, 18],
     "outlets": {"textField": "TextCellLabel"},
     "subviews": [{"name": "TextCellLabel", "class": "TextField", "frame": [2, 0, 196, 18]}]}]})";

class ViewBasedTableTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pfui::Application::ensureQtApplication();
        pf::OptError error;
        m_file = pfui::InterfaceFile::fromText("Cells", kCellsFile, error);
        ASSERT_TRUE(m_file) << error->localizedDescription();
        m_scroll = m_file->instantiateAs<pfui::ScrollView>("Scroll", error);
        ASSERT_TRUE(m_scroll) << error->localizedDescription();
        m_table = std::dynamic_pointer_cast<pfui::TableView>(m_scroll->documentView());
        ASSERT_TRUE(m_table);
        // Makes each row 20 points high in total; the expected positions and heights below depend
        // on it.
        m_table->setIntercellSpacing(QSizeF(0, 2));
        m_cells = std::make_shared<Cells>();
        for (int i = 0; i < 100; ++i)
            m_cells->values.push_back("row " + std::to_string(i));
        m_table->setDataSource(m_cells);
        m_table->setDelegate(m_cells);
        m_table->reloadData();
        // A scroll area sets its range once it is shown.
        m_window = make<pfui::Window>(QRectF(60, 60, 200, 100), pfui::WindowStyleMaskBorderless);
        m_window->contentView()->addSubview(m_scroll);
        m_window->makeKeyAndOrderFront();
        // Lets the window and the scroll area settle before a test scrolls or counts visible rows.
        QApplication::processEvents();
    }
    void TearDown() override
    {
        // Google Test runs TearDown even when an assertion ended SetUp early, and then there may
        // be no window yet.
        if (m_window)
            m_window->close();
    }

    std::string shownText(long row)
    {
        auto cell
            = std::dynamic_pointer_cast<pfui::TableCellView>(m_table->viewAtColumn(-1, row, false));
        // A row without a view gives a text that no row has, so the comparison fails readably
        // instead of following a null pointer.
        return cell && cell->textField() ? cell->textField()->stringValue() : "(no view)";
    }

    std::shared_ptr<pfui::Window> m_window;
    std::shared_ptr<pfui::InterfaceFile> m_file;
    std::shared_ptr<pfui::ScrollView> m_scroll;
    std::shared_ptr<pfui::TableView> m_table;
    std::shared_ptr<Cells> m_cells;
};

TEST_F(ViewBasedTableTest, MakesViewsOnlyForVisibleRowsAndReusesThemWhileScrolling)
{
    ASSERT_TRUE(m_table->isViewBased());
    EXPECT_EQ(m_table->frame().height(), 2000.0) << "100 rows of 18 plus 2";
    // 100 points show rows 0 to 4 (row 4 starts at 80).
    EXPECT_EQ(m_table->rowsWithViews(), (std::vector<long> {0, 1, 2, 3, 4}));
    EXPECT_EQ(shownText(3), "row 3");
    // Row 3 starts at 3 x 20 = 60, and half of the spacing of 2 lies above the cell, hence 61.
    EXPECT_EQ(m_table->viewAtColumn(-1, 3, false)->frame(), QRectF(0, 61, 200, 18));
    // Kept only to compare addresses later; these pointers are never followed.
    std::vector<const pfui::View *> first;
    for (long row = 0; row < 5; ++row)
        first.push_back(m_table->viewAtColumn(-1, row, false).get());

    m_scroll->scrollToPoint(QPointF(0, 1000));
    ASSERT_EQ(m_scroll->scrollPosition(), QPointF(0, 1000));
    QApplication::processEvents();
    // At 20 points a row, an offset of 1000 puts row 50 at the top.
    EXPECT_EQ(m_table->rowsWithViews(), (std::vector<long> {50, 51, 52, 53, 54}));
    EXPECT_EQ(shownText(52), "row 52");
    long reused = 0;
    // Each new cell is looked up among the first five, so a total of 5 means that none of them was
    // newly made.
    for (long row = 50; row < 55; ++row)
        reused
            += std::count(first.begin(), first.end(), m_table->viewAtColumn(-1, row, false).get());
    EXPECT_EQ(reused, 5) << "rows that left gave their views to the rows that came";
    // Five rows with a row view and a cell each make 10; more would mean that views pile up while
    // scrolling.
    EXPECT_LE(m_table->subviews().size(), 10u) << "one row view and one cell per shown row";
}

TEST_F(ViewBasedTableTest, InsertionsShiftRowsAndTheSelectionWhichTheDelegateHears)
{
    m_table->selectRow(2);
    EXPECT_TRUE(m_table->rowViewAtRow(2)->isSelected());
    // The strings change before the table is told, because the table asks for the new row's cell
    // and the delegate reads it from them.
    m_cells->values.insert(m_cells->values.begin(), "new top");
    m_table->insertRowsAtIndexes({0});
    EXPECT_EQ(m_table->numberOfRows(), 101);
    EXPECT_EQ(m_table->selectedRow(), 3);
    EXPECT_EQ(shownText(0), "new top");
    EXPECT_EQ(shownText(3), "row 2") << "an existing view moved with its row";
    EXPECT_TRUE(m_table->rowViewAtRow(3)->isSelected());
    EXPECT_FALSE(m_table->rowViewAtRow(2)->isSelected());

    // Index 3 now holds "row 2", the selected row, so removing it must clear the selection instead
    // of passing it to the row that moves up.
    m_cells->values.erase(m_cells->values.begin() + 3);
    m_table->removeRowsAtIndexes({3});
    EXPECT_EQ(m_table->selectedRow(), -1);
    m_table->selectRow(1);
    m_table->deselectAll();
    m_table->deselectAll();
    // In order: row 2 selected, moved to 3 by the insertion, cleared by the removal, row 1
    // selected, deselected. The second deselectAll adds nothing.
    EXPECT_EQ(m_cells->selections, (std::vector<long> {2, 3, -1, 1, -1}))
        << "every change once, none for a selection that stays";

    pfui::MouseEvent click;
    click.locationInView = QPointF(10, 5);
    m_table->mouseDown(click);
    EXPECT_EQ(m_table->selectedRow(), -1) << "the delegate refuses row 0";
    click.locationInView = QPointF(10, 25);
    m_table->mouseDown(click);
    EXPECT_EQ(m_table->selectedRow(), 1);
    // A second click on the selected row changes nothing but is heard.
    m_table->mouseDown(click);
    EXPECT_EQ(m_cells->selections.back(), 1);
    // The click on row 0 is in the list although the delegate refused to select it.
    EXPECT_EQ(m_cells->clicks, (std::vector<long> {0, 1, 1}));
}

TEST_F(ViewBasedTableTest, AnUnknownIdentifierGivesNoViewAndAReloadAsksAgain)
{
    EXPECT_FALSE(m_table->makeViewWithIdentifier("Nothing", nullptr));
    EXPECT_TRUE(m_table->hasViewFactory("TextCell"));
    m_cells->values[1] = "changed";
    m_cells->asked.clear();
    m_table->reloadDataForRowIndexes({1}, {0});
    // A partial reload asks for the named row alone.
    EXPECT_EQ(m_cells->asked, (std::vector<long> {1}));
    EXPECT_EQ(shownText(1), "changed");
    m_cells->asked.clear();
    m_table->reloadData();
    // Even a full reload asks only for the five visible rows, not for all 100.
    EXPECT_EQ(m_cells->asked, (std::vector<long> {0, 1, 2, 3, 4}));
}

TEST_F(ViewBasedTableTest, ReloadsGiveEachRowItsOwnViewsBackAndHideWhatIsLeft)
{
    // Returns the addresses of a row's background view and its cell, so that one comparison covers
    // both.
    auto viewsOf = [&](long row) {
        return std::pair<const pfui::View *, const pfui::View *>(
            m_table->rowViewAtRow(row).get(), m_table->viewAtColumn(-1, row, false).get());
    };
    std::vector<std::pair<const pfui::View *, const pfui::View *>> before;
    for (long row = 0; row < 5; ++row)
        before.push_back(viewsOf(row));

    m_cells->values[2] = "changed";
    m_table->reloadDataForRowIndexes({2}, {0});
    // The same two views must come back with new text; a swap with another row's views would show
    // up as different addresses.
    EXPECT_EQ(viewsOf(2), before[2]);
    EXPECT_EQ(shownText(2), "changed");
    m_table->reloadData();
    for (long row = 0; row < 5; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(viewsOf(row), before[static_cast<std::size_t>(row)]);
        EXPECT_FALSE(m_table->viewAtColumn(-1, row, false)->isHidden());
        EXPECT_FALSE(m_table->rowViewAtRow(row)->isHidden());
        // The cell stays above its row's background.
        const auto &stack = m_table->subviews();
        // Gives a view's place among the subviews, where a later one lies above an earlier one.
        const auto at = [&stack](const pfui::View *view) {
            return std::find_if(stack.begin(), stack.end(),
                                [view](const auto &s) { return s.get() == view; });
        };
        EXPECT_LT(at(before[static_cast<std::size_t>(row)].first),
                  at(before[static_cast<std::size_t>(row)].second));
    }

    // Fewer rows: the views of the rows that went are hidden, not shown stale.
    m_cells->values.resize(2);
    m_table->reloadData();
    EXPECT_EQ(m_table->rowsWithViews(), (std::vector<long> {0, 1}));
    for (std::size_t row = 2; row < 5; ++row) {
        SCOPED_TRACE(row);
        // The plain pointers taken at the start are followed here, so this relies on the table
        // keeping its unused views alive instead of destroying them.
        EXPECT_TRUE(before[row].first->isHidden());
        EXPECT_TRUE(before[row].second->isHidden());
    }
}

TEST_F(ViewBasedTableTest, TheDelegatesRowViewsStandBehindTheirCells)
{
    m_cells->ownRowViews = true;
    // The fixture has already loaded the table with its own row views; this reload is the first to
    // ask the delegate for them.
    m_table->reloadData();
    ASSERT_EQ(m_cells->madeRowViews.size(), 5u);
    const auto &stack = m_table->subviews();
    const auto at = [&stack](const pfui::View *view) {
        return std::find_if(stack.begin(), stack.end(),
                            [view](const auto &s) { return s.get() == view; });
    };
    for (long row = 0; row < 5; ++row) {
        SCOPED_TRACE(row);
        const auto &own = m_cells->madeRowViews[static_cast<std::size_t>(row)];
        EXPECT_EQ(m_table->rowViewAtRow(row), own);
        // The delegate sets no frame, so the table must have placed the view.
        EXPECT_EQ(own->frame(), m_table->rectOfRow(row));
        EXPECT_LT(at(own.get()), at(m_table->viewAtColumn(-1, row, false).get()));
    }
    // A reload asks again; the delegate's earlier views leave the table.
    const auto first = m_cells->madeRowViews.front();
    m_table->reloadData();
    // The delegate makes new views at each reload, five more here, so index 5 belongs to row 0 of
    // the second round.
    EXPECT_EQ(m_cells->madeRowViews.size(), 10u);
    EXPECT_FALSE(first->superview());
    EXPECT_EQ(m_table->rowViewAtRow(0), m_cells->madeRowViews[5]);
}

// A window made larger or smaller resizes the scroll view; the table keeps
// filling what is visible, and its rows keep the visible width, so nothing
// of a row hides past the right edge and no bare clip area shows below.
TEST_F(ViewBasedTableTest, TheTableFollowsItsScrollViewsSizeBothWays)
{
    // Two rows need only 40 points, which lets the cases go both above and below the height of the
    // content.
    m_cells->values.resize(2);
    m_table->reloadData();
    struct Case
    {
        QSizeF scroll;
        QSizeF table;
    };
    const Case cases[] = {
        {QSizeF(320, 240), QSizeF(320, 240)}, // larger than the two rows
        {QSizeF(150, 30), QSizeF(150, 40)}, // the rows stay whole: 2 x (18 + 2)
        {QSizeF(200, 100), QSizeF(200, 100)},
    };
    // The cases run in turn on one table: growing to 240 fills the area, shrinking to 30 stops at
    // the 40 points of the rows, and the last returns to the starting size.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scroll.width());
        m_scroll->setFrameSize(c.scroll);
        QApplication::processEvents();
        EXPECT_EQ(m_table->frame().width(), c.table.width());
        EXPECT_EQ(m_table->frame().height(), c.table.height());
        // The cell of the last row must follow the width too, not just the table around it.
        EXPECT_EQ(m_table->viewAtColumn(-1, 1, false)->frame().width(), c.table.width());
    }
}

} // namespace
