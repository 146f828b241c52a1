#include <pfui/Application.h>
#include <pfui/TerminationSignal.h>

#include <glib-unix.h>

#include <signal.h>

namespace pfui {

namespace {

// The GLib source that watches SIGTERM; 0 when none is installed.
guint s_source = 0;

gboolean terminateOnSignal(gpointer)
{
    // Removing the last watch gives the signal its default action back.
    s_source = 0;
    Application::shared().terminate();
    return G_SOURCE_REMOVE;
}

} // namespace

void installTerminationSignalHandler()
{
    if (s_source != 0)
        return;
    // The main loop (Qt's GLib dispatcher) serves the default context, so
    // the handler runs there, never inside the signal itself.
    s_source = g_unix_signal_add(SIGTERM, terminateOnSignal, nullptr);
}

} // namespace pfui
