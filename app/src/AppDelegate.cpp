/*
 * Handles application events and menu actions: it sets up analytics and colours at launch, moves
 * between tabs, brings back the tab of a stored activity and opens help, store and mail links.
 * Menu selectors reach the members through methodTable(), and refresh and stop are passed on to
 * the selected screen. Tab work starts from mainTabViewController(), which goes through the key
 * window, so without one the tab actions do nothing. Links go through openOrExplain(), which shows
 * an alert if nothing opens them.
 */
#include <Corvane/AnalyticsSink.h>
#include <Corvane/AppDelegate.h>
#include <Corvane/TabID.h>

#include <Kestrane/SystemInfo.h>
#include <Lumenkit/LMColor.h>
#include <Lumenkit/LMTheme.h>
#include <Lumenkit/LMThemeManager.h>

#include <pf/HostInfo.h>
#include <pf/MainBundle.h>
#include <pf/UserActivity.h>
#include <pf/UserDefaults.h>
#include <pfui/Alert.h>
#include <pfui/Application.h>
#include <pfui/Window.h>
#include <pfui/Workspace.h>

namespace {

// These selectors are each used in more than one place: for registering the method and for
// comparing, forwarding or asking the screen. Sharing the constant keeps the spellings equal.
constexpr const char *RefreshAction = "refreshAction:";
constexpr const char *StopAction = "stopAction:";
constexpr const char *ValidateMenuItem = "validateMenuItem:";
constexpr const char *CrashOnExceptionsKey = "NSApplicationCrashOnExceptions";

// A missing entry and text that yields no URL both come out as nullopt, which openOrExplain()
// later turns into an alert.
std::optional<pf::URL> infoURL(const char *key)
{
    const auto text = pf::MainBundle::infoString(key);
    return text ? pf::URL::fromString(*text) : std::nullopt;
}

} // namespace

// The links and the address are read once, here, so the bundle's information must be in place
// before the delegate is made; corvaneMain() loads it first.
AppDelegate::AppDelegate()
    : m_storeURL(infoURL(StorePageKey))
    , m_helpURL(infoURL(HelpPageKey))
    , m_supportEmail(pf::MainBundle::infoString(SupportAddressKey).value_or(std::string()))
{ }

pfui::MethodTable &AppDelegate::methodTable()
{
    // Built on the first call and never deleted, so references to the table stay valid until the
    // process ends, even during static destruction.
    static pfui::MethodTable *table = [] {
        auto *t = new pfui::MethodTable("AppDelegate", &pfui::Responder::methodTable());
        using Args = pfui::MessageArguments;
        using Action = void (AppDelegate::*)(const std::shared_ptr<pfui::Object> &);
        // All of these share one signature, so the loop below can register them with one wrapper.
        // An action added here must take the sender and return nothing.
        const std::pair<const char *, Action> actions[] = {
            {"switchActiveTabAction:", &AppDelegate::switchActiveTabAction},
            {"prevTabAction:", &AppDelegate::prevTabAction},
            {"nextTabAction:", &AppDelegate::nextTabAction},
            {RefreshAction, &AppDelegate::refreshAction},
            {StopAction, &AppDelegate::stopAction},
            {"showHelpAction:", &AppDelegate::showHelpAction},
            {"rateAppAction:", &AppDelegate::rateAppAction},
            {"contactMeAction:", &AppDelegate::contactMeAction},
            {"showAboutAction:", &AppDelegate::showAboutAction},
        };
        for (const auto &entry : actions) {
            // Copied into the lambda by value: the array is local to this initializer and gone by
            // the time a message arrives.
            const Action action = entry.second;
            pfui::addInstanceMethod<AppDelegate>(
                *t, entry.first, [action](AppDelegate &self, const Args &args) {
                    (self.*action)(pfui::messageArgument<std::shared_ptr<pfui::Object>>(args, 0));
                });
        }
        // Registered apart from the actions because it returns an answer and wants a menu item. A
        // sender of another class casts to null, which validateMenuItem() answers with false.
        pfui::addInstanceMethod<AppDelegate>(
            *t, ValidateMenuItem, [](AppDelegate &self, const Args &args) {
                auto item = std::dynamic_pointer_cast<pfui::MenuItem>(
                    pfui::messageArgument<std::shared_ptr<pfui::Object>>(args, 0));
                return self.validateMenuItem(item);
            });
        return t;
    }();
    return *table;
}

// Null without a key window, and also when the key window's content is something other than the
// tab controller. Callers must check the result each time, since the key window can change between
// calls.
std::shared_ptr<LMTabViewController> AppDelegate::mainTabViewController() const
{
    auto window = pfui::Application::shared().keyWindow();
    if (!window)
        return nullptr;
    return std::dynamic_pointer_cast<LMTabViewController>(window->contentViewController());
}

void AppDelegate::applicationDidFinishLaunching()
{
    setupAnalytics();
    setupAppearance();
}

void AppDelegate::applicationWillTerminate()
{ }

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed()
{
    return true;
}

// Maps the activity's type to a tab, selects that tab and gives its screen to the restoration
// handler. A null activity or a type without a tab changes no selection and hands over an empty
// list. The handler itself may be empty.
bool AppDelegate::continueUserActivity(const std::shared_ptr<pf::UserActivity> &activity,
                                       const RestorationHandler &restorationHandler)
{
    const auto tab = activity ? tabIDForActivityType(activity->activityType()) : std::nullopt;
    if (!tab) {
        if (restorationHandler)
            restorationHandler({});
        return false;
    }
    // The tab's raw value doubles as the identifier of its tab view item, so the two must stay
    // equal for the lookup and the selection to work.
    const std::string identifier(rawValue(*tab));
    std::vector<std::shared_ptr<pfui::Responder>> restorable;
    // Added only if found, so the handler's list holds no null entry.
    if (auto screen = viewControllerForIdentifier(identifier))
        restorable.push_back(screen);
    if (auto tabs = mainTabViewController())
        tabs->tabView()->selectTabViewItemWithIdentifier(identifier);
    if (restorationHandler)
        restorationHandler(restorable);
    return false;
}

std::vector<std::string> AppDelegate::preferredLanguages() const
{
    return pf::HostInfo::preferredLanguages();
}

void AppDelegate::setupAnalytics()
{
    pf::UserDefaults::standardUserDefaults().registerDefaults({{CrashOnExceptionsKey, true}});
    AnalyticsSink::shared().startKits({"Faultline", "Tally"});
    const auto languages = preferredLanguages();
    // front() on an empty list would be undefined, so without a known language no start event is
    // logged.
    if (!languages.empty())
        AnalyticsSink::shared().logCustomEvent("App Start", {{"Language", languages.front()}});
}

void AppDelegate::setupAppearance()
{
    auto theme
        = pfui::make<LMTheme>("default", initWithRgbValue(0xFF8000), initWithRgbValue(0x166F9D),
                              initWithRgbValue(0x3984AC), initWithRgbValue(0xFFFFFF));
    LMThemeManager::defaultManager()->initDefaults(theme, std::nullopt);
}

std::shared_ptr<pfui::ViewController>
AppDelegate::viewControllerForIdentifier(const std::string &identifier) const
{
    auto tabs = mainTabViewController();
    if (!tabs)
        return nullptr;
    // The lookup and the fetch must use the same tab view, since the index has a meaning only
    // within it.
    const long index = tabs->tabView()->indexOfTabViewItemWithIdentifier(identifier);
    auto item = tabs->tabView()->tabViewItemAtIndex(index);
    return item ? item->viewController() : nullptr;
}

std::shared_ptr<pfui::ViewController> AppDelegate::selectedViewController() const
{
    auto tabs = mainTabViewController();
    if (!tabs)
        return nullptr;
    auto item = tabs->tabView()->tabViewItemAtIndex(tabs->selectedTabViewItemIndex());
    return item ? item->viewController() : nullptr;
}

std::string AppDelegate::urlencode(const std::string &text)
{
    return pf::URL::percentEncode(text, pf::URL::kUnreservedCharacters);
}

void AppDelegate::sendEmail(const std::string &recipient, const std::string &subject,
                            const std::string &message)
{
    // Subject and body are encoded because a bare "&" would end the field: "A & B" becomes
    // "A%20%26%20B", and a line break becomes "%0A".
    const std::string link
        = "mailto:" + recipient + "?subject=" + urlencode(subject) + "&body=" + urlencode(message);
    openOrExplain(pf::URL::fromString(link), "a mail to " + recipient, "mail program");
}

void AppDelegate::openOrExplain(const std::optional<pf::URL> &url, const std::string &what,
                                const std::string &handler)
{
    // An absent URL short-circuits the test, so the workspace is asked only about a real one; both
    // failures lead to the same alert.
    if (url && pfui::Workspace::shared().openURL(*url))
        return;
    std::string informative = "No " + handler + " on this Linux desktop could open it";
    // The condition covers "url && scheme" as a whole. The address is shown for a web link, but
    // left out for mailto, where it would spill the whole encoded message into the alert.
    informative += url && url->scheme() != "mailto" ? ": " + url->absoluteString() + "." : ".";
    showAlert("Corvane cannot open " + what + ".", informative);
}

void AppDelegate::showAlert(const std::string &message, const std::string &informative)
{
    auto alert = pfui::make<pfui::Alert>();
    alert->setAlertStyle(pfui::Alert::Style::Informational);
    alert->setMessageText(message);
    alert->setInformativeText(informative);
    alert->addButtonWithTitle("OK");
    // A sheet needs a window to hang on; without a key window the alert runs on its own.
    if (auto window = pfui::Application::shared().keyWindow())
        alert->beginSheetModalForWindow(window);
    else
        alert->runModal();
}

void AppDelegate::switchActiveTabAction(const std::shared_ptr<pfui::Object> &sender)
{
    auto tabs = mainTabViewController();
    auto item = std::dynamic_pointer_cast<pfui::MenuItem>(sender);
    if (!tabs || !item)
        return;
    // The menu item's tag is the tab's zero-based index: with three tabs, tags 0 to 2 select and 3
    // is ignored.
    const long index = item->tag();
    // A tag that names no tab changes nothing.
    if (index < 0 || index >= static_cast<long>(tabs->tabViewItems().size()))
        return;
    tabs->setSelectedTabViewItemIndex(index);
}

void AppDelegate::prevTabAction(const std::shared_ptr<pfui::Object> &)
{
    auto tabs = mainTabViewController();
    // Stops at the first tab instead of wrapping round to the last.
    if (tabs && tabs->selectedTabViewItemIndex() > 0)
        tabs->setSelectedTabViewItemIndex(tabs->selectedTabViewItemIndex() - 1);
}

void AppDelegate::nextTabAction(const std::shared_ptr<pfui::Object> &)
{
    auto tabs = mainTabViewController();
    if (!tabs)
        return;
    // Cast before subtracting: for an empty list this gives -1, where the unsigned size would wrap
    // to a huge number and let the index move.
    const long last = static_cast<long>(tabs->tabViewItems().size()) - 1;
    if (tabs->selectedTabViewItemIndex() < last)
        tabs->setSelectedTabViewItemIndex(tabs->selectedTabViewItemIndex() + 1);
}

void AppDelegate::forwardToSelectedScreen(const std::string &selector,
                                          const std::shared_ptr<pfui::Object> &sender)
{
    auto tabs = mainTabViewController();
    auto screen = tabs ? tabs->selectedViewController() : nullptr;
    // A screen that lacks the selector is passed over silently, so a screen need not implement
    // both refresh and stop.
    if (screen && screen->respondsToSelector(selector))
        screen->perform(selector, {sender});
}

void AppDelegate::refreshAction(const std::shared_ptr<pfui::Object> &sender)
{
    forwardToSelectedScreen(RefreshAction, sender);
}

void AppDelegate::stopAction(const std::shared_ptr<pfui::Object> &sender)
{
    forwardToSelectedScreen(StopAction, sender);
}

void AppDelegate::showHelpAction(const std::shared_ptr<pfui::Object> &)
{
    openOrExplain(m_helpURL, "the help page", "web browser");
    // Logged after the attempt whatever its outcome, so the event counts uses of the command and
    // not pages opened.
    logUIAction("Show Help");
}

void AppDelegate::rateAppAction(const std::shared_ptr<pfui::Object> &)
{
    openOrExplain(m_storeURL, "the program's page in the software centre", "software centre");
    logUIAction("Rate App");
}

void AppDelegate::contactMeAction(const std::shared_ptr<pfui::Object> &)
{
    // The line breaks leave room to write above the rule, with the system description kept below
    // it.
    const std::string message = "\n\n\n\n\n============\n" + SystemInfo::systemDescription();
    sendEmail(m_supportEmail, ContactSubject, message);
    logUIAction("Contact me");
}

void AppDelegate::showAboutAction(const std::shared_ptr<pfui::Object> &)
{
    const std::string name = pf::MainBundle::infoString("CFBundleName").value_or("Corvane");
    std::string informative
        = "Version " + pf::MainBundle::infoString("CFBundleShortVersionString").value_or("unknown");
    // The build number and the licence text are added only if present: "Version 1.2 (34)" with a
    // build, "Version 1.2" without.
    if (const auto build = pf::MainBundle::infoString("CFBundleVersion"))
        informative += " (" + *build + ")";
    informative += "\n\nNetwork information, ping, geographic IP, whois, nslookup, dig and a LAN "
                   "scanner.";
    if (const auto licence = pf::MainBundle::infoString(CopyrightKey))
        informative += "\n\n" + *licence;
    showAlert(name, informative);
}

void AppDelegate::logUIAction(const std::string &eventId)
{
    AnalyticsSink::shared().logCustomEvent("UI Action",
                                           {{"Action", "buttonPress"}, {"Event ID", eventId}});
}

// Decides whether a menu item is enabled. Refresh and stop depend on the selected screen, previous
// and next on the position among the tabs, and other items stay enabled.
bool AppDelegate::validateMenuItem(const std::shared_ptr<pfui::MenuItem> &item)
{
    if (!item)
        return false;
    const std::string &action = item->action();
    auto tabs = mainTabViewController();
    if (action == RefreshAction || action == StopAction) {
        auto screen = tabs ? tabs->selectedViewController() : nullptr;
        // A screen that cannot validate gets refresh and stop disabled, even if it implements the
        // actions.
        if (!screen || !screen->respondsToSelector(ValidateMenuItem))
            return false;
        // Passed as a pfui::Object pointer, the type that the handler in methodTable() unpacks as
        // well.
        auto answer = screen->perform(ValidateMenuItem, {item->sharedAs<pfui::Object>()});
        // The pointer form of any_cast gives null for an answer that is not a bool, where the
        // reference form would throw; null counts as disabled.
        const bool *enabled = answer ? std::any_cast<bool>(&*answer) : nullptr;
        return enabled && *enabled;
    }
    if (action == "prevTabAction:")
        return !tabs || tabs->selectedTabViewItemIndex() > 0;
    // The same limit as in nextTabAction(): with seven tabs, indexes 0 to 5 enable the item and 6
    // disables it. Without tabs it stays enabled, though the action then does nothing.
    if (action == "nextTabAction:")
        return !tabs
            || tabs->selectedTabViewItemIndex()
            < static_cast<long>(tabs->tabViewItems().size()) - 1;
    return true;
}
