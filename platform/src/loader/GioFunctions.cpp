// The GIO and GObject functions that the platform and the crash kit call,
// loaded from GIO on the first call. Linked in, GIO and what it brings
// (GObject, GModule, libmount, libblkid, libselinux, libffi) would be
// mapped and bound at the start of every program, though none of them is
// called before the first window. These definitions stand in for the
// libraries' own inside this library (hidden visibility), and for the whole
// program where a program links the platform in; each forwards to the real
// function, resolved once from GIO (GObject comes with it).
//
// Without GIO the functions answer as for an unknown content type, a
// failed launch or no power monitor, after one logged line that names the
// library; the others cannot be reached without an object from the former.

#include <gio/gio.h>

#include "LoadedLibrary.h"

namespace {

const pf::internal::LoadedLibrary &libgio()
{
    static const pf::internal::LoadedLibrary library(
        "libgio-2.0.so.0", "GIO", "for content types, opening links and power profiles");
    return library;
}

} // namespace

extern "C" {

gchar *g_content_type_guess(const gchar *fileName, const guchar *data, gsize size,
                            gboolean *uncertain)
{
    PF_REAL_FUNCTION(libgio(), g_content_type_guess);
    if (!real_g_content_type_guess) {
        if (uncertain)
            *uncertain = TRUE;
        return nullptr;
    }
    return real_g_content_type_guess(fileName, data, size, uncertain);
}

gboolean g_content_type_is_unknown(const gchar *type)
{
    PF_REAL_FUNCTION(libgio(), g_content_type_is_unknown);
    return real_g_content_type_is_unknown ? real_g_content_type_is_unknown(type) : TRUE;
}

gchar *g_content_type_get_mime_type(const gchar *type)
{
    PF_REAL_FUNCTION(libgio(), g_content_type_get_mime_type);
    return real_g_content_type_get_mime_type ? real_g_content_type_get_mime_type(type) : nullptr;
}

gboolean g_app_info_launch_default_for_uri(const char *uri, GAppLaunchContext *context,
                                           GError **error)
{
    PF_REAL_FUNCTION(libgio(), g_app_info_launch_default_for_uri);
    if (!real_g_app_info_launch_default_for_uri) {
        // GIO's own error domain, named without calling GIO.
        g_set_error_literal(error, g_quark_from_static_string("g-io-error-quark"),
                            G_IO_ERROR_NOT_SUPPORTED, "GIO (libgio-2.0.so.0) could not be loaded");
        return FALSE;
    }
    return real_g_app_info_launch_default_for_uri(uri, context, error);
}

GPowerProfileMonitor *g_power_profile_monitor_dup_default(void)
{
    PF_REAL_FUNCTION(libgio(), g_power_profile_monitor_dup_default);
    return real_g_power_profile_monitor_dup_default ? real_g_power_profile_monitor_dup_default()
                                                    : nullptr;
}

gboolean g_power_profile_monitor_get_power_saver_enabled(GPowerProfileMonitor *monitor)
{
    PF_REAL_FUNCTION(libgio(), g_power_profile_monitor_get_power_saver_enabled);
    return real_g_power_profile_monitor_get_power_saver_enabled(monitor);
}

void g_object_unref(gpointer object)
{
    PF_REAL_FUNCTION(libgio(), g_object_unref);
    real_g_object_unref(object);
}

gulong g_signal_connect_data(gpointer instance, const gchar *signal, GCallback handler,
                             gpointer data, GClosureNotify destroyData, GConnectFlags flags)
{
    PF_REAL_FUNCTION(libgio(), g_signal_connect_data);
    return real_g_signal_connect_data(instance, signal, handler, data, destroyData, flags);
}

void g_signal_handler_disconnect(gpointer instance, gulong handler)
{
    PF_REAL_FUNCTION(libgio(), g_signal_handler_disconnect);
    real_g_signal_handler_disconnect(instance, handler);
}

} // extern "C"
