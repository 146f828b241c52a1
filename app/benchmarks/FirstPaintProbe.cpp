/*
 * Turns the first widget paint that passes through the application into one byte on a descriptor
 * and then into the end of the event loop; install() has to run after the application is created
 * and before anything is painted.
 */
#include "FirstPaintProbe.h"

#include <QCoreApplication>
#include <QEvent>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

bool FirstPaintProbe::install()
{
    const char *value = std::getenv(FdVariable);
    if (!value || !*value || !QCoreApplication::instance())
        return false;
    char *end = nullptr;
    const long fd = std::strtol(value, &end, 10);
    if (*end != '\0' || fd < 0)
        return false;
    auto *probe = new FirstPaintProbe(static_cast<int>(fd));
    // The application owns the probe and deletes it with its other children.
    probe->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(probe);
    return true;
}

FirstPaintProbe::FirstPaintProbe(int fd) : m_fd(fd)
{ }

bool FirstPaintProbe::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_seen && event->type() == QEvent::Paint && watched->isWidgetType()) {
        // Set before the call is queued, so later paints cannot queue a second mark() on a closed
        // descriptor.
        m_seen = true;
        // Queued, so the mark follows the whole repaint and its flush, not
        // only this widget's.
        QMetaObject::invokeMethod(
            this, [this] { mark(); }, Qt::QueuedConnection);
    }
    return false;
}

void FirstPaintProbe::mark()
{
    const char byte = 'p';
    while (::write(m_fd, &byte, 1) < 0 && errno == EINTR) { }
    ::close(m_fd);
    QCoreApplication::quit();
}
