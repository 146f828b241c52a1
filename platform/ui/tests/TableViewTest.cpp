/*
 * Checks how a cell-based table sizes itself, asks its data source for values, handles clicks and
 * draws. Most tests build the table with one helper, which puts it into a superview with a fixed
 * first column and a last column that takes the remaining width. The object behind it is data
 * source and delegate in one and takes its row count from a plain vector, so a test changes the
 * vector and then reloads. Without spacing and with the default row height of 17, expected
 * positions are simple multiples.
 */
#include <pf/Value.h>
#include <pfui/Layer.h>
#include <pfui/Menu.h>
#include <pfui/TableView.h>
#include <pfui/TextFieldCell.h>
#include <pfui/testing/ViewRendering.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// A data source and delegate that records what the table asks.
class Rows : public pfui::TableViewDataSource, public pfui::TableViewDelegate
{
public:
    long numberOfRows(pfui::TableView &) override { return static_cast<long>(values.size()); }
    std::any objectValue(pfui::TableView &, pfui::TableColumn *column, long row) override
    {
        // Noted before the lookup, so a row past the end is on record even though at() then
        // throws.
        asked.push_back(row);
        // The identifier prefix shows which column was asked, as in "V:c"; without a column the
        // value stands alone.
        return (column ? column->identifier() + ":" : std::string()) + values.at(row);
    }
    // Refusing row 0 lets a test tell a row that was clicked from one that was selected.
    bool shouldSelectRow(pfui::TableView &, long row) override { return row != 0; }
    std::vector<std::string> values;
    std::vector<long> asked;
};

// The table type is a parameter so that the drawing test can build a subclass with exactly the
// same set-up.
template<typename Table = pfui::TableView>
std::shared_ptr<pfui::TableView> tableIn(pfui::View &superview, const std::shared_ptr<Rows> &rows)
{
    auto table = pfui::make<Table>();
    superview.addSubview(table);
    table->setDataSource(rows);
    table->setDelegate(rows);
    auto key = pfui::make<pfui::TableColumn>("K");
    // K stays at 100 whatever the table's width, so V gets the rest: 300 - 100 = 200.
    key->setResizingMask(pfui::TableColumn::NoResizing);
    key->setWidth(100);
    table->addTableColumn(key);
    table->addTableColumn(pfui::make<pfui::TableColumn>("V"));
    // Without gaps the sizes add up exactly: row 2 starts at 2 x 17 = 34 and column 1 at 100.
    table->setIntercellSpacing(QSizeF(0, 0));
    table->setColumnAutoresizingStyle(pfui::TableView::ColumnAutoresizingStyle::Uniform);
    table->sizeLastColumnToFit();
    return table;
}

pfui::MouseEvent at(QPointF point)
{
    pfui::MouseEvent event;
    event.locationInView = point;
    return event;
}

TEST(TableViewTest, TilesToItsRowsAndItsSuperviewsWidth)
{
    auto superview = pfui::make<pfui::View>(QRectF(0, 0, 300, 400));
    auto rows = std::make_shared<Rows>();
    rows->values = {"a", "b", "c"};
    auto table = tableIn(*superview, rows);
    table->reloadData();
    EXPECT_EQ(table->frame(), QRectF(0, 0, 300, 51)) << "three rows of 17";
    EXPECT_EQ(table->tableColumns()[1]->width(), 200.0);
    EXPECT_EQ(table->frameOfCell(1, 2), QRectF(100, 34, 200, 17));
    EXPECT_EQ(table->displayedString(1, 2), "V:c");
    EXPECT_EQ(table->displayedString(0, 0), "K:a");

    // Only the superview is resized; the table must follow, and V alone takes up the change: 500 -
    // 100 = 400.
    superview->setFrameSize(QSizeF(500, 400));
    EXPECT_EQ(table->frame().width(), 500.0);
    EXPECT_EQ(table->tableColumns()[0]->width(), 100.0) << "not resizable";
    EXPECT_EQ(table->tableColumns()[1]->width(), 400.0);
}

TEST(TableViewTest, AsksOnlyForRowsBelowTheCount)
{
    auto superview = pfui::make<pfui::View>(QRectF(0, 0, 300, 400));
    auto rows = std::make_shared<Rows>();
    rows->values = {"a", "b"};
    auto table = tableIn(*superview, rows);
    table->reloadData();
    rows->values.pop_back();
    table->reloadData();
    rows->asked.clear();
    // Only row 0 is left. The list adds the row just past the end, one far past it and a negative
    // one; a table that passed any of these on would make at() throw.
    table->reloadDataForRowIndexes({0, 1, 5, -1}, {0, 1});
    EXPECT_EQ(table->displayedString(1, 1), "") << "row 1 is past the end now";
    for (long row : rows->asked)
        EXPECT_LT(row, 1);
}

TEST(TableViewTest, ClicksRecordTheRowAndSelectWhenAllowed)
{
    auto superview = pfui::make<pfui::View>(QRectF(0, 0, 300, 400));
    auto rows = std::make_shared<Rows>();
    rows->values = {"a", "b"};
    auto table = tableIn(*superview, rows);
    table->reloadData();
    struct Case
    {
        QPointF point;
        long clicked;
        long selected;
    };
    // The cases share one table, so the selection carries over. With rows of 17, y 5 is row 0,
    // which is refused; y 20 is row 1; y 200 lies below both rows, so no row counts as clicked and
    // row 1 stays selected.
    for (const Case &c : {Case {{10, 5}, 0, -1}, Case {{10, 20}, 1, 1}, Case {{10, 200}, -1, 1}}) {
        table->mouseDown(at(c.point));
        EXPECT_EQ(table->clickedRow(), c.clicked) << c.point.y();
        EXPECT_EQ(table->selectedRow(), c.selected) << c.point.y();
    }
    // A context menu records the row under it before its command runs.
    table->setMenu(pfui::make<pfui::Menu>("m"));
    EXPECT_TRUE(table->menuForEvent(at({10, 3})));
    // The last click left -1 here, so the 0 must come from the menu event.
    EXPECT_EQ(table->clickedRow(), 0);
}

TEST(TableViewTest, RowHeightComesFromTheDelegateWhenItHasOne)
{
    class Tall : public Rows
    {
    public:
        double heightOfRow(pfui::TableView &, long) override { return 22.0; }
        // Goes together with heightOfRow: Rows overrides neither, and its tables keep the 17-point
        // rows.
        bool implementsHeightOfRow() const override { return true; }
    };
    auto superview = pfui::make<pfui::View>(QRectF(0, 0, 300, 400));
    auto rows = std::make_shared<Tall>();
    rows->values = {"a", "b"};
    auto table = tableIn(*superview, rows);
    table->reloadData();
    EXPECT_EQ(table->frame().height(), 44.0);
    // Row 1 spans 22 to 44, so y 30 falls inside it.
    EXPECT_EQ(table->rowAtPoint({5, 30}), 1);
}

// Cells show any value by its default text, as the column's cell would.
// A cell-based table of the plain class, with plain text-field cells, draws
// straight onto the window: its background, selection and cells give the
// pixels of a subclass drawn through a backing of its own. A column with a
// cell of a subclass keeps the backing.
TEST(TableViewTest, ACellBasedTableDrawsInPlaceAsThroughItsBacking)
{
    // Adds no behaviour; being a subclass is enough to make the table use a backing.
    class OwnTable : public pfui::TableView
    {
    public:
        using TableView::TableView;
    };
    class OwnCell : public pfui::TextFieldCell
    {
    public:
        using TextFieldCell::TextFieldCell;
    };
    auto rows = std::make_shared<Rows>();
    rows->values = {"alpha", "bravo", "charlie"};
    auto render = [&](auto makeTable) {
        auto root = pfui::make<pfui::View>(QRectF(0, 0, 220, 90));
        // Both backgrounds are translucent, so a layer blended twice or in another order changes
        // the pixels, which opaque colours would hide.
        root->layer()->setBackgroundColor(pfui::Color::blue().withAlphaComponent(0.6));
        auto table = makeTable(*root);
        table->setFrame(QRectF(5, 5, 200, 70));
        table->setBackgroundColor(pfui::Color::yellow().withAlphaComponent(0.4));
        table->tableColumns().front()->dataCell()->setTextColor(pfui::Color::red());
        table->reloadData();
        table->selectRow(1);
        // The table is returned with its picture so that its drawing mode can be asked afterwards.
        return std::pair(table, pfui::testing::renderView(*root));
    };
    const auto [plain, inPlace] = render([&](pfui::View &root) { return tableIn(root, rows); });
    const auto [own, throughBacking]
        = render([&](pfui::View &root) { return tableIn<OwnTable>(root, rows); });
    EXPECT_TRUE(plain->drawsOnlyOverInPlace());
    EXPECT_FALSE(own->drawsOnlyOverInPlace());
    std::string difference;
    EXPECT_TRUE(pfui::testing::imagesClose(inPlace, throughBacking, 2, &difference)) << difference;
    // Two pictures without any text would also match each other, so this makes sure that cell text
    // is really there.
    EXPECT_GT(pfui::testing::countPixels(inPlace, inPlace.rect(),
                                         [](QColor c) { return c.red() > 150 && c.blue() < 120; }),
              10)
        << "the red text was drawn";
    // Changing the cell of one column is enough; the first column still has its plain one.
    plain->tableColumns().back()->setDataCell(pfui::make<OwnCell>());
    EXPECT_FALSE(plain->drawsOnlyOverInPlace());
}

class AnyValues : public pfui::TableViewDataSource
{
public:
    long numberOfRows(pfui::TableView &) override { return static_cast<long>(values.size()); }
    std::any objectValue(pfui::TableView &, pfui::TableColumn *, long row) override
    {
        return values.at(static_cast<std::size_t>(row));
    }
    std::vector<std::any> values;
};

TEST(TableViewTest, CellsShowValuesAsTheirDefaultText)
{
    // Bare values and values wrapped in pf::Value must read the same, as 41.9 does. True shows as
    // 1, an array as compact JSON, and a size or an empty value as an empty string rather than an
    // error.
    const std::pair<std::any, std::string> cases[] = {
        {std::string("Rome"), "Rome"},
        {pf::Value(41.9), "41.9"},
        {41.9, "41.9"},
        {pf::Value(-0.1), "-0.1"},
        {pf::Value(std::int64_t {12}), "12"},
        {std::int64_t {-7}, "-7"},
        {pf::Value(true), "1"},
        {pf::Value(std::string("Lazio")), "Lazio"},
        {pf::Value(), ""},
        {pf::Value(pf::Array {pf::Value(std::int64_t {1}), pf::Value(std::string("a"))}),
         R"([1,"a"])"},
        {QSizeF(1, 2), ""},
        {std::any(), ""},
    };
    auto values = std::make_shared<AnyValues>();
    for (const auto &c : cases)
        values->values.push_back(c.first);
    // The table gets no columns, so the texts are asked for with column -1; the data source
    // ignores the column anyway.
    auto table = pfui::make<pfui::TableView>();
    table->setDataSource(values);
    table->reloadData();
    for (std::size_t row = 0; row < std::size(cases); ++row)
        EXPECT_EQ(table->displayedString(-1, static_cast<long>(row)), cases[row].second)
            << "row " << row;
}

} // namespace
