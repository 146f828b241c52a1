/*
 * Defines the test screens, registers them with the interface loader and writes the interface text
 * that uses them. Registration links the JSON names to the code: a class name leads to a factory,
 * and activityType and screenName to setters that fill the public string members. The screens then
 * count or record what the shell asks of them, for tests to read. registerTestScreens() has to run
 * before the text of testWindowInterface() is loaded, as setUpProgramForTests() sees to.
 */
#include <Corvane/AppHelpers.h>
#include <Corvane/CorvaneApp.h>
#include <Corvane/TabID.h>
#include <Corvane/testing/TestScreens.h>

#include <pfui/InterfaceClass.h>

#include <mutex>

namespace {

// Makes a setter that writes a text property into the given string member. It answers false,
// changing nothing, when the object is not a T or the value holds no text. Subclasses of T pass
// the cast, so TestStoppableScreen can use TestLookupScreen's setters.
template<typename T>
pfui::InterfaceClass::PropertySetter textMember(std::string T::*member)
{
    return [member](pfui::Object &object, const pf::Value &value) {
        auto *self = dynamic_cast<T *>(&object);
        if (!self || !value.stringIf())
            return false;
        self->*member = *value.stringIf();
        return true;
    };
}

// An unset property leaves its member empty, which the screens report as no value instead of an
// empty name.
std::optional<std::string> unlessEmpty(const std::string &text)
{
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

} // namespace

TestLookupScreen::TestLookupScreen(const pfui::Coder &coder) : DomainViewController(coder)
{ }

pfui::MethodTable &TestLookupScreen::methodTable()
{
    // Made on the first call and never deleted, so pointers to it stay good until the program
    // ends.
    static auto *table
        = new pfui::MethodTable("TestLookupScreen", &DomainViewController::methodTable());
    return *table;
}

std::optional<std::string> TestLookupScreen::userActivityType() const
{
    return unlessEmpty(activityTypeValue);
}

std::optional<std::string> TestLookupScreen::screenName() const
{
    return unlessEmpty(screenNameValue);
}

bool TestLookupScreen::performActionWithDomain(const std::string &domain)
{
    // The text is recorded even when startsRuns is false, so a test can see a refused run as well.
    runs.push_back(domain);
    return startsRuns;
}

TestStoppableScreen::TestStoppableScreen(const pfui::Coder &coder) : TestLookupScreen(coder)
{ }

pfui::MethodTable &TestStoppableScreen::methodTable()
{
    static pfui::MethodTable *table = [] {
        auto *t = new pfui::MethodTable("TestStoppableScreen", &TestLookupScreen::methodTable());
        pfui::addInstanceMethod<TestStoppableScreen>(
            *t, "stopAction:", [](TestStoppableScreen &self, const pfui::MessageArguments &) {
                self.stopAction();
            });
        return t;
    }();
    return *table;
}

void TestStoppableScreen::stopAction()
{
    ++stops;
    stopProgressIndicator();
}

bool TestStoppableScreen::validateMenuItem(const std::shared_ptr<pfui::MenuItem> &item)
{
    // Stop follows the running state; every other item, and a null one, is left to the base class.
    if (item && item->action() == "stopAction:")
        return actionInProgress();
    return TestLookupScreen::validateMenuItem(item);
}

TestInfoScreen::TestInfoScreen(const pfui::Coder &coder) : NetworkViewController(coder)
{ }

pfui::MethodTable &TestInfoScreen::methodTable()
{
    static pfui::MethodTable *table = [] {
        auto *t = new pfui::MethodTable("TestInfoScreen", &NetworkViewController::methodTable());
        pfui::addInstanceMethod<TestInfoScreen>(
            *t, "refreshAction:", [](TestInfoScreen &self, const pfui::MessageArguments &) {
                ++self.refreshes;
            });
        return t;
    }();
    return *table;
}

std::optional<std::string> TestInfoScreen::userActivityType() const
{
    return unlessEmpty(activityTypeValue);
}

std::optional<std::string> TestInfoScreen::screenName() const
{
    return unlessEmpty(screenNameValue);
}

void TestInfoScreen::viewDidLoad()
{
    NetworkViewController::viewDidLoad();
    // This screen has no run to start the activity from, so loading the view does it.
    startUserActivity();
}

void registerTestScreens()
{
    // Later calls do nothing, so each class is registered once per process.
    static std::once_flag once;
    std::call_once(once, [] {
        registerAppInterfaceClasses();
        pfui::InterfaceClass lookup;
        lookup.name = "TestLookupScreen";
        lookup.superclass = "DomainViewController";
        lookup.factory = [](const pfui::Coder &coder) -> std::shared_ptr<pfui::Object> {
            return pfui::make<TestLookupScreen>(coder);
        };
        lookup.properties["activityType"] = textMember(&TestLookupScreen::activityTypeValue);
        lookup.properties["screenName"] = textMember(&TestLookupScreen::screenNameValue);
        pfui::registerInterfaceClass(std::move(lookup));
        // The Ping screen sets activityType and screenName too, which are registered only for
        // TestLookupScreen: the superclass name given here has to lead the loader to them.
        pfui::registerInterfaceSubclass<TestStoppableScreen>("TestStoppableScreen",
                                                             "TestLookupScreen");

        pfui::InterfaceClass info;
        info.name = "TestInfoScreen";
        info.superclass = "NetworkViewController";
        info.factory = [](const pfui::Coder &coder) -> std::shared_ptr<pfui::Object> {
            return pfui::make<TestInfoScreen>(coder);
        };
        info.properties["activityType"] = textMember(&TestInfoScreen::activityTypeValue);
        info.properties["screenName"] = textMember(&TestInfoScreen::screenNameValue);
        pfui::registerInterfaceClass(std::move(info));
    });
}

namespace {

std::string searchScreen(const std::string &tab, const std::string &className,
                         const std::string &type, const std::string &name)
{
    // The object names derive from the tab, which keeps them distinct within the one file: "Ping"
    // gives PingScreen, PingRoot, PingField and PingProgress. The outlets refer to objects by
    // these names, so a change to a name must be made in both places.
    const std::string screen = tab + "Screen";
    // The arguments go in without escaping, so they must not hold quotes or backslashes.
    return R"({"name": ")" + screen + R"(", "class": ")" + className + R"(",
        "properties": {"title": ")"
        + tab + R"(", "activityType": ")" + type + R"(", "screenName": ")" + name + R"("},
        "outlets": {"searchField": ")"
        + tab + R"(Field", "progressIndicator": ")" + tab + R"(Progress"},
        "view": {"name": ")"
        + tab + R"(Root", "class": "LMView", "frame": [0, 0, 600, 400],
          "subviews": [
            {"name": ")"
        + tab + R"(Field", "class": "LMSearchField", "frame": [20, 20, 400, 32],
             "outlets": {"delegate": ")"
        + screen + R"("}},
            {"name": ")"
        + tab + R"(Progress", "class": "ProgressIndicator",
             "frame": [440, 24, 16, 16], "properties": {"style": "spinning"}}]}})";
}

std::string tabItem(TabID tab, const std::string &controller)
{
    const std::string raw(rawValue(tab));
    return R"({"name": ")" + raw + R"(Tab", "class": "TabViewItem",
        "properties": {"identifier": ")"
        + raw + R"(", "label": ")" + raw + R"("},
        "viewController": )"
        + controller + "}";
}

} // namespace

std::string testWindowInterface()
{
    const std::string info = R"({"name": "NetworkInfoScreen", "class": "TestInfoScreen",
        "properties": {"title": "Network", "activityType": ")"
        + std::string(NetworkInfoActivityType) + R"(", "screenName": "Network Info Tab"}})";
    // Keep the items in TabID order, since TestWindow::screen() and select() use the enumerator's
    // value as the index.
    const std::string items[] = {
        tabItem(TabID::NetworkInfo, info),
        tabItem(TabID::Ping,
                searchScreen("Ping", "TestStoppableScreen", PingActivityType, "Ping Tab")),
        tabItem(TabID::GeoIP,
                searchScreen("GeoIP", "TestLookupScreen", GeoIPActivityType, "Geo IP Tab")),
        tabItem(TabID::Whois,
                searchScreen("Whois", "TestLookupScreen", WhoisActivityType, "Whois Tab")),
        tabItem(TabID::NSLookup,
                searchScreen("NSLookup", "TestLookupScreen", NSLookupActivityType, "NSLookup Tab")),
        tabItem(TabID::Dig, R"({"name": "DigScreen", "class": "LMViewController"})"),
        tabItem(TabID::LANScanner, R"({"name": "LANScannerScreen", "class": "LMViewController"})"),
    };
    std::string joined;
    // The comma goes before each item but the first, as JSON allows none after the last.
    for (const auto &item : items)
        joined += (joined.empty() ? "" : ",\n") + item;
    return R"({"initialObject": "TestWindow", "objects": [
        {"name": "TestWindow", "class": "Window", "frame": [0, 0, 800, 500],
         "contentViewController": {"name": "Tabs", "class": "LMTabViewController",
           "tabViewItems": [)"
        + joined + "]}}]}";
}
