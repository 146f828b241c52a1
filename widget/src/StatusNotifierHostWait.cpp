/*
 * Blocks the caller in a local event loop until the status-notifier watcher on the bus reports a
 * registered host or the timeout passes. The answer comes from a property query, repeated when the
 * watcher service appears, or from the watcher's signal. These and the deadline all end in
 * finish(), which records the result and leaves the loop.
 */
#include <Tidewatch/StatusNotifierHostWait.h>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QEventLoop>
#include <QTimer>

StatusNotifierHostWait::StatusNotifierHostWait(QDBusConnection connection)
    : m_connection(std::move(connection))
{ }

bool StatusNotifierHostWait::wait(std::chrono::milliseconds timeout)
{
    if (!m_connection.isConnected())
        return false;
    QEventLoop loop;
    m_loop = &loop;
    // Listening before asking: a host registering in between is not missed.
    QDBusServiceWatcher services(QString::fromLatin1(WatcherService), m_connection,
                                 QDBusServiceWatcher::WatchForRegistration);
    connect(&services, &QDBusServiceWatcher::serviceRegistered, this,
            &StatusNotifierHostWait::askWatcher);
    m_connection.connect(
        QString(), QString::fromLatin1(WatcherPath), QString::fromLatin1(WatcherInterface),
        QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(hostRegistered()));
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, [this] { finish(false); });
    deadline.start(timeout);
    askWatcher();
    // A quit() before exec() would be lost, so an answer already in hand skips the loop.
    if (!m_registered)
        loop.exec();
    m_connection.disconnect(
        QString(), QString::fromLatin1(WatcherPath), QString::fromLatin1(WatcherInterface),
        QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(hostRegistered()));
    // The loop lives on this stack frame, and a late reply can still reach finish() after the
    // wait.
    m_loop = nullptr;
    return m_registered;
}

void StatusNotifierHostWait::askWatcher()
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        QString::fromLatin1(WatcherService), QString::fromLatin1(WatcherPath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QString::fromLatin1(WatcherInterface)
        << QStringLiteral("IsStatusNotifierHostRegistered");
    // Not there yet: the service watcher asks again when it comes.
    auto *call = new QDBusPendingCallWatcher(m_connection.asyncCall(get), this);
    connect(call, &QDBusPendingCallWatcher::finished, this,
            &StatusNotifierHostWait::watcherAnswered);
}

void StatusNotifierHostWait::watcherAnswered(QDBusPendingCallWatcher *call)
{
    call->deleteLater();
    const QDBusPendingReply<QDBusVariant> reply = *call;
    // An error or a "no" does not end the wait: a host may still register before the deadline.
    if (!reply.isError() && reply.value().variant().toBool())
        finish(true);
}

void StatusNotifierHostWait::hostRegistered()
{
    finish(true);
}

void StatusNotifierHostWait::finish(bool registered)
{
    // A yes sticks: the deadline's false cannot undo it.
    m_registered = m_registered || registered;
    if (m_loop)
        m_loop->quit();
}
