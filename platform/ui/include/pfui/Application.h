#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/Responder.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pf {
class Exception;
class UserActivity;
} // namespace pf

namespace pfui {

class ApplicationDelegate;
class Menu;
class MenuItem;
class Window;

// The program's application object: creates the Qt application on first
// use (offscreen when there is no display), runs the main event loop, knows
// the open windows and sends action messages. Its delegate, when it is an
// ApplicationDelegate too, hears of launching and quitting and continues
// user activities. Main thread only.
//
// The main menu shows as a menu bar at the top of every window. Items are
// validated when their menu opens and again when they fire (a key
// equivalent): a target that has "validateMenuItem:" in its table decides,
// otherwise the item's own enabled flag does.
class PFUI_EXPORT Application : public Responder
{
public:
    static MethodTable &methodTable();
    MethodTable &classMethodTable() const override { return methodTable(); }

    static Application &shared();
    // Whether shared() has made the application object; asking makes none.
    static bool exists();
    // Makes sure a Qt application object exists (views need one). Without
    // a display and without a chosen Qt platform it draws offscreen, as
    // tests and tools want; a program that shows windows asks
    // missingDisplayReason() first. The first call names the program's
    // windows for the desktop (the instance part of their X11 class). A
    // pf::Exception that leaves an event handler is caught there and handed
    // to reportException().
    static void ensureQtApplication(const char *instanceName = "corvane");
    // Held by a program's start function while it runs: the process must
    // not end while the font warm-up's thread is inside Qt's font
    // database, so letting go waits (bounded) for the thread.
    class FontWarmUp
    {
    public:
        FontWarmUp() = default;
        ~FontWarmUp();
        FontWarmUp(const FontWarmUp &) = delete;
        FontWarmUp &operator=(const FontWarmUp &) = delete;
    };
    // For a program's start, best before ensureQtApplication() (with an
    // application that shows no windows it does nothing): reads the
    // system's font configuration on a helper thread while the program
    // makes its application and first window, and there fills Qt's font
    // database once ensureQtApplication() has made the application; the
    // first text otherwise does both (some milliseconds). fontconfig and
    // its XML reader look at the environment as they read: the process
    // must not change its environment (setenv) until its first window is
    // made.
    [[nodiscard]] static FontWarmUp warmUpFontConfiguration();
    // Sends "reportException:" with the exception to the application
    // object. The method table's own implementation logs it and, when the
    // user default "NSApplicationCrashOnExceptions" is true, aborts; else
    // the event is dropped and the program goes on. Code that records
    // crashes may exchange it for its own.
    static void reportException(const pf::Exception &exception);
    // Why no window could be seen: neither an X11 nor a Wayland display is
    // named (DISPLAY, WAYLAND_DISPLAY) and no Qt platform is chosen
    // (QT_QPA_PLATFORM, "offscreen" for one drawn off screen). One line
    // that also says how to run the program; nullopt when windows can show.
    static std::optional<std::string> missingDisplayReason();
    // A new widget, after making sure the Qt application exists.
    template<typename Widget, typename... Args>
    static Widget *newWidget(Args &&...args)
    {
        ensureQtApplication();
        return new Widget(std::forward<Args>(args)...);
    }

    // Tells the delegate that launching finished and takes its answer on
    // quitting after the last window; run() does it when nobody did.
    void finishLaunching();
    int run();
    // Tells the delegate, saves the current user activity on this thread,
    // then leaves the main loop.
    void terminate();
    bool isRunning() const { return m_running; }

    std::vector<std::shared_ptr<Window>> windows() const;
    std::shared_ptr<Window> keyWindow() const;
    std::shared_ptr<Window> mainWindow() const { return keyWindow(); }

    // Sends an action message: to the target, or up the responder chain
    // from the focused view (then the key window, its controller, this
    // application and its delegate). False when nobody handled it.
    bool sendAction(const std::string &action, const std::shared_ptr<Responder> &target,
                    const std::shared_ptr<Object> &sender);

    std::shared_ptr<Responder> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<Responder> &delegate) { m_delegate = delegate; }
    std::shared_ptr<Responder> nextResponder() const override { return delegate(); }
    std::shared_ptr<ApplicationDelegate> applicationDelegate() const;

    std::shared_ptr<Menu> mainMenu() const { return m_mainMenu; }
    // Shows the menu as the menu bar of every window, present and future.
    void setMainMenu(const std::shared_ptr<Menu> &menu);
    // The enabled state the item should have now.
    bool validateMenuItem(const std::shared_ptr<MenuItem> &item);
    // Validates the item, then runs it; false when it is disabled or
    // nobody handled it.
    bool performMenuItem(const std::shared_ptr<MenuItem> &item);

    // Continues an activity: types the program's information dictionary
    // does not list under "NSUserActivityTypes" are dropped with a log
    // line; otherwise the delegate chooses the objects to restore and each
    // is sent "restoreUserActivityState:". Answers the delegate's answer.
    bool continueUserActivity(const std::shared_ptr<pf::UserActivity> &activity);
    // Continues the activity the previous run saved, if any (at start, once
    // the window is key). False when there was none or it was dropped.
    bool continueStoredUserActivity();
    // Whether the information dictionary lists the type.
    static bool canContinueActivityType(const std::string &type);

    // What the Qt application's state signal calls: posts
    // "NSApplicationDidBecomeActiveNotification" or
    // "NSApplicationWillResignActiveNotification" on the default centre,
    // at the end of the current loop turn and only when the state differs
    // from the one last posted (out and back within one turn posts nothing).
    void applicationActiveStateChanged(bool active);

    bool terminatesAfterLastWindowClosed() const { return m_quitAfterLastWindow; }
    void setTerminatesAfterLastWindowClosed(bool flag) { m_quitAfterLastWindow = flag; }

private:
    friend class Window;
    // Posts "NSApplicationWillTerminateNotification" on the default centre,
    // once per process: from terminate(), or when the loop is about to quit
    // for another reason.
    void postWillTerminateOnce();
    void connectLifecycleSignals();
    void postActiveStateIfChanged();

    void windowDidOpen(const std::shared_ptr<Window> &window);
    // Before the window hides: when it is the last one and the program
    // quits with it, the current activity is saved while its screen still
    // shows (hiding it ends the activity).
    void windowWillClose(const Window &window);
    void windowDidClose(const Window &window);

    std::vector<std::weak_ptr<Window>> m_windows;
    std::shared_ptr<Menu> m_mainMenu;
    bool m_launched = false;
    bool m_running = false;
    bool m_terminating = false;
    std::weak_ptr<Responder> m_delegate;
    bool m_quitAfterLastWindow = false;
    bool m_willTerminatePosted = false;
    bool m_active = false;
    bool m_postedActive = false;
    bool m_activePostQueued = false;
};

} // namespace pfui
