#include <Corvane/AppDelegate.h>
#include <Corvane/CorvaneApp.h>

#include <Kestrane/SystemInfo.h>

#include <pf/Log.h>
#include <pf/MainBundle.h>
#include <pf/PropertyList.h>
#include <pf/UserActivityCenter.h>
#include <pf/UserDefaults.h>
#include <pfui/Application.h>
#include <pfui/InterfaceFile.h>
#include <pfui/Menu.h>
#include <pfui/TerminationSignal.h>
#include <pfui/Window.h>
#include <pfui/WindowController.h>

#include <pf/HostInfo.h>

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QTranslator>

#include <cstdio>

namespace {

constexpr const char *LogCategory = "Corvane";
constexpr const char *InfoResource = ":/corvane/Info.plist";
constexpr const char *MainInterface = "Main";
constexpr const char *MainMenuName = "MainMenu";

pf::Error startError(const std::string &message)
{
    return pf::Error("CorvaneErrorDomain", 1, {{pf::kLocalizedDescriptionKey, message}});
}

} // namespace

bool loadProgramInformation(pf::OptError &error)
{
    QFile file(QString::fromLatin1(InfoResource));
    if (!file.open(QIODevice::ReadOnly)) {
        error = startError(std::string("the program information ") + InfoResource + " is missing");
        return false;
    }
    const QByteArray bytes = file.readAll();
    pf::OptError parseError;
    auto info = pf::plist::parse(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), &parseError);
    const pf::Dictionary *dictionary = info ? info->dictionaryIf() : nullptr;
    const std::string *identifier
        = dictionary ? dictionary->get("CFBundleIdentifier").stringIf() : nullptr;
    if (!identifier || identifier->empty()) {
        error = startError(std::string("the program information ") + InfoResource
                           + " is not a dictionary with a CFBundleIdentifier");
        return false;
    }
    // The identifier is the user-defaults domain; tests may have set their
    // own domain before.
    pf::UserDefaults::setApplicationDomain(*identifier);
    SystemInfo::setMainBundleInfoDictionary(*dictionary);
    // The window system knows the program by these: the class of its
    // windows ("Corvane", which the desktop entry's StartupWMClass names),
    // the title of windows and alerts that have none of their own, and the
    // desktop entry that launched it.
    if (const std::string *name = dictionary->get("CFBundleName").stringIf())
        QCoreApplication::setApplicationName(QString::fromStdString(*name));
    if (const std::string *version = dictionary->get("CFBundleShortVersionString").stringIf())
        QCoreApplication::setApplicationVersion(QString::fromStdString(*version));
    QGuiApplication::setDesktopFileName(QString::fromStdString(*identifier));
    return true;
}

std::string installTranslations()
{
    pfui::Application::ensureQtApplication();
    static QTranslator *installed = nullptr;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    for (const std::string &language : pf::HostInfo::preferredLanguages()) {
        auto translator = std::make_unique<QTranslator>();
        QString name = QString::fromStdString(language).replace(QLatin1Char('-'), QLatin1Char('_'));
        // "corvane_pt_BR" falls back to "corvane_pt"; English needs none.
        if (translator->load(QStringLiteral("corvane_") + name, QStringLiteral(":/i18n"))
            && !translator->isEmpty()) {
            installed = translator.release();
            QCoreApplication::installTranslator(installed);
            return language;
        }
        if (name.startsWith(QLatin1String("en")))
            break;
    }
    return {};
}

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
    std::shared_ptr<pfui::Window> window;
    if (auto controller = std::dynamic_pointer_cast<pfui::WindowController>(root))
        window = controller->window();
    else
        window = std::dynamic_pointer_cast<pfui::Window>(root);
    if (!window) {
        error = file->makeError(pfui::InterfaceFile::WrongClass, file->initialObjectName(),
                                "is neither a window nor a window controller with a window");
        return nullptr;
    }
    application.setMainMenu(menu);
    return window;
}

int corvaneMain(int, char **)
{
    // A window nobody can see would leave a program running unnoticed.
    if (const auto reason = pfui::Application::missingDisplayReason()) {
        std::fprintf(stderr, "corvane: %s\n", reason->c_str());
        return 1;
    }
    pfui::Application::ensureQtApplication();
    pf::OptError error;
    if (!loadProgramInformation(error)) {
        pf::log::error(LogCategory, "cannot start: %s", error->localizedDescription().c_str());
        return 1;
    }
    installTranslations();
    registerAppInterfaceClasses();
    auto delegate = pfui::make<AppDelegate>();
    auto &application = pfui::Application::shared();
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
    return application.run();
}
