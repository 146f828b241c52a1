/*
 * Registers itself with QDesktopServices for the given URL schemes and keeps the URLs it receives
 * in order, until its destructor unregisters them.
 */
#include <Corvane/testing/URLCatcher.h>

#include <QDesktopServices>

URLCatcher::URLCatcher(std::vector<QString> schemes) : m_schemes(std::move(schemes))
{
    for (const QString &scheme : m_schemes)
        QDesktopServices::setUrlHandler(scheme, this, "openURL");
}

URLCatcher::~URLCatcher()
{
    for (const QString &scheme : m_schemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

void URLCatcher::openURL(const QUrl &url)
{
    m_urls.push_back(url);
}
