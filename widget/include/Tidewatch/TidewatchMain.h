#pragma once

#include <Tidewatch/WidgetHost.h>

#include <memory>
#include <optional>

struct TidewatchOptions
{
    // Started by the session's autostart entry.
    bool autostart = false;
};

// The options of the command line; none, with a line on standard error,
// for an unknown argument.
std::optional<TidewatchOptions> parseTidewatchArguments(int argc, char **argv);

// The widget in a small fixed-size window titled "Tidewatch", for sessions
// without a tray: close and minimise buttons, no maximise; closing it quits.
std::unique_ptr<WidgetHost> makeFallbackWindow();

// The whole program; the exit status (2 for a bad command line).
int tidewatchMain(int argc, char **argv);
