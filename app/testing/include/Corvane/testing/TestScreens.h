#pragma once

#include <Corvane/DomainViewController.h>
#include <Corvane/NetworkViewController.h>

#include <string>
#include <vector>

// Screens for the shell's tests, made from interface files like the real
// ones. Their activity type and screen name come from the file's
// properties "activityType" and "screenName".

// A search-field screen whose run records the text and starts (or not).
class TestLookupScreen : public DomainViewController
{
public:
    explicit TestLookupScreen(const pfui::Coder &coder);
    static pfui::MethodTable &methodTable();
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }

    std::optional<std::string> userActivityType() const override;
    std::optional<std::string> screenName() const override;
    bool performActionWithDomain(const std::string &domain) override;

    std::string activityTypeValue;
    std::string screenNameValue;
    bool startsRuns = true;
    std::vector<std::string> runs;
};

// A search-field screen with the menu's Stop, enabled while it runs.
class TestStoppableScreen : public TestLookupScreen
{
public:
    explicit TestStoppableScreen(const pfui::Coder &coder);
    static pfui::MethodTable &methodTable();
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }

    void stopAction();
    bool validateMenuItem(const std::shared_ptr<pfui::MenuItem> &item) override;
    int stops = 0;
};

// A screen without a search field that takes the menu's Refresh but has
// no validation of its own.
class TestInfoScreen : public NetworkViewController
{
public:
    explicit TestInfoScreen(const pfui::Coder &coder);
    static pfui::MethodTable &methodTable();
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }

    std::optional<std::string> userActivityType() const override;
    std::optional<std::string> screenName() const override;
    void viewDidLoad() override;

    std::string activityTypeValue;
    std::string screenNameValue;
    int refreshes = 0;
};

// Registers the three classes with the loader (and the program's own).
void registerTestScreens();

// An interface file like "Main" whose window "TestWindow" holds these
// screens: NetworkInfo TestInfoScreen, Ping TestStoppableScreen, GeoIP,
// Whois and NSLookup TestLookupScreen, Dig and LANScanner placeholders.
std::string testWindowInterface();
