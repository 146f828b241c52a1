// The least a Qt Widgets program does to show a window: the yardstick for
// the program's start-up, with the same probe. Built with
// STARTUP_PROBE_FLOOR it is the floor beside it: the same window with the
// menu bar that Corvane's window has (whose standard icons make Qt load
// every image-format plugin) in a program linked to the shared libraries
// that Corvane loads before its first paint, without calling them. Built
// with STARTUP_PROBE_SDK_START as well, it is the lower bound for Corvane:
// the floor linked to Corvane's own libraries that, before its window,
// starts as the program does (its application and style, its information,
// the crash and analytics SDK through the program's delegate) but builds
// none of its screens.
#include "FirstPaintProbe.h"

#ifdef STARTUP_PROBE_SDK_START
#include <Corvane/AppDelegate.h>
#include <Corvane/CorvaneApp.h>
#include <Corvane/TallyAnalyticsSink.h>

#include <pfui/Application.h>
#include <pfui/Object.h>

#include <memory>
#endif

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QWidget>

#include <cstdio>

int main([[maybe_unused]] int argc, [[maybe_unused]] char **argv)
{
#ifdef STARTUP_PROBE_SDK_START
    // Corvane's application, with the style its windows draw with, and
    // its font configuration read ahead.
    const auto fontWarmUp = pfui::Application::warmUpFontConfiguration();
    pfui::Application::ensureQtApplication();
#else
    QApplication application(argc, argv);
#endif
    if (!FirstPaintProbe::install()) {
        std::fprintf(stderr, "%s is not set\n", FirstPaintProbe::FdVariable);
        return 2;
    }
#ifdef STARTUP_PROBE_SDK_START
    pf::OptError error;
    if (!loadProgramInformation(error))
        return 2;
    AnalyticsSink::setShared(std::make_shared<TallyAnalyticsSink>());
    const auto delegate = pfui::make<AppDelegate>();
    delegate->applicationDidFinishLaunching();
#endif
#ifdef STARTUP_PROBE_FLOOR
    // The offscreen platform says for every start that it cannot pass on a
    // main window's size hints; the benchmark's output stays readable.
    static const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            if (!text.contains(QLatin1String("propagateSizeHints")))
                previous(type, context, text);
        });
    QMainWindow window;
    window.menuBar()->addMenu(QStringLiteral("File"))->addAction(QStringLiteral("Quit"));
    window.setCentralWidget(new QWidget);
#else
    QWidget window;
#endif
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.resize(960, 640);
    window.show();
    return QApplication::exec();
}
