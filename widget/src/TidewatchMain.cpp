#include <Tidewatch/StatusNotifierHostWait.h>
#include <Tidewatch/TidewatchMain.h>
#include <Tidewatch/TidewatchTray.h>
#include <Tidewatch/WidgetHost.h>

#include <CorvaneCommon/ProgramStart.h>

#include <pf/Log.h>
#include <pfui/Application.h>

#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <string_view>

namespace {

constexpr const char *LogCategory = "Tidewatch";
constexpr const char *InfoResource = ":/tidewatch/Info.plist";
constexpr const char *WindowTitle = "Tidewatch";
constexpr Qt::WindowFlags FixedSizeWindowFlags = Qt::Window | Qt::CustomizeWindowHint
    | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
    | Qt::WindowCloseButtonHint;
// How long a program started with the session waits for the panel's tray.
constexpr std::chrono::seconds AutostartTrayWait {10};

void printUsage(const char *program)
{
    std::fprintf(stderr, "usage: %s [--autostart]\n", program);
}

} // namespace

std::optional<TidewatchOptions> parseTidewatchArguments(int argc, char **argv)
{
    TidewatchOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "--autostart") {
            options.autostart = true;
            continue;
        }
        std::fprintf(stderr, "%s: unknown argument \"%s\"\n", argc > 0 ? argv[0] : "tidewatch",
                     argv[i]);
        return std::nullopt;
    }
    return options;
}

std::unique_ptr<WidgetHost> makeFallbackWindow()
{
    auto host
        = std::make_unique<WidgetHost>(pfui::WindowStyleMaskTitled | pfui::WindowStyleMaskClosable
                                       | pfui::WindowStyleMaskMiniaturizable);
    host->window()->setTitle(WindowTitle);
    // The widget has one size: the window manager is told to offer close and
    // minimise but no maximise, which would only stretch the frame around it.
    if (QWidget *widget = host->window()->widget())
        widget->setWindowFlags(FixedSizeWindowFlags);
    host->window()->setWillCloseHandler(
        [](pfui::Window &) { pfui::Application::shared().terminate(); });
    return host;
}

int tidewatchMain(int argc, char **argv)
{
    const auto options = parseTidewatchArguments(argc, argv);
    if (!options) {
        printUsage(argc > 0 ? argv[0] : "tidewatch");
        return 2;
    }
    // A window or icon nobody can see would leave a program running unnoticed.
    if (const auto reason = pfui::Application::missingDisplayReason()) {
        std::fprintf(stderr, "tidewatch: %s\n", reason->c_str());
        return 1;
    }
    // The font configuration is read while the application is made.
    const auto fontWarmUp = pfui::Application::warmUpFontConfiguration();
    pfui::Application::ensureQtApplication("tidewatch");
    pf::OptError error;
    if (!loadProgramInformation(InfoResource, error)) {
        pf::log::error(LogCategory, "cannot start: %s", error->localizedDescription().c_str());
        return 1;
    }
    installTranslations("tidewatch_");
    auto &application = pfui::Application::shared();
    application.finishLaunching();
    const QString platform = QGuiApplication::platformName();
    // Drawn off screen there is no tray to ask (Qt would only warn).
    const bool offscreen = platform == QLatin1String("offscreen");
    if (options->autostart && !offscreen && !StatusNotifierHostWait().wait(AutostartTrayWait))
        pf::log::info(LogCategory, "no status-notifier host after %lld s",
                      static_cast<long long>(AutostartTrayWait.count()));
    if (!offscreen && QSystemTrayIcon::isSystemTrayAvailable()) {
        TidewatchTray tray(platform == QLatin1String("wayland") ? TrayWindowKind::ToolWindow
                                                                : TrayWindowKind::Popup);
        tray.show();
        return application.run();
    }
    // Without a tray the widget lives in a small window of its own.
    auto host = makeFallbackWindow();
    host->show();
    // Placed where the window manager can frame it whole: its frame's
    // origin would put the title bar above the screen's top edge.
    host->window()->center();
    return application.run();
}
