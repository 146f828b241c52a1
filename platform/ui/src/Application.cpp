/*
 * Builds the Qt application and the one Application object on top of it, then carries launching,
 * exceptions, menu actions, user activities and quitting between Qt and the program's delegate. Qt
 * has to exist before widgets are made: ensureQtApplication() sees to that, and shared() calls it
 * before hooking up the lifecycle signals. run() finishes launching and enters Qt's event loop;
 * terminate() tells the delegate, posts the notification and leaves the loop. Windows are held
 * weakly in the order they were opened, and closing the last visible one can end the program.
 */
#include <pf/Exception.h>
#include <pf/Log.h>
#include <pf/MainBundle.h>
#include <pf/NotificationCenter.h>
#include <pf/UserActivity.h>
#include <pf/UserActivityCenter.h>
#include <pf/UserDefaults.h>
#include <pfui/Application.h>
#include <pfui/ApplicationDelegate.h>
#include <pfui/ClassRegistry.h>
#include <pfui/Menu.h>
#include <pfui/MenuItem.h>
#include <pfui/View.h>
#include <pfui/Window.h>

#include "ApplicationStyle.h"
#include "FontCaches.h"
#include "FontConfigurationWarmUp.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QWidget>
#include <string>

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace pfui {

namespace {

// A variable set to an empty string counts as unset.
bool isSet(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value;
}

// Set once the shared object is made and connected, so exists() can answer without creating it.
std::atomic<bool> s_applicationMade {false};

// The top of the event handling: what an event handler leaves uncaught of
// the program's own exceptions goes to the application object instead of
// through Qt, which is not built to unwind.
class ReportingQApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        // The system's or the application's fonts changed: text measured
        // before may measure otherwise now.
        if (event->type() == QEvent::ApplicationFontChange || event->type() == QEvent::ThemeChange)
            detail::fontsChanged();
        try {
            return QApplication::notify(receiver, event);
        } catch (const pf::Exception &exception) {
            // The event counts as unhandled after the report. Exceptions of types not derived from
            // pf::Exception pass through.
            Application::reportException(exception);
            return false;
        }
    }
};

} // namespace

std::optional<std::string> Application::missingDisplayReason()
{
    // A platform named in QT_QPA_PLATFORM is enough, even an offscreen one. Once
    // chooseOffscreenWithoutDisplay() has set that variable, this gives no reason any more, so a
    // program that wants to tell the user has to ask before Qt is set up.
    if (isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY"))
        return std::nullopt;
    return "no display found (neither DISPLAY nor WAYLAND_DISPLAY is set): start it from a "
           "graphical session, over \"ssh -X\", or under xvfb-run";
}

namespace {

// Without a display (a test run, a build machine) Qt draws offscreen. Set
// before any thread that reads the environment starts.
void chooseOffscreenWithoutDisplay()
{
    // The last argument overwrites, which matters when the variable exists but is empty.
    if (Application::missingDisplayReason())
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

} // namespace

void Application::ensureQtApplication(const char *instanceName)
{
    // Only the call that creates the Qt application uses instanceName; later calls return here and
    // their name is ignored.
    if (QCoreApplication::instance())
        return;
    chooseOffscreenWithoutDisplay();
    // Qt keeps a reference to argc as well, so it has to be static like argv.
    static int argc = 1;
    // Qt keeps argv for the process's life; it names the windows' instance.
    static std::string name = instanceName;
    static char *argv[] = {name.data(), nullptr};
    // Lives for the rest of the process: views may outlive any scope.
    auto *application = new ReportingQApplication(argc, argv);
    QObject::connect(application, &QGuiApplication::fontDatabaseChanged,
                     [] { detail::fontsChanged(); });
    // windowDidClose() decides about quitting after the last window, by way of terminate(), so
    // that the delegate is told first. Qt's own rule would bypass that.
    QApplication::setQuitOnLastWindowClosed(false);
    // Over the style Qt chose, which honours QT_STYLE_OVERRIDE.
    QApplication::setStyle(new ApplicationStyle(QApplication::style()->name()));
    noteQtApplicationMade();
}

// Returns a guard whose destructor waits for the warm-up to end. The caller keeps it alive while
// other start-up work goes on; a discarded result would wait at once.
Application::FontWarmUp Application::warmUpFontConfiguration()
{
    // An application without windows needs no fonts.
    QCoreApplication *existing = QCoreApplication::instance();
    if (existing && !qobject_cast<QGuiApplication *>(existing))
        return {};
    if (existing)
        noteQtApplicationMade();
    else
        chooseOffscreenWithoutDisplay();
    startFontConfigurationWarmUp();
    return {};
}

Application::FontWarmUp::~FontWarmUp()
{
    waitForFontWarmUpToEnd();
}

namespace {

// Code that looks the application up by class name finds it.
const bool s_registered = [] {
    registerSharedInstance("NSApplication",
                           []() { return Application::shared().sharedAs<Object>(); });
    return true;
}();

} // namespace

Application &Application::shared()
{
    // The shared_ptr is itself on the heap and is not freed, so the object survives static
    // destruction and the signal handlers that capture it stay valid.
    static std::shared_ptr<Application> *instance = [] {
        ensureQtApplication();
        auto *application = new std::shared_ptr<Application>(make<Application>());
        (*application)->connectLifecycleSignals();
        s_applicationMade = true;
        return application;
    }();
    return **instance;
}

bool Application::exists()
{
    return s_applicationMade;
}

void Application::reportException(const pf::Exception &exception)
{
    // Sends the message through the method table, whose reportException: entry logs it and may
    // abort. A report made before the shared object exists creates it.
    methodTable().send(&shared(), MethodTable::Kind::Instance,
                       "reportException:", {std::any(exception)});
}

namespace {
constexpr const char *LogCategory = "Application";
constexpr const char *ActivityTypesKey = "NSUserActivityTypes";
} // namespace

ApplicationDelegate::~ApplicationDelegate() = default;
void ApplicationDelegate::applicationDidFinishLaunching()
{ }
void ApplicationDelegate::applicationWillTerminate()
{ }
bool ApplicationDelegate::applicationShouldTerminateAfterLastWindowClosed()
{
    return false;
}
bool ApplicationDelegate::continueUserActivity(const std::shared_ptr<pf::UserActivity> &,
                                               const RestorationHandler &)
{
    return false;
}

MethodTable &Application::methodTable()
{
    static MethodTable *table = [] {
        auto *t = new MethodTable("NSApplication", &Responder::methodTable());
        addInstanceMethod<Application>(
            *t, "terminate:", [](Application &app, const MessageArguments &) { app.terminate(); });
        addInstanceMethod<Application>(
            *t, "reportException:", [](Application &, const MessageArguments &arguments) {
                const auto *exception
                    = arguments.empty() ? nullptr : std::any_cast<pf::Exception>(&arguments[0]);
                // The pointer form of any_cast gives null for an argument of another type, so a
                // wrong argument is ignored like a missing one.
                if (!exception)
                    return;
                pf::log::error(LogCategory, "%s: %s", exception->name().c_str(),
                               exception->reason().c_str());
                if (pf::UserDefaults::standardUserDefaults().boolForKey(
                        "NSApplicationCrashOnExceptions"))
                    std::abort();
            });
        return t;
    }();
    return *table;
}

// Null when there is no delegate, but also when the delegate is not an ApplicationDelegate;
// callers then skip its part.
std::shared_ptr<ApplicationDelegate> Application::applicationDelegate() const
{
    return std::dynamic_pointer_cast<ApplicationDelegate>(delegate());
}

void Application::finishLaunching()
{
    if (m_launched)
        return;
    // Set before the delegate is called, so a nested call from its launch method does nothing.
    m_launched = true;
    if (auto appDelegate = applicationDelegate()) {
        appDelegate->applicationDidFinishLaunching();
        // Asked once, after the launch method has run, so the answer can depend on what that
        // method set up.
        setTerminatesAfterLastWindowClosed(
            appDelegate->applicationShouldTerminateAfterLastWindowClosed());
    }
}

int Application::run()
{
    ensureQtApplication();
    finishLaunching();
    m_running = true;
    m_terminating = false;
    const int status = QApplication::exec();
    m_running = false;
    return status;
}

void Application::terminate()
{
    if (m_terminating)
        return;
    // Stops a second terminate() that the delegate, an observer or a closing window may trigger
    // while this one is under way. Within a running loop the flag stays set until the next run()
    // clears it.
    m_terminating = true;
    if (auto appDelegate = applicationDelegate())
        appDelegate->applicationWillTerminate();
    postWillTerminateOnce();
    // Saved after the delegate and the observers have run, so changes they make to the current
    // activity are included.
    pf::UserActivityCenter::shared().saveCurrentActivityNow();
    QCoreApplication::quit();
    // Outside a running loop (tests) the next run may start afresh.
    if (!m_running)
        m_terminating = false;
}

void Application::connectLifecycleSignals()
{
    // The application object lives for the process, as does the Qt one.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [this] { postWillTerminateOnce(); });
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QObject::connect(gui, &QGuiApplication::applicationStateChanged,
                         [this](Qt::ApplicationState state) {
                             applicationActiveStateChanged(state == Qt::ApplicationActive);
                         });
}

void Application::postWillTerminateOnce()
{
    // Reached from terminate() and from Qt's aboutToQuit, which also covers a quit that did not go
    // through terminate(). Nothing here resets the flag, so a second run in the same process posts
    // no second notification.
    if (m_willTerminatePosted)
        return;
    m_willTerminatePosted = true;
    pf::NotificationCenter::defaultCenter().post("NSApplicationWillTerminateNotification");
}

void Application::applicationActiveStateChanged(bool active)
{
    // The first state change queues one check, and changes arriving before it runs only update
    // m_active. If the application goes inactive and active again in that time, for example while
    // focus moves between two of its windows, m_active equals m_postedActive at the check and
    // nothing is posted.
    m_active = active;
    if (m_activePostQueued)
        return;
    m_activePostQueued = true;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [this] { postActiveStateIfChanged(); }, Qt::QueuedConnection);
}

void Application::postActiveStateIfChanged()
{
    // Cleared before posting, so that a state change caused by an observer can queue a new check.
    m_activePostQueued = false;
    if (m_active == m_postedActive)
        return;
    m_postedActive = m_active;
    pf::NotificationCenter::defaultCenter().post(m_active
                                                     ? "NSApplicationDidBecomeActiveNotification"
                                                     : "NSApplicationWillResignActiveNotification");
}

void Application::setMainMenu(const std::shared_ptr<Menu> &menu)
{
    m_mainMenu = menu;
    for (const auto &window : windows())
        window->installMenuBar();
}

// The item's target decides, or the delegate when the item has no target and the delegate responds
// to its action. When neither offers validateMenuItem:, the item's own enabled flag is the answer.
bool Application::validateMenuItem(const std::shared_ptr<MenuItem> &item)
{
    if (!item || item->isSeparatorItem())
        return false;
    std::shared_ptr<Responder> target = item->target();
    if (!target && !item->action().empty()) {
        // The delegate decides for the actions it would take.
        if (auto appDelegate = delegate();
            appDelegate && appDelegate->respondsToSelector(item->action()))
            target = appDelegate;
    }
    if (target && target->respondsToSelector("validateMenuItem:")) {
        auto answer = target->perform("validateMenuItem:", {item->sharedAs<Object>()});
        // No answer, or one that is not a bool, disables the item.
        const bool *enabled = answer ? std::any_cast<bool>(&*answer) : nullptr;
        return enabled && *enabled;
    }
    return item->isEnabled();
}

bool Application::performMenuItem(const std::shared_ptr<MenuItem> &item)
{
    // Validates again at the moment of use, since the state may have changed after the menu was
    // shown. A handler then takes precedence over the action.
    if (!validateMenuItem(item))
        return false;
    if (item->handler()) {
        item->handler()(*item);
        return true;
    }
    if (item->action().empty())
        return false;
    return sendAction(item->action(), item->target(), item);
}

bool Application::canContinueActivityType(const std::string &type)
{
    // Types have to match exactly. If the entry is missing or is not an array, no activity can be
    // continued.
    const pf::Dictionary info = pf::MainBundle::infoDictionary();
    bool listed = false;
    if (const pf::Array *types = info.get(ActivityTypesKey).arrayIf())
        for (const pf::Value &entry : *types)
            if (const std::string *text = entry.stringIf(); text && *text == type)
                listed = true;
    return listed;
}

bool Application::continueUserActivity(const std::shared_ptr<pf::UserActivity> &activity)
{
    if (!activity)
        return false;
    if (!canContinueActivityType(activity->activityType())) {
        pf::log::warning(LogCategory,
                         "activity of type \"%s\" is not one this program continues; "
                         "dropped",
                         activity->activityType().c_str());
        return false;
    }
    auto appDelegate = applicationDelegate();
    if (!appDelegate)
        return false;
    // The handler given to the delegate writes to this local list, so it has to be called before
    // continueUserActivity returns; a second call replaces the first list. The objects get the
    // activity after the delegate is done, whatever it answered.
    std::vector<std::shared_ptr<Responder>> restorable;
    const bool answer = appDelegate->continueUserActivity(
        activity, [&restorable](const std::vector<std::shared_ptr<Responder>> &objects) {
            restorable = objects;
        });
    for (const auto &object : restorable)
        if (object)
            object->perform("restoreUserActivityState:", {activity});
    return answer;
}

bool Application::continueStoredUserActivity()
{
    auto activity = pf::UserActivityCenter::shared().storedActivity();
    if (!activity)
        return false;
    continueUserActivity(activity);
    // Tells whether the stored activity has a type this program continues, not whether the
    // delegate took it.
    return canContinueActivityType(activity->activityType());
}

std::vector<std::shared_ptr<Window>> Application::windows() const
{
    std::vector<std::shared_ptr<Window>> result;
    for (const auto &weak : m_windows)
        if (auto window = weak.lock())
            result.push_back(window);
    return result;
}

std::shared_ptr<Window> Application::keyWindow() const
{
    // When the active Qt window is none of these, the visible window that was opened earliest
    // stands in.
    QWidget *active = QApplication::activeWindow();
    std::shared_ptr<Window> fallback;
    for (const auto &window : windows()) {
        if (window->widget() == active)
            return window;
        if (!fallback && window->isVisible())
            fallback = window;
    }
    return fallback;
}

// A given target is the only one asked. Otherwise the search for a starting point goes from the
// nearest view around the focused widget to the key window and then to the application. The first
// one found gives the final result; a refusal there does not lead on to the next, as passing the
// action along is left to tryToPerform().
bool Application::sendAction(const std::string &action, const std::shared_ptr<Responder> &target,
                             const std::shared_ptr<Object> &sender)
{
    if (target)
        return target->tryToPerform(action, sender);
    for (QWidget *w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (View *view = View::fromWidget(w)) {
            if (auto responder = view->sharedAs<Responder>())
                return responder->tryToPerform(action, sender);
        }
    }
    if (auto window = keyWindow())
        return window->tryToPerform(action, sender);
    return tryToPerform(action, sender);
}

void Application::windowDidOpen(const std::shared_ptr<Window> &window)
{
    // A window opened again moves to the end instead of being listed twice, and expired entries
    // are dropped on the way.
    m_windows.erase(std::remove_if(m_windows.begin(), m_windows.end(),
                                   [&](const auto &weak) {
                                       auto w = weak.lock();
                                       return !w || w == window;
                                   }),
                    m_windows.end());
    m_windows.push_back(window);
}

void Application::windowWillClose(const Window &window)
{
    if (!m_quitAfterLastWindow)
        return;
    // Another visible window keeps the program running, so there is nothing to save yet. Otherwise
    // the activity is saved here, ahead of the quit that windowDidClose() starts.
    for (const auto &other : windows())
        if (other.get() != &window && other->isVisible())
            return;
    pf::UserActivityCenter::shared().saveCurrentActivityNow();
}

void Application::windowDidClose(const Window &window)
{
    m_windows.erase(std::remove_if(m_windows.begin(), m_windows.end(),
                                   [&](const auto &weak) {
                                       auto w = weak.lock();
                                       return !w || w.get() == &window;
                                   }),
                    m_windows.end());
    // The closed window was removed above, so it does not count even if its widget still reports
    // itself visible.
    const bool anyVisible = std::any_of(m_windows.begin(), m_windows.end(), [](const auto &weak) {
        auto w = weak.lock();
        return w && w->isVisible();
    });
    if (m_quitAfterLastWindow && !anyVisible)
        terminate();
}

} // namespace pfui
