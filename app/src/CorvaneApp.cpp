/*
 * Starts the program: it checks for a display, loads the program's information and translations,
 * makes the delegate, then builds the menu and window from the main interface file and runs the
 * event loop. The steps depend on each other, so their order matters, above all that the stored
 * activity is read before a screen can replace it. Failures before the loop are reported and end
 * with exit code 1.
 */
#include <Corvane/AppDelegate.h>
#include <Corvane/CorvaneApp.h>

#include <CorvaneCommon/ProgramStart.h>

#include <pf/Log.h>
#include <pf/MainBundle.h>
#include <pf/UserActivityCenter.h>
#include <pfui/Application.h>
#include <pfui/InterfaceFile.h>
#include <pfui/Menu.h>
#include <pfui/TerminationSignal.h>
#include <pfui/Window.h>
#include <pfui/WindowController.h>

#include <QCoreApplication>

#include <cstdio>

namespace {

constexpr const char *LogCategory = "Corvane";
constexpr const char *InfoResource = ":/corvane/Info.plist";
constexpr const char *MainInterface = "Main";
constexpr const char *MainMenuName = "MainMenu";

} // namespace

bool loadProgramInformation(pf::OptError &error)
{
    // Calls the two-argument overload, not itself; the added resource path selects it.
    return loadProgramInformation(InfoResource, error);
}

std::string installTranslations()
{
    return installTranslations("corvane_");
}

// Returns null with the error set on failure. Menu and window are made with the same externals, so
// both refer to the one delegate passed in.
std::shared_ptr<pfui::Window> loadMainWindow(const std::shared_ptr<AppDelegate> &delegate,
                                             pf::OptError &error)
{
    registerAppInterfaceClasses();
    auto file = pfui::InterfaceFile::open(MainInterface, error);
    if (!file)
        return nullptr;
    auto &application = pfui::Application::shared();
    const pfui::InterfaceFile::Externals externals = {
        {"AppDelegate", delegate},
        {"Application", application.sharedAs<pfui::Object>()},
    };
    auto menu = file->instantiateAs<pfui::Menu>(MainMenuName, error, externals);
    if (!menu)
        return nullptr;
    auto root = file->instantiate(file->initialObjectName(), error, externals);
    if (!root)
        return nullptr;
    // The file's initial object may be a window controller or a bare window; both are accepted.
    std::shared_ptr<pfui::Window> window;
    if (auto controller = std::dynamic_pointer_cast<pfui::WindowController>(root))
        window = controller->window();
    else
        window = std::dynamic_pointer_cast<pfui::Window>(root);
    if (!window) {
        // The casts report nothing themselves, so the error is made here; corvaneMain()
        // dereferences it after a null result.
        error = file->makeError(pfui::InterfaceFile::WrongClass, file->initialObjectName(),
                                "is neither a window nor a window controller with a window");
        return nullptr;
    }
    // Set last, so a failed load leaves the application's menu as it was.
    application.setMainMenu(menu);
    return window;
}

int corvaneMain(int, char **)
{
    // A window nobody can see would leave a program running unnoticed.
    if (const auto reason = pfui::Application::missingDisplayReason()) {
        // Written straight to stderr, as no Qt application exists yet.
        std::fprintf(stderr, "corvane: %s\n", reason->c_str());
        return 1;
    }
    // The font configuration is read while the application is made.
    const auto fontWarmUp = pfui::Application::warmUpFontConfiguration();
    pfui::Application::ensureQtApplication();
    pf::OptError error;
    if (!loadProgramInformation(error)) {
        pf::log::error(LogCategory, "cannot start: %s", error->localizedDescription().c_str());
        return 1;
    }
    // Has to precede everything that keeps translated text, such as the dig option table, which
    // translates its labels once when built.
    installTranslations();
    registerAppInterfaceClasses();
    auto delegate = pfui::make<AppDelegate>();
    auto &application = pfui::Application::shared();
    // The delegate must be in place before launching finishes, or it would miss the launch
    // callbacks.
    application.setDelegate(delegate);
    application.finishLaunching();
    // Read before the first screen appears: its own activity, saved in the
    // background as soon as it is current, replaces the stored one.
    auto previousActivity = pf::UserActivityCenter::shared().storedActivity();
    auto window = loadMainWindow(delegate, error);
    if (!window) {
        pf::log::error(LogCategory, "cannot start: %s", error->localizedDescription().c_str());
        return 1;
    }
    window->makeKeyAndOrderFront();
    pfui::installTerminationSignalHandler();
    // The previous run's screen and search text come back; nothing runs.
    if (previousActivity)
        application.continueUserActivity(previousActivity);
    // Blocks until the program quits; the locals above keep the delegate and window alive
    // meanwhile.
    return application.run();
}
