/*
 * Tests an array controller that keeps objects sorted, and the tables and grids that show them.
 * Row objects announce changes of their keys; the controller moves them in its arranged order, and
 * the bound views follow, down to the text and colour of a single row. The same chain is then
 * built from a JSON interface file, where an owner's array feeds the controller and the controller
 * feeds a table and a grid. The rest covers bindings that must fail to load and the arithmetic of
 * the grid's columns.
 */
#include <pfui/Application.h>
#include <pfui/ArrayController.h>
#include <pfui/CollectionView.h>
#include <pfui/CollectionViewItem.h>
#include <pfui/InterfaceClass.h>
#include <pfui/InterfaceFile.h>
#include <pfui/MethodTable.h>
#include <pfui/ScrollView.h>
#include <pfui/TableView.h>
#include <pfui/TextField.h>
#include <pfui/ViewController.h>

#include <pf/Observable.h>
#include <pf/testing/ThreadCPUTime.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using pfui::ArrayController;
using pfui::make;

// A row as screens keep them: observable keys "date", "label" and "color".
class Row : public pf::Observable
{
public:
    // The getters capture `this` and read the member when asked, so a Row must stay where it was
    // made; the tests hold it by shared pointer. Each value comes back in a std::any with the
    // member's exact type, which is why readers cast the label to std::string.
    Row(std::string label, double date) : m_label(std::move(label)), m_date(date)
    {
        setValueGetter("label", [this] { return std::any(m_label); });
        setValueGetter("date", [this] { return std::any(m_date); });
        setValueGetter("color", [this] { return std::any(m_color); });
    }
    void setLabel(const std::string &label)
    {
        // The two calls enclose the assignment: an observer that reads the key at the first still
        // gets the old value, at the second the new one. The other setters keep the same order.
        willChangeValueForKey("label");
        m_label = label;
        didChangeValueForKey("label");
    }
    void setDate(double date)
    {
        willChangeValueForKey("date");
        m_date = date;
        didChangeValueForKey("date");
    }
    void setColor(const pfui::Color &color)
    {
        willChangeValueForKey("color");
        m_color = color;
        didChangeValueForKey("color");
    }

private:
    std::string m_label;
    double m_date;
    pfui::Color m_color = pfui::Color::black();
};

std::vector<std::string> labels(const ArrayController &controller)
{
    // Follows the arranged order, which may differ from the order of content().
    std::vector<std::string> result;
    for (const auto &object : controller.arrangedObjects())
        result.push_back(std::any_cast<std::string>(object->valueForKey("label")));
    return result;
}

std::shared_ptr<ArrayController> newestFirst()
{
    auto controller = make<ArrayController>();
    // The false asks for descending dates. With automatic rearranging on, a later change of an
    // object's date also moves the object.
    controller->setSortDescriptors({{"date", false}});
    controller->setAutomaticallyRearrangesObjects(true);
    return controller;
}

TEST(ArrayControllerTest, PlacesEachNewObjectByItsKeyWithTheNewestFirstAmongEquals)
{
    struct Case
    {
        const char *name;
        std::vector<std::pair<std::string, double>> added;
        std::vector<std::string> arranged;
        std::vector<long> insertedAt;
    };
    // In the second case "a" (5) goes to 0, "b" (1) below it to 1, and "c" (3) between them to 1,
    // pushing "b" down to 2. In the third, "b" goes in front of its equal "a" at 0, "c" (1) below
    // both at 2, and "d" in front of all the equals at 0, which gives d, b, a, c.
    const Case cases[] = {
        {"later dates first", {{"a", 1}, {"b", 2}, {"c", 3}}, {"c", "b", "a"}, {0, 0, 0}},
        {"an older one goes below", {{"a", 5}, {"b", 1}, {"c", 3}}, {"a", "c", "b"}, {0, 1, 1}},
        {"equal dates: newer first",
         {{"a", 2}, {"b", 2}, {"c", 1}, {"d", 2}},
         {"d", "b", "a", "c"},
         {0, 0, 2, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto controller = newestFirst();
        std::vector<long> insertedAt;
        controller->addChangeHandler(&insertedAt, [&](const ArrayController::Change &change) {
            ASSERT_EQ(change.kind, ArrayController::Change::Kind::Inserted);
            // Each addObject() reports one insertion, so the first index is the whole answer; the
            // list compared below would be too long if an insertion were reported twice.
            insertedAt.push_back(change.indexes.at(0));
        });
        for (const auto &[label, date] : c.added)
            controller->addObject(std::make_shared<Row>(label, date));
        EXPECT_EQ(labels(*controller), c.arranged);
        EXPECT_EQ(insertedAt, c.insertedAt);
        // Sorting touches the arranged order alone: the first object added stays at the front of
        // the content wherever it is shown.
        ASSERT_EQ(controller->content()->size(), c.added.size()) << "content keeps insertion order";
        EXPECT_EQ(std::any_cast<std::string>(controller->content()->front()->valueForKey("label")),
                  c.added.front().first);
    }
}

TEST(ArrayControllerTest, RearrangingSortsAsInsertionWouldAndAChangedSortKeyMovesTheObject)
{
    auto shared = std::make_shared<ArrayController::Content>();
    auto a = std::make_shared<Row>("a", 2);
    auto b = std::make_shared<Row>("b", 2);
    auto c = std::make_shared<Row>("c", 7);
    *shared = {a, b, c};
    auto controller = newestFirst();
    // Sorting a whole array must agree with adding its objects one by one. "a" and "b" share the
    // date 2, and the later "b" comes first, where a plain stable sort would leave "a" ahead.
    controller->setContent(shared);
    EXPECT_EQ(labels(*controller), (std::vector<std::string> {"c", "b", "a"}));
    EXPECT_EQ(controller->content(), shared) << "the owner's array is the content";

    // From last place to first: the dates are now 9 for "a", 7 for "c" and 2 for "b".
    a->setDate(9);
    EXPECT_EQ(labels(*controller), (std::vector<std::string> {"a", "c", "b"}));

    // The indexes refer to the arranged order a, c, b, not to the content's a, b, c. So 0 and 2
    // take out "a" and "b", and 17, beyond the end, is ignored.
    controller->removeObjectsAtArrangedObjectIndexes({0, 2, 17});
    EXPECT_EQ(labels(*controller), (std::vector<std::string> {"c"}));
    ASSERT_EQ(shared->size(), 1u);
    // The removal reaches the owner's array too, since the controller works on that array and not
    // on a copy.
    EXPECT_EQ(shared->front(), c);
    a->setDate(1); // no longer observed: nothing may reach the controller
    EXPECT_EQ(labels(*controller), (std::vector<std::string> {"c"}));
}

// A table with one column whose text and text colour are bound to keys of the controller's
// objects. The tests change the controller or its rows and never tell the table, so whatever the
// table shows has come through the bindings.
class ResponsesTable : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pfui::Application::ensureQtApplication();
        m_superview = make<pfui::View>(QRectF(0, 0, 300, 400));
        m_table = make<pfui::TableView>();
        m_superview->addSubview(m_table);
        m_controller = newestFirst();
        auto column = make<pfui::TableColumn>("label");
        column->bindValue(m_controller, "label");
        column->bindTextColor("color");
        m_table->addTableColumn(column);
        m_table->reloadData();
    }

    std::shared_ptr<pfui::View> m_superview;
    std::shared_ptr<pfui::TableView> m_table;
    std::shared_ptr<ArrayController> m_controller;
};

TEST_F(ResponsesTable, ABoundTableInsertsOneRowPerObjectAndRedrawsOnlyAChangedOne)
{
    auto first = std::make_shared<Row>("#0", 1);
    m_controller->addObject(first);
    // Selected while "#0" is the sole row. The next object has the later date and goes in at row
    // 0, so the selection has to move to row 1 to stay with "#0".
    m_table->selectRow(0);
    m_controller->addObject(std::make_shared<Row>("#1", 2));
    EXPECT_EQ(m_table->numberOfRows(), 2);
    EXPECT_EQ(m_table->displayedString(0, 0), "#1") << "the newest row on top";
    EXPECT_EQ(m_table->displayedString(0, 1), "#0");
    EXPECT_EQ(m_table->selectedRow(), 1) << "the selection follows its row down";

    // Neither key is the sort key, so the row keeps its place and just its looks change.
    first->setLabel("#0 again");
    first->setColor(pfui::Color::fromRGBA(1, 0, 0));
    EXPECT_EQ(m_table->displayedString(0, 1), "#0 again");
    // One data cell serves all rows of the column and holds the colour of the row asked for last.
    // The check therefore depends on the displayedString(0, 1) just before it.
    auto cell = m_table->tableColumns()[0]->dataCell();
    EXPECT_EQ(cell->textColor(), pfui::Color::fromRGBA(1, 0, 0));
    // Called for its effect on the shared cell: it loads row 0, whose colour was never changed
    // from black.
    m_table->displayedString(0, 0);
    EXPECT_EQ(cell->textColor(), pfui::Color::black()) << "each row draws in its own colour";

    m_controller->removeAllObjects();
    EXPECT_EQ(m_table->numberOfRows(), 0);
    EXPECT_EQ(m_table->selectedRow(), -1);
}

// A ping left running over a weekend leaves a table of a couple of hundred
// thousand rows. Recolouring them all at its end and clearing them for the
// next run take time in proportion to the rows, not to their square (which
// held the window still for half a minute). Bounds are in CPU time, per row.
TEST_F(ResponsesTable, RecolouringAndClearingAWeekendOfRowsTakeTimeInProportionToTheRows)
{
    // With this many rows the bounds come to 5 seconds for recolouring and 1 second for clearing.
    // A search through all rows at each change would mean up to ten thousand million steps.
    constexpr int kRows = 100000;
    constexpr double kRecolourSecondsPerRow = 50e-6;
    constexpr double kClearSecondsPerRow = 10e-6;
    ArrayController::Content rows;
    rows.reserve(kRows);
    for (int i = 0; i < kRows; ++i)
        rows.push_back(std::make_shared<Row>("#" + std::to_string(i), double(i)));
    // Added in one call and outside the timed parts; the bounds apply to recolouring and clearing
    // alone.
    m_controller->addObjects(rows);
    ASSERT_EQ(m_table->numberOfRows(), kRows);

    // Counts the processor time of this thread, so a busy machine that makes the test wait does
    // not use up the bound.
    double started = pf::testing::threadCPUSeconds();
    // Each call announces its own change, so the table hears of 100000 single changes and not of
    // one large one.
    for (const auto &row : rows)
        std::static_pointer_cast<Row>(row)->setColor(pfui::Color::fromRGBA(0, 1, 0));
    const double recoloured = pf::testing::threadCPUSeconds() - started;
    EXPECT_LT(recoloured, kRows * kRecolourSecondsPerRow);
    // Loads the last row into the shared cell, so that the colour read next is that row's.
    m_table->displayedString(0, kRows - 1);
    EXPECT_EQ(m_table->tableColumns()[0]->dataCell()->textColor(), pfui::Color::fromRGBA(0, 1, 0));

    started = pf::testing::threadCPUSeconds();
    m_controller->removeAllObjects();
    const double cleared = pf::testing::threadCPUSeconds() - started;
    EXPECT_LT(cleared, kRows * kClearSecondsPerRow);
    EXPECT_EQ(m_table->numberOfRows(), 0);
    EXPECT_TRUE(m_controller->content()->empty());
}

// The owner of the shared arrays, as a screen is.
class Owner : public pfui::ViewController
{
public:
    using pfui::ViewController::ViewController;
    static pfui::MethodTable &methodTable()
    {
        // Built on the first call and kept for the life of the process. The parent table lets a
        // method that is not found here be looked up among those of ViewController.
        static auto *table = [] {
            auto *t = new pfui::MethodTable("ArrayControllerTestOwner",
                                            &pfui::ViewController::methodTable());
            // Makes the array reachable by the name "items", which the key path in the interface
            // file uses. The shared pointer is returned, so the controller gets the owner's own
            // array.
            pfui::addInstanceMethod<Owner>(
                *t, "items",
                [](Owner &self, const pfui::MessageArguments &) { return self.items; });
            return t;
        }();
        return *table;
    }
    // Lets code that holds the object as a plain ViewController still find the table with "items".
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }
    // Made together with the owner, so the binding finds an array, though an empty one, as soon as
    // it is connected.
    std::shared_ptr<ArrayController::Content> items = std::make_shared<ArrayController::Content>();
};

// The data runs from the owner's "items" into the controller "Items", and from its arranged
// objects into the grid and the table column. "Item" stands at the top level beside the owner,
// because it is instantiated separately for each cell of the grid; its label follows the object
// that the cell represents.
const char *kBoundFile = R"({"objects": [
    {"name": "Owner", "class": "ArrayControllerTestOwner",
     "objects": [{"name": "Items", "class": "ArrayController",
                  "properties": {"automaticallyRearrangesObjects": true,
                                 "sortDescriptors": [{"key": "date", "ascending": false}]},
                  "bindings": {"contentArray": {"to": "Owner", "keyPath": "items"}}}],
     "view": {"name": "Root", "class": "View", "frame": [0, 0, 400, 300],
              "subviews": [
                {"name": "Grid", "class": "CollectionView", "frame": [0, 0, 400, 150],
                 "properties": {"minItemSize": [120, 120], "maxItemSize": [160, 140]},
                 "bindings": {"content": {"to": "Items", "keyPath": "arrangedObjects"}}},
                {"name": "List", "class": "TableView", "frame": [0, 150, 400, 150],
                 "tableColumns": [{"name": "Labels", "class": "TableColumn",
                                   "bindings": {"value": {"to": "Items",
                                                          "keyPath": "arrangedObjects.label"}}}]}]}},
    {"name": "Item", "class": "CollectionViewItem",
     "view": {"name": "ItemRoot", "class": "View", "frame": [0, 0, 120, 120],
              "subviews": [{"name": "ItemLabel", "class": "TextField", "frame": [0, 0, 120, 20],
                            "bindings": {"value": {"to": "Item",
                                                   "keyPath": "representedObject.label"}}}]}}]})";

TEST(InterfaceFileBindingsTest, ControllersTablesAndGridsFollowTheOwnersArray)
{
    pfui::Application::ensureQtApplication();
    pfui::registerStandardInterfaceClasses();
    // The file names the class as text, so it has to be registered before the owner is
    // instantiated.
    pfui::registerInterfaceSubclass<Owner>("ArrayControllerTestOwner", "ViewController");
    pf::OptError error;
    auto file = pfui::InterfaceFile::fromText("Bound", kBoundFile, error);
    ASSERT_TRUE(file) << error->localizedDescription();
    auto owner = file->instantiateAs<Owner>("Owner", error);
    ASSERT_TRUE(owner) << error->localizedDescription();
    auto root = owner->view();
    auto grid = std::dynamic_pointer_cast<pfui::CollectionView>(root->subviews().at(0));
    auto list = std::dynamic_pointer_cast<pfui::TableView>(root->subviews().at(1));
    ASSERT_TRUE(grid && list);
    // Each call builds a fresh item from the file. The lambda holds its own shared pointer to the
    // file, which therefore lives as long as the grid may ask for items.
    grid->setItemPrototype([file] {
        pf::OptError itemError;
        return file->instantiateAs<pfui::CollectionViewItem>("Item", itemError);
    });
    auto controller = std::dynamic_pointer_cast<ArrayController>(list->dataSource());
    ASSERT_TRUE(controller) << "the bound column's controller is the table's data source";
    // Compares the pointers: an equal copy would not do, since objects added through the
    // controller must appear in the owner's array.
    EXPECT_EQ(controller->content(), owner->items);

    auto older = std::make_shared<Row>("older", 1);
    controller->addObject(older);
    controller->addObject(std::make_shared<Row>("newer", 2));
    ASSERT_EQ(owner->items->size(), 2u);
    EXPECT_EQ(list->displayedString(0, 0), "newer");
    ASSERT_EQ(grid->numberOfItems(), 2);
    // Reads the text from the item's own view, so a broken binding inside the item shows even when
    // the grid has the right objects.
    auto label = [&](long index) {
        auto field = std::dynamic_pointer_cast<pfui::TextField>(
            grid->itemAtIndex(index)->view()->subviews().at(0));
        return field ? field->stringValue() : std::string("(no field)");
    };
    EXPECT_EQ(label(0), "newer");
    EXPECT_EQ(label(1), "older");
    // The label is not the sort key, so the item stays at index 1 and only its text changes.
    older->setLabel("renamed");
    EXPECT_EQ(label(1), "renamed") << "an item follows its object's key";
}

TEST(InterfaceFileBindingsTest, UnknownOrMismatchedBindingsFailTheLoad)
{
    pfui::registerStandardInterfaceClasses();
    struct Case
    {
        const char *name;
        const char *json;
        long code;
        // True where reading the text already finds the fault; false where the file opens and the
        // fault comes out when the object is instantiated.
        bool failsAtOpen;
    };
    // The same code can belong to either stage: a missing binding target is noticed when the
    // object is built, a missing view prototype as soon as the file is read.
    const Case cases[] = {
        {"unknown binding",
         R"({"objects": [{"name": "V", "class": "View",
             "bindings": {"hidden": {"to": "V", "keyPath": "x"}}}]})",
         pfui::InterfaceFile::UnknownProperty, true},
        {"no key path",
         R"({"objects": [{"name": "C", "class": "ArrayController",
             "bindings": {"contentArray": {"to": "C"}}}]})",
         pfui::InterfaceFile::Malformed, true},
        {"column bound to a view",
         R"({"objects": [{"name": "T", "class": "TableView", "tableColumns": [
             {"name": "Col", "class": "TableColumn",
              "bindings": {"value": {"to": "T", "keyPath": "arrangedObjects.label"}}}]}]})",
         pfui::InterfaceFile::WrongClass, false},
        {"missing target",
         R"({"objects": [{"name": "G", "class": "CollectionView",
             "bindings": {"content": {"to": "Nobody", "keyPath": "arrangedObjects"}}}]})",
         pfui::InterfaceFile::MissingObject, false},
        {"prototype that is no top-level object",
         R"({"objects": [{"name": "T", "class": "TableView",
             "viewPrototypes": {"Cell": "Nowhere"}}]})",
         pfui::InterfaceFile::MissingObject, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pf::OptError error;
        auto file = pfui::InterfaceFile::fromText("Bad", c.json, error);
        if (!c.failsAtOpen) {
            ASSERT_TRUE(file) << error->localizedDescription();
            // The two cases that get here have "T" or "G" as their one top-level object, so the
            // name is chosen by asking the file.
            EXPECT_FALSE(file->instantiate(file->hasTopLevelObject("T") ? "T" : "G", error));
        } else {
            EXPECT_FALSE(file);
        }
        // Whichever stage failed, the error must be set, and the next line reads it.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code) << error->localizedDescription();
    }
}

TEST(CollectionViewTest, FlowsItemsInColumnsWithinTheirSizeLimits)
{
    pfui::Application::ensureQtApplication();
    // The columns are the width divided by the minimum of 120, rounded down but at least one. They
    // share the width in whole units, within 120 and 160: 900 gives 7 columns of 128, not 128.57.
    // The height goes from 120 to 140 in step with the width: 130 is a quarter of the way from 120
    // to 160, so the height is 125.
    struct Case
    {
        const char *name;
        double width;
        long columns;
        QSizeF item;
        // The frame of index 4, which shows both column and row. With 3 columns it is the second
        // item of the second row, at (130, 125); with 7 it is still in the first row, at 4 * 128 =
        // 512; with one column it lies four heights down.
        QRectF fifth;
    };
    // Items 120x120 to 160x140, as the statistics grid has them.
    const Case cases[] = {
        {"narrower than one item", 100, 1, QSizeF(120, 120), QRectF(0, 480, 120, 120)},
        {"three at 130", 390, 3, QSizeF(130, 125), QRectF(130, 125, 130, 125)},
        {"never wider than the maximum", 960, 8, QSizeF(120, 120), QRectF(480, 0, 120, 120)},
        {"seven share the width", 900, 7, QSizeF(128, 124), QRectF(512, 0, 128, 124)},
        {"one at the maximum", 170, 1, QSizeF(160, 140), QRectF(0, 560, 160, 140)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto grid = make<pfui::CollectionView>(QRectF(0, 0, c.width, 300));
        grid->setMinItemSize(QSizeF(120, 120));
        grid->setMaxItemSize(QSizeF(160, 140));
        int made = 0;
        // Counts the calls, so that the check at the end can tell reused items from new ones.
        grid->setItemPrototype([&made] {
            ++made;
            auto item = make<pfui::CollectionViewItem>();
            item->setView(make<pfui::View>());
            return item;
        });
        pfui::CollectionView::Content content;
        for (int i = 0; i < 12; ++i)
            content.push_back(std::make_shared<Row>(std::to_string(i), i));
        grid->setContent(content);
        EXPECT_EQ(grid->numberOfColumns(), c.columns);
        EXPECT_EQ(grid->itemSize(), c.item);
        EXPECT_EQ(grid->itemAtIndex(4)->view()->frame(), c.fifth);
        // The same objects once more: the grid must neither ask the prototype for further items
        // nor leave extra views behind, so both counts stay at 12.
        grid->setContent(content);
        EXPECT_EQ(made, 12) << "items are reused";
        EXPECT_EQ(grid->subviews().size(), 12u);
    }
}

} // namespace
