/*
 * Opens, places and closes the tray window and remembers when it was last hidden. open() stores
 * the icon rectangle and the cursor, and place() reads them again at each later refresh, so a
 * popup that changes height stays at its icon. The event filter on the window notes the time of a
 * hide whatever caused it, and toggle() measures ReopenGuard from there.
 */
#include <Tidewatch/TrayPlacement.h>
#include <Tidewatch/TrayPopup.h>

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>

namespace {

QScreen *screenAround(const QRectF &iconGeometry, QPointF cursor)
{
    // A point on no screen falls back to the primary screen, which may be null; place() checks for
    // that.
    const QPoint point = (iconGeometry.isEmpty() ? cursor : iconGeometry.center()).toPoint();
    if (QScreen *screen = QGuiApplication::screenAt(point))
        return screen;
    return QGuiApplication::primaryScreen();
}

} // namespace

TrayPopup::TrayPopup(TrayWindowKind kind) : m_kind(kind)
{
    QWidget *widget = m_host.window()->widget();
    if (kind == TrayWindowKind::Popup)
        widget->setWindowFlags(Qt::Popup);
    else
        widget->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    widget->installEventFilter(this);
}

TrayPopup::~TrayPopup()
{
    m_host.window()->widget()->removeEventFilter(this);
}

void TrayPopup::toggle(const QRectF &iconGeometry, QPointF cursor)
{
    if (isOpen()) {
        close();
        return;
    }
    // A click that has just hidden the popup can arrive here too; without this wait it would open
    // the popup again.
    if (std::chrono::steady_clock::now() - m_closedAt < ReopenGuard)
        return;
    open(iconGeometry, cursor);
}

void TrayPopup::open(const QRectF &iconGeometry, QPointF cursor)
{
    if (isOpen())
        return;
    m_iconGeometry = iconGeometry;
    m_cursor = cursor;
    place();
    m_host.show();
    // Showing refreshes the widget, which may change its height.
    place();
}

void TrayPopup::refresh()
{
    m_host.performUpdate();
    if (isOpen())
        place();
}

void TrayPopup::close()
{
    m_host.hide();
}

void TrayPopup::place()
{
    // A Wayland compositor places the window itself.
    if (m_kind != TrayWindowKind::Popup)
        return;
    const QScreen *screen = screenAround(m_iconGeometry, m_cursor);
    if (!screen)
        return;
    m_host.window()->setFrame(trayPopupFrame(m_host.window()->frame().size(), m_iconGeometry,
                                             m_cursor, QRectF(screen->availableGeometry())));
}

bool TrayPopup::eventFilter(QObject *watched, QEvent *event)
{
    auto *widget = static_cast<QWidget *>(watched);
    switch (event->type()) {
    case QEvent::Hide:
        m_closedAt = std::chrono::steady_clock::now();
        break;
    case QEvent::MouseButtonPress: {
        // The press that closes the popup goes no further, not to the icon.
        const auto *press = static_cast<QMouseEvent *>(event);
        if (m_kind == TrayWindowKind::Popup
            && !widget->rect().contains(press->position().toPoint()))
            widget->setAttribute(Qt::WA_NoMouseReplay);
        break;
    }
    case QEvent::Show:
        // Cleared at each show, so the mark left by one closing press does not outlast it.
        widget->setAttribute(Qt::WA_NoMouseReplay, false);
        break;
    case QEvent::WindowDeactivate:
        // Unlike a Qt::Popup, a tool window does not close itself on a press elsewhere.
        if (m_kind == TrayWindowKind::ToolWindow)
            close();
        break;
    default:
        break;
    }
    return false;
}
