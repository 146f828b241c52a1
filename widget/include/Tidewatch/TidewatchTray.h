#pragma once

#include <Tidewatch/TrayPopup.h>

#include <QMenu>
#include <QSystemTrayIcon>

// The widget behind a tray icon: a left click toggles the popup; the
// icon's menu opens it, refreshes it or quits. Make it only where
// QSystemTrayIcon::isSystemTrayAvailable(). Main thread only.
class TidewatchTray
{
public:
    explicit TidewatchTray(TrayWindowKind kind);

    TrayPopup &popup() { return m_popup; }
    QSystemTrayIcon &icon() { return m_icon; }
    QMenu &menu() { return m_menu; }
    void show();

private:
    void activated(QSystemTrayIcon::ActivationReason reason);

    TrayPopup m_popup;
    QMenu m_menu;
    QSystemTrayIcon m_icon;
};
