#include "pf/MimeType.h"

#include <gio/gio.h>

namespace pf {

std::string mimeTypeForFileName(const std::string &fileName)
{
    static constexpr const char *kFallback = "application/octet-stream";
    gboolean uncertain = FALSE;
    gchar *contentType = g_content_type_guess(fileName.c_str(), nullptr, 0, &uncertain);
    if (!contentType)
        return kFallback;
    std::string result = kFallback;
    // A name the database does not know guesses the unknown type, which
    // carries no MIME type of its own.
    if (!g_content_type_is_unknown(contentType)) {
        if (gchar *mime = g_content_type_get_mime_type(contentType)) {
            result = mime;
            g_free(mime);
        }
    }
    g_free(contentType);
    return result;
}

} // namespace pf
