// The widget as the idle benchmark runs it: "open" shows it in its window,
// "closed" loads it (view, refresh, monitors) without showing it, as the
// tray program is between clicks. Runs until killed.

#include <Tidewatch/WidgetHost.h>

#include <CorvaneCommon/ProgramStart.h>

#include <Kestrane/IPInfo.h>

#include <pfui/Application.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 2 || (std::strcmp(argv[1], "open") != 0 && std::strcmp(argv[1], "closed") != 0)) {
        std::fprintf(stderr, "usage: %s open|closed\n", argv[0]);
        return 2;
    }
    // The provider lookup goes where the benchmark says (loopback).
    if (const char *url = std::getenv("TIDEWATCH_PROBE_IPINFO_URL"))
        IPInfoAPIURL = url;
    pfui::Application::ensureQtApplication();
    pf::OptError error;
    if (!loadProgramInformation(":/tidewatch/Info.plist", error)) {
        std::fprintf(stderr, "%s\n", error->localizedDescription().c_str());
        return 1;
    }
    auto &application = pfui::Application::shared();
    application.finishLaunching();
    WidgetHost host;
    if (std::strcmp(argv[1], "open") == 0)
        host.show();
    return application.run();
}
