/*
 * Takes interface files, JSON text that describes trees of windows, screens, views and menus,
 * through reading and building, and checks the objects that come out. InterfaceFile::fromText
 * reads the text and instantiate builds a named object with what lies under it; some faults must
 * show in the first step, others only in the second. OwnerController is the test's own screen
 * class: outlets and actions reach it by selector through its method table, and it records what it
 * was given and when. The fixture registers the classes before each of its tests. The last test
 * runs a separate program that compacts such files.
 */
#include <pf/testing/TurkishCaseLocale.h>
#include <pfui/Application.h>
#include <pfui/Button.h>
#include <pfui/Font.h>
#include <pfui/InterfaceClass.h>
#include <pfui/InterfaceFile.h>
#include <pfui/Menu.h>
#include <pfui/StoryboardSegue.h>
#include <pfui/TabViewController.h>
#include <pfui/TextField.h>
#include <pfui/ViewController.h>
#include <pfui/Window.h>
#include <pfui/WindowController.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using pfui::InterfaceFile;

// A controller with two outlets and a named action, as screens have.
class OwnerController : public pfui::ViewController
{
public:
    explicit OwnerController(const pfui::Coder &coder) : pfui::ViewController(coder) { }

    // Built once, on the first call, and kept for the life of the program. It is chained to
    // ViewController's table, and each entry is called by its selector, so the strings here must
    // match the outlet and action names in the JSON: the outlet "field" arrives as "setField:".
    static pfui::MethodTable &methodTable()
    {
        static pfui::MethodTable *table = [] {
            auto *t
                = new pfui::MethodTable("OwnerController", &pfui::ViewController::methodTable());
            pfui::addInstanceMethod<OwnerController>(
                *t, "setField:", [](OwnerController &self, const pfui::MessageArguments &args) {
                    // A failed cast stores null and makes the handler return false; the faults
                    // test connects "field" to a plain View and expects WrongClass.
                    self.field = std::dynamic_pointer_cast<pfui::TextField>(
                        pfui::messageArgument<std::shared_ptr<pfui::Object>>(args, 0));
                    return self.field != nullptr;
                });
            pfui::addInstanceMethod<OwnerController>(
                *t, "setInfoField:", [](OwnerController &self, const pfui::MessageArguments &args) {
                    self.infoField = std::dynamic_pointer_cast<pfui::TextField>(
                        pfui::messageArgument<std::shared_ptr<pfui::Object>>(args, 0));
                    return self.infoField != nullptr;
                });
            pfui::addInstanceMethod<OwnerController>(
                *t, "pressAction:", [](OwnerController &self, const pfui::MessageArguments &) {
                    ++self.presses;
                });
            return t;
        }();
        return *table;
    }
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }

    void viewDidLoad() override
    {
        // Both values are taken at the moment of loading, so a test can tell whether the view and
        // its outlets were already in place when viewDidLoad ran; field itself may change later.
        loadedWithView = view();
        fieldAtLoad = field;
    }
    void prepareForSegue(const std::shared_ptr<pfui::StoryboardSegue> &segue,
                         const std::shared_ptr<pfui::Object> &) override
    {
        prepared.push_back(segue->destinationController());
    }

    std::shared_ptr<pfui::TextField> field;
    std::shared_ptr<pfui::TextField> infoField;
    std::shared_ptr<pfui::View> loadedWithView;
    std::shared_ptr<pfui::TextField> fieldAtLoad;
    std::vector<std::shared_ptr<pfui::ViewController>> prepared;
    int presses = 0;
};

void registerTestClasses()
{
    // SetUp calls this before each test of the fixture, so registering the same names again must
    // do no harm. Base classes go in before the classes that name them.
    pfui::registerStandardInterfaceClasses();
    pfui::registerInterfaceSubclass<OwnerController>("OwnerController", "ViewController");
    pfui::InterfaceClass strict;
    strict.name = "StrictController";
    strict.superclass = "OwnerController";
    strict.factory = [](const pfui::Coder &coder) -> std::shared_ptr<pfui::Object> {
        return pfui::make<OwnerController>(coder);
    };
    // A file that does not connect this outlet is refused by fromText, before anything is built.
    strict.requiredOutlets = {"field"};
    pfui::registerInterfaceClass(std::move(strict));
}

// A file with one object tree, the given object as the root's only view
// content.
std::string fileWith(const std::string &objects)
{
    return R"({"objects": [)" + objects + "]}";
}

class InterfaceFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pfui::Application::ensureQtApplication();
        registerTestClasses();
    }
};

TEST_F(InterfaceFileTest, FaultsNameTheFileAndTheObject)
{
    struct Row
    {
        const char *what;
        std::string json;
        InterfaceFile::ErrorCode code;
        // Also the name passed to instantiate, so a row that fails there must give its top-level
        // object.
        const char *objectName; // expected in the message; empty: none
        // False: fromText itself must fail. True: the text is read without fault and building the
        // object fails.
        bool atInstantiation;
    };
    // The rows down to "initial object missing" can be judged from the text and the registered
    // classes; the rest depend on values or on objects being connected. An unknown property such
    // as "colour" is caught on reading, while "hidden" set to "yes" is a known property with a bad
    // value and is caught on building.
    const Row rows[] = {
        {"not JSON", "{objects: ", InterfaceFile::Malformed, "", false},
        {"no objects", R"({"initial": 1})", InterfaceFile::Malformed, "", false},
        {"object without a name", fileWith(R"({"class": "View"})"), InterfaceFile::Malformed, "",
         false},
        {"unknown class", fileWith(R"({"name": "Gauge", "class": "NoSuchView"})"),
         InterfaceFile::UnknownClass, "Gauge", false},
        {"unknown property",
         fileWith(R"({"name": "Box", "class": "View", "properties": {"colour": "red"}})"),
         InterfaceFile::UnknownProperty, "Box", false},
        {"unknown relation", fileWith(R"({"name": "Box", "class": "View", "children": []})"),
         InterfaceFile::UnknownRelation, "Box", false},
        {"duplicate name",
         fileWith(
             R"({"name": "Box", "class": "View", "subviews": [{"name": "Box", "class": "View"}]})"),
         InterfaceFile::DuplicateObject, "Box", false},
        {"bad frame", fileWith(R"({"name": "Box", "class": "View", "frame": [0, 0, 10]})"),
         InterfaceFile::Malformed, "Box", false},
        {"required outlet not connected",
         fileWith(R"({"name": "Screen", "class": "StrictController"})"),
         InterfaceFile::UnknownOutlet, "Screen", false},
        {"segue to nowhere", fileWith(R"({"name": "Screen", "class": "OwnerController", "segues": [
             {"identifier": "Show", "kind": "popover", "destination": "Missing"}]})"),
         InterfaceFile::MissingObject, "Screen", false},
        {"initial object missing",
         R"({"initialObject": "Gone", "objects": [{"name": "Box", "class": "View"}]})",
         InterfaceFile::MissingObject, "Gone", false},
        {"property of the wrong form",
         fileWith(R"({"name": "Box", "class": "View", "properties": {"hidden": "yes"}})"),
         InterfaceFile::WrongClass, "Box", true},
        {"alignment of no known kind",
         fileWith(
             R"({"name": "Label", "class": "TextField", "properties": {"alignment": "middle"}})"),
         InterfaceFile::WrongClass, "Label", true},
        {"font size not positive",
         fileWith(R"({"name": "Label", "class": "TextField", "properties": {"fontSize": 0}})"),
         InterfaceFile::WrongClass, "Label", true},
        {"unknown outlet",
         fileWith(R"({"name": "Screen", "class": "OwnerController", "outlets": {"gauge": "Field"},
                      "view": {"name": "Root", "class": "View",
                               "subviews": [{"name": "Field", "class": "TextField"}]}})"),
         InterfaceFile::UnknownOutlet, "Screen", true},
        {"outlet to a missing object",
         fileWith(
             R"({"name": "Screen", "class": "OwnerController", "outlets": {"field": "Nobody"}})"),
         InterfaceFile::MissingObject, "Screen", true},
        {"outlet to an object of the wrong class",
         fileWith(R"({"name": "Screen", "class": "OwnerController", "outlets": {"field": "Root"},
                      "view": {"name": "Root", "class": "View"}})"),
         InterfaceFile::WrongClass, "Screen", true},
        {"action target missing", fileWith(R"({"name": "Go", "class": "Button",
                      "action": {"target": "Nobody", "selector": "pressAction:"}})"),
         InterfaceFile::MissingObject, "Go", true},
        {"child of the wrong class", fileWith(R"({"name": "Tabs", "class": "TabViewController",
                      "tabViewItems": [{"name": "NotAnItem", "class": "View"}]})"),
         InterfaceFile::WrongClass, "Tabs", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        pf::OptError error;
        auto file = InterfaceFile::fromText("Broken", row.json, error);
        if (row.atInstantiation) {
            ASSERT_TRUE(file) << (error ? error->localizedDescription() : "");
            // The failing object is the top-level one in these files.
            auto root = file->instantiate(row.objectName, error);
            EXPECT_FALSE(root);
        } else {
            EXPECT_FALSE(file);
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), InterfaceFile::ErrorDomain);
        EXPECT_EQ(error->code(), row.code);
        const std::string message = error->localizedDescription();
        // The quotes are part of the search: the file name and the object name must stand quoted
        // in the message, so "Box" is not found inside a longer word.
        EXPECT_NE(message.find("\"Broken\""), std::string::npos) << message;
        // An empty name means that the row expects no object to be named, so only the file name is
        // checked.
        if (*row.objectName) {
            EXPECT_NE(message.find(std::string("\"") + row.objectName + "\""), std::string::npos)
                << message;
        }
    }
}

TEST_F(InterfaceFileTest, BuildsTreesWithOutletsActionsAndMenus)
{
    // Two top-level objects in one file. References go by name and may point upwards: the button
    // Go targets Screen, the controller whose view holds it. "App" is named as the target of Quit
    // but is not an object of the file, so it is supplied when the tree is built.
    const std::string json = R"({
      "initialObject": "Controller",
      "objects": [
        {"name": "Controller", "class": "WindowController",
         "window": {"name": "Main", "class": "Window", "frame": [0, 0, 400, 300],
                    "properties": {"title": "Tools"},
                    "contentViewController": {"name": "Tabs", "class": "TabViewController",
                      "tabViewItems": [
                        {"name": "FirstTab", "class": "TabViewItem",
                         "properties": {"identifier": "First", "label": "One"},
                         "viewController": {"name": "Screen", "class": "OwnerController",
                           "properties": {"title": "Screen One"},
                           "outlets": {"field": "Field"},
                           "view": {"name": "Root", "class": "View", "frame": [0, 0, 200, 100],
                             "subviews": [
                               {"name": "Field", "class": "TextField", "frame": [10, 10, 100, 22],
                                "properties": {"stringValue": "example.com",
                                               "alignment": "right", "fontSize": 9}},
                               {"name": "Go", "class": "Button", "properties": {"title": "Go"},
                                "action": {"target": "Screen", "selector": "pressAction:"}}]}}},
                        {"name": "SecondTab", "class": "TabViewItem",
                         "properties": {"identifier": "Second"},
                         "viewController": {"name": "Other", "class": "ViewController"}}]}}},
        {"name": "Menu", "class": "Menu", "items": [
          {"name": "FileItem", "class": "MenuItem", "properties": {"title": "File"},
           "submenu": {"name": "FileMenu", "class": "Menu", "items": [
             {"name": "Quit", "class": "MenuItem",
              "properties": {"title": "Quit", "keyEquivalent": "q", "tag": 7},
              "action": {"target": "App", "selector": "terminate:"}},
             {"name": "Line", "class": "SeparatorMenuItem"}]}}]}
      ]})";
    pf::OptError error;
    auto file = InterfaceFile::fromText("Good", json, error);
    ASSERT_TRUE(file) << error->localizedDescription();
    auto app = pfui::Application::shared().sharedAs<pfui::Object>();
    auto controller = file->instantiateAs<pfui::WindowController>(file->initialObjectName(), error,
                                                                  {{"App", app}});
    ASSERT_TRUE(controller) << error->localizedDescription();
    auto window = controller->window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title(), "Tools");
    auto tabs = std::dynamic_pointer_cast<pfui::TabViewController>(window->contentViewController());
    ASSERT_TRUE(tabs);
    ASSERT_EQ(tabs->tabViewItems().size(), 2u);
    EXPECT_EQ(tabs->tabViewItems()[0]->identifier(), "First");
    EXPECT_EQ(tabs->tabViewItems()[0]->label(), "One");
    auto screen
        = std::dynamic_pointer_cast<OwnerController>(tabs->tabViewItems()[0]->viewController());
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->title(), "Screen One");
    ASSERT_TRUE(screen->field);
    EXPECT_EQ(screen->field->stringValue(), "example.com");
    // The file's root view is the one viewDidLoad sees.
    auto root = screen->view();
    EXPECT_EQ(screen->loadedWithView, root);
    EXPECT_EQ(screen->field->superview(), root);
    EXPECT_EQ(screen->field->frame(), QRectF(10, 10, 100, 22));
    EXPECT_EQ(screen->field->alignment(), pfui::TextAlignment::Right);
    EXPECT_EQ(screen->field->font().pointSize(), 9.0);

    auto button = std::dynamic_pointer_cast<pfui::Button>(root->subviews().at(1));
    ASSERT_TRUE(button);
    // The action travels by name to Screen and its "pressAction:" entry, which takes presses from
    // 0 to 1.
    EXPECT_TRUE(button->sendAction());
    EXPECT_EQ(screen->presses, 1);

    // A second tree is made anew.
    auto again = file->instantiateAs<pfui::WindowController>("Controller", error, {{"App", app}});
    ASSERT_TRUE(again);
    EXPECT_NE(again->window(), window);

    auto menu = file->instantiateAs<pfui::Menu>("Menu", error, {{"App", app}});
    ASSERT_TRUE(menu) << error->localizedDescription();
    auto fileMenu = menu->itemAtIndex(0)->submenu();
    ASSERT_TRUE(fileMenu);
    ASSERT_EQ(fileMenu->numberOfItems(), 2);
    auto quit = fileMenu->itemAtIndex(0);
    EXPECT_EQ(quit->action(), "terminate:");
    EXPECT_EQ(quit->target(), app);
    EXPECT_EQ(quit->keyEquivalent(), "q");
    EXPECT_EQ(quit->tag(), 7);
    EXPECT_TRUE(fileMenu->itemAtIndex(1)->isSeparatorItem());
}

// Screens behind hidden tabs cost nothing until they are needed: their
// views are made on first use, or in the turn after the first paint.
TEST_F(InterfaceFileTest, OutletsAreConnectedWhateverTheUsersLocale)
{
    // Must outlive its use as the thread's locale, so it is declared first and the old locale is
    // put back before the test returns.
    const pf::testing::TurkishCaseLocale turkish;
    if (!turkish.get())
        GTEST_SKIP() << "no Turkish locale here, and none could be built with localedef";
    // uselocale changes only the calling thread and returns the locale it replaces, which each way
    // out below restores.
    const locale_t previous = uselocale(turkish.get());
    // Called through a pointer: the compiler assumes C rules for what the
    // function itself returns.
    int (*const volatile upper)(int) = &::toupper;
    // In a UTF-8 Turkish locale the capital of "i" is a dotted one that does not fit a single
    // byte, so toupper leaves the letter as it is. A setter name made with toupper would then be
    // "setinfoField:", which the method table does not hold, in place of "setInfoField:".
    const int upperI = upper('i');
    if (upperI != 'i') {
        uselocale(previous);
        GTEST_SKIP() << "the built locale has other letter cases: " << upperI;
    }
    pf::OptError error;
    auto file = InterfaceFile::fromText("Turkish",
                                        fileWith(R"({"name": "Screen", "class": "OwnerController",
                     "outlets": {"infoField": "Info", "field": "Field"},
                     "view": {"name": "Root", "class": "View", "subviews": [
                       {"name": "Info", "class": "TextField"},
                       {"name": "Field", "class": "TextField"}]}})"),
                                        error);
    // Declared out here so that the checks, which may leave the test early, can come after the old
    // locale is back.
    std::shared_ptr<OwnerController> screen;
    if (file)
        screen = file->instantiateAs<OwnerController>("Screen", error);
    uselocale(previous);
    ASSERT_TRUE(screen) << (error ? error->localizedDescription() : "no file");
    screen->view();
    EXPECT_TRUE(screen->infoField) << "an outlet starting with \"i\"";
    // The letter "f" has the same capital in both locales, so this outlet serves as the control.
    EXPECT_TRUE(screen->field);
}

TEST_F(InterfaceFileTest, AHiddenScreensViewWaitsForItsFirstUseOrTheFirstPaint)
{
    // Three tabs with different ties. Later's outlet and action stay within its own screen, so its
    // view can wait. Screen's outlet points to EagerField, which lies in EagerScreen's view, so
    // that view has to be made at once.
    const std::string json = R"({"objects": [
        {"name": "Tabs", "class": "TabViewController", "tabViewItems": [
          {"name": "FirstTab", "class": "TabViewItem", "properties": {"identifier": "First"},
           "viewController": {"name": "Screen", "class": "OwnerController",
             "outlets": {"field": "EagerField"},
             "view": {"name": "Root", "class": "View"}}},
          {"name": "LaterTab", "class": "TabViewItem", "properties": {"identifier": "Later"},
           "viewController": {"name": "Later", "class": "OwnerController",
             "outlets": {"field": "LaterField"},
             "view": {"name": "LaterRoot", "class": "View", "subviews": [
               {"name": "LaterField", "class": "TextField",
                "properties": {"stringValue": "later"}},
               {"name": "LaterGo", "class": "Button",
                "action": {"target": "Later", "selector": "pressAction:"}}]}}},
          {"name": "EagerTab", "class": "TabViewItem", "properties": {"identifier": "Eager"},
           "viewController": {"name": "EagerScreen", "class": "OwnerController",
             "view": {"name": "EagerRoot", "class": "View", "subviews": [
               {"name": "EagerField", "class": "TextField"}]}}}]}]})";
    pf::OptError error;
    auto file = InterfaceFile::fromText("Tabs", json, error);
    ASSERT_TRUE(file) << error->localizedDescription();
    auto controllerOf = [](const std::shared_ptr<pfui::TabViewController> &tabs, int index) {
        return std::dynamic_pointer_cast<OwnerController>(
            tabs->tabViewItems().at(index)->viewController());
    };

    // First use: the outlets into the view are there when viewDidLoad runs.
    auto tabs = file->instantiateAs<pfui::TabViewController>("Tabs", error);
    ASSERT_TRUE(tabs) << error->localizedDescription();
    auto later = controllerOf(tabs, 1);
    ASSERT_TRUE(later);
    // The member is read directly, because calling view() would end the waiting.
    EXPECT_FALSE(later->field);
    EXPECT_FALSE(later->isViewLoaded());
    // Another screen's outlet into a view keeps that view from waiting.
    auto first = controllerOf(tabs, 0);
    ASSERT_TRUE(first->field);
    EXPECT_EQ(first->field->superview(), controllerOf(tabs, 2)->view());
    // The first use makes the view, connects the outlets and only then runs viewDidLoad, which is
    // what fieldAtLoad proves below.
    auto root = later->view();
    EXPECT_EQ(later->loadedWithView, root);
    ASSERT_TRUE(later->fieldAtLoad);
    EXPECT_EQ(later->fieldAtLoad->stringValue(), "later");
    EXPECT_EQ(later->field->superview(), root);
    auto button = std::dynamic_pointer_cast<pfui::Button>(root->subviews().at(1));
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->sendAction());
    EXPECT_EQ(later->presses, 1);

    // The first paint: the waiting views are made in the next turn, still
    // without viewDidLoad, which waits for the view's first use.
    auto again = file->instantiateAs<pfui::TabViewController>("Tabs", error);
    ASSERT_TRUE(again);
    auto waiting = controllerOf(again, 1);
    // Takes the place of a real paint. The call only schedules the work, so the field must still
    // be null right after it.
    pfui::ViewController::noteFirstPaint();
    EXPECT_FALSE(waiting->field);
    // The work needs the event loop, so events are run in slices of up to 50 ms until the field
    // appears; after five seconds the assertion below fails instead of the test hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!waiting->field && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(waiting->field);
    // The field being connected shows that the view exists, yet it does not count as loaded.
    EXPECT_FALSE(waiting->isViewLoaded());
    EXPECT_FALSE(waiting->loadedWithView);
    // This call is the first use: it returns the view made in advance and runs viewDidLoad, so
    // loadedWithView is set by the next line.
    EXPECT_EQ(waiting->view(), waiting->field->superview());
    EXPECT_EQ(waiting->loadedWithView, waiting->view());

    // A view left waiting by a tree that is gone holds nothing alive.
    std::weak_ptr<OwnerController> gone;
    {
        auto dropped = file->instantiateAs<pfui::TabViewController>("Tabs", error);
        gone = controllerOf(dropped, 1);
    }
    EXPECT_TRUE(gone.expired());
    // Makes the waiting views by hand; the one whose tree is gone has to be passed over without
    // touching freed objects.
    pfui::ViewController::makeWaitingViews();
}

TEST_F(InterfaceFileTest, EachSegueMakesANewDestination)
{
    // Details is a top-level object of its own, not a child of Screen, so a segue can build it
    // anew each time by name.
    const std::string json = R"({"objects": [
        {"name": "Screen", "class": "OwnerController",
         "view": {"name": "Root", "class": "View",
                  "subviews": [{"name": "Info", "class": "Button"}]},
         "segues": [{"identifier": "ShowDetails", "kind": "test-popover",
                     "destination": "Details", "anchor": "Info", "preferredEdge": "maxY"}]},
        {"name": "Details", "class": "ViewController", "properties": {"title": "Details"}}]})";
    pf::OptError error;
    auto file = InterfaceFile::fromText("Segues", json, error);
    ASSERT_TRUE(file) << error->localizedDescription();
    auto screen = file->instantiateAs<OwnerController>("Screen", error);
    ASSERT_TRUE(screen) << error->localizedDescription();

    std::vector<std::shared_ptr<pfui::StoryboardSegue>> presented;
    // The presenter is found by the segue's "kind" and only records what it is given. It holds a
    // reference to a local vector, so it is taken out again at the end.
    pfui::StoryboardSegue::setPresenter("test-popover", [&presented](pfui::StoryboardSegue &segue) {
        // A shared pointer keeps the segue alive after the call, for the checks below.
        presented.push_back(segue.sharedAs<pfui::StoryboardSegue>());
    });
    auto sender = screen->view()->subviews().at(0);
    ASSERT_TRUE(screen->performSegueWithIdentifier("ShowDetails", sender));
    ASSERT_TRUE(screen->performSegueWithIdentifier("ShowDetails", sender));
    ASSERT_EQ(presented.size(), 2u);
    ASSERT_EQ(screen->prepared.size(), 2u);
    EXPECT_NE(presented[0]->destinationController(), presented[1]->destinationController());
    // prepareForSegue must see the very object that is presented, or what a screen sets on it
    // would be lost.
    EXPECT_EQ(presented[0]->destinationController(), screen->prepared[0]);
    EXPECT_EQ(presented[0]->destinationController()->title(), "Details");
    EXPECT_EQ(presented[0]->identifier(), "ShowDetails");
    EXPECT_EQ(presented[0]->sourceController(), screen);
    EXPECT_EQ(presented[0]->anchorView(), sender);
    EXPECT_EQ(presented[0]->preferredEdge(), pfui::RectEdge::MaxY);

    EXPECT_FALSE(screen->performSegueWithIdentifier("NoSuchSegue", sender));
    // An empty presenter removes the kind. The known segue then fails, but its destination is
    // still built and passed to prepareForSegue first, so prepared grows from 2 to 3; the unknown
    // identifier before it adds nothing.
    pfui::StoryboardSegue::setPresenter("test-popover", {});
    EXPECT_FALSE(screen->performSegueWithIdentifier("ShowDetails", sender));
    EXPECT_EQ(screen->prepared.size(), 3u);
}

// The build step that takes the whitespace out of the interface files
// before they go into the program: strings, escapes and order stay; a
// file cut inside a string fails the build.
TEST(InterfaceFileBuild, CompactedFilesKeepEveryStringAndFailWhenOneIsCut)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Writes the text to a file, runs the tool on it and returns the output, or no value when the
    // tool fails. Each case uses the same two file names, but after a failure the output file is
    // not read, so an older result cannot pass for a new one.
    auto compact = [&](const std::string &text) -> std::optional<std::string> {
        const std::string input = folder.filePath("in.json").toStdString();
        const std::string output = folder.filePath("out.json").toStdString();
        // The unnamed stream is closed at the end of this statement, before the tool starts.
        // Binary mode keeps line ends as they are written.
        std::ofstream(input, std::ios::binary) << text;
        QProcess tool;
        tool.start(QStringLiteral(CORVANE_COMPACT_JSON),
                   {QString::fromStdString(input), QString::fromStdString(output)});
        EXPECT_TRUE(tool.waitForFinished(10000));
        if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
            return std::nullopt;
        std::ifstream in(output, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    struct Case
    {
        const char *name;
        std::string input;
        // No value means that the tool must fail, which differs from succeeding with empty output.
        std::optional<std::string> output;
    };
    // Only whitespace between tokens goes: 2.5e3 keeps its spelling, and the tab in the "Ping"
    // title is written as a backslash and a "t", so it stays, while the real tab after a comma is
    // dropped. In the last case the backslash escapes the quote, so the string never closes and
    // the tool must fail; after "C:" the backslash is itself escaped, so the next quote does close
    // the string.
    const std::vector<Case> cases = {
        {"indented object", "{\n  \"a\" : [ 1 ,\t2.5e3 ],\r\n  \"b\" : null\n}\n",
         "{\"a\":[1,2.5e3],\"b\":null}"},
        {"spaces inside strings stay", "{ \"title\" : \"Ping  a\\thost \" }",
         "{\"title\":\"Ping  a\\thost \"}"},
        {"escaped quote and backslash", "[ \"say \\\"hi\\\" \" , \"C:\\\\ \" , \"x\" ]",
         "[\"say \\\"hi\\\" \",\"C:\\\\ \",\"x\"]"},
        {"UTF-8 kept byte for byte", "[ \"Gr\xc3\xbc\xc3\x9f\xc3\xa9 \\u00e9\" ]",
         "[\"Gr\xc3\xbc\xc3\x9f\xc3\xa9 \\u00e9\"]"},
        {"empty", "", ""},
        {"a string cut", "{ \"a\" : \"open ", std::nullopt},
        {"cut after an escape", "[ \"a\\\" ]", std::nullopt},
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(compact(each.input), each.output);
    }
}

} // namespace
