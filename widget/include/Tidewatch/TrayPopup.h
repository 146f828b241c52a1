#pragma once

#include <Tidewatch/WidgetHost.h>

#include <QObject>
#include <QPointF>
#include <QRectF>

#include <chrono>

// How the widget opens from the tray icon.
enum class TrayWindowKind {
    // A Qt popup placed beside the icon, closed by a press outside it.
    Popup,
    // A frameless tool window that closes when it loses activation: Wayland
    // has no popups without a parent window and lets no client place its
    // windows.
    ToolWindow,
};

// The widget as the tray icon's popup: a click on the icon opens it, the
// next one closes it. The press that closes it by landing on the icon must
// not open it again: an embedded icon would get the press replayed, and a
// status-notifier host sends its activation after the popup has already
// closed. So presses outside the popup are not replayed, and activations
// within ReopenGuard of a close are ignored. Main thread only.
class TrayPopup : public QObject
{
public:
    static constexpr std::chrono::milliseconds ReopenGuard {300};

    explicit TrayPopup(TrayWindowKind kind);
    ~TrayPopup() override;

    TrayWindowKind kind() const { return m_kind; }
    WidgetHost &host() { return m_host; }
    bool isOpen() const { return m_host.isShown(); }

    // The icon's activation: closes an open popup, else opens it beside the
    // icon's geometry (empty when the tray gives none) or the cursor;
    // ignored right after a close.
    void toggle(const QRectF &iconGeometry, QPointF cursor);
    // Opens it whatever happened before (the menu's "Open Tidewatch").
    void open(const QRectF &iconGeometry, QPointF cursor);
    void close();
    // The menu's "Refresh": updates the widget and, when it is open, puts it
    // back beside the icon at its new height.
    void refresh();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    TrayWindowKind m_kind;
    WidgetHost m_host;
    std::chrono::steady_clock::time_point m_closedAt {};
    // Where it was last opened.
    QRectF m_iconGeometry;
    QPointF m_cursor;
};
