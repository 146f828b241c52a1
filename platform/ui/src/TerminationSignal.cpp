#include <pfui/Application.h>
#include <pfui/TerminationSignal.h>

#include <glib-unix.h>

#include <signal.h>

#include <array>

namespace pfui {

namespace {

// Interrupt (Ctrl+C) and hang-up (the terminal closed) end a program that
// was started from a terminal; each one asks for the same orderly end as
// SIGTERM.
constexpr std::array<int, 3> QuitSignals = {SIGTERM, SIGINT, SIGHUP};

// The GLib sources that watch them; 0 where none is installed.
std::array<guint, QuitSignals.size()> s_sources = {};

// Removes every watch but the one whose callback is running, which goes
// when the callback returns G_SOURCE_REMOVE.
void removeWatches(std::size_t running)
{
    for (std::size_t i = 0; i < s_sources.size(); ++i) {
        if (s_sources[i] != 0 && i != running)
            g_source_remove(s_sources[i]);
        s_sources[i] = 0;
    }
}

gboolean terminateOnSignal(gpointer data)
{
    // Removing the watches gives every one of the signals its default action
    // back, so a second one while quitting ends the process at once.
    removeWatches(GPOINTER_TO_SIZE(data));
    Application::shared().terminate();
    return G_SOURCE_REMOVE;
}

} // namespace

void installTerminationSignalHandler()
{
    if (s_sources[0] != 0)
        return;
    // The main loop (Qt's GLib dispatcher) serves the default context, so
    // the handler runs there, never inside the signal itself.
    for (std::size_t i = 0; i < QuitSignals.size(); ++i) {
        s_sources[i] = g_unix_signal_add(QuitSignals[i], terminateOnSignal, GSIZE_TO_POINTER(i));
    }
}

} // namespace pfui
