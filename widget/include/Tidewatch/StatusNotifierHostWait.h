#pragma once

#include <QDBusConnection>
#include <QObject>

#include <chrono>

class QDBusPendingCallWatcher;
class QEventLoop;

// Waits for a status-notifier host on the session bus: the service
// "org.kde.StatusNotifierWatcher" answering true for its property
// "IsStatusNotifierHostRegistered", or sending "StatusNotifierHostRegistered".
//
// Qt decides once per process, at the first tray call, whether the tray
// icon goes over D-Bus; a program started with the session can get there
// before the panel has registered its host, and would then fall back to an
// embedded icon nobody shows. Waiting first avoids that. Main thread only;
// the wait runs a nested event loop.
class StatusNotifierHostWait : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *WatcherService = "org.kde.StatusNotifierWatcher";
    static constexpr const char *WatcherPath = "/StatusNotifierWatcher";
    static constexpr const char *WatcherInterface = "org.kde.StatusNotifierWatcher";

    explicit StatusNotifierHostWait(QDBusConnection connection = QDBusConnection::sessionBus());

    // True once a host is registered, false when none was by the end of the
    // timeout or there is no session bus.
    bool wait(std::chrono::milliseconds timeout);

private slots:
    void hostRegistered();
    void askWatcher();
    void watcherAnswered(QDBusPendingCallWatcher *call);

private:
    void finish(bool registered);

    QDBusConnection m_connection;
    QEventLoop *m_loop = nullptr;
    bool m_registered = false;
};
