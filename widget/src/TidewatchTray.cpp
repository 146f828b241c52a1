/*
 * Puts the widget behind a tray icon with a menu. A plain click toggles the popup, while the menu
 * opens it, refreshes it or ends the program; the icon's geometry and the cursor are read at that
 * moment, so the popup follows an icon that has moved.
 */
#include <Tidewatch/TidewatchTray.h>

#include <CorvaneCommon/Texts.h>

#include <pfui/Application.h>

#include <QCursor>
#include <QIcon>

namespace {

constexpr const char *IconResourcePattern = ":/tidewatch/icons/tidewatch-%1.png";
constexpr int IconSides[] = {16, 22, 24, 32, 48, 64};

QIcon trayIcon()
{
    QIcon icon;
    for (int side : IconSides)
        icon.addFile(QString::fromLatin1(IconResourcePattern).arg(side), QSize(side, side));
    return icon;
}

QString text(const char *english)
{
    return QString::fromStdString(localizedString(english));
}

} // namespace

TidewatchTray::TidewatchTray(TrayWindowKind kind) : m_popup(kind)
{
    // The icon and the menu stay when the popup closes.
    pfui::Application::shared().setTerminatesAfterLastWindowClosed(false);
    m_menu.addAction(text("Open Tidewatch"),
                     [this] { m_popup.open(m_icon.geometry(), QCursor::pos()); });
    m_menu.addAction(text("Refresh"), [this] { m_popup.refresh(); });
    m_menu.addSeparator();
    m_menu.addAction(text("Quit"), [] { pfui::Application::shared().terminate(); });
    m_icon.setIcon(trayIcon());
    m_icon.setToolTip(QStringLiteral("Tidewatch"));
    // The icon does not take ownership of the menu, so the menu has to live as long as the tray
    // does.
    m_icon.setContextMenu(&m_menu);
    QObject::connect(&m_icon, &QSystemTrayIcon::activated, &m_icon,
                     [this](QSystemTrayIcon::ActivationReason reason) { activated(reason); });
}

void TidewatchTray::show()
{
    m_icon.show();
}

void TidewatchTray::activated(QSystemTrayIcon::ActivationReason reason)
{
    // Other reasons, such as a double click or the context menu, leave the popup as it is.
    if (reason == QSystemTrayIcon::Trigger)
        m_popup.toggle(m_icon.geometry(), QCursor::pos());
}
