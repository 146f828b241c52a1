/*
 * Hands URLs to the desktop to open, through one process-wide Workspace, and answers false both
 * for an invalid URL and for a refusal by the desktop.
 */
#include <pf/Log.h>
#include <pfui/Application.h>
#include <pfui/Workspace.h>

#include <QDesktopServices>
#include <QUrl>

namespace pfui {

Workspace &Workspace::shared()
{
    static Workspace instance;
    return instance;
}

bool Workspace::openURL(const pf::URL &url)
{
    Application::ensureQtApplication();
    // StrictMode makes Qt refuse a malformed URL rather than repair it, so that it ends at the
    // check below.
    const QUrl qurl(QString::fromStdString(url.absoluteString()), QUrl::StrictMode);
    if (!qurl.isValid()) {
        pf::log::warning("Workspace", "cannot open \"%s\": not a valid URL",
                         url.absoluteString().c_str());
        return false;
    }
    const bool opened = QDesktopServices::openUrl(qurl);
    // The caller tells the user; the log keeps it for debugging only.
    if (!opened)
        pf::log::debug("Workspace", "the desktop did not open \"%s\"",
                       url.absoluteString().c_str());
    return opened;
}

} // namespace pfui
